#include "shell/dateien/ablegen.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "plattform/datei.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
namespace pd = korbel_plattform::datei;

std::string fehler(int nummer) { return std::system_category().message(nummer); }

bool innerhalb(const fs::path& wurzel, const fs::path& pfad) {
  auto w = wurzel.begin();
  auto p = pfad.begin();
  for (; w != wurzel.end(); ++w, ++p) {
    if (p == pfad.end() || *w != *p) return false;
  }
  return p != pfad.end();
}

// Moves the sibling onto the name; without `ersetzen` only when nothing stands there.
int umbenennen(int ordner_fd, const std::string& von, const std::string& nach, bool ersetzen) {
  if (ersetzen) return ::renameat(ordner_fd, von.c_str(), ordner_fd, nach.c_str()) == 0 ? 0 : errno;
  if (::renameat2(ordner_fd, von.c_str(), ordner_fd, nach.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without exclusive rename: a hard link fails on an existing name as well.
  if (::linkat(ordner_fd, von.c_str(), ordner_fd, nach.c_str(), 0) != 0) return errno;
  ::unlinkat(ordner_fd, von.c_str(), 0);
  return 0;
}

}  // namespace

std::expected<std::string, std::string> datei_ablegen(const fs::path& ordner, std::string_view name,
                                                      std::span<const std::uint8_t> inhalt, bool ueberschreiben) {
  const std::string ordner_text = ordner.string();
  std::error_code ec;
  if (!fs::is_directory(ordner, ec)) return std::unexpected(fmt::format("„{}“ ist kein Ordner.", ordner_text));
  const fs::path ziel = ordner / fs::path(std::string(name));
  const fs::path echt = fs::canonical(ordner, ec);
  if (ec) return std::unexpected(fmt::format("„{}“ liess sich nicht aufloesen: {}", ordner_text, ec.message()));

  const auto art = fs::symlink_status(ziel, ec);
  const bool da = fs::exists(art);
  if (fs::is_symlink(art)) {
    // A link is judged by where it leads; one that leads nowhere cannot be shown to stay inside.
    const fs::path wohin = fs::canonical(ziel, ec);
    if (ec || !innerhalb(echt, wohin)) {
      return std::unexpected(
          fmt::format("„{}“ zeigt aus „{}“ hinaus — dorthin schreibt Vexo Pavon nicht.", name, ordner_text));
    }
  }
  if (da && !ueberschreiben) return std::unexpected("SCHON_DA:" + ziel.string());

  const auto schreibfehler = [&](int nummer) {
    return std::unexpected(fmt::format("„{}“ liess sich nicht schreiben: {}", name, fehler(nummer)));
  };
  const int ordner_fd = ::open(echt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ordner_fd < 0) return schreibfehler(errno);
  // Siblings of saves that were killed, never one that a running save still holds.
  (void)pd::reste_raeumen(ordner_fd, pd::reste_alter);
  auto geschwister = pd::geschwister_anlegen(ordner_fd, 0666);
  if (!geschwister) {
    ::close(ordner_fd);
    return schreibfehler(geschwister.error());
  }
  const int fd = geschwister->fd;
  int e = pd::alles_schreiben(fd, inhalt);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) e = umbenennen(ordner_fd, geschwister->name, std::string(name), ueberschreiben);
  if (e != 0) {
    ::unlinkat(ordner_fd, geschwister->name.c_str(), 0);
    ::close(ordner_fd);
    if (e == EEXIST) return std::unexpected("SCHON_DA:" + ziel.string());
    return schreibfehler(e);
  }
  (void)pd::ordner_sichern(ordner_fd);
  ::close(ordner_fd);

  struct stat st {};
  if (::lstat(ziel.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("„{}“ steht nach dem Schreiben nicht da: {}", name, fehler(errno)));
  }
  if (static_cast<std::uint64_t>(st.st_size) != inhalt.size()) {
    return std::unexpected(
        fmt::format("„{}“ ist unvollstaendig geschrieben ({} von {} Byte).", name, st.st_size, inhalt.size()));
  }
  return ziel.string();
}

void herkunftsmarke_setzen(const fs::path& pfad) {
  if (::lsetxattr(pfad.c_str(), herkunft_attribut, herkunft_wert.data(), herkunft_wert.size(), 0) != 0) {
    std::cerr << fmt::format("Herkunftsmarke fuer {} liess sich nicht setzen\n", pfad.string());
  }
}

}  // namespace korbel
