#pragma once
// The file services behind the tool layer's file tools: a folder listing as the file browser makes it, and a file
// read with a size cap (at most the cap plus one byte is ever read).
#include <memory>

#include "shell/werkzeug_dateien.hpp"

namespace korbel::dateien {

class Dateidienst final : public werkzeug::Dateidienste {
 public:
  std::expected<nlohmann::json, std::string> lesen(const std::filesystem::path& pfad, std::string_view anzeigename,
                                                   uint64_t hoechstens) override;
  std::expected<nlohmann::json, std::string> ordner(const std::filesystem::path& pfad) override;
};

/// Reads at most `hoechstens` + 1 bytes of the file; a longer file is refused.
std::expected<std::string, std::string> begrenzt_lesen(const std::filesystem::path& pfad, std::string_view anzeigename,
                                                        uint64_t hoechstens);

}  // namespace korbel::dateien
