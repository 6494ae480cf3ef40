#include "shell/dateien/dateidienst.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "basis/unicode.hpp"
#include "shell/dateien/browser.hpp"

namespace korbel::dateien {

std::expected<std::string, std::string> begrenzt_lesen(const std::filesystem::path& pfad, std::string_view anzeigename,
                                                        uint64_t hoechstens) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("„{}“ liess sich nicht lesen: {}", anzeigename, std::system_category().message(errno)));
  }
  std::string daten;
  char puffer[64 * 1024];
  for (;;) {
    const auto platz = std::min<uint64_t>(sizeof puffer, hoechstens + 1 - daten.size());
    if (platz == 0) break;
    const auto n = ::read(fd, puffer, platz);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("„{}“ liess sich nicht lesen: {}", anzeigename, std::system_category().message(e)));
    }
    if (n == 0) break;
    daten.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (daten.size() > hoechstens) {
    return std::unexpected(fmt::format("„{}“ ist grösser als {} MB — so grosse Dateien liest ein Werkzeug nicht.",
                                       anzeigename, hoechstens / (1024 * 1024)));
  }
  return daten;
}

std::expected<nlohmann::json, std::string> Dateidienst::lesen(const std::filesystem::path& pfad,
                                                              std::string_view anzeigename, uint64_t hoechstens) {
  auto daten = begrenzt_lesen(pfad, anzeigename, hoechstens);
  if (!daten) return std::unexpected(daten.error());
  // Plain text is read as it is; documents need the document reader, which this build does not hold.
  if (!korbel_basis::unicode::ist_gueltig(*daten) || daten->find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("„{}“ lässt sich hier nur als Klartext lesen — und das ist keiner.", anzeigename));
  }
  return nlohmann::json{{"name", std::string(anzeigename)}, {"text", std::move(*daten)}};
}

std::expected<nlohmann::json, std::string> Dateidienst::ordner(const std::filesystem::path& pfad) {
  auto o = dateien::ordner(pfad.string());
  if (!o) return std::unexpected(o.error());
  return nlohmann::json::parse(als_json(*o).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace korbel::dateien
