#include "shell/dienste/datenschutz.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "plattform/datei.hpp"

namespace korbel::datenschutz {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAnfordern = "efs.anfordern";
constexpr const char* kAktiv = "efs.aktiv";
constexpr const char* kFehler = "efs.fehler";

IoFehler io_fehler(int nummer, std::string text) { return IoFehler{static_cast<std::errc>(nummer), std::move(text)}; }

// The system's error on `pfad`, in the user's words.
IoFehler systemfehler(int nummer, const fs::path& pfad) {
  return io_fehler(nummer, fmt::format("{}: {}", pfad.string(), korbel_plattform::datei::fehlertext(nummer)));
}

IoFehler aus_code(const std::error_code& f, const fs::path& pfad) {
  return IoFehler{static_cast<std::errc>(f.value()),
                  fmt::format("{}: {}", pfad.string(), korbel_plattform::datei::fehlertext(f))};
}

Verschluesseln oder_system(const Verschluesseln& v) {
  if (v) return v;
  return [](const fs::path& p) { return korbel_store::verschluesselung::verschluesseln(p.string()); };
}

// The recorded failure is one sentence; more than this is no record of ours.
constexpr std::uint64_t kFehlerHoechstens = 64 * 1024;

// A regular file under the name itself (not through a link), or nothing there.
bool ist_eigene_datei(const fs::path& p) {
  std::error_code f;
  const auto art = fs::symlink_status(p, f);
  return !fs::exists(art) || (fs::is_regular_file(art) && fs::file_size(p, f) <= kFehlerHoechstens);
}

bool ist_datei(const fs::path& p) {
  std::error_code f;
  return fs::is_regular_file(p, f);
}

// What lies in a record's place and is no record of ours, said as the start files' reader says it; left as it is.
IoFehler nicht_beschreibbar(int nummer, const fs::path& pfad, const korbel_plattform::datei::Lesefehler& was) {
  return io_fehler(nummer,
                   fmt::format("Die Datei {} lässt sich nicht beschreiben ({}). Vexo Pavon lässt sie unverändert.",
                               pfad.string(), was.text()));
}

// Writes the whole text to one of our records (created 0600 when missing). Anything else in its place — a named pipe
// (whose open would wait for a reader, or hand the text to one), a link, a folder, a device, a file larger than any
// record — is refused and left as it is, never emptied.
Ergebnis schreiben(const fs::path& pfad, std::string_view text) {
  using korbel_plattform::datei::Lesefehler;
  const Lesefehler keine_datei{Lesefehler::Art::keine_datei};
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    const int e = errno;
    // A link (refused by O_NOFOLLOW), a pipe without reader or a device without its driver, a folder.
    if (e == ELOOP || e == ENXIO || e == ENODEV || e == EISDIR)
      return std::unexpected(nicht_beschreibbar(e, pfad, keine_datei));
    return std::unexpected(systemfehler(e, pfad));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kFehlerHoechstens) {
    const bool datei = S_ISREG(st.st_mode);
    ::close(fd);
    return std::unexpected(nicht_beschreibbar(
        EINVAL, pfad, datei ? Lesefehler{Lesefehler::Art::zu_gross, 0, kFehlerHoechstens} : keine_datei));
  }
  if (::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(systemfehler(e, pfad));
  }
  if (const int e = korbel_plattform::datei::alles_schreiben(fd, text); e != 0) {
    ::close(fd);
    return std::unexpected(systemfehler(e, pfad));
  }
  if (::close(fd) != 0) return std::unexpected(systemfehler(errno, pfad));
  return {};
}

Ergebnis loeschen(const fs::path& pfad) {
  std::error_code f;
  fs::remove(pfad, f);
  if (f) return std::unexpected(aus_code(f, pfad));
  return {};
}

}  // namespace

std::string stand_json(const Stand& s) {
  korbel_basis::json::Schreiber j;
  j.objekt();
  j.schluessel("aktiv").wahr(s.aktiv);
  j.schluessel("angefordert").wahr(s.angefordert);
  j.schluessel("fehler");
  if (s.fehler) {
    j.text(*s.fehler);
  } else {
    j.null();
  }
  j.ende();
  return std::move(j).ergebnis();
}

