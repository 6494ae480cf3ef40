#include "shell/dienste/erprobung.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "plattform/datei.hpp"
#include "shell/dienste/aktualisierung.hpp"

namespace korbel::aktualisierung {

namespace fs = std::filesystem;
namespace datei = korbel_plattform::datei;

namespace {

fs::path alt_pfad(const fs::path& programm) { return programm.string() + ".alt"; }
fs::path probe_pfad(const fs::path& programm) { return programm.string() + ".probe"; }
fs::path anspruch_pfad(const fs::path& programm) { return programm.string() + ".start"; }

// A process as it stays across exec and is not mistaken for a later one with its number: the boot, the number
// and the moment it began (in clock ticks since the boot).
struct Prozess {
  std::string boot;
  long nummer = 0;
  unsigned long long beginn = 0;
  bool operator==(const Prozess&) const = default;
};

std::optional<std::string> klein_lesen(const fs::path& pfad) {
  auto text = datei::lesen(pfad, 4096);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> boot_kennung() {
  auto text = klein_lesen("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty() || text->find_first_of(" \n") != std::string::npos) return std::nullopt;
  return text;
}

// The state letter and start of process `nummer` from /proc (fields 3 and 22, counted after the name in
// parentheses, which may hold anything).
std::optional<std::pair<char, unsigned long long>> prozessstand(long nummer) {
  auto stat = klein_lesen(fmt::format("/proc/{}/stat", nummer));
  if (!stat) return std::nullopt;
  const auto name_ende = stat->rfind(')');
  if (name_ende == std::string::npos || name_ende + 2 >= stat->size()) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(name_ende + 2);
  const char zustand = rest.front();
  // Field 3 is the state; the start is field 22, 19 fields further on.
  for (int feld = 3; feld < 22; ++feld) {
    const auto luecke = rest.find(' ');
    if (luecke == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(luecke + 1);
  }
  unsigned long long beginn = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), beginn).ec != std::errc{}) return std::nullopt;
  return std::pair{zustand, beginn};
}

std::optional<Prozess> dieser_prozess() {
  auto boot = boot_kennung();
  auto stand = prozessstand(::getpid());
  if (!boot || !stand) return std::nullopt;
  return Prozess{std::move(*boot), ::getpid(), stand->second};
}

bool lebt(const Prozess& p) {
  const auto boot = boot_kennung();
  if (!boot || *boot != p.boot) return false;
  const auto stand = prozessstand(p.nummer);
  return stand && stand->second == p.beginn && stand->first != 'Z' && stand->first != 'X';
}

std::string als_text(const Prozess& p) { return fmt::format("{} {} {}\n", p.boot, p.nummer, p.beginn); }

std::optional<Prozess> anspruch_lesen(const fs::path& programm) {
  auto text = klein_lesen(anspruch_pfad(programm));
  if (!text) return std::nullopt;
  Prozess p;
  const std::string_view t = *text;
  const auto a = t.find(' ');
  const auto b = a == std::string_view::npos ? a : t.find(' ', a + 1);
  if (b == std::string_view::npos || !t.ends_with('\n')) return std::nullopt;
  p.boot = std::string(t.substr(0, a));
  const auto zahl = t.substr(a + 1, b - a - 1);
  const auto beginn = t.substr(b + 1, t.size() - b - 2);
  if (std::from_chars(zahl.data(), zahl.data() + zahl.size(), p.nummer).ptr != zahl.data() + zahl.size() ||
      std::from_chars(beginn.data(), beginn.data() + beginn.size(), p.beginn).ptr != beginn.data() + beginn.size())
    return std::nullopt;
  return p;
}

// The claim of `ich`, written whole under a name of its own first. `ersetzen`: over a claim there may be (whose
// holder ended); else only when there is none. Answers whether the claim is `ich`'s now.
bool anspruch_schreiben(const fs::path& programm, const Prozess& ich, bool ersetzen) {
  const fs::path ziel = anspruch_pfad(programm);
  const std::string eigen = ziel.string() + ".neu";
  ::unlink(eigen.c_str());
  const int fd = ::open(eigen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool geschrieben = datei::alles_schreiben(fd, als_text(ich)) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  bool ok = false;
  if (geschrieben)
    ok = ersetzen ? ::rename(eigen.c_str(), ziel.c_str()) == 0 : ::link(eigen.c_str(), ziel.c_str()) == 0;
  ::unlink(eigen.c_str());
  (void)datei::ordner_sichern(programm.parent_path());
  return ok;
}

struct Vormerkung {
  dev_t geraet = 0;
  ino_t knoten = 0;
  std::string fassung;
};

std::optional<Vormerkung> vormerkung_lesen(const fs::path& programm) {
  auto text = klein_lesen(probe_pfad(programm));
  if (!text) return std::nullopt;
  // "korbel-probe <device> <inode> <version>\n"
  constexpr std::string_view kKopf = "korbel-probe ";
  std::string_view t = *text;
  if (!t.starts_with(kKopf) || !t.ends_with('\n')) return std::nullopt;
  t.remove_prefix(kKopf.size());
  t.remove_suffix(1);
  Vormerkung v;
  unsigned long long geraet = 0, knoten = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), geraet);
  if (r.ec != std::errc{} || r.ptr == t.data() + t.size() || *r.ptr != ' ') return std::nullopt;
  t.remove_prefix(static_cast<std::size_t>(r.ptr - t.data()) + 1);
  r = std::from_chars(t.data(), t.data() + t.size(), knoten);
  if (r.ec != std::errc{} || r.ptr == t.data() + t.size() || *r.ptr != ' ') return std::nullopt;
  t.remove_prefix(static_cast<std::size_t>(r.ptr - t.data()) + 1);
  v.geraet = static_cast<dev_t>(geraet);
  v.knoten = static_cast<ino_t>(knoten);
  v.fassung = std::string(t.substr(0, 40));
  return v;
}

bool ist(const fs::path& pfad, const Vormerkung& v) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 && st.st_dev == v.geraet && st.st_ino == v.knoten;
}

