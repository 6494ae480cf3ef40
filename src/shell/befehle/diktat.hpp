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

#include "app/plugin/manifest.hpp"
#include "shell/befehl.hpp"

namespace korbel {

/// The installed dictation model: its package folder, its manifest and the three model files inside it.
struct Diktatmodell {
  std::filesystem::path ordner;
  korbel_app::plugin::Manifest manifest;
  std::filesystem::path gewichte, wortschatz, aufbau;
};

/// The dictation model the plug-in loader finds under `wurzel` (the first listed model plug-in for dictation;
/// plug-ins that do not load are skipped).
std::optional<Diktatmodell> diktatmodell(const std::filesystem::path& wurzel);

/// The model package's check list and its three model files verified. A verification is remembered for as long
/// as none of these files changes, so weights of several GB are hashed once, not per dictation.
std::expected<void, std::string> diktatmodell_pruefen(const Diktatmodell& m);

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
/// WAV rules), then the model package is verified; the model is shared between dictations, one dictation runs at
/// a time.
std::expected<std::string, std::string> diktat_umschreiben(std::span<const std::uint8_t> aufnahme,
                                                           const std::filesystem::path& wurzel);

namespace befehle {
Ergebnis diktat_lage(Ruf& ruf);
Ergebnis diktat_hier(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
