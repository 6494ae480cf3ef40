#include "store/dateien.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace korbel_store {

std::expected<void, std::error_code> datenverzeichnis_anlegen(std::string_view pfad) {
  if (pfad.empty() || pfad.find('\0') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const std::string ganz(pfad);
  // Each prefix ending before a "/" is a parent; the whole path comes last.
  for (std::size_t ende = 1; ende <= ganz.size(); ++ende) {
    if (ende < ganz.size() && ganz[ende] != '/') continue;
    const std::string teil = ganz.substr(0, ende);
    if (::mkdir(teil.c_str(), 0700) == 0) continue;
    const int fehler = errno;
    struct stat info {};
    if (fehler == EEXIST && ::stat(teil.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(std::error_code(fehler == EEXIST ? ENOTDIR : fehler, std::generic_category()));
  }
  return {};
}

}  // namespace korbel_store
