#include "plattform/starten.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace korbel_plattform::starten {

std::expected<void, std::string> abgeloest(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::string("Kein Programm zum Starten angegeben."));
  auto r = abgeloest_roh(argv);
  if (!r) {
    return std::unexpected(
        fmt::format("„{}“ lässt sich nicht starten: {}", argv.front(), std::system_category().message(r.error())));
  }
  return {};
}

std::expected<void, int> abgeloest_roh(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(ENOENT);
  std::vector<char*> zeiger;
  zeiger.reserve(argv.size() + 1);
  for (const auto& a : argv) zeiger.push_back(const_cast<char*>(a.c_str()));
  zeiger.push_back(nullptr);

  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&aktionen, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int fehler = posix_spawnp(&pid, zeiger.front(), &aktionen, nullptr, zeiger.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  if (fehler != 0) return std::unexpected(fehler);
  // Nobody waits for the program; this thread only keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return {};
}

}  // namespace korbel_plattform::starten