bool dieselbe(const fs::path& pfad, const struct stat& st) {
  struct stat jetzt {};
  return ::lstat(pfad.c_str(), &jetzt) == 0 && jetzt.st_dev == st.st_dev && jetzt.st_ino == st.st_ino;
}

void probe_loeschen(const fs::path& programm) {
  ::unlink(probe_pfad(programm).c_str());
  ::unlink(anspruch_pfad(programm).c_str());
}

std::string fassung_von(const fs::path& programm) {
  const auto v = vormerkung_lesen(programm);
  return v && !v->fassung.empty() ? " " + v->fassung : std::string();
}

// What the user can do after the old program came back.
constexpr std::string_view kErneut =
    " Die Aktualisierung lässt sich später erneut einspielen; scheitert sie wieder, bitte den Herausgeber "
    "informieren.";

// Puts the old file back (the claim and the note go with it) and becomes it with `weiter`, told why.
[[noreturn]] void zuruecksetzen_und_starten(const fs::path& programm, const std::string& was, char** weiter) {
  auto [zurueck, text] = zuruecklegen(programm, was);
  // Another start put it back just now.
  const bool schon_zurueck = !zurueck && !fs::exists(alt_pfad(programm)) && !vormerkung_lesen(programm);
  if (zurueck || schon_zurueck) text = was + "; die bisherige ist wieder eingesetzt." + std::string(kErneut);
  ::setenv(kFehlschlagVariable, text.c_str(), 1);
  ::execv(zurueck || schon_zurueck ? programm.c_str() : alt_pfad(programm).c_str(), weiter);
  const auto warum = datei::fehlertext(errno);
  std::fprintf(stderr, "KORBEL: %s Auch die bisherige Fassung startet nicht: %s\n", text.c_str(), warum.c_str());
  ::_exit(1);
}

// ---- the claim of this process while it starts

// The claim's path for the signal handler, and the dispositions it replaced.
std::array<char, 4096> eigener_anspruch{};
bool anspruch_gehalten = false;
struct sigaction vorher_term {
}, vorher_int{}, vorher_hup{};

