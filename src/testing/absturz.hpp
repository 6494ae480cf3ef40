#pragma once
// For the crash tests: runs one test of this test program as a child process and kills it (SIGKILL) at a random
// point after it said it is ready, so that the files it wrote are left exactly as a crash would leave them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace korbel_testing::absturz {

// The child's side: the write end of the readiness pipe, from the variable `fd_variable`.
inline void bereit_melden(const char* fd_variable) {
  const int meldung = std::atoi(std::getenv(fd_variable));
  const char bereit = 'b';
  if (::write(meldung, &bereit, 1) != 1) ADD_FAILURE() << "Bereitschaft nicht gemeldet";
}

// The kill window for work like `einmal`: three times as long as one run of it takes here, at least 20 ms, so
// that the kills fall inside the work however fast this build and this machine are. Runs `einmal` once.
template <class F>
unsigned spanne_us(F&& einmal) {
  const auto anfang = std::chrono::steady_clock::now();
  std::forward<F>(einmal)();
  const auto dauer =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - anfang).count();
  return static_cast<unsigned>(std::max<long long>(20'000, 3 * dauer));
}

// Starts this program filtered to `test` with `umgebung` added to the environment (and the pipe's write end in
// `fd_variable`) and waits until the child reports readiness. The child's id, or -1 when it did not start.
inline pid_t kind_starten(const std::string& test, std::vector<std::string> umgebung, const char* fd_variable) {
  int rohr[2];
  if (::pipe(rohr) != 0) {
    ADD_FAILURE() << "pipe";
    return -1;
  }
  umgebung.push_back(std::string(fd_variable) + "=" + std::to_string(rohr[1]));
  // The child's own run of the test program reports nowhere the parent's does.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("GTEST_")) umgebung.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : umgebung) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programm = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv{programm.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
  pid_t kind = 0;
  const int gestartet = ::posix_spawn(&kind, programm.c_str(), &aktionen, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&aktionen);
  ::close(rohr[1]);
  if (gestartet != 0) {
    ::close(rohr[0]);
    ADD_FAILURE() << "Kindprozess startet nicht";
    return -1;
  }
  pollfd p{rohr[0], POLLIN, 0};
  if (::poll(&p, 1, 60'000) != 1) ADD_FAILURE() << "Kindprozess meldet sich nicht";
  ::close(rohr[0]);
  return kind;
}

// Kills the child and reaps it; true when the kill met it running, that is when it ended by SIGKILL. (kill()
// also succeeds on a child that has ended but is not yet reaped, so its own answer proves nothing.)
inline bool toeten(pid_t kind) {
  (void)::kill(kind, SIGKILL);
  int status = 0;
  pid_t r = 0;
  while ((r = ::waitpid(kind, &status, 0)) < 0 && errno == EINTR) {}
  return r == kind && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Starts the child (kind_starten) and kills it at a random point up to `hoechstens_us` microseconds after it
// reported readiness: mostly while it works, sometimes after it ended. True when the kill met a running child.
inline bool starten_und_toeten(const std::string& test, std::vector<std::string> umgebung, const char* fd_variable,
                               std::mt19937& zufall, unsigned hoechstens_us = 60'000) {
  const pid_t kind = kind_starten(test, std::move(umgebung), fd_variable);
  if (kind < 0) return false;
  std::this_thread::sleep_for(std::chrono::microseconds(zufall() % hoechstens_us));
  return toeten(kind);
}

// Starts the child and kills it the moment `erreicht` holds (asked every millisecond, for at most 30 s): a crash at
// a chosen point, such as while a server holds one of its requests. True when the point was reached.
inline bool starten_und_toeten_bei(const std::string& test, std::vector<std::string> umgebung, const char* fd_variable,
                                   const std::function<bool()>& erreicht) {
  const pid_t kind = kind_starten(test, std::move(umgebung), fd_variable);
  if (kind < 0) return false;
  bool ja = false;
  for (int i = 0; i < 30'000 && !(ja = erreicht()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  toeten(kind);
  return ja;
}

}  // namespace korbel_testing::absturz
