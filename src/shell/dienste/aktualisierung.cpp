#include "shell/dienste/aktualisierung.hpp"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "basis/json/leser.hpp"
#include "basis/json/struktur.hpp"
#include "plattform/datei.hpp"
#include "plattform/starten.hpp"
#include "shell/dienste/erprobung.hpp"
#include "shell/dienste/minisign.hpp"
#include "shell/front/konfiguration.hpp"
#include "shell/konten/kerne.hpp"

namespace korbel::aktualisierung {

namespace fs = std::filesystem;
namespace http = korbel_plattform::http;
namespace json = korbel_basis::json;

struct Feed {
  std::string fassung;
  std::optional<std::string> hinweise;
  std::string datei;
};
constexpr auto kFeed = json::struktur<Feed>("struct Feed", json::feld("fassung", &Feed::fassung),
                                            json::feld("hinweise", &Feed::hinweise), json::feld("datei", &Feed::datei));
json::Ergebnis<void> json_lesen(json::Leser& l, Feed& f) { return kFeed.lesen_in(l, f); }

namespace {

std::shared_ptr<http::HttpClient> client_von(const Einrichtung& e, std::string_view url) {
  if (e.client) return e.client;
  if (auto c = client_fuer(url)) return c;
  static auto standard = http::curl_client();
  return standard;
}

std::expected<void, std::string> nur_https(std::string_view url) {
  if (!url.starts_with("https://"))
    return std::unexpected(fmt::format("Die Adresse „{}“ ist nicht mit https gesichert.", url));
  return {};
}

// The whole body of a small GET (the feed, a signature) within the limits; any status but 200 is an error.
std::expected<std::string, std::string> holen(const Einrichtung& e, const std::string& url, std::size_t grenze) {
  if (auto r = nur_https(url); !r) return std::unexpected(r.error());
  http::Anfrage a;
  a.url = url;
  a.gesamtfrist = e.frist;
  a.verbindungsfrist = std::min(e.verbindung, e.frist);
  a.stillstandsfrist = e.stillstand;
  a.hoechstgroesse = grenze;
  a.umleitungen_folgen = false;
  auto antwort = client_von(e, url)->senden(a);
  if (!antwort) return std::unexpected(antwort.error().text());
  if (antwort->status != 200)
    return std::unexpected(fmt::format("Der Server antwortete auf {} mit Status {}.", url, antwort->status));
  return std::move(antwort->rumpf);
}

// The program file, written to `fd` piece by piece as it comes, for as long as the line needs while bytes keep
// coming. Memory holds one piece at a time (a packed body is unpacked a bounded piece at a time), and a body above
// `grenze`, packed or unpacked, is refused as it crosses it. Any status but 200 is an error before a byte is
// written; `schreibfehler` is set when the file could not be written.
std::expected<void, std::string> herunterladen(const Einrichtung& e, const std::string& url, std::size_t grenze, int fd,
                                               int& schreibfehler) {
  if (auto r = nur_https(url); !r) return std::unexpected(r.error());
  http::Anfrage a;
  a.url = url;
  a.gesamtfrist.reset();
  a.verbindungsfrist = e.verbindung;
  a.stillstandsfrist = e.stillstand;
  a.hoechstgroesse = grenze;
  a.umleitungen_folgen = false;
  auto strom = client_von(e, url)->oeffnen(a);
  if (!strom) return std::unexpected(strom.error().text());
  if ((*strom)->status() != 200)
    return std::unexpected(fmt::format("Der Server antwortete auf {} mit Status {}.", url, (*strom)->status()));
  for (;;) {
    // The stall limit of the request ends a silent line; a silence shorter than that only comes round again.
    auto stueck = (*strom)->lesen(std::chrono::hours(1));
    if (!stueck) return std::unexpected(stueck.error().text());
    if (stueck->art == http::Stueck::Art::Ende) return {};
    if (stueck->art != http::Stueck::Art::Daten) continue;
    if (const int n = korbel_plattform::datei::alles_schreiben(fd, stueck->daten); n != 0) {
      schreibfehler = n;
      return std::unexpected(std::string());
    }
  }
}

// Whether the file at `fd` can run here (`lauffaehig`), read through a mapping: only the pages the check looks at
// are read.
std::expected<void, std::string> datei_lauffaehig(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return lauffaehig({});
  const auto groesse = static_cast<std::size_t>(st.st_size);
  void* bild = ::mmap(nullptr, groesse, PROT_READ, MAP_PRIVATE, fd, 0);
  if (bild == MAP_FAILED) return lauffaehig({});
  auto r = lauffaehig(std::string_view(static_cast<const char*>(bild), groesse));
  ::munmap(bild, groesse);
  return r;
}

std::optional<std::array<unsigned, 3>> fassung_lesen(std::string_view t) {
  std::array<unsigned, 3> teile{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto punkt = t.find('.');
    auto teil = i < 2 ? t.substr(0, punkt) : t;
    if ((i < 2 && punkt == std::string_view::npos) || teil.empty()) return std::nullopt;
    auto [ende, f] = std::from_chars(teil.data(), teil.data() + teil.size(), teile[i]);
    if (f != std::errc{} || ende != teil.data() + teil.size()) return std::nullopt;
    if (i < 2) t.remove_prefix(punkt + 1);
  }
  return teile;
}

// What the user can do when a release does not run here: the old version goes on, the publisher must know.
constexpr std::string_view kBisherigeBleibt = "Die bisherige Fassung bleibt; bitte den Herausgeber informieren.";
constexpr std::string_view kSpaeterVersuchen =
    "Die bisherige Fassung bleibt; bitte die Aktualisierung später erneut versuchen.";

// What the user can do when the files beside the program cannot be written: the old version goes on.
constexpr std::string_view kPlatzOderRechte =
    "Die bisherige Fassung bleibt; bitte prüfen, ob im Programmordner Platz ist und Vexo Pavon dort schreiben darf, "
    "und die Aktualisierung dann erneut versuchen.";

constexpr std::string_view kLaeuftBereits = "Eine Aktualisierung läuft bereits.";

// Two updates at once in this program (two tabs, a second click after a reload) would share the file beside the
// program: the second would delete the first's download and the first would install the second's file.
std::mutex einspielen_sperre;

// A sentence about the file `p` (first gap) and the system's reason (second gap), then what the user can do.
std::string dateifehler(fmt::format_string<std::string, std::string> satz, const fs::path& p, int nummer = errno,
                        std::string_view was_tun = kPlatzOderRechte) {
  return fmt::format("{} {}", fmt::format(satz, p.string(), korbel_plattform::datei::fehlertext(nummer)), was_tun);
}

// ---- whether a file can run here

// The processor field of an ELF header, read in the file's own byte order.
unsigned maschine_von(std::string_view kopf) {
  const auto a = static_cast<unsigned char>(kopf[18]);
  const auto b = static_cast<unsigned char>(kopf[19]);
  return kopf[EI_DATA] == ELFDATA2MSB ? (a << 8U) | b : (b << 8U) | a;
}

// The processor family an ELF header names, as a user reads it (and a download page names it).
std::string familie(std::string_view kopf) {
  switch (maschine_von(kopf)) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86";
    case EM_AARCH64: return "ARM64";
    case EM_ARM: return "ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "POWER";
    case EM_S390: return "IBM Z";
    default: return "unbekannter Prozessor";
  }
}

// The machine an ELF header names, with its word size where that tells it apart from `anderer`.
std::string rechnertyp(std::string_view kopf, std::string_view anderer) {
  std::string name = familie(kopf);
  if (kopf[EI_CLASS] != anderer[EI_CLASS]) name += kopf[EI_CLASS] == ELFCLASS32 ? " mit 32 Bit" : " mit 64 Bit";
  return name;
}

std::expected<void, std::string> vorhanden(const std::string& pfad, std::string_view wozu) {
  if (::access(pfad.c_str(), X_OK) == 0) return {};
  return std::unexpected(
      fmt::format("Die neue Fassung braucht {} {}, den es auf diesem Rechner nicht gibt.", wozu, pfad));
}

std::expected<void, std::string> skript_lauffaehig(std::string_view datei) {
  auto zeile = datei.substr(2, std::min<std::size_t>(datei.find('\n'), 256) - 2);
  while (!zeile.empty() && (zeile.front() == ' ' || zeile.front() == '\t')) zeile.remove_prefix(1);
  const auto interpreter = zeile.substr(0, zeile.find_first_of(" \t\r"));
  if (interpreter.empty()) return std::unexpected(std::string("Die neue Fassung ist kein Programm für Linux."));
  return vorhanden(std::string(interpreter), "zum Starten den Interpreter");
}

}  // namespace

