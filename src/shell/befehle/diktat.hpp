// Dictation: whether a dictation model package is installed, and turning a WAV recording into text with it.
#pragma once

#include <filesystem>
#include <optional>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

/// The one dictation that may run at a time; held for as long as the value lives.
class Diktatplatz {
 public:
  /// The place, or none while another dictation holds it.
  static std::optional<Diktatplatz> nehmen();
  Diktatplatz(Diktatplatz&& o) noexcept : belegt_(std::exchange(o.belegt_, false)) {}
  Diktatplatz& operator=(Diktatplatz&&) = delete;
  ~Diktatplatz();

 private:
  Diktatplatz() = default;
  bool belegt_ = true;
};

inline constexpr std::string_view diktat_besetzt = "Es läuft schon ein Diktat. Bitte warten, bis sein Text dasteht.";

/// A recording's text with the dictation model under `wurzel`: the recording is checked first (size, then the
/// WAV rules), the model is shared between dictations, one dictation runs at a time.
std::expected<std::string, std::string> diktat_umschreiben(std::span<const std::uint8_t> aufnahme,
                                                           const std::filesystem::path& wurzel);

namespace befehle {
Ergebnis diktat_lage(Ruf& ruf);
Ergebnis diktat_hier(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
