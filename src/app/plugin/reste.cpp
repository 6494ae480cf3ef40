#include "app/plugin/reste.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/plugin/ablage.hpp"

namespace korbel_app::plugin {

namespace fs = std::filesystem;

namespace {

int ordner_oeffnen(const fs::path& ordner) {
  return ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A leftover's name: the prefix and a valid identifier, nothing else.
bool rest_von(std::string_view name, std::string_view vorsilbe) {
  return name.starts_with(vorsilbe) && kennung_pruefen(name.substr(vorsilbe.size()));
}

}  // namespace

Bereitstellungssperre::Bereitstellungssperre(const fs::path& ordner) : fd_(ordner_oeffnen(ordner)) {
  // Waits for a clean-up that holds the folder at this moment; the installation then finds it gone and fails.
  if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
}

Bereitstellungssperre::~Bereitstellungssperre() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t reste_raeumen(const fs::path& w) {
  std::vector<std::pair<fs::path, bool>> reste;  // path, staging folder
  std::error_code f;
  for (fs::directory_iterator it(w, f), ende; !f && it != ende; it.increment(f)) {
    std::error_code g;
    if (!it->is_directory(g) || it->is_symlink(g)) continue;
    const std::string name = it->path().filename().native();
    if (rest_von(name, ".weg-")) reste.emplace_back(it->path(), false);
    if (rest_von(name, ".neu-")) reste.emplace_back(it->path(), true);
  }
  std::size_t geraeumt = 0;
  for (const auto& [pfad, bereitstellung] : reste) {
    // A staging folder is a leftover only when no installation holds it; it stays locked while it is deleted.
    const int fd = bereitstellung ? ordner_oeffnen(pfad) : -1;
    if (bereitstellung && (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    std::error_code g;
    fs::remove_all(pfad, g);
    if (!g) ++geraeumt;
    if (fd >= 0) ::close(fd);
  }
  return geraeumt;
}

std::size_t reste_raeumen() {
  const auto w = wurzel();
  return w ? reste_raeumen(*w) : 0;
}

}  // namespace korbel_app::plugin
