#include "search/lang.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "basis/unicode.hpp"

namespace korbel_search::lang {
namespace {

namespace uc = korbel_basis::unicode;

constexpr std::size_t max_woerter = 400;

// "sehr" stands twice on purpose: a list entry counts once however often it is listed.
constexpr std::array<std::string_view, 46> deutsch{
    "der",  "die",  "das",  "und",    "ist",   "nicht", "mit",   "für",          "auf",  "von",    "den",   "dem",
    "ein",  "eine", "sich", "auch",   "wir",   "sie",   "ich",   "zu",           "im",   "als",    "aus",   "bei",
    "nach", "über", "wird", "werden", "haben", "hat",   "sind",  "war",          "noch", "nur",    "schon", "wenn",
    "dass", "sehr", "kann", "können", "bitte", "danke", "grüße", "freundlichen", "sehr", "geehrte"};

constexpr std::array<std::string_view, 37> englisch{
    "the",   "and", "is",    "not",    "with",   "for",     "on",   "of",   "a",   "an",  "you",  "we",  "they",
    "to",    "in",  "as",    "from",   "at",     "by",      "this", "that", "are", "was", "have", "has", "will",
    "would", "can", "could", "please", "thanks", "regards", "dear", "best", "it",  "be",  "your"};

template <std::size_t N>
bool enthalten(const std::array<std::string_view, N>& liste, std::string_view wort) {
  return std::find(liste.begin(), liste.end(), wort) != liste.end();
}

}  // namespace

bool detect(std::string_view text) {
  std::size_t de = 0;
  std::size_t en = 0;
  std::size_t woerter = 0;
  std::size_t pos = 0;
  std::size_t anfang = 0;
  bool im_wort = false;
  // One pass beyond the end closes a word that reaches it.
  while (woerter < max_woerter) {
    const bool ende = pos >= text.size();
    const auto s = ende ? uc::Skalar{} : uc::naechster_skalar(text, pos);
    const bool buchstabe = !ende && s.gueltig && uc::ist_alphabetisch(s.wert);
    if (buchstabe && !im_wort) {
      im_wort = true;
      anfang = pos;
    } else if (!buchstabe && im_wort) {
      im_wort = false;
      ++woerter;
      const std::string wort = uc::klein(text.substr(anfang, pos - anfang));
      de += enthalten(deutsch, wort) ? 1 : 0;
      en += enthalten(englisch, wort) ? 1 : 0;
    }
    if (ende) break;
    pos += s.laenge;
  }
  return en > de;
}

}  // namespace korbel_search::lang
