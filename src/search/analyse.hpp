#pragma once
// The three analysers of the full-text index: text into terms. All three split into maximal runs of letters
// and digits, drop runs that are too long (in UTF-8 bytes, measured before lower-casing) and lower-case; the
// German and English ones then stem with Xapian's Snowball stemmers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_search::analyse {

enum class Analysator : std::uint8_t { De, En, Raw };

// "zarn_de", "zarn_en", "zarn_raw".
std::string_view name(Analysator a);
// Tokens of this many bytes or more are dropped: 40 for the stemmed fields, 60 for the raw one.
std::size_t laengengrenze(Analysator a);

struct Token {
  std::string text;
  std::uint32_t position = 0;  // index of the run among all runs, dropped ones included
  friend bool operator==(const Token&, const Token&) = default;
};

// Split, drop runs of `grenze` bytes or more, lower-case. Ill-formed UTF-8 separates runs.
std::vector<Token> zerlegen(std::string_view text, std::size_t grenze);

// The analysers of one index. The stemmers keep state between calls, so one Register serves one thread.
class Register {
 public:
  Register();
  Register(Register&&) noexcept;
  Register& operator=(Register&&) noexcept;
  ~Register();

  std::vector<Token> anwenden(Analysator a, std::string_view text);
  // One word as the analyser indexes it (lower-cased and stemmed); empty when the analyser would drop it.
  std::string term(Analysator a, std::string_view wort);

 private:
  struct Stemmer;
  std::unique_ptr<Stemmer> stemmer_;
};

}  // namespace korbel_search::analyse
