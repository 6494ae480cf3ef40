#include "search/analyse.hpp"

#include <string>
#include <unordered_map>

#include <xapian.h>

#include "basis/unicode.hpp"

namespace korbel_search::analyse {

namespace uc = korbel_basis::unicode;

std::string_view name(Analysator a) {
  switch (a) {
    case Analysator::De: return "zarn_de";
    case Analysator::En: return "zarn_en";
    case Analysator::Raw: return "zarn_raw";
  }
  return "zarn_raw";
}

std::size_t laengengrenze(Analysator a) { return a == Analysator::Raw ? 60 : 40; }

std::vector<Token> zerlegen(std::string_view text, std::size_t grenze) {
  std::vector<Token> tokens;
  std::uint32_t laufnummer = 0;
  std::size_t anfang = 0;
  bool im_lauf = false;
  for (std::size_t pos = 0;;) {
    const bool ende = pos >= text.size();
    const auto s = ende ? uc::Skalar{} : uc::naechster_skalar(text, pos);
    const bool zeichen = !ende && s.gueltig && (uc::ist_alphabetisch(s.wert) || uc::ist_numerisch(s.wert));
    if (zeichen && !im_lauf) {
      im_lauf = true;
      anfang = pos;
    } else if (!zeichen && im_lauf) {
      im_lauf = false;
      if (pos - anfang < grenze) tokens.push_back({uc::klein(text.substr(anfang, pos - anfang)), laufnummer});
      ++laufnummer;
    }
    if (ende) break;
    pos += s.laenge;
  }
  return tokens;
}

// A stemmer with the stems of the words it met last: mail repeats its words, and stemming is the dearest step of
// the analysis. The memory stays bounded: a full table starts afresh.
class GemerkterStamm {
 public:
  explicit GemerkterStamm(const char* sprache) : stem_(sprache) {}

  const std::string& operator()(const std::string& wort) {
    if (const auto it = staemme_.find(wort); it != staemme_.end()) return it->second;
    if (staemme_.size() >= max_woerter) staemme_.clear();
    return staemme_.emplace(wort, stem_(wort)).first->second;
  }

 private:
  static constexpr std::size_t max_woerter = 20000;
  Xapian::Stem stem_;
  std::unordered_map<std::string, std::string> staemme_;
};

struct Register::Stemmer {
  GemerkterStamm de{"german"};
  GemerkterStamm en{"english"};
};

Register::Register() : stemmer_(std::make_unique<Stemmer>()) {}
Register::Register(Register&&) noexcept = default;
Register& Register::operator=(Register&&) noexcept = default;
Register::~Register() = default;

std::vector<Token> Register::anwenden(Analysator a, std::string_view text) {
  auto tokens = zerlegen(text, laengengrenze(a));
  if (a == Analysator::Raw) return tokens;
  GemerkterStamm& stem = a == Analysator::De ? stemmer_->de : stemmer_->en;
  for (auto& t : tokens) t.text = stem(t.text);
  std::erase_if(tokens, [](const Token& t) { return t.text.empty(); });
  return tokens;
}

std::string Register::term(Analysator a, std::string_view wort) {
  auto tokens = anwenden(a, wort);
  return tokens.size() == 1 ? std::move(tokens.front().text) : std::string{};
}

}  // namespace korbel_search::analyse
