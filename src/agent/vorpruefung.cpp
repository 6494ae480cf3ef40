#include "agent/vorpruefung.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

#include "basis/unicode.hpp"

namespace korbel_agent::vorpruefung {

namespace {

namespace unicode = korbel_basis::unicode;

struct Liste {
  std::string_view code;
  std::initializer_list<std::string_view> woerter;
};

const std::array<Liste, 5>& listen() {
  static const std::array<Liste, 5> l{{
      {"de", {"der",   "die",  "das",  "den",   "dem",    "ein",   "eine",  "einen", "einem", "und",    "oder",
              "aber",  "ist",  "sind", "nicht", "mit",    "sich",  "auch",  "noch",  "nur",   "mehr",   "wenn",
              "weil",  "dass", "für",  "von",   "vom",    "zum",   "zur",   "über",  "bitte", "sehr",   "ihre",
              "ihnen", "ich",  "wir",  "wird",  "werden", "wurde", "haben", "hat",   "kann",  "können", "muss"}},
      {"en", {"the",  "and",  "is",    "are",   "of",     "to",     "that",  "this", "these", "have", "has",
              "had",  "with", "for",   "you",   "your",   "our",    "we",    "it",   "not",   "be",   "been",
              "from", "will", "would", "could", "should", "please", "there", "they", "about", "but"}},
      {"fr",
       {"le", "les", "du",    "et",   "est",  "une",  "pour",  "dans", "nous", "vous", "votre", "avec", "sur", "pas",
        "ne", "ce",  "cette", "sont", "être", "mais", "aussi", "très", "elle", "ils",  "je",    "au",   "aux", "leur"}},
      {"es", {"el",    "los",     "las", "y",  "para", "con", "por",  "que",  "del",  "pero", "está",
              "están", "también", "muy", "es", "su",   "sus", "esta", "esto", "como", "usted"}},
      {"it", {"il",  "lo",     "gli",    "che",   "di",    "dei",  "della", "delle", "sono", "per",
              "non", "questo", "questa", "anche", "molto", "alla", "nel",   "ma",    "ci",   "è"}},
  }};
  return l;
}

}  // namespace

std::optional<std::string> sprache(std::string_view text) {
  if (unicode::skalare_zaehlen(unicode::trimmen(text)) < 40) return std::nullopt;
  const std::string klein = unicode::klein(text);
  std::array<std::size_t, 5> zaehler{};
  auto zaehlen = [&](std::string_view wort) {
    for (std::size_t i = 0; i < listen().size(); ++i) {
      for (auto w : listen()[i].woerter) {
        if (w == wort) ++zaehler[i];
      }
    }
  };
  std::size_t anfang = 0;
  std::size_t pos = 0;
  bool im_wort = false;
  while (pos < klein.size()) {
    const auto s = unicode::naechster_skalar(klein, pos);
    const bool buchstabe = unicode::ist_alphabetisch(s.wert);
    if (buchstabe && !im_wort) anfang = pos;
    if (!buchstabe && im_wort) zaehlen(std::string_view(klein).substr(anfang, pos - anfang));
    im_wort = buchstabe;
    pos += s.laenge;
  }
  if (im_wort) zaehlen(std::string_view(klein).substr(anfang));

  std::size_t hoechst = 0;
  for (auto z : zaehler) hoechst = std::max(hoechst, z);
  if (hoechst == 0) return std::nullopt;
  std::optional<std::size_t> sieger;
  for (std::size_t i = 0; i < zaehler.size(); ++i) {
    if (zaehler[i] != hoechst) continue;
    if (sieger) return std::nullopt;  // a tie has no winner
    sieger = i;
  }
  return std::string(listen()[*sieger].code);
}

}  // namespace korbel_agent::vorpruefung
