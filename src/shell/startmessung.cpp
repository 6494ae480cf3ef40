#include "shell/startmessung.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace korbel::startmessung {

namespace {

int datei() {
  static const int fd = [] {
    const char* pfad = std::getenv("KORBEL_STARTMESSUNG");
    if (pfad == nullptr || *pfad == '\0') return -1;
    return ::open(pfad, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

bool an() { return datei() >= 0; }

void markieren(std::string_view name, double vor_ms) {
  if (!an()) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::string zeile(name);
  const long long ns = static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
  zeile += ' ' + std::to_string(ns - static_cast<long long>(vor_ms * 1e6)) + '\n';
  // One write per line: lines from several threads never interleave.
  (void)!::write(datei(), zeile.data(), zeile.size());
}

}  // namespace korbel::startmessung
