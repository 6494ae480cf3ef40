#include "shell/dienste/erprobung.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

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

// A claim: the process that starts, and whether it has come up ("bereit") or serves a page no browser has opened yet
// ("wartet").
struct Anspruch {
  Prozess prozess;
  bool bereit = false;
  bool wartet = false;
};

constexpr std::string_view kBereit = " bereit", kWartet = " wartet";

std::string als_text(const Prozess& p, std::string_view stand) {
  return fmt::format("{} {} {}{}\n", p.boot, p.nummer, p.beginn, stand);
}

std::optional<Anspruch> anspruch_lesen(const fs::path& programm) {
  auto text = klein_lesen(anspruch_pfad(programm));
  if (!text || !text->ends_with('\n')) return std::nullopt;
  std::string_view t = std::string_view(*text).substr(0, text->size() - 1);
  Anspruch a;
  if (t.ends_with(kBereit)) {
    a.bereit = true;
    t.remove_suffix(kBereit.size());
  } else if (t.ends_with(kWartet)) {
    a.wartet = true;
    t.remove_suffix(kWartet.size());
  }
  const auto erste = t.find(' ');
  const auto zweite = erste == std::string_view::npos ? erste : t.find(' ', erste + 1);
  if (zweite == std::string_view::npos) return std::nullopt;
  a.prozess.boot = std::string(t.substr(0, erste));
  const auto zahl = t.substr(erste + 1, zweite - erste - 1);
  const auto beginn = t.substr(zweite + 1);
  if (std::from_chars(zahl.data(), zahl.data() + zahl.size(), a.prozess.nummer).ptr != zahl.data() + zahl.size() ||
      std::from_chars(beginn.data(), beginn.data() + beginn.size(), a.prozess.beginn).ptr !=
          beginn.data() + beginn.size())
    return std::nullopt;
  return a;
}

bool gehoert(const std::optional<Anspruch>& a, const Prozess& ich) { return a && a->prozess == ich; }

