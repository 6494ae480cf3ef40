#pragma once
// The configuration of a Whisper network (the Hugging Face `config.json`): its sizes, the decoding limit and the
// suppressed tokens. Other members of the file are ignored.
#include <cstdint>
#include <string_view>
#include <vector>

#include "basis/json/leser.hpp"

namespace korbel_hoeren {

struct Aufbau {
  std::uint32_t num_mel_bins = 0;
  std::uint32_t max_source_positions = 0;
  std::uint32_t d_model = 0;
  std::uint32_t encoder_attention_heads = 0;
  std::uint32_t encoder_layers = 0;
  std::uint32_t vocab_size = 0;
  std::uint32_t max_target_positions = 0;
  std::uint32_t decoder_attention_heads = 0;
  std::uint32_t decoder_layers = 0;
  std::vector<std::uint32_t> suppress_tokens;
};

// Reads the configuration from JSON text; every member above is required.
korbel_basis::json::Ergebnis<Aufbau> aufbau_lesen(std::string_view text);

}  // namespace korbel_hoeren