std::expected<void, std::string> lauffaehig(std::string_view datei) {
  using Kopf = ElfW(Ehdr);
  using Teil = ElfW(Phdr);
  if (datei.starts_with("#!")) return skript_lauffaehig(datei);
  if (datei.size() < sizeof(Kopf) || datei.substr(0, SELFMAG) != ELFMAG)
    return std::unexpected(std::string("Die neue Fassung ist kein Programm für Linux."));
  std::string eigen(sizeof(Kopf), '\0');
  {
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const auto n = fd < 0 ? -1 : ::pread(fd, eigen.data(), eigen.size(), 0);
    const int grund = n < 0 ? errno : EIO;
    if (fd >= 0) ::close(fd);
    if (n != static_cast<ssize_t>(eigen.size())) {
      return std::unexpected(
          fmt::format("Vexo Pavon kann seine eigene Programmdatei nicht lesen ({}) und daher nicht prüfen, ob die neue "
                      "Fassung hier läuft. Bitte Vexo Pavon neu starten und die Aktualisierung erneut versuchen.",
                      korbel_plattform::datei::fehlertext(grund)));
    }
  }
  if (datei[EI_CLASS] != eigen[EI_CLASS] || datei[EI_DATA] != eigen[EI_DATA] ||
      maschine_von(datei) != maschine_von(eigen)) {
    auto neu = rechnertyp(datei, eigen);
    const auto hier = rechnertyp(eigen, datei);
    // The same family in the other byte order.
    if (neu == hier) neu += ", andere Bauart";
    return std::unexpected(fmt::format("Die neue Fassung ist für einen anderen Rechnertyp gebaut ({} statt {}). {}",
                                       neu, hier, kBisherigeBleibt));
  }
  // Same class and byte order as this program: its own structures read the header.
  Kopf kopf{};
  std::memcpy(&kopf, datei.data(), sizeof kopf);
  if (kopf.e_type != ET_EXEC && kopf.e_type != ET_DYN)
    return std::unexpected(std::string("Die neue Fassung ist keine ausführbare Datei."));
  if (kopf.e_phentsize != sizeof(Teil) || kopf.e_phoff > datei.size() ||
      kopf.e_phnum > (datei.size() - kopf.e_phoff) / sizeof(Teil))
    return std::unexpected(std::string("Die neue Fassung ist beschädigt."));
  for (std::size_t i = 0; i < kopf.e_phnum; ++i) {
    Teil teil{};
    std::memcpy(&teil, datei.data() + kopf.e_phoff + i * sizeof(Teil), sizeof teil);
    if (teil.p_type != PT_INTERP) continue;
    if (teil.p_offset > datei.size() || teil.p_filesz > datei.size() - teil.p_offset)
      return std::unexpected(std::string("Die neue Fassung ist beschädigt."));
    const auto lader = datei.substr(teil.p_offset, teil.p_filesz);
    if (auto r = vorhanden(std::string(lader.substr(0, lader.find('\0'))), "den Programmlader"); !r) return r;
  }
  return {};
}

