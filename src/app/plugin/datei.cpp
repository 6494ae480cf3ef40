#include "app/plugin/datei.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korbel_app::plugin::datei {

std::string fehlertext(int nummer) { return std::strerror(nummer); }

std::expected<std::string, std::string> lesen(const std::filesystem::path& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fehlertext(errno));
  std::string inhalt;
  char puffer[65536];
  while (true) {
    const auto n = ::read(fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(fehlertext(e));
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return inhalt;
}

void ordner_sichern(const std::filesystem::path& ordner) {
  const int fd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, std::string> ersetzen(const std::filesystem::path& pfad, std::string_view inhalt) {
  auto neu = pfad;
  neu += ".neu";
  const int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fehlertext(errno));
  std::size_t geschrieben = 0;
  while (geschrieben < inhalt.size()) {
    const auto n = ::write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(neu.c_str());
      return std::unexpected(fehlertext(e));
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    const int e = synced != 0 ? synced : closed;
    ::unlink(neu.c_str());
    return std::unexpected(fehlertext(e));
  }
  if (::rename(neu.c_str(), pfad.c_str()) != 0) {
    const int e = errno;
    ::unlink(neu.c_str());
    return std::unexpected(fehlertext(e));
  }
  ordner_sichern(pfad.parent_path());
  return {};
}

}  // namespace korbel_app::plugin::datei
