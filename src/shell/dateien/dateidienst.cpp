#include "shell/dateien/dateidienst.hpp"

#include <nlohmann/json.hpp>

#include "shell/betrachter.hpp"
#include "shell/dateien/browser.hpp"

namespace korbel::dateien {

std::expected<nlohmann::json, std::string> Dateidienst::lesen(const std::filesystem::path& pfad,
                                                              std::string_view anzeigename, uint64_t hoechstens) {
  return dokument_wert(pfad, anzeigename, hoechstens);
}

std::expected<nlohmann::json, std::string> Dateidienst::ordner(const std::filesystem::path& pfad) {
  auto o = dateien::ordner(pfad.string());
  if (!o) return std::unexpected(o.error());
  return nlohmann::json::parse(als_json(*o).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace korbel::dateien