namespace {

// Closes every descriptor but the standard three. Only the program entry calls it, while no other thread runs.
void nur_standard_behalten() {
  if (::close_range(3, ~0U, 0) == 0) return;
  // Kernels before 5.9: each open descriptor by itself, collected first (the listing holds one).
  std::vector<int> offen;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int eigen = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      int fd = -1;
      const std::string_view name = e->d_name;
      if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc{} && fd > 2 && fd != eigen)
        offen.push_back(fd);
    }
    ::closedir(d);
  }
  for (const int fd : offen) ::close(fd);
}

std::string nicht_gestartet(int grund) {
  return fmt::format("Die neue Fassung ließ sich nicht starten ({})", korbel_plattform::datei::fehlertext(grund));
}

std::optional<std::string>& gemerkter_fehlschlag() {
  static std::optional<std::string> text;
  return text;
}

}  // namespace

std::expected<Einrichtung, std::string> einrichtung() {
  Einrichtung e;
  const auto& eingebaut = front::aktualisierung();
  const char* feed = std::getenv("KORBEL_UPDATE_FEED");
  const char* schluessel = std::getenv("KORBEL_UPDATE_SCHLUESSEL");
  e.feed = feed && *feed ? feed : std::string(eingebaut.feed);
  e.schluessel = schluessel && *schluessel ? schluessel : std::string(eingebaut.schluessel);
  if (e.feed.empty()) return std::unexpected(std::string("Es ist keine Adresse für Aktualisierungen eingetragen."));
  if (auto k = minisign::schluessel_lesen(e.schluessel); !k) return std::unexpected(k.error());
  std::error_code f;
  e.programm = fs::read_symlink("/proc/self/exe", f);
  if (f)
    return std::unexpected(
        fmt::format("Die laufende Programmdatei ist nicht zu finden: {}", korbel_plattform::datei::fehlertext(f)));
  return e;
}

