// A stand-in for the program in the update tests. Its entry is the program's own (`programmeintritt`); then it acts
// as the release its file names at its end ("#art:<art>\n" appended to it): "alt" and "neu" come up, as the
// program does once its window is there (`reste_entfernen`), append "<art>|<reason of a failed update>\n" to the
// file KORBEL_PROBE_BERICHT (the user has seen that reason then), run for KORBEL_PROBE_LAUF_MS, answer a call of
// their page then and end in order.
// "absturz" crashes while it starts; "zweiter" does so from its second start on (counted in the file
// KORBEL_PROBE_ZAEHLER); "spaet" comes up as "neu" does and crashes at the end of its run instead of ending in
// order; "haengt" never comes up; with KORBEL_PROBE_ABSTURZ set every art but "alt" crashes while it starts. With KORBEL_PROBE_BELEGT set it finds the data directory held by another
// instance and ends as the program does then. KORBEL_PROBE_DAUER_MS: how long its start-up takes
// (KORBEL_PROBE_ALT_DAUER_MS: that of "alt" alone).
#include <fcntl.h>
#include <sys/stat.h>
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
  const auto warten = [](const char* variable) {
    if (const char* ms = std::getenv(variable)) ::usleep(1000U * std::strtoul(ms, nullptr, 10));
  };
  const auto abstuerzen = [] {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  };
  warten("KORBEL_PROBE_DAUER_MS");
  if (art == "alt") warten("KORBEL_PROBE_ALT_DAUER_MS");
  if (art == "absturz" || (art != "alt" && std::getenv("KORBEL_PROBE_ABSTURZ") != nullptr)) abstuerzen();
  if (art == "zweiter") {
    const char* zaehler = std::getenv("KORBEL_PROBE_ZAEHLER");
    const int fd = zaehler ? ::open(zaehler, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && ::write(fd, "s", 1) == 1 && st.st_size >= 1) abstuerzen();
    if (fd >= 0) ::close(fd);
  }
  if (art == "haengt")
    while (true) ::pause();
  if (std::getenv("KORBEL_PROBE_ARGUMENTE_FALSCH") != nullptr) {
    akt::argumente_abgelehnt();
    return 2;
  }
  if (std::getenv("KORBEL_PROBE_BELEGT") != nullptr) {
    akt::start_zurueckgeben();
    return 1;
  }
  std::error_code f;
  const auto programm = std::filesystem::read_symlink("/proc/self/exe", f);
  if (f) return 3;
  akt::reste_entfernen(programm);
  // What the window would say: a failed update, or that this start runs unwatched.
  const std::string zeile = art + "|" + akt::fehlschlag().value_or(akt::unbewacht().value_or("")) + "\n";
  if (const char* bericht = std::getenv("KORBEL_PROBE_BERICHT")) {
    const int fd = ::open(bericht, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, zeile.data(), zeile.size()) != static_cast<ssize_t>(zeile.size())) return 4;
    ::close(fd);
  }
  akt::fehlschlag_gesehen();
  warten("KORBEL_PROBE_LAUF_MS");
  // Its page's call answered at the end of its run: after its time of proving, that proves it.
  akt::beantwortet();
  if (art == "spaet") abstuerzen();
  akt::ende_melden();
  return 0;
}
