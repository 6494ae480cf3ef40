#include "app/plugin/datei.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korbel_app::plugin::datei {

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

}  // namespace korbel_app::plugin::datei
