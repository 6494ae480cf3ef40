#pragma once
// A Whisper encoder-decoder network on the CPU with weights named as in Hugging Face checkpoints: a convolutional
// front end with GELU, learned positions, pre-LayerNorm transformer blocks with multi-head self- and
// cross-attention, and a decoder that keeps the keys and values of earlier tokens, so each step feeds only the
// new tokens. Matrix products run on BLAS; weights stored as 16-bit floats stay so and are multiplied by a
// kernel of their own. A built network is read-only: several threads may decode at once,
// each with its own Zustand.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "hoeren/aufbau.hpp"
#include "hoeren/safetensors.hpp"

namespace korbel_hoeren {

// Encoder windows hold at most this many positions (30 seconds of audio at two frames per position).
inline constexpr std::size_t hoechste_quellpositionen = 1500;

class Netz {
 public:
  struct Linear {
    std::span<const float> w;  // aus × ein, or empty when the weights are kept as 16-bit floats in `h`
    std::span<const float> b;  // aus values, or empty
    std::size_t ein = 0, aus = 0;
    Halbwerte h;  // aus × ein as stored, when the file holds F16 or BF16
  };
  // How weights stored as F16 or BF16 are held: as they are (half the memory; products convert on the fly) or
  // converted to 32-bit floats once.
  enum class Halbe { behalten, umwandeln };
  struct Norm {
    std::span<const float> w, b;
  };
  struct Aufmerksamkeit {
    Linear q, k, v, o;
  };
  struct Schicht {
    Norm vor_selbst;
    Aufmerksamkeit selbst;
    Norm vor_kreuz;  // decoder only
    Aufmerksamkeit kreuz;
    Norm vor_ff;
    Linear fc1, fc2;
  };

  // The decoding state of one window: the encoder's keys and values per layer and the cached keys and values
  // of the tokens fed so far.
  struct Zustand {
    std::vector<std::vector<float>> kreuz_k, kreuz_v, selbst_k, selbst_v;
    std::size_t laenge = 0;  // tokens fed so far
  };

  // Builds the network from the weights and the configuration; fails with a German detail naming the first
  // missing or mis-shaped weight or the impossible size.
  static std::expected<Netz, std::string> bauen(Gewichte gewichte, const Aufbau& aufbau, Halbe halbe = Halbe::behalten);

  std::size_t baender() const { return baender_; }
  std::size_t breite() const { return breite_; }
  std::size_t vokabular() const { return vokabular_; }
  std::size_t zielpositionen() const { return zielpositionen_; }
  // Mel frames of one encoder window (two per encoder position).
  std::size_t fensterlaenge() const { return 2 * quellpositionen_; }

  // The encoder's features (positions × width) of one window: `baender` rows of fensterlaenge() values, each
  // row `zeilenabstand` floats after the previous one.
  std::vector<float> kodieren(const float* mel, std::size_t zeilenabstand) const;

  // A fresh decoding state over the features of one window.
  Zustand anfangen(std::span<const float> merkmale) const;

  // Feeds `tokens` at the next positions and writes the logits of the last one into `logits` (vokabular()
  // values). Throws std::out_of_range past the position limit or for a token outside the vocabulary.
  void weiter(Zustand& zustand, std::span<const std::uint32_t> tokens, std::vector<float>& logits) const;

 private:
  Netz(Gewichte gewichte) : gewichte_(std::move(gewichte)) {}

  Gewichte gewichte_;  // owns the memory behind every span below
  std::size_t baender_ = 0, breite_ = 0, quellpositionen_ = 0, zielpositionen_ = 0, vokabular_ = 0;
  std::size_t encoder_koepfe_ = 0, decoder_koepfe_ = 0;
  Linear conv1_, conv2_;  // weights flattened to aus × (ein · 3)
  std::span<const float> encoder_positionen_;
  std::vector<Schicht> encoder_;
  Norm encoder_ende_;
  Linear token_einbettung_, ausgabe_;  // vokabular × breite, without bias
  std::span<const float> decoder_positionen_;
  std::vector<Schicht> decoder_;
  Norm decoder_ende_;
};

}  // namespace korbel_hoeren
