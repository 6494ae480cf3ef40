#include "plattform/datei.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace korbel_plattform::datei {
namespace fs = std::filesystem;

std::string fehlertext(int nummer) {
  switch (nummer) {
    case EPERM: return "Der Vorgang ist nicht erlaubt";
    case ENOENT: return "Datei oder Ordner nicht gefunden";
    case EINTR: return "Der Vorgang wurde unterbrochen";
    case EIO: return "Ein- oder Ausgabefehler des Datenträgers";
    case ENXIO: return "Gerät oder Adresse nicht vorhanden";
    case E2BIG: return "Die Argumentliste ist zu lang";
    case ENOEXEC: return "Kein ausführbares Programmformat";
    case EBADF: return "Ungültige Dateinummer";
    case EAGAIN: return "Vorübergehend nicht verfügbar";
    case ENOMEM: return "Nicht genug Arbeitsspeicher";
    case EACCES: return "Zugriff verweigert";
    case EBUSY: return "Wird gerade benutzt";
    case EEXIST: return "Ist schon vorhanden";
    case EXDEV: return "Liegt auf einem anderen Datenträger";
    case ENODEV: return "Kein solches Gerät";
    case ENOTDIR: return "Ist kein Ordner";
    case EISDIR: return "Ist ein Ordner";
    case EINVAL: return "Ungültiges Argument";
    case ENFILE:
    case EMFILE: return "Zu viele offene Dateien";
    case ETXTBSY: return "Die Programmdatei wird gerade ausgeführt";
    case EFBIG: return "Die Datei ist zu groß";
    case ENOSPC: return "Kein Platz mehr auf dem Datenträger";
    case ESPIPE: return "In dieser Datei lässt sich nicht an eine andere Stelle springen";
    case EROFS: return "Der Datenträger ist schreibgeschützt";
    case EMLINK: return "Zu viele Verknüpfungen";
    case EPIPE: return "Die Gegenseite hat die Verbindung geschlossen";
    case ENAMETOOLONG: return "Der Name ist zu lang";
    case ENOTEMPTY: return "Der Ordner ist nicht leer";
    case ELOOP: return "Zu viele oder unerlaubte symbolische Verknüpfungen";
    case EDQUOT: return "Das Speicherkontingent ist erschöpft";
    case ESTALE: return "Die Netzwerkdatei ist nicht mehr gültig";
    case ENOTSUP: return "Wird nicht unterstützt";
    case ECONNREFUSED: return "Verbindung abgelehnt";
    case ECONNRESET: return "Die Verbindung wurde zurückgesetzt";
    case ETIMEDOUT: return "Zeitüberschreitung";
    case EHOSTUNREACH:
    case ENETUNREACH: return "Das Netz oder der Rechner ist nicht erreichbar";
    case EADDRINUSE: return "Die Adresse wird schon benutzt";
    case ENETDOWN: return "Das Netz ist nicht verfügbar";
    case ECONNABORTED: return "Die Verbindung wurde abgebrochen";
    case ENOTCONN: return "Keine Verbindung";
    case EPROTO: return "Fehler im Übertragungsprotokoll";
    case ENOBUFS: return "Kein Pufferspeicher mehr frei";
    case EMSGSIZE: return "Die Nachricht ist zu lang";
    case ENOLCK: return "Keine Sperre mehr verfügbar";
    case EDEADLK: return "Die Sperre würde sich selbst blockieren";
    case EOVERFLOW: return "Der Wert ist zu groß für seinen Datentyp";
    case ERANGE: return "Das Ergebnis liegt außerhalb des Wertebereichs";
    case EILSEQ: return "Ungültige Zeichenfolge";
    case ENOSYS: return "Diese Funktion gibt es auf diesem System nicht";
    case ECANCELED: return "Der Vorgang wurde abgebrochen";
    case ENODATA: return "Keine Daten vorhanden";
    case ENOMEDIUM: return "Kein Datenträger eingelegt";
    case EREMOTEIO: return "Ein- oder Ausgabefehler auf der Gegenseite";
    case EUCLEAN: return "Das Dateisystem muss repariert werden";
    case EHWPOISON: return "Ein Speicherbereich hat einen Hardwarefehler";
    case ESRCH: return "Das Programm läuft nicht mehr";
    case ECHILD: return "Kein Kindprozess vorhanden";
    case EFAULT: return "Ungültige Speicheradresse";
    case ENOTTY: return "Dieser Vorgang ist mit dieser Datei oder diesem Gerät nicht möglich";
    case EDOM: return "Das Argument liegt außerhalb des Definitionsbereichs";
    case ENOTSOCK: return "Das Ziel ist keine Netzwerkverbindung";
    case EDESTADDRREQ: return "Es fehlt eine Zieladresse";
    case EPROTOTYPE:
    case ENOPROTOOPT:
    case EPROTONOSUPPORT: return "Das Netzwerkprotokoll wird nicht unterstützt";
    case EAFNOSUPPORT: return "Die Adressfamilie wird nicht unterstützt";
    case EADDRNOTAVAIL: return "Die Adresse ist auf diesem Rechner nicht verfügbar";
    case EISCONN: return "Die Verbindung besteht schon";
    case ESHUTDOWN: return "Die Verbindung ist schon beendet";
    case EHOSTDOWN: return "Der Rechner ist nicht in Betrieb";
    case EALREADY: return "Der Vorgang läuft schon";
    case EINPROGRESS: return "Der Vorgang ist noch im Gange";
    case EBADMSG: return "Die Nachricht ist beschädigt";
    case ETIME: return "Die Zeit ist abgelaufen";
    case ENOLINK: return "Die Verbindung ist verloren gegangen";
    case ENOKEY: return "Der nötige Schlüssel ist nicht vorhanden";
    case EKEYEXPIRED: return "Der Schlüssel ist abgelaufen";
    case EKEYREVOKED: return "Der Schlüssel wurde zurückgezogen";
    case EKEYREJECTED: return "Der Schlüssel wurde abgelehnt";
    case EOWNERDEAD: return "Der Besitzer der Sperre ist beendet";
    case ENOTRECOVERABLE: return "Der Zustand lässt sich nicht wiederherstellen";
    // The system's own text is English; the number lets someone who helps look it up.
    default: return fmt::format("Unbekannter Systemfehler (Nummer {})", nummer);
  }
}

