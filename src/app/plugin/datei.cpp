#include "app/plugin/datei.hpp"

namespace korbel_app::plugin::datei {

std::expected<std::string, std::string> lesen(const std::filesystem::path& pfad, std::uint64_t hoechstens) {
  auto inhalt = korbel_plattform::datei::lesen(pfad, hoechstens);
  if (!inhalt) return std::unexpected(inhalt.error().text());
  return std::move(*inhalt);
}

}  // namespace korbel_app::plugin::datei
