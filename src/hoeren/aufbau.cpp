#include "hoeren/aufbau.hpp"

#include "basis/json/struktur.hpp"

namespace korbel_hoeren {

namespace {

namespace json = korbel_basis::json;

constexpr auto kAufbau = json::struktur<Aufbau>(
    "struct WhisperConfig", json::feld("num_mel_bins", &Aufbau::num_mel_bins),
    json::feld("max_source_positions", &Aufbau::max_source_positions), json::feld("d_model", &Aufbau::d_model),
    json::feld("encoder_attention_heads", &Aufbau::encoder_attention_heads),
    json::feld("encoder_layers", &Aufbau::encoder_layers), json::feld("vocab_size", &Aufbau::vocab_size),
    json::feld("max_target_positions", &Aufbau::max_target_positions),
    json::feld("decoder_attention_heads", &Aufbau::decoder_attention_heads),
    json::feld("decoder_layers", &Aufbau::decoder_layers), json::feld("suppress_tokens", &Aufbau::suppress_tokens));

}  // namespace

json::Ergebnis<Aufbau> aufbau_lesen(std::string_view text) {
  json::Leser l(text);
  auto aufbau = kAufbau.lesen(l);
  if (!aufbau) return aufbau;
  if (auto r = l.ende(); !r) return std::unexpected(std::move(r.error()));
  return aufbau;
}

}  // namespace korbel_hoeren
