#include "shell/dateien/dateidienst.hpp"

#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"
#include "shell/betrachter.hpp"
#include "shell/dateien/browser.hpp"

namespace korbel::dateien {

std::expected<nlohmann::json, std::string> Dateidienst::lesen(const werkzeug::Dateigriff& datei,
                                                              std::string_view anzeigename, uint64_t hoechstens) {
  return werkzeug::dokument_aus_griff(datei, anzeigename, hoechstens);
}

std::expected<nlohmann::json, std::string> Dateidienst::ordner(const werkzeug::Dateigriff& griff) {
  auto o = dateien::ordner_aus(griff.fd(), griff.pfad().string());
  if (!o) return std::unexpected(o.error());
  return korbel_basis::json::aus_eigenem_text(
      als_json(*o).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace korbel::dateien