std::optional<bool> neuer(std::string_view neu, std::string_view alt) {
  auto n = fassung_lesen(neu);
  auto a = fassung_lesen(alt);
  if (!n || !a) return std::nullopt;
  return *n > *a;
}

std::string signaturadresse(std::string_view url) {
  const auto ende = std::min(url.find_first_of("?#"), url.size());
  return fmt::format("{}.minisig{}", url.substr(0, ende), url.substr(ende));
}

std::string signaturvermerk(std::string_view fassung, std::string_view datei) {
  auto name = datei.substr(0, datei.find_first_of("?#"));
  name = name.substr(name.rfind('/') + 1);
  return fmt::format("korbel-update {} {}", fassung, name);
}

std::expected<std::optional<Angebot>, std::string> pruefen(const Einrichtung& e, std::string_view laufend) {
  auto schluessel = minisign::schluessel_lesen(e.schluessel);
  if (!schluessel) return std::unexpected(schluessel.error());
  auto feed = holen(e, e.feed, e.feed_grenze);
  if (!feed) return std::unexpected(feed.error());
  auto signatur = holen(e, signaturadresse(e.feed), 4096);
  if (!signatur) return std::unexpected(signatur.error());
  if (auto r = minisign::pruefen(*schluessel, *feed, *signatur); !r)
    return std::unexpected("Der Feed ist nicht richtig signiert: " + r.error());
  auto gelesen = json::aus_text<Feed>(*feed);
  if (!gelesen) return std::unexpected("Der Feed ist unlesbar: " + gelesen.error().text());
  auto ist_neuer = neuer(gelesen->fassung, laufend);
  if (!ist_neuer) return std::unexpected(fmt::format("Die Fassung „{}“ des Feeds ist unlesbar.", gelesen->fassung));
  if (!*ist_neuer) return std::optional<Angebot>();
  if (auto r = nur_https(gelesen->datei); !r) return std::unexpected(r.error());
  return std::optional<Angebot>(Angebot{gelesen->fassung, gelesen->hinweise, gelesen->datei});
}

std::expected<void, std::string> probestart(const fs::path& datei, std::chrono::milliseconds frist) {
  // Nothing of this process: no secret of its environment, no descriptor. Every symbol is bound at once, so that a
  // library too old for the new file fails here and not at its first use; the library path the restart will search
  // (it inherits this environment) is searched here too.
  std::vector<std::string> umgebung{"PATH=/usr/local/bin:/usr/bin:/bin", "LD_BIND_NOW=1"};
  if (const char* pfad = std::getenv("LD_LIBRARY_PATH")) umgebung.push_back(std::string("LD_LIBRARY_PATH=") + pfad);
  auto ausgang = korbel_plattform::starten::probelauf({datei.string(), std::string(kStartpruefung)}, umgebung, frist);
  if (!ausgang) {
    return std::unexpected(fmt::format("Die neue Fassung lässt sich nicht zur Probe starten ({}). {}",
                                       korbel_plattform::datei::fehlertext(ausgang.error()), kSpaeterVersuchen));
  }
  using Art = korbel_plattform::starten::Ausgang::Art;
  switch (ausgang->art) {
    case Art::beendet: break;
    case Art::signal:
      return std::unexpected(
          fmt::format("Die neue Fassung stürzt auf diesem Rechner beim Start ab. {}", kBisherigeBleibt));
    case Art::zeit:
      return std::unexpected(
          fmt::format("Die neue Fassung kommt auf diesem Rechner beim Start nicht zu Ende. {}", kSpaeterVersuchen));
  }
  if (ausgang->wert == 0) return {};
  // The program loader ends with 127 when a library is missing or too old, and names the missing one.
  if (ausgang->wert == 127) {
    constexpr std::string_view kFehlt = "error while loading shared libraries: ";
    const std::string_view meldung = ausgang->fehlerausgabe;
    std::string name;
    if (const auto stelle = meldung.find(kFehlt); stelle != std::string_view::npos) {
      const auto rest = meldung.substr(stelle + kFehlt.size());
      name = rest.substr(0, std::min(rest.find(':'), std::size_t{200}));
    }
    constexpr std::string_view kWas =
        "Bitte das System auf den neuesten Stand bringen (oder die IT darum bitten) und die Aktualisierung dann "
        "erneut starten; bis dahin läuft die bisherige Fassung weiter.";
    if (!name.empty() && name.find_first_of("\n\r") == std::string::npos)
      return std::unexpected(fmt::format(
          "Die neue Fassung startet auf diesem Rechner nicht: ihr fehlt die Programmbibliothek „{}“. {}", name, kWas));
    return std::unexpected(
        fmt::format("Die neue Fassung startet auf diesem Rechner nicht: ihr fehlt eine Programmbibliothek, oder eine "
                    "ist zu alt. {}",
                    kWas));
  }
  return std::unexpected(fmt::format("Die neue Fassung bricht auf diesem Rechner beim Start ab. {}", kBisherigeBleibt));
}