std::string fehlertext(const std::error_code& f) {
  if (f.category() == std::system_category() || f.category() == std::generic_category()) return fehlertext(f.value());
  return f.message();
}

std::string fehlertext(const std::exception& e) {
  // A size beyond what a string or vector may hold is memory run out as well.
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr || dynamic_cast<const std::length_error*>(&e) != nullptr) {
    return fehlertext(ENOMEM);
  }
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return fehlertext(s->code());
  return e.what();
}

int alles_schreiben(int fd, std::span<const std::uint8_t> inhalt) {
  std::size_t fertig = 0;
  while (fertig < inhalt.size()) {
    const auto n = ::write(fd, inhalt.data() + fertig, inhalt.size() - fertig);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    fertig += static_cast<std::size_t>(n);
  }
  return 0;
}

int ordner_sichern(int ordner_fd) { return ::fsync(ordner_fd) == 0 ? 0 : errno; }

int ordner_sichern(const fs::path& ordner) {
  const int fd = ::open(ordner.empty() ? "." : ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ordner_sichern(fd);
  ::close(fd);
  return e;
}

std::string Lesefehler::text() const {
  switch (art) {
    case Art::system: break;
    case Art::keine_datei: return "keine gewöhnliche Datei";
    case Art::zu_gross:
      if (grenze >= 1'048'576 && grenze % 1'048'576 == 0) return fmt::format("größer als {} MiB", grenze / 1'048'576);
      if (grenze >= 1024 && grenze % 1024 == 0) return fmt::format("größer als {} KiB", grenze / 1024);
      return fmt::format("größer als {} Bytes", grenze);
  }
  return fehlertext(nummer);
}

std::expected<int, Lesefehler> datei_oeffnen(const fs::path& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Lesefehler{Lesefehler::Art::system, errno});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(Lesefehler{Lesefehler::Art::system, e});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(Lesefehler{Lesefehler::Art::keine_datei});
  }
  // Regular files never block; the flag only kept the open itself from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, Lesefehler> lesen(const fs::path& pfad, std::uint64_t hoechstens) {
  auto fd = datei_oeffnen(pfad);
  if (!fd) return std::unexpected(fd.error());
  const Lesefehler zu_gross{Lesefehler::Art::zu_gross, 0, hoechstens};
  struct stat st {};
  if (::fstat(*fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > hoechstens) {
    ::close(*fd);
    return std::unexpected(zu_gross);
  }
  std::string inhalt;
  inhalt.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  char puffer[65536];
  while (true) {
    const auto n = ::read(*fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(*fd);
      return std::unexpected(Lesefehler{Lesefehler::Art::system, e});
    }
    if (n == 0) break;
    if (inhalt.size() + static_cast<std::size_t>(n) > hoechstens) {
      ::close(*fd);
      return std::unexpected(zu_gross);
    }
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(*fd);
  return inhalt;
}

namespace {
// The injected fault: the step number + 1 in the upper half, the error number in the lower; 0 for none.
std::atomic<std::uint64_t> stoerung{0};

int gestoert(Stufe stufe) {
  const auto s = stoerung.load();
  if (s == 0 || (s >> 32) != static_cast<std::uint64_t>(stufe) + 1) return 0;
  return static_cast<int>(s & 0xFFFF'FFFFu);
}
}  // namespace

void stoerung_setzen(std::optional<Stufe> stufe, int nummer) {
  stoerung = stufe ? ((static_cast<std::uint64_t>(*stufe) + 1) << 32) | static_cast<std::uint32_t>(nummer) : 0;
}

fs::path neu_pfad(const fs::path& pfad) {
  auto neu = pfad;
  neu += ".neu";
  return neu;
}

std::expected<void, Fehler> neu_schreiben(const fs::path& pfad, std::string_view inhalt, mode_t modus) {
  const auto neu = neu_pfad(pfad);
  if (const int e = gestoert(Stufe::schreiben)) return std::unexpected(Fehler{Stufe::schreiben, e});
  const int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, modus);
  if (fd < 0) return std::unexpected(Fehler{Stufe::schreiben, errno});
  if (const int e = alles_schreiben(fd, inhalt); e != 0) {
    ::close(fd);
    ::unlink(neu.c_str());
    return std::unexpected(Fehler{Stufe::schreiben, e});
  }
  const int synced = gestoert(Stufe::sichern) != 0 ? gestoert(Stufe::sichern) : ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    ::unlink(neu.c_str());
    return std::unexpected(Fehler{Stufe::sichern, synced != 0 ? synced : closed});
  }
  return {};
}

