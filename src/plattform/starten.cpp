#include "plattform/starten.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

namespace {

std::vector<char*> zeiger_von(const std::vector<std::string>& texte) {
  std::vector<char*> z;
  z.reserve(texte.size() + 1);
  for (const auto& t : texte) z.push_back(const_cast<char*>(t.c_str()));
  z.push_back(nullptr);
  return z;
}

}  // namespace

std::expected<Ausgang, int> probelauf(const std::vector<std::string>& argv, const std::vector<std::string>& umgebung,
                                      std::chrono::milliseconds frist, std::size_t fehler_hoechstens) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(ENOENT);
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return std::unexpected(errno);
  ::fcntl(rohr[0], F_SETFL, ::fcntl(rohr[0], F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addopen(&aktionen, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&aktionen, rohr[1], 2);
  // Descriptors this process opened without close-on-exec (other threads may open some at any moment).
  posix_spawn_file_actions_addclosefrom_np(&aktionen, 3);
  posix_spawnattr_t art;
  posix_spawnattr_init(&art);
  sigset_t keine, alle;
  sigemptyset(&keine);
  sigfillset(&alle);
  sigdelset(&alle, SIGKILL);
  sigdelset(&alle, SIGSTOP);
  posix_spawnattr_setsigmask(&art, &keine);
  posix_spawnattr_setsigdefault(&art, &alle);
  posix_spawnattr_setpgroup(&art, 0);
  posix_spawnattr_setflags(&art, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  auto args = zeiger_von(argv);
  auto env = zeiger_von(umgebung);
  pid_t pid = 0;
  const int fehler = posix_spawn(&pid, args.front(), &aktionen, &art, args.data(), env.data());
  posix_spawn_file_actions_destroy(&aktionen);
  posix_spawnattr_destroy(&art);
  ::close(rohr[1]);
  if (fehler != 0) {
    ::close(rohr[0]);
    return std::unexpected(fehler);
  }

  // The end of the program wakes the wait through its pidfd; kernels without one are asked every few milliseconds.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto ende = std::chrono::steady_clock::now() + frist;
  Ausgang a;
  int status = 0;
  const auto ernten = [&](int wie) {
    pid_t r;
    do r = ::waitpid(pid, &status, wie);
    while (r < 0 && errno == EINTR);
    return r == pid;
  };
  bool rohr_offen = true;
  const auto lesen = [&] {
    std::array<char, 1024> puffer{};
    while (rohr_offen) {
      const auto n = ::read(rohr[0], puffer.data(), puffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        rohr_offen = false;
        return;
      }
      const auto platz = fehler_hoechstens - std::min(fehler_hoechstens, a.fehlerausgabe.size());
      a.fehlerausgabe.append(puffer.data(), std::min(platz, static_cast<std::size_t>(n)));
    }
  };
  while (true) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now()).count();
    if (rest <= 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ernten(0);
      a.art = Ausgang::Art::zeit;
      break;
    }
    std::array<pollfd, 2> wach{};
    nfds_t n = 0;
    if (rohr_offen) wach[n++] = {rohr[0], POLLIN, 0};
    if (pidfd >= 0) wach[n++] = {pidfd, POLLIN, 0};
    const auto warten = pidfd >= 0 ? rest : std::min<long long>(rest, 10);
    (void)::poll(wach.data(), n, static_cast<int>(std::min<long long>(warten, 1'000'000)));
    lesen();
    if (ernten(WNOHANG)) {
      lesen();
      if (WIFSIGNALED(status)) {
        a.art = Ausgang::Art::signal;
        a.wert = WTERMSIG(status);
      } else {
        a.wert = WEXITSTATUS(status);
      }
      break;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  ::close(rohr[0]);
  return a;
}

}  // namespace korbel_plattform::starten
