// Dictation: whether a dictation model package is installed, and turning a WAV recording into text with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/befehl.hpp"

namespace korbel {

/// The installed dictation model: its package folder, its name and the three model files inside it.
struct Diktatmodell {
  std::filesystem::path ordner;
  std::string name;
  std::filesystem::path gewichte, wortschatz, aufbau;
};

/// The plug-in root: `KORBEL_PLUGINS` when it names a folder, else "plugins" in the data directory.
std::filesystem::path plugin_wurzel();

/// The first installed plug-in (by folder name) whose current version is a model package for dictation;
/// plug-ins that cannot be read are skipped.
std::optional<Diktatmodell> diktatmodell(const std::filesystem::path& wurzel);

namespace befehle {
Ergebnis diktat_lage(Ruf& ruf);
Ergebnis diktat_hier(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
