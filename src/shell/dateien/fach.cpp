#include "shell/dateien/fach.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "basis/fnv.hpp"
#include "basis/unicode.hpp"
#include "plattform/datei.hpp"
#include "shell/dateien/ablegen.hpp"
#include "shell/dateien/namen.hpp"
#include "shell/laufzeit.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace pd = korbel_plattform::datei;

std::string fehler(int nummer) { return std::system_category().message(nummer); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A folder of this user that no one else can enter: created 0700 when missing, refused when it is a link,
// something else or another user's; a folder of ours with wider rights is narrowed. Answers its open descriptor.
std::expected<int, std::string> eigener_ordner(int eltern_fd, const char* name) {
  if (::mkdirat(eltern_fd, name, 0700) != 0 && errno != EEXIST) return std::unexpected(fehler(errno));
  const int fd = ::openat(eltern_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fehler(errno == ELOOP ? ENOTDIR : errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(fmt::format("„{}“ gehört einem anderen Benutzer", name));
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(fehler(e));
  }
  return fd;
}

bool fachform(std::string_view name) {
  if (name.size() != 16) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::chrono::system_clock::time_point zeit_aus(const struct timespec& ts) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// The newest modification time among the compartment's direct entries (links not followed), else its own.
std::expected<std::chrono::system_clock::time_point, std::string> alterszeit(const fs::path& fach,
                                                                             const struct stat& eigen) {
  std::error_code ec;
  std::optional<std::chrono::system_clock::time_point> neueste;
  fs::directory_iterator it(fach, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto t = zeit_aus(st.st_mtim);
    if (!neueste || t > *neueste) neueste = t;
  }
  if (ec) return std::unexpected(ec.message());
  return neueste.value_or(zeit_aus(eigen.st_mtim));
}

}  // namespace

fs::path anhangwurzel() {
  const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (laufzeit && fs::path(laufzeit).is_absolute() && fs::is_directory(laufzeit, ec)) {
    return fs::path(laufzeit) / "korbel-anhaenge";
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path basis = tmp && fs::path(tmp).is_absolute() ? fs::path(tmp) : fs::path("/tmp");
  return basis / fmt::format("korbel-anhaenge-{}", ::geteuid());
}

std::string fachname(std::string_view nachricht, std::string_view anhang) {
  auto h = korbel_basis::fnv::fnv1a_64(nachricht);
  h = korbel_basis::fnv::fnv1a_64("-", h);
  h = korbel_basis::fnv::fnv1a_64(anhang, h);
  return fmt::format("{:016x}", h);
}

std::expected<fs::path, std::string> ins_fach_schreiben(const fs::path& wurzel, std::string_view nachricht,
                                                        std::string_view anhang, std::string_view name,
                                                        std::span<const std::uint8_t> inhalt) {
  const std::string sauber = anhang_name_saeubern(name);
  const std::string fach = fachname(nachricht, anhang);
  const auto anlegefehler = [](const std::string& t) {
    return std::unexpected(fmt::format("Der Ablageordner liess sich nicht anlegen: {}", t));
  };
  std::error_code ec;
  fs::create_directories(wurzel.parent_path(), ec);
  Fd eltern(::open(wurzel.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (eltern.fd < 0) return anlegefehler(fehler(errno));
  auto w = eigener_ordner(eltern.fd, wurzel.filename().c_str());
  if (!w) return anlegefehler(w.error());
  Fd wurzel_fd(*w);
  auto f = eigener_ordner(wurzel_fd.fd, fach.c_str());
  if (!f) return anlegefehler(f.error());
  Fd fach_fd(*f);

  const auto ablagefehler = [](int e) {
    return std::unexpected(fmt::format("Der Anhang liess sich nicht ablegen: {}", fehler(e)));
  };
  // Written under a name of its own and renamed over the file, so that whoever opens the path never gets a half
  // file, also when two writes of the same attachment meet or the program is killed while writing.
  (void)pd::reste_raeumen(fach_fd.fd, pd::reste_alter);
  auto neu = pd::geschwister_anlegen(fach_fd.fd, 0600);
  if (!neu) return ablagefehler(neu.error());
  {
    Fd datei(neu->fd);
    int e = ::fchmod(datei.fd, 0600) == 0 ? 0 : errno;
    if (e == 0) e = pd::alles_schreiben(datei.fd, inhalt);
    if (e == 0 && ::fsync(datei.fd) != 0) e = errno;
    if (e == 0 && ::renameat(fach_fd.fd, neu->name.c_str(), fach_fd.fd, sauber.c_str()) != 0) e = errno;
    if (e != 0) {
      ::unlinkat(fach_fd.fd, neu->name.c_str(), 0);
      return ablagefehler(e);
    }
  }
  (void)pd::ordner_sichern(fach_fd.fd);
  struct stat st {};
  if (::fstatat(fach_fd.fd, sauber.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(
        fmt::format("„{}“ liess sich nicht ablegen — das System hat die Datei stillschweigend "
                    "verworfen. Vermutlich trägt der Anhang einen für das System reservierten "
                    "Namen.",
                    sauber));
  }
  const fs::path pfad = wurzel / fach / sauber;
  herkunftsmarke_setzen(pfad);
  return pfad;
}

Aufraeumbericht anhaenge_aufraeumen(const fs::path& wurzel, std::chrono::nanoseconds grenze,
                                    std::chrono::system_clock::time_point jetzt) {
  Aufraeumbericht b;
  struct stat w {};
  // The root is only ever this user's real folder; a link or a stranger's folder is not ours to clean.
  if (::lstat(wurzel.c_str(), &w) != 0 || !S_ISDIR(w.st_mode) || w.st_uid != ::geteuid()) return b;
  std::error_code ec;
  fs::directory_iterator it(wurzel, ec);
  if (ec) {
    b.fehler.push_back(fmt::format("{} liess sich nicht lesen: {}", wurzel.string(), ec.message()));
    return b;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path pfad = it->path();
    const std::string name = korbel_basis::unicode::reparieren(pfad.filename().string());
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0) {
      b.fehler.push_back(fmt::format("Ein Eintrag in {} war unlesbar: {}", wurzel.string(), fehler(errno)));
      continue;
    }
    if (!fachform(name) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      ++b.fremd;
      continue;
    }
    auto zeit = alterszeit(pfad, st);
    if (!zeit) {
      ++b.behalten;
      b.fehler.push_back(
          fmt::format("Das Alter von {} war nicht zu ermitteln ({}) — es bleibt liegen.", pfad.string(), zeit.error()));
      continue;
    }
    if (*zeit > jetzt || jetzt - *zeit < grenze) {
      ++b.behalten;
      continue;
    }
    std::error_code weg;
    fs::remove_all(pfad, weg);
    if (weg) {
      ++b.behalten;
      b.fehler.push_back(fmt::format(
          "{} liess sich nicht räumen ({}) — vermutlich ist eine Datei daraus gerade in einem Programm geöffnet.",
          pfad.string(), weg.message()));
    } else {
      ++b.geraeumt;
    }
  }
  if (ec) b.fehler.push_back(fmt::format("Ein Eintrag in {} war unlesbar: {}", wurzel.string(), ec.message()));
  return b;
}

void aufraeumen_melden(const fs::path& wurzel, const Aufraeumbericht& b,
                       const Geteilt<std::optional<std::string>>& hinweis) {
  std::string zeilen;
  for (const auto& t : b.fehler) zeilen += fmt::format("Anhangfaecher: {}\n", t);
  zeilen += fmt::format("Anhangfaecher unter {}: {} geraeumt, {} behalten, {} fremd.\n", wurzel.string(), b.geraeumt,
                        b.behalten, b.fremd);
  std::cerr << zeilen;
  if (b.geraeumt != 0 || b.behalten != 0 || b.fremd != 0 || b.fehler.empty() || !hinweis) return;
  auto slot = hinweis->sperren();
  if (!slot || (*slot)->has_value()) return;
  std::string alle;
  for (const auto& t : b.fehler) alle += (alle.empty() ? "" : " ") + t;
  **slot = fmt::format("Die abgelegten Anhänge unter {} liessen sich nicht aufräumen: {}", wurzel.string(), alle);
}

void anhaenge_aufraeumen_starten(Laufzeit& laufzeit, Geteilt<std::optional<std::string>> hinweis) {
  laufzeit.blockierend([hinweis = std::move(hinweis)] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const auto wurzel = anhangwurzel();
    aufraeumen_melden(wurzel, anhaenge_aufraeumen(wurzel, anhang_hoechstalter, std::chrono::system_clock::now()),
                      hinweis);
  });
}

}  // namespace korbel