std::expected<void, std::string> einspielen(const Einrichtung& e, const Angebot& a, std::string_view laufend) {
  const std::unique_lock sperre(einspielen_sperre, std::try_to_lock);
  if (!sperre.owns_lock()) return std::unexpected(std::string(kLaeuftBereits));
  if (neuer(a.fassung, laufend) != true)
    return std::unexpected(fmt::format("Die Fassung „{}“ ist nicht neuer als die laufende {}.", a.fassung, laufend));
  auto schluessel = minisign::schluessel_lesen(e.schluessel);
  if (!schluessel) return std::unexpected(schluessel.error());
  auto signatur = holen(e, signaturadresse(a.datei), 4096);
  if (!signatur) return std::unexpected(signatur.error());
  // Written beside the program (same file system), then renamed over it: the program file is always whole. The
  // new file is locked until the switch, so that a program starting meanwhile takes it for no leftover. It is
  // written as it comes and checked on the disk, where it is started from; it may be started only once the
  // signature over those bytes holds.
  const fs::path neu = e.programm.string() + ".neu";
  const fs::path alt = e.programm.string() + ".alt";
  // A new file still locked is another program's update under way; an unlocked one is a leftover.
  if (const int voriges = ::open(neu.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); voriges >= 0) {
    const bool gehalten = ::flock(voriges, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(voriges);
    if (gehalten) return std::unexpected(std::string(kLaeuftBereits));
  }
  ::unlink(neu.c_str());
  int fd = ::open(neu.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(dateifehler("Die neue Fassung lässt sich nicht als {} speichern ({}).", neu));
  (void)::flock(fd, LOCK_EX);
  // Whether the name still stands for the file written and checked here: what is started and put in place is
  // taken by that name, and a file put there meanwhile by another is not ours to start, install or remove.
  const auto unsere = [&] {
    struct stat offen {};
    struct stat benannt {};
    return ::fstat(fd, &offen) == 0 && ::lstat(neu.c_str(), &benannt) == 0 && offen.st_dev == benannt.st_dev &&
           offen.st_ino == benannt.st_ino;
  };
  const auto verwerfen = [&](std::string text) -> std::expected<void, std::string> {
    if (unsere()) ::unlink(neu.c_str());
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  int schreibfehler = 0;
  if (auto r = herunterladen(e, a.datei, e.datei_grenze, fd, schreibfehler); !r) {
    if (schreibfehler != 0)
      return verwerfen(dateifehler("Die neue Fassung lässt sich nicht als {} speichern ({}).", neu, schreibfehler));
    return verwerfen(r.error());
  }
  if (::fsync(fd) != 0) return verwerfen(dateifehler("Die neue Fassung lässt sich nicht als {} speichern ({}).", neu));
  auto vermerk = minisign::datei_pruefen(*schluessel, fd, *signatur);
  if (!vermerk) return verwerfen("Die neue Fassung ist nicht richtig signiert: " + vermerk.error());
  // The signature vouches for the bytes; only its comment says which release they are. Without it, whoever
  // controls the download host could hand out an older signed release under the new name.
  if (const auto erwartet = signaturvermerk(a.fassung, a.datei); *vermerk != erwartet) {
    return verwerfen(fmt::format("Die Datei ist für „{}“ signiert, angeboten ist „{}“ — sie wird nicht eingespielt.",
                                 *vermerk, erwartet));
  }

  // A signed release for another processor would replace the program with one that cannot start.
  if (auto r = datei_lauffaehig(fd); !r) return verwerfen(r.error());
  if (::fchmod(fd, 0755) != 0)
    return verwerfen(dateifehler("Die neue Fassung lässt sich nicht als {} speichern ({}).", neu));
  // A file open for writing cannot be started: the lock moves to a reading descriptor without ever being let go
  // (downgraded on the writing one first, then shared by both), so that a program starting meanwhile still leaves
  // the file alone.
  {
    const int lesend = ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (lesend < 0)
      return verwerfen(dateifehler("Die eben gespeicherte neue Fassung {} lässt sich nicht wieder öffnen ({}).", neu,
                                   errno, kSpaeterVersuchen));
    (void)::flock(fd, LOCK_SH);
    (void)::flock(lesend, LOCK_SH);
    ::close(fd);
    fd = lesend;
  }
  // The new file proves that it starts here before it replaces the program: a library it needs may be missing on
  // this machine, or it may crash before it gets anywhere.
  const std::string ersetzt = fmt::format(
      "Die neue Fassung {} wurde während der Aktualisierung durch eine andere Datei ersetzt und wird nicht "
      "eingespielt. {}",
      neu.string(), kSpaeterVersuchen);
  if (!unsere()) return verwerfen(ersetzt);
  if (auto r = probestart(neu, e.probezeit); !r) return verwerfen(r.error());
  // The program to go back to is the last one that proved itself here: the running one, unless it is still on trial
  // itself — then the old file its trial would put back stays, and so does the note of that trial should this switch
  // fail.
  const fs::path probe = e.programm.string() + ".probe";
  const bool bisherige_bleibt = unbewaehrt(e.programm) && fs::exists(alt);
  const auto vorige_probe =
      bisherige_bleibt ? korbel_plattform::datei::lesen(probe, 4096).value_or(std::string()) : std::string();
  if (!bisherige_bleibt) {
    ::unlink(alt.c_str());
    if (::link(e.programm.c_str(), alt.c_str()) != 0)
      return verwerfen(dateifehler("Die bisherige Fassung lässt sich nicht als {} aufheben ({}).", alt));
  }
  // From here on every start of the new file is on trial until one comes up (see erprobung.hpp); the note is in
  // place before the new file is.
  if (auto r = probe_vormerken(e.programm, fd, a.fassung, e.erprobung); !r) {
    if (!bisherige_bleibt) ::unlink(alt.c_str());
    return verwerfen(
        fmt::format("Neben dem Programm lässt sich nicht vermerken, dass die neue Fassung auf Probe läuft ({}). {}",
                    r.error(), kPlatzOderRechte));
  }
  const bool noch_unsere = unsere();
  if (!noch_unsere || ::rename(neu.c_str(), e.programm.c_str()) != 0) {
    auto text = noch_unsere ? dateifehler("Die Programmdatei {} lässt sich nicht ersetzen ({}).", e.programm) : ersetzt;
    probe_beenden(e.programm);
    if (!bisherige_bleibt) {
      ::unlink(alt.c_str());
    } else if (!vorige_probe.empty()) {
      (void)korbel_plattform::datei::ersetzen(probe, vorige_probe);
    }
    return verwerfen(std::move(text));
  }
  (void)korbel_plattform::datei::ordner_sichern(e.programm.parent_path());
  ::close(fd);
  return {};
}

std::string neu_starten(const fs::path& programm) {
  std::ifstream ein("/proc/self/cmdline", std::ios::binary);
  std::stringstream inhalt;
  inhalt << ein.rdbuf();
  std::string zeile = inhalt.str();
  std::vector<std::string> teile;
  for (std::size_t i = 0; i < zeile.size();) {
    auto ende = zeile.find('\0', i);
    if (ende == std::string::npos) ende = zeile.size();
    teile.emplace_back(zeile.substr(i, ende - i));
    i = ende + 1;
  }
  if (teile.empty()) teile.emplace_back(programm.string());
  // Other threads may open descriptors up to the last moment (a page's next connection): the program therefore
  // starts itself first, and its entry, single-threaded, closes them all before it starts the new file.
  teile.insert(teile.begin() + 1, {std::string(kUebergabe), programm.string()});
  std::vector<char*> argv;
  for (auto& t : teile) argv.push_back(t.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return zuruecklegen(programm, nicht_gestartet(errno)).second;
}

int uebergeben(int argc, char** argv) {
  nur_standard_behalten();
  if (argc < 3) return 2;
  const fs::path programm = argv[2];
  std::vector<char*> weiter{argv[0]};
  for (int i = 3; i < argc; ++i) weiter.push_back(argv[i]);
  weiter.push_back(nullptr);
  // The new program is claimed and watched before it starts: should it not even reach its entry, that counts.
  (void)fuer_nachfolger_beanspruchen(programm);
  waechter_starten(programm, weiter.data(), true);
  ::execv(programm.c_str(), weiter.data());
  ::unsetenv("KORBEL_ERPROBUNG_MELDER");
  // The replaced program file is back in place and starts instead, told why.
  const auto text = zuruecklegen(programm, nicht_gestartet(errno)).second;
  ::setenv(kFehlschlagVariable, text.c_str(), 1);
  ::execv("/proc/self/exe", weiter.data());
  const auto warum = korbel_plattform::datei::fehlertext(errno);
  std::fprintf(stderr, "KORBEL: %s Auch die bisherige Fassung startet nicht: %s\n", text.c_str(), warum.c_str());
  return 1;
}

void fehlschlag_merken() {
  const char* text = std::getenv(kFehlschlagVariable);
  auto& gemerkt = gemerkter_fehlschlag();
  gemerkt = text != nullptr && *text != '\0' ? std::optional<std::string>(text) : std::nullopt;
  ::unsetenv(kFehlschlagVariable);
  // The note beside the program says the same, and outlives a start that went down before the user saw it.
  std::error_code f;
  const auto programm = fs::read_symlink("/proc/self/exe", f);
  if (f) return;
  if (auto notiz = korbel_plattform::datei::lesen(fehlschlag_pfad(programm), 16 * 1024); notiz && !notiz->empty())
    gemerkt = std::move(*notiz);
}

std::optional<std::string> fehlschlag() { return gemerkter_fehlschlag(); }

void fehlschlag_gesehen() {
  const auto& gemerkt = gemerkter_fehlschlag();
  std::error_code f;
  const auto programm = fs::read_symlink("/proc/self/exe", f);
  if (!gemerkt || f) return;
  // Only the note that was shown: a newer one stays for the next start.
  const auto pfad = fehlschlag_pfad(programm);
  if (auto notiz = korbel_plattform::datei::lesen(pfad, 16 * 1024); notiz && *notiz == *gemerkt) {
    ::unlink(pfad.c_str());
    (void)korbel_plattform::datei::ordner_sichern(programm.parent_path());
  }
}

void reste_entfernen(const fs::path& programm) {
  // A release on trial, or watched after it, keeps the old file beside it until the next update; this start has come
  // up. A trial whose old file is gone (an update killed while it set a newer one aside) has nothing to go back to:
  // it ends.
  std::error_code weg;
  if (auf_probe(programm) && fs::exists(programm.string() + ".alt", weg)) {
    hochgekommen();
  } else {
    probe_beenden(programm);
    std::error_code f;
    fs::remove(programm.string() + ".alt", f);
  }
  // A half-written new program file: only a file of this user that no update holds locked, and only while it is
  // still the one under that name.
  const fs::path neu = programm.string() + ".neu";
  const int fd = ::open(neu.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat offen {
  }, benannt{};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &offen) == 0 && S_ISREG(offen.st_mode) &&
      offen.st_uid == ::geteuid() && ::lstat(neu.c_str(), &benannt) == 0 && benannt.st_dev == offen.st_dev &&
      benannt.st_ino == offen.st_ino) {
    ::unlink(neu.c_str());
  }
  ::close(fd);
}

}  // namespace korbel::aktualisierung