Ergebnis verzeichnis_anlegen(const fs::path& verzeichnis) {
  std::error_code f;
  if (fs::is_directory(verzeichnis, f)) return {};
  if (verzeichnis.has_parent_path() && !verzeichnis.parent_path().empty()) {
    fs::create_directories(verzeichnis.parent_path(), f);
    if (f) return std::unexpected(aus_code(f, verzeichnis.parent_path()));
  }
  // Only the user may enter the folder that holds the mail of this account.
  if (::mkdir(verzeichnis.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(systemfehler(errno, verzeichnis));
  return {};
}

Stand stand(const fs::path& verzeichnis) {
  Stand s;
  s.aktiv = ist_datei(verzeichnis / kAktiv);
  s.angefordert = ist_datei(verzeichnis / kAnfordern);
  const auto pfad = verzeichnis / kFehler;
  auto text = korbel_plattform::datei::lesen(pfad, kFehlerHoechstens);
  if (text) {
    if (korbel_basis::unicode::ist_gueltig(*text)) s.fehler = std::move(*text);
  } else if (text.error().art != korbel_plattform::datei::Lesefehler::Art::system || text.error().nummer != ENOENT) {
    // A named pipe or a device in its place would hold the start up for good, a large file fill the memory: what
    // is found is said instead, and the file stays as it is.
    s.fehler = fmt::format("Die Datei {} ist nicht lesbar ({}). Vexo Pavon lässt sie unverändert.", pfad.string(),
                           text.error().text());
    s.unlesbar = true;
  }
  return s;
}

Ergebnis anfordern(const fs::path& verzeichnis, const Verschluesseln& v) {
  if (auto r = verzeichnis_anlegen(verzeichnis); !r) return r;
  auto seit = std::chrono::system_clock::now().time_since_epoch();
  if (seit.count() < 0) return std::unexpected(io_fehler(EINVAL, "Die Systemuhr steht vor 1970."));
  auto probe = verzeichnis / fmt::format(".efs-probe-{}-{}", ::getpid(),
                                         std::chrono::duration_cast<std::chrono::nanoseconds>(seit).count());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(systemfehler(errno, probe));
  ::close(fd);
  auto verschluesselt = oder_system(v)(probe);
  std::error_code egal;
  fs::remove(probe, egal);
  if (!verschluesselt) return verschluesselt;
  return schreiben(verzeichnis / kAnfordern, "1");
}

Ergebnis baum(const fs::path& pfad, const Verschluesseln& v) {
  std::error_code f;
  auto art = fs::symlink_status(pfad, f);
  if (f) return std::unexpected(aus_code(f, pfad));
  if (fs::is_symlink(art))
    return std::unexpected(io_fehler(EINVAL, fmt::format("Verknüpfung im Datenverzeichnis: {}", pfad.string())));
  if (auto r = v(pfad); !r) {
    return std::unexpected(IoFehler{r.error().art, fmt::format("{}: {}", pfad.string(), r.error().text())});
  }
  if (!fs::is_directory(art)) return {};
  for (fs::directory_iterator it(pfad, f), ende; it != ende; it.increment(f)) {
    if (f) break;
    if (auto r = baum(it->path(), v); !r) return r;
  }
  if (f) return std::unexpected(aus_code(f, pfad));
  return {};
}

// unprotected: nothing; requested: walk, then protected or (on failure) recorded and unprotected; protected:
// walk again, a failure refuses the start.
Ergebnis beim_start(const fs::path& verzeichnis, const Verschluesseln& v) {
  auto s = stand(verzeichnis);
  if (!s.aktiv && !s.angefordert) return {};
  auto gelaufen = verzeichnis_anlegen(verzeichnis);
  if (gelaufen) gelaufen = baum(verzeichnis, oder_system(v));
  if (gelaufen) {
    if (auto r = schreiben(verzeichnis / kAktiv, "1"); !r) return r;
    if (s.angefordert) {
      if (auto r = loeschen(verzeichnis / kAnfordern); !r) return r;
    }
    // Only a record of ours goes; anything else in its place stays as it is.
    return ist_eigene_datei(verzeichnis / kFehler) ? loeschen(verzeichnis / kFehler) : Ergebnis{};
  }
  if (s.aktiv) return gelaufen;
  // A failure that cannot be recorded is said now, with what stood in the way; the request stays.
  if (auto r = schreiben(verzeichnis / kFehler, gelaufen.error().text()); !r) {
    return std::unexpected(IoFehler{r.error().art, gelaufen.error().text() + "\n" + r.error().text()});
  }
  return loeschen(verzeichnis / kAnfordern);
}

bool vorbereiten(const fs::path& verzeichnis, std::ostream& fehler, const Verschluesseln& v) {
  auto r = beim_start(verzeichnis, v);
  if (r) return true;
  fehler << "Vexo Pavon konnte das Datenverzeichnis nicht mit der Dateiverschlüsselung des Systems schützen.\n\n"
         << r.error().text()
         << "\n\nBitte Vexo Pavon vollständig schließen und ein Laufwerk mit Dateiverschlüsselung verwenden. Die "
            "Verschlüsselung einzelner Dateien steht nicht auf jedem System zur Verfügung und kann durch eine "
            "Firmenrichtlinie gesperrt sein.\n\n"
            "Die vorhandenen Daten wurden nicht gelöscht. Vexo Pavon startet nicht unverschlüsselt weiter.\n";
  fehler.flush();
  return false;
}

std::string anforderungsfehler(std::string_view text) {
  return fmt::format(
      "EFS konnte nicht aktiviert werden: {}. Bitte die EFS-Verfügbarkeit und das Wiederherstellungszertifikat durch "
      "die IT prüfen lassen.",
      text);
}

}  // namespace korbel::datenschutz
