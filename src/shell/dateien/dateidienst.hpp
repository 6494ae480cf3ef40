#pragma once
// The file services behind the tool layer's file tools: a folder listing as the file browser makes it, and a
// document read through the viewer under the size cap.
#include <memory>

#include "shell/werkzeug_dateien.hpp"

namespace korbel::dateien {

class Dateidienst final : public werkzeug::Dateidienste {
 public:
  std::expected<nlohmann::json, std::string> lesen(const werkzeug::Dateigriff& datei, std::string_view anzeigename,
                                                   uint64_t hoechstens) override;
  std::expected<nlohmann::json, std::string> ordner(const werkzeug::Dateigriff& ordner) override;
};

}  // namespace korbel::dateien
