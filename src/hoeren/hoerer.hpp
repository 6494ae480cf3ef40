#pragma once
// Hoerer: a loaded Whisper speech-recognition model (weights, tokenizer, configuration) that turns 16 kHz mono
// samples into German text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "hoeren/fehler.hpp"

namespace korbel_hoeren {

class Hoerer {
 public:
  // Loads the model from its safetensors weights, Hugging Face tokenizer.json and config.json. Missing files
  // give Fall::KeinModell, unusable ones Fall::Unbrauchbar with the reason.
  static std::expected<Hoerer, HoerFehler> laden(const std::filesystem::path& gewichte,
                                                 const std::filesystem::path& wortschatz,
                                                 const std::filesystem::path& aufbau);

  // The model of these three files from the process-wide cache, loaded when the cache holds another model or
  // one of the files changed since (path, modification time and size). Holds one model; concurrent callers
  // wait for a load in progress rather than load twice.
  static std::expected<std::shared_ptr<const Hoerer>, HoerFehler> geteilt(const std::filesystem::path& gewichte,
                                                                          const std::filesystem::path& wortschatz,
                                                                          const std::filesystem::path& aufbau);
  // Drops the cached model (for example when its plug-in is removed); users still holding it keep it.
  static void ablage_leeren();

  // Transcribes samples (16000 per second, one channel, range -1 to 1) in windows of the model's input length
  // (30 seconds for Whisper), each decoded greedily with a German transcription prompt; the windows' texts are
  // joined by single spaces. Empty input gives Fall::Leer. Safe to call from several threads at once.
  std::expected<std::string, HoerFehler> umschreiben(std::span<const float> samples) const;

  Hoerer(Hoerer&&) noexcept;
  Hoerer& operator=(Hoerer&&) noexcept;
  ~Hoerer();

 private:
  struct Innen;
  explicit Hoerer(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

}  // namespace korbel_hoeren