// The claim of `ich` (`stand`: kBereit, kWartet or none), written whole under a name of its own first. `ersetzen`:
// over a claim there may be (whose holder ended, or its own); else only when there is none (EEXIST otherwise).
// Answers 0 when the claim is `ich`'s now, else why not (errno).
int anspruch_schreiben(const fs::path& programm, const Prozess& ich, bool ersetzen, std::string_view stand = {}) {
  const fs::path ziel = anspruch_pfad(programm);
  const std::string eigen = fmt::format("{}.{}.neu", ziel.string(), ich.nummer);
  ::unlink(eigen.c_str());
  const int fd = ::open(eigen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int grund = datei::alles_schreiben(fd, als_text(ich, stand));
  if (grund == 0 && ::fsync(fd) != 0) grund = errno;
  ::close(fd);
  if (grund == 0 && (ersetzen ? ::rename(eigen.c_str(), ziel.c_str()) : ::link(eigen.c_str(), ziel.c_str())) != 0)
    grund = errno;
  ::unlink(eigen.c_str());
  (void)datei::ordner_sichern(programm.parent_path());
  return grund;
}

// Removes the claim when it is still `ich`'s.
void anspruch_entfernen(const fs::path& programm, const Prozess& ich) {
  if (gehoert(anspruch_lesen(programm), ich)) ::unlink(anspruch_pfad(programm).c_str());
}

// The note of a trial (written by the release that switched, read by the one on trial):
//   "korbel-probe <device> <inode> <version>\n"
//   "zeiten <start ms> <geduld ms> <bewaehrung ms> <starts>\n"   (a note without it has the default times)
//   "bewaehrt <proven starts>\n"
//   "fehlstarts <starts in a row that failed since its trial>\n"   (a note without it has none)
struct Vormerkung {
  dev_t geraet = 0;
  ino_t knoten = 0;
  std::string fassung;
  Probezeiten zeiten;
  int bewaehrt = 0;
  int fehlstarts = 0;
  /// The trial has ended: the release proved itself, and the old file stays beside it until the next update.
  bool bewacht() const { return bewaehrt >= zeiten.starts; }
};

// Starts in a row that fail after the trial and put the old file back.
constexpr int kFehlstarts = 3;

std::optional<Vormerkung> vormerkung_lesen(const fs::path& programm) {
  auto text = klein_lesen(probe_pfad(programm));
  if (!text) return std::nullopt;
  constexpr std::string_view kKopf = "korbel-probe ";
  std::string_view rest = *text;
  if (!rest.starts_with(kKopf) || !rest.ends_with('\n')) return std::nullopt;
  std::string_view t = rest.substr(kKopf.size(), rest.find('\n') - kKopf.size());
  rest.remove_prefix(rest.find('\n') + 1);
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
  // Further lines; one that does not read leaves its values as they are.
  while (!rest.empty()) {
    const auto zeile = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(zeile.size() + 1);
    std::istringstream ein{std::string(zeile)};
    std::string name;
    ein >> name;
    if (name == "zeiten") {
      long long s = 0, g = 0, b = 0;
      int n = 0;
      if (ein >> s >> g >> b >> n && s > 0 && g >= 0 && b >= 0 && n > 0)
        v.zeiten = {std::chrono::milliseconds(s), std::chrono::milliseconds(g), std::chrono::milliseconds(b), n};
    } else if (name == "bewaehrt") {
      int n = 0;
      if (ein >> n && n >= 0) v.bewaehrt = n;
    } else if (name == "fehlstarts") {
      int n = 0;
      if (ein >> n && n >= 0) v.fehlstarts = n;
    }
  }
  return v;
}

std::string als_text(const Vormerkung& v) {
  return fmt::format("korbel-probe {} {} {}\nzeiten {} {} {} {}\nbewaehrt {}\nfehlstarts {}\n",
                     static_cast<unsigned long long>(v.geraet), static_cast<unsigned long long>(v.knoten),
                     v.fassung.substr(0, 40), v.zeiten.start.count(), v.zeiten.geduld.count(),
                     v.zeiten.bewaehrung.count(), v.zeiten.starts, v.bewaehrt, v.fehlstarts);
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

// A span of time as the notes say it: "eine Minute", "90 Sekunden"; `dativ`: "einer Minute".
std::string dauer(std::chrono::milliseconds zeit, bool dativ = false) {
  const auto sekunden = std::max<long long>(1, (zeit.count() + 500) / 1000);
  if (sekunden == 1) return dativ ? "einer Sekunde" : "eine Sekunde";
  if (sekunden == 60) return dativ ? "einer Minute" : "eine Minute";
  if (sekunden % 60 == 0) return fmt::format("{} Minuten", sekunden / 60);
  return fmt::format("{} Sekunden", sekunden);
}

std::string mal(int n) {
  switch (n) {
    case 1: return "einmal";
    case 2: return "zweimal";
    case 3: return "dreimal";
    default: return fmt::format("{}-mal", n);
  }
}

// What the user can do after the old program came back.
constexpr std::string_view kErneut =
    " Die Aktualisierung lässt sich später erneut einspielen; scheitert sie wieder, bitte den Herausgeber "
    "informieren.";

// Puts the old file back (the claim and the note go with it) and, when `starten`, becomes it with `weiter`, told
// why.
void zuruecksetzen(const fs::path& programm, const std::string& was, char** weiter, bool starten) {
  auto [zurueck, text] = zuruecklegen(programm, was, kErneut);
  // Another start put it back just now.
  const bool schon_zurueck = !zurueck && !fs::exists(alt_pfad(programm)) && !vormerkung_lesen(programm);
  if (schon_zurueck) text = was + "; die bisherige ist wieder eingesetzt." + std::string(kErneut);
  if (!starten) return;
  ::setenv(kFehlschlagVariable, text.c_str(), 1);
  ::execv(zurueck || schon_zurueck ? programm.c_str() : alt_pfad(programm).c_str(), weiter);
  const auto warum = datei::fehlertext(errno);
  std::fprintf(stderr, "KORBEL: %s Auch die bisherige Fassung startet nicht: %s\n", text.c_str(), warum.c_str());
  ::_exit(1);
}

[[noreturn]] void zuruecksetzen_und_starten(const fs::path& programm, const std::string& was, char** weiter) {
  zuruecksetzen(programm, was, weiter, true);
  ::_exit(1);
}

// ---- the claim of this process while it is on trial

// What the signal handler needs, set while no other thread runs: the claim's path, the way to the watcher, the
// moment the claim was taken and how long a start may take before a request to end counts as a failure.
std::array<char, 4096> eigener_anspruch{};
bool anspruch_gehalten = false;
volatile sig_atomic_t bereit = 0;
volatile sig_atomic_t wartet = 0;  // the page waits for a browser to open it
// The browser front-end: whether a browser's script opened its page.
bool seite_offen = false;
// Since when (milliseconds after the claim) this start is up, -1 before; whether it has proven itself.
std::atomic<long long> bereit_ab_ms{-1};
std::atomic<bool> bewiesen{false};
long long bewaehrung_ms = 0;
int melder = -1;
timespec anspruch_seit{};
// From when on (milliseconds after the claim) the start's time runs: at once, or once a browser opened its page.
std::atomic<long long> frist_ab_ms{0};
static_assert(std::atomic<long long>::is_always_lock_free);
long long geduld_ms = 0;
// The claim's changes on disk as the page's requests come in, on the server's threads.
std::mutex anspruch_sperre;
std::optional<Prozess> anspruch_ich;
fs::path anspruch_programm;
struct sigaction vorher_term {
}, vorher_int{}, vorher_hup{};

long long vergangen_ms(const timespec& seit) {
  timespec jetzt{};
  ::clock_gettime(CLOCK_MONOTONIC, &jetzt);
  return (jetzt.tv_sec - seit.tv_sec) * 1000LL + (jetzt.tv_nsec - seit.tv_nsec) / 1'000'000;
}

void melden(char was) {
  if (melder >= 0) (void)::send(melder, &was, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Whether a start that has not come up and ends now ends within its patience (or while its page waits for a browser,
// which it does only once it served that page to itself): then that is no fault of the release. A browser front-end
// that has not served its own page within the patience has none, however it ends; a slow machine gets the whole
// patience for it.
bool in_geduld() {
  if (wartet != 0) return true;
  return vergangen_ms(anspruch_seit) - frist_ab_ms.load() < geduld_ms;
}

// Asked to end: the watcher learns it; a start that has not come up gives its claim back as long as it is within
// its patience or its page waits for a browser (the watcher decides so too, should this not get as far), and after
// that tells the watcher that its time has passed. Then the disposition it replaced acts.
extern "C" void beim_endesignal(int signal) {
  const int gespeichert = errno;
  const bool zurueck = bereit == 0 && in_geduld();
  if (bereit == 0 && !zurueck) melden('F');
  melden('Z');
  if (zurueck) ::unlink(eigener_anspruch.data());
  const struct sigaction& vorher = signal == SIGTERM ? vorher_term : signal == SIGINT ? vorher_int : vorher_hup;
  errno = gespeichert;
  if (vorher.sa_handler == SIG_IGN) return;
  if (vorher.sa_handler != SIG_DFL && (vorher.sa_flags & SA_SIGINFO) == 0) return vorher.sa_handler(signal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void anspruch_halten(const fs::path& programm, const Prozess& ich, const Probezeiten& zeiten) {
  const auto pfad = anspruch_pfad(programm).string();
  if (pfad.size() >= eigener_anspruch.size()) return;
  std::memcpy(eigener_anspruch.data(), pfad.c_str(), pfad.size() + 1);
  ::clock_gettime(CLOCK_MONOTONIC, &anspruch_seit);
  geduld_ms = zeiten.geduld.count();
  bewaehrung_ms = zeiten.bewaehrung.count();
  frist_ab_ms = 0;
  seite_offen = false;
  bereit_ab_ms = -1;
  bewiesen = false;
  anspruch_ich = ich;
  anspruch_programm = programm;
  bereit = 0;
  wartet = 0;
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
  if (melder >= 0) ::close(melder);
  melder = -1;
}

// The way to the watcher a hand-over left in the environment for the program it started.
constexpr const char* kMelderVariable = "KORBEL_ERPROBUNG_MELDER";

void melder_uebernehmen() {
  const char* text = std::getenv(kMelderVariable);
  if (text == nullptr) return;
  int fd = -1;
  const std::string_view t = text;
  struct stat st {};
  if (std::from_chars(t.data(), t.data() + t.size(), fd).ptr == t.data() + t.size() && fd > 2 &&
      ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    melder = fd;
  }
  ::unsetenv(kMelderVariable);
}

// ---- the watcher

// One more proven start counted (enough of them end the trial; the old file stays beside the release), or a start
// that came up and ended in order: the count of failed starts begins anew (a start that proves itself and then
// crashes still counts as failed).
void bewaehrung_zaehlen(const fs::path& programm, const struct stat& alt, bool bewiesen) {
  auto v = vormerkung_lesen(programm);
  if (!v || !ist(programm, *v) || !dieselbe(alt_pfad(programm), alt)) return;
  auto neu = *v;
  if (bewiesen) {
    neu.bewaehrt = std::min(neu.bewaehrt + 1, neu.zeiten.starts);
  } else {
    neu.fehlstarts = 0;
  }
  if (neu.bewaehrt != v->bewaehrt || neu.fehlstarts != v->fehlstarts)
    (void)datei::ersetzen(probe_pfad(programm), als_text(neu));
}

// A start after the trial that failed (crashed, killed, hung until asked to end): counted, and the one that makes
// `kFehlstarts` in a row puts the old file back, started now (`starten`) with the note or there for the next start.
[[noreturn]] void fehlstart_zaehlen(const fs::path& programm, const std::string& fassung, const Prozess& ich,
                                    char** weiter, bool starten) {
  auto v = vormerkung_lesen(programm);
  if (v && ist(programm, *v)) {
    if (++v->fehlstarts >= kFehlstarts) {
      zuruecksetzen(programm, fmt::format("Die neue Fassung{} brach bei drei Starts nacheinander ab", fassung), weiter,
                    starten);
      ::_exit(0);
    }
    (void)datei::ersetzen(probe_pfad(programm), als_text(*v));
  }
  anspruch_entfernen(programm, ich);
  ::_exit(0);
}

// The watcher of a start (a process of its own), with the start's pidfd (`prozess`) and the other end of its way
// to it (`melder`: 'B' came up, 'P' proven (up for its time of proving, a call answered after that), 'W' its page
// waits for a browser, 'O' a browser opened that page, 'Z' asked to end or ending in order, 'F' before that: it ends
// past its patience without having come up). See erprobung.hpp for what it decides.
[[noreturn]] void waechter(const fs::path& programm, const struct stat& alt, const Prozess& ich, int prozess,
                           int melder_ende, char** weiter) {
  const fs::path alt_datei = alt_pfad(programm);
  const auto v = vormerkung_lesen(programm);
  const Probezeiten zeiten = v ? v->zeiten : Probezeiten{};
  const std::string fassung = v && !v->fassung.empty() ? " " + v->fassung : std::string();
  // The trial this start belongs to: the file its note names. Another update noted another file (this start is no
  // longer the one on trial), or the trial ended.
  const auto eigene_probe = [&] {
    const auto jetzt = vormerkung_lesen(programm);
    return v && jetzt && jetzt->geraet == v->geraet && jetzt->knoten == v->knoten && dieselbe(alt_datei, alt);
  };
  using Uhr = std::chrono::steady_clock;
  // Since when the start's time runs: from the start, or from when a browser opened its page.
  auto anfang = Uhr::now();
  std::optional<Uhr::time_point> hoch;
  bool wartend = false;
  bool geoeffnet = false;
  bool ende_erbeten = false;
  bool verstrichen = false;
  bool bewaehrt = false;
  bool beendet = false;
  const auto lesen = [&] {
    std::array<char, 64> zeichen{};
    ssize_t n = 0;
    while (melder_ende >= 0 && (n = ::recv(melder_ende, zeichen.data(), zeichen.size(), MSG_DONTWAIT)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (zeichen[i] == 'B' && !hoch) hoch = Uhr::now();
        if (zeichen[i] == 'P' && hoch) bewaehrt = true;
        if (zeichen[i] == 'W') wartend = true;
        if (zeichen[i] == 'O' && !geoeffnet) {
          wartend = false;
          geoeffnet = true;
          anfang = Uhr::now();
        }
        if (zeichen[i] == 'Z') ende_erbeten = true;
        if (zeichen[i] == 'F') verstrichen = true;
      }
    }
    if (n == 0 && melder_ende >= 0) {
      ::close(melder_ende);
      melder_ende = -1;
    }
  };
  // After its trial a release is no longer ended for taking long; its starts are judged by how they end.
  const bool bewacht = v && v->bewacht();
  bool gezaehlt = false;
  while (!beendet) {
    if (!eigene_probe()) ::_exit(0);
    lesen();
    // Proven: counted at once (should the watcher go down later); the start is watched on to its end.
    if (bewaehrt && !gezaehlt) {
      bewaehrung_zaehlen(programm, alt, true);
      gezaehlt = true;
    }
    // A start that came up has no deadline: it proves itself by answering its page, or it ends. A page that waits for
    // a browser has none either.
    const auto frist = hoch || wartend || bewacht ? Uhr::time_point::max() : anfang + zeiten.start;
    const auto jetzt = Uhr::now();
    if (jetzt >= frist) break;
    // Once the start has proven itself only its end and another update matter: its end wakes the watcher at once,
    // and a look at the note every few seconds is enough for the rest of a long session.
    const long long takt = bewaehrt ? 5'000 : 250;
    const auto bis = frist == Uhr::time_point::max()
                         ? takt
                         : std::chrono::duration_cast<std::chrono::milliseconds>(frist - jetzt).count() + 1;
    std::array<pollfd, 2> wach{pollfd{prozess, POLLIN, 0}, pollfd{melder_ende, POLLIN, 0}};
    const int r = ::poll(wach.data(), melder_ende >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(bis, takt)));
    if (r < 0 && errno != EINTR) ::_exit(1);
    lesen();
    if (r > 0 && wach[0].revents != 0) beendet = true;
    // A start that came up says so on disk as well.
    if (!hoch) {
      const auto a = anspruch_lesen(programm);
      if (gehoert(a, ich) && a->bereit) hoch = Uhr::now();
    }
  }
  if (!beendet) {
    pollfd p{prozess, POLLIN, 0};
    beendet = ::poll(&p, 1, 0) == 1;
  }
  lesen();
  const auto a = anspruch_lesen(programm);
  // Given back (an end that is no fault of the release), or no longer this start's.
  if (!gehoert(a, ich) || !eigene_probe()) ::_exit(0);
  if (a->bereit && !hoch) hoch = Uhr::now();
  if (bewaehrt && !gezaehlt) bewaehrung_zaehlen(programm, alt, true);
  // After its trial, or once proven: a start that ended in order after it came up went well; one that ended in order
  // before within its patience says nothing; any other end counts against the release, and enough of them in a row
  // put the old file back.
  if (bewacht || bewaehrt) {
    if (ende_erbeten && hoch) bewaehrung_zaehlen(programm, alt, false);
    const auto gelaufen = std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - anfang);
    if (ende_erbeten && (hoch || (!verstrichen && (gelaufen < zeiten.geduld || wartend)))) {
      anspruch_entfernen(programm, ich);
      ::_exit(0);
    }
    fehlstart_zaehlen(programm, fassung, ich, weiter, !ende_erbeten);
  }
  if (!beendet) {
    // Not up within its time (or up at its very last moment, which does not prove it either): it is ended, and the
    // old program starts in its place.
    (void)::syscall(SYS_pidfd_send_signal, prozess, SIGKILL, nullptr, 0);
    pollfd p{prozess, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {}
    zuruecksetzen_und_starten(
        programm,
        geoeffnet ? fmt::format("Die neue Fassung{} war {} nach dem Öffnen ihrer Seite im Browser noch nicht bereit "
                                "und wurde beendet",
                                fassung, dauer(zeiten.start))
                  : fmt::format("Die neue Fassung{} war nach {} noch nicht bereit und wurde beendet", fassung,
                                dauer(zeiten.start, true)),
        weiter);
  }
  const auto gelaufen = std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - anfang);
  if (hoch) {
    // Ended after it came up and before it proved itself: in order, or asked to, leaves the trial as it was; else it
    // crashed.
    if (ende_erbeten) {
      anspruch_entfernen(programm, ich);
      ::_exit(0);
    }
    zuruecksetzen_und_starten(
        programm,
        fmt::format("Die neue Fassung{} brach kurz nach dem Start ab, bevor sie sich bewährt hatte (dazu muss sie "
                    "{} starten und jedes Mal {} laufen)",
                    fassung, mal(zeiten.starts), dauer(zeiten.bewaehrung)),
        weiter);
  }
  if (ende_erbeten) {
    // Asked to end, or closed, within its patience, or while its page waited for a browser: no fault of the release.
    // After that it hung, and the user gave up on it; the old program is back for the next start, not started now.
    if (!verstrichen && (gelaufen < zeiten.geduld || wartend)) {
      anspruch_entfernen(programm, ich);
      ::_exit(0);
    }
    zuruecksetzen(programm,
                  fmt::format("Die neue Fassung{} war nach {} noch nicht bereit und wurde beendet", fassung,
                              dauer(gelaufen, true)),
                  weiter, false);
    ::_exit(0);
  }
  zuruecksetzen_und_starten(programm,
                            fmt::format("Die neue Fassung{} endete beim Start, bevor sie bereit war", fassung), weiter);
}

}  // namespace

fs::path fehlschlag_pfad(const fs::path& programm) { return programm.string() + ".fehlschlag"; }

std::pair<bool, std::string> zuruecklegen(const fs::path& programm, const std::string& was, std::string_view nachsatz) {
  const fs::path alt = alt_pfad(programm);
  const std::string text = was + "; die bisherige ist wieder eingesetzt." + std::string(nachsatz);
  if (::rename(alt.c_str(), programm.c_str()) != 0) {
    const int zurueck = errno;
    auto fehler = fmt::format(
        "{}, und die bisherige ließ sich nicht zurücklegen ({}). Sie liegt unter {}: Lege sie "
        "von Hand an die Stelle von {} zurück, oder installiere Vexo Pavon neu.",
        was, datei::fehlertext(zurueck), alt.string(), programm.string());
    // Another start may have put it back just now and noted it.
    if (fs::exists(alt)) (void)datei::ersetzen(fehlschlag_pfad(programm), fehler);
    return {false, std::move(fehler)};
  }
  // Noted once the old file is back and before the trial's note goes: a start of it cut short leaves the note for
  // the next one, and should this not get as far, the next start finds the trial's note and says it (`start_pruefen`).
  (void)datei::ersetzen(fehlschlag_pfad(programm), text);
  probe_loeschen(programm);
  (void)datei::ordner_sichern(programm.parent_path());
  return {true, text};
}

std::expected<void, std::string> probe_vormerken(const fs::path& programm, int fd, std::string_view fassung,
                                                 const Probezeiten& zeiten) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(datei::fehlertext(errno));
  ::unlink(anspruch_pfad(programm).c_str());
  Vormerkung v;
  v.geraet = st.st_dev;
  v.knoten = st.st_ino;
  v.fassung = std::string(fassung.substr(0, 40));
  v.zeiten = zeiten;
  if (auto r = datei::ersetzen(probe_pfad(programm), als_text(v)); !r) return std::unexpected(r.error().text());
  return {};
}

bool auf_probe(const fs::path& programm) {
  const auto v = vormerkung_lesen(programm);
  return v && ist(programm, *v);
}

bool unbewaehrt(const fs::path& programm) {
  const auto v = vormerkung_lesen(programm);
  return v && ist(programm, *v) && !v->bewacht();
}

namespace {

std::optional<std::string>& unbewacht_text() {
  static std::optional<std::string> text;
  return text;
}

// A start on trial that cannot write its claim (the disk is full, the folder cannot be written): it runs
// unwatched, and the user learns so at once (the standard error now, the window once it is there).
void unbewacht_melden(const fs::path& programm, const std::string& fassung, int grund) {
  auto& text = unbewacht_text();
  text = fmt::format(
      "Die neue Fassung{} läuft noch auf Probe, doch neben dem Programm lässt sich nicht vermerken, dass sie jetzt "
      "startet ({}). Stürzt sie ab, kann Vexo Pavon die bisherige Fassung daher nicht von selbst wieder einsetzen. "
      "Bitte im Ordner {} Platz schaffen (oder Vexo Pavon dort schreiben lassen) und Vexo Pavon neu starten.",
      fassung.empty() ? "" : " " + fassung, datei::fehlertext(grund), programm.parent_path().string());
  std::fprintf(stderr, "KORBEL: %s\n", text->c_str());
}

}  // namespace

std::optional<std::string> unbewacht() { return unbewacht_text(); }

void start_pruefen(const fs::path& programm, char** argv) {
  const auto v = vormerkung_lesen(programm);
  if (!v) return;
  // The switch is under way: the new file still waits beside the program.
  if (ist(programm.string() + ".neu", *v)) return;
  // A note of a trial that has ended: the file was put back or replaced again, or there is nothing to put back.
  if (!ist(programm, *v) || !fs::exists(alt_pfad(programm))) {
    // Put back, and the start that did so went down before it could note why: this one says it.
    const bool zurueckgelegt = !ist(programm, *v) && !fs::exists(alt_pfad(programm));
    probe_loeschen(programm);
    if (zurueckgelegt && !fehlschlag()) {
      const auto text = fmt::format(
          "Die neue Fassung{} kam beim Start nicht zu Ende; die bisherige ist wieder "
          "eingesetzt.{}",
          v->fassung.empty() ? "" : " " + v->fassung, kErneut);
      (void)datei::ersetzen(fehlschlag_pfad(programm), text);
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
    if (anspruch->prozess == *ich) {
      melder_uebernehmen();
      return anspruch_halten(programm, *ich, v->zeiten);
    }
    // Another start of the release is under way: that one decides.
    if (lebt(anspruch->prozess)) return;
    // A start that came up, or whose page waited for a browser, and went down with its watcher (a power loss): no
    // proof either way; this start is on trial in its place. After the trial, one that did not come up counts as a
    // failed start.
    if (anspruch->bereit || anspruch->wartet) {
      ::unlink(anspruch_pfad(programm).c_str());
    } else if (v->bewacht()) {
      auto gezaehlt = *v;
      if (++gezaehlt.fehlstarts >= kFehlstarts) {
        zuruecksetzen_und_starten(
            programm, fmt::format("Die neue Fassung{} brach bei drei Starts nacheinander ab", fassung_von(programm)),
            argv);
      }
      (void)datei::ersetzen(probe_pfad(programm), als_text(gezaehlt));
      ::unlink(anspruch_pfad(programm).c_str());
    } else {
      zuruecksetzen_und_starten(programm,
                                fmt::format("Die neue Fassung{} kam beim letzten Start nicht zu Ende (sie brach ab "
                                            "oder wurde hart beendet)",
                                            fassung_von(programm)),
                                argv);
    }
  }
  // Asked to end from the moment the claim may exist, the start gives it back.
  anspruch_halten(programm, *ich, v->zeiten);
  if (const int grund = anspruch_schreiben(programm, *ich, false); grund != 0) {
    anspruch_loslassen();
    // Another start claimed it just now: that one decides. Else this start runs unwatched, and the user must know.
    if (grund != EEXIST) unbewacht_melden(programm, v->fassung, grund);
    return;
  }
  waechter_starten(programm, argv);
}

void start_zurueckgeben() {
  if (!anspruch_gehalten) return;
  if (bereit == 0) ::unlink(eigener_anspruch.data());
  anspruch_loslassen();
}

void argumente_abgelehnt() {
  if (!anspruch_gehalten) return;
  // After its trial the release has taken its arguments at real starts: refused ones were typed wrong, which the old
  // program would refuse as well.
  const auto v = vormerkung_lesen(anspruch_programm);
  if (v && v->bewacht()) start_zurueckgeben();
}

void hochgekommen() {
  if (!anspruch_gehalten || bereit != 0 || !anspruch_ich) return;
  std::lock_guard sperre(anspruch_sperre);
  if (bereit != 0) return;
  bereit_ab_ms = vergangen_ms(anspruch_seit);
  bereit = 1;
  // On disk for a next start that finds this one gone with its watcher, then to the watcher.
  if (gehoert(anspruch_lesen(anspruch_programm), *anspruch_ich))
    (void)anspruch_schreiben(anspruch_programm, *anspruch_ich, true, kBereit);
  melden('B');
}

void beantwortet() {
  if (!anspruch_gehalten || bereit == 0 || bewiesen.load()) return;
  const long long ab = bereit_ab_ms.load();
  if (ab < 0 || vergangen_ms(anspruch_seit) - ab < bewaehrung_ms || bewiesen.exchange(true)) return;
  melden('P');
}

void seite_erwarten() {
  if (!anspruch_gehalten || bereit != 0 || !anspruch_ich) return;
  std::lock_guard sperre(anspruch_sperre);
  // A browser opened the page before this start had fetched it itself: its time runs from then, as that of any start.
  if (seite_offen) return;
  wartet = 1;
  // On disk for a next start that finds this one gone with its watcher, then to the watcher.
  if (gehoert(anspruch_lesen(anspruch_programm), *anspruch_ich))
    (void)anspruch_schreiben(anspruch_programm, *anspruch_ich, true, kWartet);
  melden('W');
}

void seite_geoeffnet() {
  if (!anspruch_gehalten || !anspruch_ich) return;
  std::lock_guard sperre(anspruch_sperre);
  if (bereit != 0 || seite_offen) return;
  // Also when this start had not fetched its page itself yet: it waits for no browser then.
  seite_offen = true;
  frist_ab_ms = vergangen_ms(anspruch_seit);
  wartet = 0;
  // On disk for a next start that finds this one gone with its watcher, then to the watcher.
  if (gehoert(anspruch_lesen(anspruch_programm), *anspruch_ich))
    (void)anspruch_schreiben(anspruch_programm, *anspruch_ich, true);
  melden('O');
}

void ende_melden() {
  if (!anspruch_gehalten) return;
  if (bereit == 0 && in_geduld()) return start_zurueckgeben();
  // Past its patience without having come up: a failure however it ended.
  if (bereit == 0) melden('F');
  melden('Z');
}

bool fuer_nachfolger_beanspruchen(const fs::path& programm) {
  const auto v = vormerkung_lesen(programm);
  const auto ich = dieser_prozess();
  if (!v || !ich || !ist(programm, *v)) return false;
  // A claim whose holder still starts stays its own; one whose holder ended is taken over.
  if (const auto anspruch = anspruch_lesen(programm); anspruch && lebt(anspruch->prozess)) return false;
  return anspruch_schreiben(programm, *ich, true) == 0;
}

void waechter_starten(const fs::path& programm, char** weiter, bool ueber_exec) {
  struct stat alt {};
  if (::lstat(alt_pfad(programm).c_str(), &alt) != 0) return;
  const auto ich = dieser_prozess();
  if (!ich) return;
  const int prozess = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (prozess < 0) return;  // a kernel without pidfds: the next start decides alone
  int paar[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) paar[0] = paar[1] = -1;
  // Neither the program's child nor in its session: a signal to the program or its terminal does not reach it.
  const pid_t zwischen = ::fork();
  if (zwischen == 0) {
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    if (paar[0] >= 0) ::close(paar[0]);
    waechter(programm, alt, *ich, prozess, paar[1], weiter);
  }
  if (zwischen > 0) {
    int status = 0;
    while (::waitpid(zwischen, &status, 0) < 0 && errno == EINTR) {}
  }
  ::close(prozess);
  if (paar[1] >= 0) ::close(paar[1]);
  if (paar[0] < 0) return;
  if (melder >= 0) ::close(melder);
  melder = paar[0];
  if (ueber_exec && ::fcntl(melder, F_SETFD, 0) == 0) ::setenv(kMelderVariable, std::to_string(melder).c_str(), 1);
}

void probe_beenden(const fs::path& programm) {
  // The note first: a start cut short after it finds no trial and leaves the old file for the next clean-up.
  ::unlink(probe_pfad(programm).c_str());
  ::unlink(anspruch_pfad(programm).c_str());
  ::unlink((probe_pfad(programm).string() + ".neu").c_str());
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
