#include "store/dateien.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace fs = std::filesystem;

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

namespace {

std::error_code eng_machen(const fs::path& pfad) {
  struct stat info {};
  if (::lstat(pfad.c_str(), &info) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return {};
  if ((info.st_mode & 077) == 0) return {};
  if (::chmod(pfad.c_str(), info.st_mode & 07700) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace

std::expected<void, std::error_code> privat_halten(const fs::path& ordner) {
  struct stat info {};
  if (::lstat(ordner.c_str(), &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (auto ec = eng_machen(ordner)) return std::unexpected(ec);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(ordner, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    (void)eng_machen(it->path());
  }
  return {};
}

}  // namespace korbel_store
