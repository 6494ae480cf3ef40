#pragma once
// The fake Exchange server of the synchronisation benchmarks in a child process of its own, so that the figures of
// the benchmark process (its time, CPU and peak memory) hold the client only; and the memory figures of a process.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "testing/fake_ews.hpp"

namespace bench {

inline double cpu_sekunden(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds this process has used so far, all its threads together.
inline double eigene_cpu_sekunden() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_sekunden(r);
}

// A line of /proc/self/status in MiB: "VmHWM" (peak resident memory) or "VmRSS" (resident memory now).
inline double speicher_mib(std::string_view feld) {
  std::ifstream status("/proc/self/status");
  std::string zeile;
  const std::string kopf = std::string(feld) + ":";
  while (std::getline(status, zeile)) {
    if (zeile.rfind(kopf, 0) == 0) return std::strtod(zeile.c_str() + kopf.size(), nullptr) / 1024.0;
  }
  return 0;
}

struct Server {
  pid_t pid = -1;
  int halt = -1;  // closing it tells the child to end
  std::string url;
  double fuell_cpu = 0;  // CPU seconds the child spent filling the server

  // Ends the child; answers the CPU seconds it spent answering.
  double beenden() {
    if (pid <= 0) return 0;
    close(halt);
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    pid = -1;
    const double cpu = cpu_sekunden(r) - fuell_cpu;
    return cpu > 0 ? cpu : 0;
  }
};

// Starts the child, which fills the server with `fuellen` and writes its address to a pipe once it serves. Call it
// before this process starts any thread.
inline Server server_starten(const std::function<void(korbel_testing::FakeEws&)>& fuellen) {
  int adresse[2];
  int halt[2];
  if (pipe(adresse) != 0 || pipe(halt) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(adresse[0]);
    close(halt[1]);
    // The test server's threads free large compression buffers for every answer; glibc would hand them back to the
    // kernel each time, which costs more than the answer. The server's allocator keeps them.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    {
      korbel_testing::FakeEws server;
      fuellen(server);
      rusage befuellt{};
      getrusage(RUSAGE_SELF, &befuellt);
      const std::string url = server.url() + " " + std::to_string(cpu_sekunden(befuellt)) + "\n";
      (void)!write(adresse[1], url.data(), url.size());
      close(adresse[1]);
      char c;
      while (read(halt[0], &c, 1) > 0) {}
    }
    _exit(0);
  }
  close(adresse[1]);
  close(halt[0]);
  Server s{pid, halt[1], {}};
  char c;
  std::string zeile;
  while (read(adresse[0], &c, 1) == 1 && c != '\n') zeile += c;
  close(adresse[0]);
  if (const auto leer = zeile.find(' '); leer != std::string::npos) {
    s.url = zeile.substr(0, leer);
    s.fuell_cpu = std::strtod(zeile.c_str() + leer + 1, nullptr);
  }
  return s;
}

}  // namespace bench
