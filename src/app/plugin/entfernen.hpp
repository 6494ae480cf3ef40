#pragma once
// Removing an installed plug-in: its whole folder (every version, the pointer, leftovers and the publisher pin),
// taken out of use in one rename before its files are deleted.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/plugin/manifest.hpp"

namespace korbel_app::plugin {

struct Entfernt {
  std::string kennung;
  /// Names of the folders that were in the plug-in folder, ascending by bytes.
  std::vector<std::string> fassungen;
  std::uint64_t bytes = 0;
};

PluginErgebnis<Entfernt> entfernen(std::string_view kennung);
PluginErgebnis<Entfernt> entfernen_in(const std::filesystem::path& wurzel, std::string_view kennung);

}  // namespace korbel_app::plugin
