#pragma once
// The words of a search the user typed, as both full-text searches read them: the maximal runs of Unicode letters and
// digits, everything else separating them. The words of a mail address stay together, so that the address is looked
// for as a whole and each of its words exactly: "absender5@firma.de" finds absender5, not absender50.
#include <cstddef>
#include <string_view>
#include <vector>

namespace korbel_core::suchanfrage {

// How much of a query is searched, as a serious client takes it: whatever is pasted into the search box, the
// search looks for the distinct words of its beginning, so that its cost follows these bounds and not the input.
// Longer input is cut at a word boundary; a word repeated counts once (letter case aside).
inline constexpr std::size_t kHoechstZeichen = 400;
inline constexpr std::size_t kHoechstGlieder = 32;

// One word, or the words of one mail address in their order; views into the query.
struct Glied {
  std::vector<std::string_view> woerter;
  bool adresse = false;
  friend bool operator==(const Glied&, const Glied&) = default;
};

// The query's words in order. Words joined each by one of . - _ + or @ form an address when an @ is among the
// joins and stands between two words ("anna.berg@firma-x.de"); a trailing "@" with nothing after it makes none.
// Ill-formed UTF-8 separates words. Only the first kHoechstZeichen characters are read (a word cut there is left
// out, unless it is the only one), and of the groups the first kHoechstGlieder distinct ones are answered.
std::vector<Glied> glieder(std::string_view anfrage);

// Whether the word is made of decimal or other numeric characters only: a number such as "4711" is looked for as
// it is, not as the beginning of longer numbers.
bool ist_zahl(std::string_view wort);

}  // namespace korbel_core::suchanfrage
