#pragma once
// The file services behind the tool layer's file tools: a folder listing as the file browser makes it, and a
// document read through the viewer under the size cap.
#include <memory>

#include "shell/werkzeug_dateien.hpp"

namespace korbel::dateien {

class Dateidienst final : public werkzeug::Dateidienste {
 public:
  std::expected<nlohmann::json, std::string> lesen(const std::filesystem::path& pfad, std::string_view anzeigename,
                                                   uint64_t hoechstens) override;
  std::expected<nlohmann::json, std::string> ordner(const std::filesystem::path& pfad) override;
};

}  // namespace korbel::dateien
