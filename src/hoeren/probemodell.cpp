#include "hoeren/probemodell.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "basis/unicode.hpp"
#include "hoeren/wortschatz.hpp"

namespace korbel_hoeren::probe {

namespace fs = std::filesystem;

namespace {

// splitmix64: the same weights on every machine.
class Zufall {
 public:
  explicit Zufall(std::uint64_t saat) : zustand_(saat) {}
  // Uniform in [-a, a).
  float gleich(float a) {
    std::uint64_t z = (zustand_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return a * (static_cast<float>(z >> 40) / static_cast<float>(1u << 23) - 1.0f);
  }

 private:
  std::uint64_t zustand_;
};

std::uint16_t zu_f16(float f) {
  const auto u = std::bit_cast<std::uint32_t>(f);
  const auto vorzeichen = static_cast<std::uint16_t>((u >> 16) & 0x8000u);
  const std::uint32_t betrag = u & 0x7fffffffu;
  if (betrag >= 0x7f800000u) return vorzeichen | (betrag > 0x7f800000u ? 0x7e00u : 0x7c00u);
  if (betrag >= 0x477ff000u) return vorzeichen | 0x7c00u;  // rounds beyond the largest half
  if (betrag < 0x38800000u) {
    // Subnormal half (or zero): round the value in units of 2^-24.
    const float einheiten = std::bit_cast<float>(betrag) * 16777216.0f;
    return vorzeichen | static_cast<std::uint16_t>(std::nearbyint(einheiten));
  }
  const std::uint32_t gerundet = betrag + 0xfffu + ((betrag >> 13) & 1u);  // round half to even
  return vorzeichen | static_cast<std::uint16_t>((gerundet - 0x38000000u) >> 13);
}

std::uint16_t zu_bf16(float f) {
  const auto u = std::bit_cast<std::uint32_t>(f);
  if ((u & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((u >> 16) | 0x40u);
  return static_cast<std::uint16_t>((u + 0x7fffu + ((u >> 16) & 1u)) >> 16);
}

// Rows 1 … n-1 of the Sylvester–Hadamard matrix of order n: ±1 vectors with mean 0, pairwise orthogonal.
std::vector<float> hadamard_zeile(std::uint32_t n, std::uint32_t zeile) {
  std::vector<float> v(n);
  for (std::uint32_t j = 0; j < n; ++j) v[j] = (std::popcount(zeile & j) % 2 == 0) ? 1.0f : -1.0f;
  return v;
}

struct Bau {
  const Modell& m;
  Zufall zufall;
  std::vector<Probetensor> tensoren;

  std::string name(const std::string& n) const { return (m.praefix ? "model." : "") + n; }
  void zufaellig(const std::string& n, std::vector<std::uint64_t> form, float streuung = 0.2f) {
    std::size_t anzahl = 1;
    for (auto d : form) anzahl *= d;
    std::vector<float> w(anzahl);
    for (auto& x : w) x = zufall.gleich(streuung);
    tensoren.push_back({name(n), std::move(form), std::move(w)});
  }
  void fest(const std::string& n, std::vector<std::uint64_t> form, float wert) {
    std::size_t anzahl = 1;
    for (auto d : form) anzahl *= d;
    tensoren.push_back({name(n), std::move(form), std::vector<float>(anzahl, wert)});
  }
  void linear(const std::string& n, std::uint64_t ein, std::uint64_t aus, bool bias = true, bool null = false) {
    if (null) {
      fest(n + ".weight", {aus, ein}, 0.0f);
      if (bias) fest(n + ".bias", {aus}, 0.0f);
      return;
    }
    zufaellig(n + ".weight", {aus, ein}, 1.0f / std::sqrt(static_cast<float>(ein)));
    if (bias) zufaellig(n + ".bias", {aus}, 0.02f);
  }
  void norm(const std::string& n) {
    fest(n + ".weight", {m.breite}, 1.0f);
    fest(n + ".bias", {m.breite}, 0.0f);
  }
  // With a script, a decoder layer adds nothing to the stream (outputs of attention and feed-forward are 0).
  void schicht(const std::string& n, bool decoder) {
    const bool still = decoder && !m.drehbuch.empty();
    const std::uint64_t d = m.breite;
    norm(n + ".self_attn_layer_norm");
    linear(n + ".self_attn.q_proj", d, d);
    linear(n + ".self_attn.k_proj", d, d, false);
    linear(n + ".self_attn.v_proj", d, d);
    linear(n + ".self_attn.out_proj", d, d, true, still);
    if (decoder) {
      norm(n + ".encoder_attn_layer_norm");
      linear(n + ".encoder_attn.q_proj", d, d);
      linear(n + ".encoder_attn.k_proj", d, d, false);
      linear(n + ".encoder_attn.v_proj", d, d);
      linear(n + ".encoder_attn.out_proj", d, d, true, still);
    }
    norm(n + ".final_layer_norm");
    linear(n + ".fc1", d, m.ff_breite);
    linear(n + ".fc2", m.ff_breite, d, true, still);
  }
};

std::vector<Probetensor> tensoren(const Modell& m) {
  Bau b{m, Zufall(m.saat), {}};
  const std::uint64_t d = m.breite;
  b.zufaellig("encoder.conv1.weight", {d, m.baender, 3}, 1.0f / std::sqrt(3.0f * m.baender));
  b.zufaellig("encoder.conv1.bias", {d}, 0.02f);
  b.zufaellig("encoder.conv2.weight", {d, d, 3}, 1.0f / std::sqrt(3.0f * d));
  b.zufaellig("encoder.conv2.bias", {d}, 0.02f);
  b.zufaellig("encoder.embed_positions.weight", {m.quellpositionen, d});
  for (std::uint32_t l = 0; l < m.encoder_schichten; ++l) b.schicht(fmt::format("encoder.layers.{}", l), false);
  b.norm("encoder.layer_norm");
  for (std::uint32_t l = 0; l < m.decoder_schichten; ++l) b.schicht(fmt::format("decoder.layers.{}", l), true);
  b.norm("decoder.layer_norm");
  if (m.drehbuch.empty()) {
    b.zufaellig("decoder.embed_tokens.weight", {m.vokabular, d}, 1.0f);
    b.zufaellig("decoder.embed_positions.weight", {m.zielpositionen, d}, 0.2f);
    return std::move(b.tensoren);
  }
  // Scripted: tokens enter as zeros, so the stream at position p is the position embedding alone; the output
  // projection gives every scripted token its own Hadamard row, so a position's embedding scores them by the
  // weights the script puts there.
  if (std::popcount(m.breite) != 1 || m.breite > 64) throw std::invalid_argument("Breite keine Zweierpotenz");
  std::map<std::uint32_t, std::uint32_t> zeile_von;
  for (const auto& schritt : m.drehbuch) {
    for (const auto& [token, gewicht] : schritt) zeile_von.try_emplace(token, zeile_von.size() + 1);
  }
  if (zeile_von.size() >= m.breite) throw std::invalid_argument("zu viele Token im Drehbuch");
  b.fest("decoder.embed_tokens.weight", {m.vokabular, d}, 0.0f);
  std::vector<float> positionen(m.zielpositionen * d, 0.0f), ausgabe(m.vokabular * d, 0.0f);
  for (const auto& [token, zeile] : zeile_von) {
    const auto h = hadamard_zeile(m.breite, zeile);
    std::copy(h.begin(), h.end(), ausgabe.begin() + token * d);
  }
  for (std::size_t k = 0; k < m.drehbuch.size() && 3 + k < m.zielpositionen; ++k) {
    for (const auto& [token, gewicht] : m.drehbuch[k]) {
      const auto h = hadamard_zeile(m.breite, zeile_von.at(token));
      for (std::size_t j = 0; j < d; ++j) positionen[(3 + k) * d + j] += gewicht * h[j];
    }
  }
  b.tensoren.push_back({b.name("decoder.embed_positions.weight"), {m.zielpositionen, d}, std::move(positionen)});
  b.tensoren.push_back({"proj_out.weight", {m.vokabular, d}, std::move(ausgabe)});
  return std::move(b.tensoren);
}

nlohmann::ordered_json wortschatz_json(const Modell& m) {
  const auto zeichen = byte_zeichen();
  nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
  for (unsigned b = 0; b < 256; ++b) {
    std::string token;
    korbel_basis::unicode::anhaengen(token, zeichen[b]);
    vocab[token] = b;
  }
  for (const auto& [wort, id] :
       {std::pair{"Ġhallo", hallo}, {"Ġwelt", welt}, {"Ġja", ja}, {"Ġnein", nein}, {".", punkt}}) {
    vocab[wort] = id;
  }
  nlohmann::ordered_json zusatz = nlohmann::ordered_json::array();
  auto besonders = [&](std::string inhalt, std::uint32_t id, bool special) {
    zusatz.push_back({{"id", id},
                      {"content", inhalt},
                      {"single_word", false},
                      {"lstrip", false},
                      {"rstrip", false},
                      {"normalized", false},
                      {"special", special}});
  };
  besonders("<|endoftext|>", endoftext, true);
  besonders("<|startoftranscript|>", startoftranscript, true);
  if (m.mit_de) besonders("<|de|>", de, true);
  if (m.mit_translate) besonders("<|translate|>", translate, true);
  besonders("<|transcribe|>", transcribe, true);
  besonders("<|notimestamps|>", notimestamps, true);
  for (std::uint32_t id = zeitmarke; id < std::max(m.vokabular, token_anzahl); ++id) {
    besonders(fmt::format("<|{:.2f}|>", (id - zeitmarke) * 0.02), id, false);
  }
  return {{"version", "1.0"},
          {"truncation", nullptr},
          {"added_tokens", zusatz},
          {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::ordered_json::array()}}},
          {"decoder", {{"type", "ByteLevel"}}}};
}

nlohmann::ordered_json aufbau_json(const Modell& m) {
  return {{"architectures", {"WhisperForConditionalGeneration"}},
          {"activation_function", "gelu"},
          {"num_mel_bins", m.baender},
          {"max_source_positions", m.quellpositionen},
          {"d_model", m.breite},
          {"encoder_attention_heads", m.koepfe},
          {"encoder_layers", m.encoder_schichten},
          {"encoder_ffn_dim", m.ff_breite},
          {"vocab_size", m.vokabular},
          {"max_target_positions", m.zielpositionen},
          {"decoder_attention_heads", m.koepfe},
          {"decoder_layers", m.decoder_schichten},
          {"decoder_ffn_dim", m.ff_breite},
          {"suppress_tokens", m.unterdrueckt},
          {"torch_dtype", "float32"}};
}

void datei_schreiben(const fs::path& pfad, std::string_view inhalt) {
  std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
  aus.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
  if (!aus) throw std::runtime_error("cannot write " + pfad.string());
}

}  // namespace

std::string safetensors_bytes(const std::vector<Probetensor>& tensoren, std::string_view zahltyp) {
  const std::size_t groesse = zahltyp == "F32" ? 4 : 2;
  nlohmann::ordered_json kopf = {{"__metadata__", {{"format", "pt"}}}};
  std::size_t versatz = 0;
  for (const auto& t : tensoren) {
    const std::size_t laenge = t.werte.size() * groesse;
    kopf[t.name] = {{"dtype", zahltyp}, {"shape", t.form}, {"data_offsets", {versatz, versatz + laenge}}};
    versatz += laenge;
  }
  std::string kopftext = kopf.dump();
  kopftext.append((8 - kopftext.size() % 8) % 8, ' ');  // data start 8-aligned, as common writers do
  std::string bytes;
  bytes.reserve(8 + kopftext.size() + versatz);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((kopftext.size() >> (8 * i)) & 0xff));
  bytes += kopftext;
  for (const auto& t : tensoren) {
    for (const float x : t.werte) {
      if (groesse == 4) {
        const auto u = std::bit_cast<std::uint32_t>(x);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
      } else {
        const std::uint16_t h = zahltyp == "F16" ? zu_f16(x) : zu_bf16(x);
        bytes.push_back(static_cast<char>(h & 0xff));
        bytes.push_back(static_cast<char>(h >> 8));
      }
    }
  }
  return bytes;
}

std::vector<std::vector<std::pair<std::uint32_t, float>>> sagt(const std::vector<std::uint32_t>& tokens) {
  std::vector<std::vector<std::pair<std::uint32_t, float>>> drehbuch;
  for (auto t : tokens) drehbuch.push_back({{t, 1.0f}});
  drehbuch.push_back({{endoftext, 1.0f}});
  return drehbuch;
}

Dateien schreiben(const fs::path& ordner, const Modell& m) {
  fs::create_directories(ordner);
  Dateien d{ordner / "model.safetensors", ordner / "tokenizer.json", ordner / "config.json"};
  datei_schreiben(d.gewichte, safetensors_bytes(tensoren(m), m.zahltyp));
  datei_schreiben(d.wortschatz, wortschatz_json(m).dump());
  datei_schreiben(d.aufbau, aufbau_json(m).dump(2));
  return d;
}

}  // namespace korbel_hoeren::probe
