#pragma once
// HoerFehler: every failure of the dictation library, with the German text the user sees.
#include <cstdint>
#include <string>

namespace korbel_hoeren {

struct HoerFehler {
  enum class Fall : std::uint8_t {
    KeinModell,   // a model file is missing
    Unbrauchbar,  // the model files cannot be used (detail says why)
    Leer,         // the recording holds no samples
    Rechnen,      // the computation failed (detail says why)
    Aufnahme,     // the recording was refused by the WAV checks (detail says why)
  };

  Fall fall = Fall::KeinModell;
  std::string detail;

  static HoerFehler kein_modell() { return {Fall::KeinModell, {}}; }
  static HoerFehler unbrauchbar(std::string detail) { return {Fall::Unbrauchbar, std::move(detail)}; }
  static HoerFehler leer() { return {Fall::Leer, {}}; }
  static HoerFehler rechnen(std::string detail) { return {Fall::Rechnen, std::move(detail)}; }
  static HoerFehler aufnahme(std::string detail) { return {Fall::Aufnahme, std::move(detail)}; }
  // The refusal of a recording longer than the longest dictation (see wav.hpp).
  static HoerFehler zu_lang();

  // The display text, e.g. "Die Aufnahme ist unbrauchbar: sie hat 2 Kanäle statt einem".
  std::string text() const;

  friend bool operator==(const HoerFehler&, const HoerFehler&) = default;
};

}  // namespace korbel_hoeren