extern "C" void beim_endesignal(int signal) {
  ::unlink(eigener_anspruch.data());
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void anspruch_halten(const fs::path& programm) {
  const auto pfad = anspruch_pfad(programm).string();
  if (pfad.size() >= eigener_anspruch.size()) return;
  std::memcpy(eigener_anspruch.data(), pfad.c_str(), pfad.size() + 1);
  struct sigaction neu {};
  neu.sa_handler = beim_endesignal;
  sigemptyset(&neu.sa_mask);
  ::sigaction(SIGTERM, &neu, &vorher_term);
  ::sigaction(SIGINT, &neu, &vorher_int);
  ::sigaction(SIGHUP, &neu, &vorher_hup);
  anspruch_gehalten = true;
}

void anspruch_loslassen() {
  if (!anspruch_gehalten) return;
  ::sigaction(SIGTERM, &vorher_term, nullptr);
  ::sigaction(SIGINT, &vorher_int, nullptr);
  ::sigaction(SIGHUP, &vorher_hup, nullptr);
  anspruch_gehalten = false;
}

// ---- the watcher

// The watcher of a start (a process of its own): waits until the start has come up, which removes
// "<programm>.alt" (`alt`, as it was), or has ended before that (`prozess`, its pidfd, turns readable). A start
// that ended with its claim still held (`ich`) did not come up: the old file goes back and starts with `weiter`.
[[noreturn]] void waechter(const fs::path& programm, const struct stat& alt, const Prozess& ich, int prozess,
                           int ordner, char** weiter) {
  const fs::path alt_datei = alt_pfad(programm);
  while (true) {
    if (!dieselbe(alt_datei, alt)) ::_exit(0);
    std::array<pollfd, 2> wach{pollfd{prozess, POLLIN, 0}, pollfd{ordner, POLLIN, 0}};
    // Without a watch on the folder the file is looked at every second.
    const int r = ::poll(wach.data(), ordner >= 0 ? 2 : 1, ordner >= 0 ? -1 : 1000);
    if (r < 0 && errno != EINTR) ::_exit(1);
    if (ordner >= 0 && (wach[1].revents & POLLIN) != 0) {
      std::array<char, 4096> ereignisse{};
      while (::read(ordner, ereignisse.data(), ereignisse.size()) > 0) {}
    }
    if (r > 0 && wach[0].revents != 0) break;
  }
  // Came up, ended in order or was asked to end: the release stays as it is.
  if (!dieselbe(alt_datei, alt) || anspruch_lesen(programm) != ich) ::_exit(0);
  zuruecksetzen_und_starten(
      programm, fmt::format("Die neue Fassung{} endete beim Start, bevor sie bereit war", fassung_von(programm)),
      weiter);
}

}  // namespace

std::pair<bool, std::string> zuruecklegen(const fs::path& programm, const std::string& was) {
  const fs::path alt = alt_pfad(programm);
  if (::rename(alt.c_str(), programm.c_str()) != 0) {
    const int zurueck = errno;
    return {false, fmt::format("{}, und die bisherige ließ sich nicht zurücklegen ({}). Sie liegt unter {}: Lege sie "
                               "von Hand an die Stelle von {} zurück, oder installiere Vexo Pavon neu.",
                               was, datei::fehlertext(zurueck), alt.string(), programm.string())};
  }
  probe_loeschen(programm);
  (void)datei::ordner_sichern(programm.parent_path());
  return {true, was + "; die bisherige ist wieder eingesetzt."};
}

std::expected<void, std::string> probe_vormerken(const fs::path& programm, int fd, std::string_view fassung) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(datei::fehlertext(errno));
  ::unlink(anspruch_pfad(programm).c_str());
  const auto text = fmt::format("korbel-probe {} {} {}\n", static_cast<unsigned long long>(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino), fassung.substr(0, 40));
  if (auto r = datei::ersetzen(probe_pfad(programm), text); !r) return std::unexpected(r.error().text());
  return {};
}

