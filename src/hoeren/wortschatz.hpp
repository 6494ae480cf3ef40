#pragma once
// The tokenizer of a Whisper model, read from a Hugging Face `tokenizer.json` with a byte-level BPE model: looks
// up token ids (added special tokens included) and turns ids back into text. Only decoding is needed here, so
// the merge rules are not read.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "basis/json/leser.hpp"

namespace korbel_hoeren {

// The byte-level alphabet of GPT-2-style tokenizers: the code point that stands for each byte in vocabulary tokens.
std::array<char32_t, 256> byte_zeichen();

class Wortschatz {
 public:
  // Reads the JSON text of a tokenizer file.
  static korbel_basis::json::Ergebnis<Wortschatz> lesen(std::string_view text);

  // The id of a token; added tokens take precedence over the model's vocabulary.
  std::optional<std::uint32_t> id(std::string_view token) const;

  // The text of the ids, special tokens left out. Byte-level tokens are mapped back to their bytes; bytes that
  // do not form valid UTF-8 become U+FFFD. Fails with a German detail when an id is unknown.
  std::expected<std::string, std::string> text(std::span<const std::uint32_t> ids) const;

 private:
  struct Eintrag {
    std::string token;
    bool zusatz = false;     // an added token: its content is the text itself
    bool besonders = false;  // a special token: left out of texts
  };
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::unordered_map<std::string, std::uint32_t> zusatz_ids_;
  std::unordered_map<std::uint32_t, Eintrag> eintraege_;
};

}  // namespace korbel_hoeren
