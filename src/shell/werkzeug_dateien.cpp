// Path checks and dispatch of the shell's file tools.
#include "shell/werkzeug_dateien.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "shell/betrachter.hpp"

namespace korbel::werkzeug {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAusserhalb = "Diesen Ort darf ein Werkzeug nicht lesen.";

std::string trimmen(std::string_view s) {
  constexpr std::string_view leer = " \t\n\r\f\v";
  auto anfang = s.find_first_not_of(leer);
  if (anfang == std::string_view::npos) return {};
  return std::string(s.substr(anfang, s.find_last_not_of(leer) - anfang + 1));
}

// `innen` equals `aussen` or lies below it; both resolved.
bool liegt_in(const fs::path& innen, const fs::path& aussen) {
  auto a = aussen.begin();
  auto i = innen.begin();
  for (; a != aussen.end(); ++a, ++i) {
    if (a->empty()) continue;  // a trailing separator
    if (i == innen.end() || *i != *a) return false;
  }
  return true;
}

std::optional<fs::path> aufgeloest(const fs::path& p) {
  std::error_code ec;
  auto ergebnis = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return ergebnis;
}

// Beneath `basis`, no link followed, no escape through "..": in one step where the kernel can.
int unter_oeffnen(int basis, const fs::path& rest, int flags) {
  open_how wie{};
  wie.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  wie.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, basis, rest.c_str(), &wie, sizeof wie);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  // No openat2 (older kernels, or a sandbox that forbids it).
  return intern::schrittweise_oeffnen(basis, rest, flags);
}

std::string offen_fehler(int fehler, std::string_view roh) {
  if (fehler == ENOENT || fehler == ENOTDIR) return fmt::format("„{}\" gibt es nicht.", roh);
  return std::string(kAusserhalb);  // a link on the way (ELOOP, EXDEV), no right to read
}

}  // namespace

namespace intern {

int schrittweise_oeffnen(int basis, const fs::path& rest, int flags) {
  int ordner = ::fcntl(basis, F_DUPFD_CLOEXEC, 0);
  if (ordner < 0) return -1;
  std::vector<fs::path> teile;
  for (const auto& teil : rest) {
    if (teil.empty() || teil == ".") continue;
    if (teil == ".." || teil == "/") {
      ::close(ordner);
      errno = EXDEV;
      return -1;
    }
    teile.push_back(teil);
  }
  if (teile.empty()) teile.emplace_back(".");
  for (std::size_t i = 0; i < teile.size(); ++i) {
    const bool letztes = i + 1 == teile.size();
    const int naechstes =
        ::openat(ordner, teile[i].c_str(), (letztes ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    const int fehler = errno;
    ::close(ordner);
    if (naechstes < 0) {
      errno = fehler;
      return -1;
    }
    ordner = naechstes;
  }
  return ordner;
}

}  // namespace intern

Dateigriff::~Dateigriff() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Dateigriff, std::string> oeffnen(std::string_view roh, const Dateiweite& weite, bool ordner) {
  fs::path pfad(roh);
  if (!pfad.is_absolute()) return std::unexpected(std::string("Bitte einen vollständigen Pfad angeben."));
  for (const auto& teil : pfad) {
    if (teil == "..") return std::unexpected(std::string(kAusserhalb));
  }
  pfad = pfad.lexically_normal();
  for (const auto& frei : weite.freigegeben) {
    // The folder as the user chose it may itself be reached through a link; beneath it none is followed.
    auto echt = aufgeloest(frei);
    if (!echt) continue;
    std::optional<fs::path> rest;
    for (const fs::path& basis : {frei.lexically_normal(), *echt}) {
      if (liegt_in(pfad, basis)) {
        rest = pfad.lexically_relative(basis);
        break;
      }
    }
    if (!rest) continue;
    // Below the chosen folder no hidden file or folder is read (dot files hold keys and settings).
    for (const auto& teil : *rest) {
      auto t = teil.string();
      if (t.size() > 1 && t.front() == '.') return std::unexpected(std::string(kAusserhalb));
    }
    // Without links beneath the folder, the path found is the real one.
    const fs::path gefunden = *rest == "." ? *echt : *echt / *rest;
    for (const auto& gesperrt : weite.gesperrt) {
      auto g = aufgeloest(gesperrt);
      if (g && liegt_in(gefunden, *g)) return std::unexpected(std::string(kAusserhalb));
    }
    const int basis = ::open(echt->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (basis < 0) return std::unexpected(offen_fehler(errno, roh));
    // Not blocking on a FIFO: it is refused below like every file that is not a regular one.
    const int fd = unter_oeffnen(basis, *rest, ordner ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY);
    const int fehler = errno;
    ::close(basis);
    if (fd < 0) return std::unexpected(offen_fehler(fehler, roh));
    Dateigriff griff(fd, gefunden);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(offen_fehler(errno, roh));
    if (ordner) return griff;
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("„{}\" ist keine gewöhnliche Datei.", roh));
    // A second name could belong to a closed place's file (a hard link to the database).
    if (info.st_nlink != 1) return std::unexpected(std::string(kAusserhalb));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return griff;
  }
  return std::unexpected(std::string(kAusserhalb));
}

std::expected<nlohmann::json, std::string> dokument_aus_griff(const Dateigriff& datei, std::string_view name,
                                                              uint64_t hoechstens) {
  if (!dateien::zeigbar(name)) return std::unexpected(nicht_zeigbar(name));
  std::string bytes;
  char puffer[65536];
  for (;;) {
    const ssize_t n = ::read(datei.fd(), puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("„{}“ ließ sich nicht lesen.", name));
    if (n == 0) break;
    bytes.append(puffer, static_cast<std::size_t>(n));
    if (bytes.size() > hoechstens) {
      return std::unexpected(
          fmt::format("„{}“ ist zu groß — der Betrachter nimmt bis {} MB.", name, hoechstens / 1'048'576));
    }
  }
  return ansicht_als_wert(name, std::move(bytes));
}

std::expected<nlohmann::json, std::string> huelle(std::string_view name, const nlohmann::json& argumente,
                                                  const Dateiweite& weite, Dateidienste& dienste) {
  std::string pfad;
  if (argumente.is_object()) {
    auto it = argumente.find("pfad");
    if (it != argumente.end() && it->is_string()) pfad = trimmen(it->get_ref<const std::string&>());
  }
  if (pfad.empty()) return std::unexpected(std::string("Das Feld „pfad“ fehlt oder ist leer."));
  if (name != "dateien.lesen" && name != "dateien.ordner") {
    return std::unexpected(std::string("„unbekannt\" bedient die Hülle, nicht der Kern."));
  }
  auto geoeffnet = oeffnen(pfad, weite, name == "dateien.ordner");
  if (!geoeffnet) return std::unexpected(geoeffnet.error());
  if (name == "dateien.ordner") return dienste.ordner(*geoeffnet);
  auto anzeige = fs::path(pfad).filename().string();
  if (anzeige.empty()) anzeige = pfad;
  return dienste.lesen(*geoeffnet, anzeige, kDateiHoechstgroesse);
}

}  // namespace korbel::werkzeug