void start_pruefen(const fs::path& programm, char** argv) {
  const auto v = vormerkung_lesen(programm);
  if (!v) return;
  // The switch is under way: the new file still waits beside the program.
  if (ist(programm.string() + ".neu", *v)) return;
  // A note of a trial that has ended: the file was put back or replaced again, or there is nothing to put back.
  if (!ist(programm, *v) || !fs::exists(alt_pfad(programm))) {
    // Put back, and the start that did so went down before it could say why (a power loss): this one says it.
    const bool zurueckgelegt = !ist(programm, *v) && !fs::exists(alt_pfad(programm));
    probe_loeschen(programm);
    if (zurueckgelegt && !fehlschlag()) {
      const auto text = fmt::format(
          "Die neue Fassung{} kam beim Start nicht zu Ende; die bisherige ist wieder "
          "eingesetzt.{}",
          v->fassung.empty() ? "" : " " + v->fassung, kErneut);
      ::setenv(kFehlschlagVariable, text.c_str(), 1);
      fehlschlag_merken();
    }
    return;
  }
  // Only a start of the release on trial itself.
  if (!ist("/proc/self/exe", *v)) return;
  const auto ich = dieser_prozess();
  if (!ich) return;
  if (const auto anspruch = anspruch_lesen(programm)) {
    // The hand-over claimed it for this process, and watches it.
    if (*anspruch == *ich) return anspruch_halten(programm);
    // Another start of the release is under way: that one decides.
    if (lebt(*anspruch)) return;
    zuruecksetzen_und_starten(programm,
                              fmt::format("Die neue Fassung{} kam beim letzten Start nicht zu Ende (sie brach ab oder "
                                          "wurde hart beendet)",
                                          fassung_von(programm)),
                              argv);
  }
  // Asked to end from the moment the claim may exist, the start gives it back.
  anspruch_halten(programm);
  if (!anspruch_schreiben(programm, *ich, false)) return anspruch_loslassen();
  waechter_starten(programm, argv);
}

void start_zurueckgeben() {
  if (!anspruch_gehalten) return;
  ::unlink(eigener_anspruch.data());
  anspruch_loslassen();
}

bool fuer_nachfolger_beanspruchen(const fs::path& programm) {
  const auto v = vormerkung_lesen(programm);
  const auto ich = dieser_prozess();
  if (!v || !ich || !ist(programm, *v)) return false;
  // A claim whose holder still starts stays its own; one whose holder ended is taken over.
  if (const auto anspruch = anspruch_lesen(programm); anspruch && lebt(*anspruch)) return false;
  return anspruch_schreiben(programm, *ich, true);
}

void waechter_starten(const fs::path& programm, char** weiter) {
  struct stat alt {};
  if (::lstat(alt_pfad(programm).c_str(), &alt) != 0) return;
  const auto ich = dieser_prozess();
  if (!ich) return;
  const int prozess = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (prozess < 0) return;  // a kernel without pidfds: the next start decides alone
  int ordner = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (ordner >= 0 && ::inotify_add_watch(ordner, programm.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
    ::close(ordner);
    ordner = -1;
  }
  // Neither the program's child nor in its session: a signal to the program or its terminal does not reach it.
  const pid_t zwischen = ::fork();
  if (zwischen == 0) {
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    waechter(programm, alt, *ich, prozess, ordner, weiter);
  }
  if (zwischen > 0) {
    int status = 0;
    while (::waitpid(zwischen, &status, 0) < 0 && errno == EINTR) {}
  }
  ::close(prozess);
  if (ordner >= 0) ::close(ordner);
}

void probe_beenden(const fs::path& programm) {
  // The note first: a start cut short after it finds no trial and leaves the old file for the next clean-up.
  ::unlink(probe_pfad(programm).c_str());
  ::unlink(anspruch_pfad(programm).c_str());
  ::unlink((probe_pfad(programm).string() + ".neu").c_str());
  ::unlink((anspruch_pfad(programm).string() + ".neu").c_str());
  anspruch_loslassen();
}

std::optional<int> programmeintritt(int argc, char** argv) {
  // A trial start: its libraries are loaded and its static set-up has run. Nothing else happens, not even what
  // runs at exit.
  if (argc == 2 && argv[1] == kStartpruefung) ::_exit(0);
  // Started anew by an update: hand over to the new program file with nothing open but the standard descriptors.
  if (argc >= 3 && argv[1] == kUebergabe) return uebergeben(argc, argv);
  fehlschlag_merken();
  std::error_code f;
  const auto programm = fs::read_symlink("/proc/self/exe", f);
  if (!f) start_pruefen(programm, argv);
  return std::nullopt;
}

}  // namespace korbel::aktualisierung