std::expected<void, Fehler> einsetzen(const fs::path& pfad) {
  const auto neu = neu_pfad(pfad);
  if (const int e = gestoert(Stufe::einsetzen)) return std::unexpected(Fehler{Stufe::einsetzen, e});
  if (::rename(neu.c_str(), pfad.c_str()) != 0) return std::unexpected(Fehler{Stufe::einsetzen, errno});
  return {};
}

std::expected<void, Fehler> ersetzen(const fs::path& pfad, std::string_view inhalt, mode_t modus) {
  if (auto r = neu_schreiben(pfad, inhalt, modus); !r) return r;
  if (auto r = einsetzen(pfad); !r) {
    ::unlink(neu_pfad(pfad).c_str());
    return r;
  }
  int e = ordner_sichern(pfad.parent_path());
  if (e == 0) e = gestoert(Stufe::ordner);
  if (e != 0) return std::unexpected(Fehler{Stufe::ordner, e});
  return {};
}

namespace {
constexpr std::string_view kVorn = ".korbel-";
constexpr std::string_view kHinten = ".neu";
}  // namespace

bool geschwistername(std::string_view name) {
  if (name.size() != kVorn.size() + 16 + kHinten.size() || !name.starts_with(kVorn) || !name.ends_with(kHinten))
    return false;
  for (char c : name.substr(kVorn.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<Geschwister, int> geschwister_anlegen(int ordner_fd, mode_t modus) {
  std::random_device zufall;
  int fehler = EEXIST;
  for (int versuch = 0; versuch < 16 && fehler == EEXIST; ++versuch) {
    auto name = fmt::format("{}{:08x}{:08x}{}", kVorn, zufall(), zufall(), kHinten);
    const int fd = ::openat(ordner_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modus);
    if (fd < 0) {
      fehler = errno;
      continue;
    }
    // The lock tells a clean-up that this file is being written; it goes with the descriptor. A file system
    // without locks still has the age test.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return Geschwister{std::move(name), fd};
  }
  return std::unexpected(fehler);
}

std::size_t reste_raeumen(int ordner_fd, std::chrono::seconds alter) {
  // A descriptor of its own: a duplicate would share (and move) the caller's reading position.
  const int kopie = ::openat(ordner_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (kopie < 0) return 0;
  DIR* ordner = ::fdopendir(kopie);
  if (ordner == nullptr) {
    ::close(kopie);
    return 0;
  }
  std::vector<std::string> namen;
  while (const dirent* e = ::readdir(ordner)) {
    if (geschwistername(e->d_name)) namen.emplace_back(e->d_name);
  }
  ::closedir(ordner);
  const auto grenze = std::chrono::system_clock::now() - alter;
  std::size_t weg = 0;
  for (const auto& name : namen) {
    const int fd = ::openat(ordner_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat jetzt {};
    const bool alt = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) <= grenze;
    // Unlocked, and the name still names the file that was judged.
    if (alt && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(ordner_fd, name.c_str(), &jetzt, AT_SYMLINK_NOFOLLOW) == 0 && jetzt.st_ino == st.st_ino &&
        jetzt.st_dev == st.st_dev && ::unlinkat(ordner_fd, name.c_str(), 0) == 0) {
      ++weg;
    }
    ::close(fd);
  }
  return weg;
}

}  // namespace korbel_plattform::datei
