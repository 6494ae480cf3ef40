// A stand-in for the program in the update tests. Its entry is the program's own (`programmeintritt`); then it acts
// as the release its file names at its end ("#art:<art>\n" appended to it): "alt" and "neu" come up, as the
// program does once its window is there (`reste_entfernen`), and append "<art>|<reason of a failed update>\n" to
// the file KORBEL_PROBE_BERICHT; "absturz" crashes. With KORBEL_PROBE_BELEGT set it finds the data directory held
// by another instance and ends as the program does then. KORBEL_PROBE_DAUER_MS: how long its start-up takes.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/dienste/aktualisierung.hpp"
#include "shell/dienste/erprobung.hpp"

namespace {

std::string eigene_art() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const off_t ende = ::lseek(fd, 0, SEEK_END);
  std::string schluss(64, '\0');
  const auto n = ende < 64 ? -1 : ::pread(fd, schluss.data(), schluss.size(), ende - 64);
  ::close(fd);
  if (n != 64) return {};
  const auto stelle = schluss.rfind("#art:");
  if (stelle == std::string::npos || !schluss.ends_with('\n')) return {};
  return schluss.substr(stelle + 5, schluss.size() - stelle - 6);
}

}  // namespace

int main(int argc, char** argv) {
  namespace akt = korbel::aktualisierung;
  if (auto ende = akt::programmeintritt(argc, argv)) return *ende;
  const auto art = eigene_art();
  if (const char* dauer = std::getenv("KORBEL_PROBE_DAUER_MS")) ::usleep(1000U * std::strtoul(dauer, nullptr, 10));
  if (art == "absturz") {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (std::getenv("KORBEL_PROBE_BELEGT") != nullptr) {
    akt::start_zurueckgeben();
    return 1;
  }
  std::error_code f;
  const auto programm = std::filesystem::read_symlink("/proc/self/exe", f);
  if (f) return 3;
  akt::reste_entfernen(programm);
  const std::string zeile = art + "|" + akt::fehlschlag().value_or("") + "\n";
  if (const char* bericht = std::getenv("KORBEL_PROBE_BERICHT")) {
    const int fd = ::open(bericht, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, zeile.data(), zeile.size()) != static_cast<ssize_t>(zeile.size())) return 4;
    ::close(fd);
  }
  return 0;
}
