#pragma once
// Unicode helpers on UTF-8 text: lower-casing, trimming, code-point classes and safe scalar decoding.
// Invalid UTF-8 is never an error here: each ill-formed sequence reads as U+FFFD, and no function reads past the
// end of its input. Positions and lengths are byte offsets unless a name says otherwise.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_basis::unicode {

inline constexpr char32_t ersatzzeichen = U'\uFFFD';

// One decoded scalar value, the number of bytes it occupied (at least 1 while input remains), and whether those
// bytes were well-formed (when not, `wert` is U+FFFD).
struct Skalar {
  char32_t wert = 0;
  std::size_t laenge = 0;
  bool gueltig = true;
};

// Decodes the scalar starting at byte `pos`. An ill-formed sequence gives U+FFFD with the length of its maximal
// subpart, so decoding always advances. `pos >= text.size()` gives {0, 0}.
Skalar naechster_skalar(std::string_view text, std::size_t pos = 0);

// Decodes the scalar that ends right before byte `ende`; `ende == 0` gives {0, 0}.
Skalar vorheriger_skalar(std::string_view text, std::size_t ende);

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is ill-formed (overlong forms,
// surrogates and values beyond U+10FFFF included) or `s` is empty. ASCII gives 1.
std::size_t utf8_laenge(std::string_view s) noexcept;

// Appends the UTF-8 form of `c`; surrogates and values above U+10FFFF are written as U+FFFD.
void anhaengen(std::string& ziel, char32_t c);

// Whether `text` is well-formed UTF-8.
bool ist_gueltig(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string reparieren(std::string_view text);

// The largest scalar boundary at or before `pos` (clamped to the size); a lead byte counts as a boundary.
std::size_t grenze_abrunden(std::string_view text, std::size_t pos);

// The smallest scalar boundary at or after `pos` (clamped to the size).
std::size_t grenze_aufrunden(std::string_view text, std::size_t pos);

// Full Unicode lower-casing with the root locale ("STRASSE" -> "strasse", "İ" -> "i̇").
std::string klein(std::string_view text);

// Unicode White_Space, Alphabetic, and Numeric (general categories Nd, Nl, No).
bool ist_leerraum(char32_t c);
bool ist_alphabetisch(char32_t c);
bool ist_numerisch(char32_t c);
// Characters that take no room where they stand: format characters (general category Cf, such as U+200B or the
// direction marks) and the rest of Unicode's default-ignorable code points (variation selectors, fillers).
bool ist_unsichtbar(char32_t c);

// Views of `text` without leading and/or trailing White_Space.
std::string_view trimmen(std::string_view text);
std::string_view trimmen_anfang(std::string_view text);
std::string_view trimmen_ende(std::string_view text);

// Number of scalar values (ill-formed sequences count once each, as their U+FFFD).
std::size_t skalare_zaehlen(std::string_view text);

// The prefix holding at most `n` scalars.
std::string_view erste_skalare(std::string_view text, std::size_t n);

// The non-empty runs between White_Space, in order.
std::vector<std::string_view> an_leerraum_teilen(std::string_view text);

// Outside text (a mail, a model's answer) made fit to stand inside the program's own words or prompts, where it must
// neither look like the program's structure nor hide what it says: controls (Cc) and format characters (Cf: bidi
// controls, zero-width characters, soft hyphens) are dropped, ill-formed bytes become U+FFFD, and every other
// White_Space is one plain space. `zeilen_bereinigen` keeps the lines: CR LF, CR, VT, FF, NEL and the line and
// paragraph separators each become one line feed, tabs stay. `einzeilig_bereinigen` makes every break a space.
std::string zeilen_bereinigen(std::string_view text);
std::string einzeilig_bereinigen(std::string_view text);

}  // namespace korbel_basis::unicode
