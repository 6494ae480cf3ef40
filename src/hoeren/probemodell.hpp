#pragma once
// Writes small Whisper models with random weights (safetensors, tokenizer.json, config.json) for tests and
// benchmarks. The tokenizer knows the 256 byte tokens, a few German words and the special tokens of a
// transcription. A model can also be given a script: its decoder then ignores the audio and, at decoding step k,
// scores the tokens listed for step k by their weights and every other token 0, so tests decide what is emitted.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_hoeren::probe {

// Token ids of the generated tokenizer.
inline constexpr std::uint32_t hallo = 256, welt = 257, ja = 258, nein = 259, punkt = 260;
inline constexpr std::uint32_t leerzeichen = 0x20;  // the byte token of " " ("Ġ"); byte b has id b
inline constexpr std::uint32_t endoftext = 261, startoftranscript = 262, de = 263, translate = 264, transcribe = 265,
                               notimestamps = 266, zeitmarke = 267;
inline constexpr std::uint32_t token_anzahl = 269;

struct Modell {
  std::uint32_t baender = 80;
  std::uint32_t breite = 16;  // d_model; a power of two up to 64 when a script is given
  std::uint32_t koepfe = 2;
  std::uint32_t encoder_schichten = 2, decoder_schichten = 2;
  std::uint32_t ff_breite = 32;
  std::uint32_t quellpositionen = 50;  // windows of twice as many frames
  std::uint32_t zielpositionen = 48;
  std::uint32_t vokabular = token_anzahl;   // more than token_anzahl: filled up with further time-stamp tokens
  std::string zahltyp = "F32";              // F32, F16 or BF16
  std::vector<std::uint32_t> unterdrueckt;  // suppress_tokens
  bool mit_de = true;
  bool mit_translate = true;
  bool praefix = true;  // weight names start with "model."
  // Per decoding step: (token, weight) pairs; the highest weight wins. Steps past the end score every token 0.
  std::vector<std::vector<std::pair<std::uint32_t, float>>> drehbuch;
  std::uint64_t saat = 1;
};

struct Dateien {
  std::filesystem::path gewichte, wortschatz, aufbau;
};

// Writes model.safetensors, tokenizer.json and config.json into `ordner` (created when missing).
Dateien schreiben(const std::filesystem::path& ordner, const Modell& m);

// A script that emits `tokens` one per step and then <|endoftext|>.
std::vector<std::vector<std::pair<std::uint32_t, float>>> sagt(const std::vector<std::uint32_t>& tokens);

// The bytes of a safetensors file holding the given F32 tensors (name, shape, values), in this order.
struct Probetensor {
  std::string name;
  std::vector<std::uint64_t> form;
  std::vector<float> werte;
};
std::string safetensors_bytes(const std::vector<Probetensor>& tensoren, std::string_view zahltyp = "F32");

}  // namespace korbel_hoeren::probe
