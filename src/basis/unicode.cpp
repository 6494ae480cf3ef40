#include "basis/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace korbel_basis::unicode {

std::size_t utf8_laenge(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char min1 = 0x80, max1 = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    if (b0 == 0xe0) min1 = 0xa0;
    if (b0 == 0xed) max1 = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    if (b0 == 0xf0) min1 = 0x90;
    if (b0 == 0xf4) max1 = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < min1 || b1 > max1) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xbf) return 0;
  }
  return n;
}
namespace {

constexpr bool ist_folgebyte(unsigned char b) { return (b & 0xC0) == 0x80; }

bool in_bereich(unsigned char b, unsigned char von, unsigned char bis) { return b >= von && b <= bis; }

// ICU addresses strings with int32_t; larger texts are lower-cased in pieces of this size (cut at scalar bounds).
constexpr std::size_t icu_stueck = std::size_t{1} << 28;

}  // namespace

Skalar naechster_skalar(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t rest = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  // The allowed range of the second byte depends on the lead byte (this rules out overlong forms, surrogates and
  // values above U+10FFFF); all later bytes are plain continuation bytes.
  std::size_t noetig = 0;
  unsigned char zweit_von = 0x80;
  unsigned char zweit_bis = 0xBF;
  char32_t wert = 0;
  if (in_bereich(b0, 0xC2, 0xDF)) {
    noetig = 2;
    wert = b0 & 0x1F;
  } else if (in_bereich(b0, 0xE0, 0xEF)) {
    noetig = 3;
    wert = b0 & 0x0F;
    if (b0 == 0xE0) zweit_von = 0xA0;
    if (b0 == 0xED) zweit_bis = 0x9F;
  } else if (in_bereich(b0, 0xF0, 0xF4)) {
    noetig = 4;
    wert = b0 & 0x07;
    if (b0 == 0xF0) zweit_von = 0x90;
    if (b0 == 0xF4) zweit_bis = 0x8F;
  } else {
    return {ersatzzeichen, 1, false};
  }

  // On a bad byte the maximal well-formed prefix is replaced by one U+FFFD and decoding resumes at the bad byte.
  for (std::size_t i = 1; i < noetig; ++i) {
    if (i >= rest) return {ersatzzeichen, i, false};
    const unsigned char b = s[i];
    const bool passt = i == 1 ? in_bereich(b, zweit_von, zweit_bis) : ist_folgebyte(b);
    if (!passt) return {ersatzzeichen, i, false};
    wert = (wert << 6) | (b & 0x3F);
  }
  return {wert, noetig, true};
}

Skalar vorheriger_skalar(std::string_view text, std::size_t ende) {
  ende = std::min(ende, text.size());
  if (ende == 0) return {};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t grenze = ende >= 4 ? ende - 4 : 0;
  std::size_t i = ende - 1;
  while (i > grenze && ist_folgebyte(s[i])) --i;
  const Skalar vorwaerts = naechster_skalar(text, i);
  if (i + vorwaerts.laenge == ende) return vorwaerts;
  return {ersatzzeichen, 1, false};
}

void anhaengen(std::string& ziel, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = ersatzzeichen;
  if (c < 0x80) {
    ziel.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    ziel.push_back(static_cast<char>(0xC0 | (c >> 6)));
    ziel.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    ziel.push_back(static_cast<char>(0xE0 | (c >> 12)));
    ziel.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    ziel.push_back(static_cast<char>(0xF0 | (c >> 18)));
    ziel.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool ist_gueltig(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Skalar s = naechster_skalar(text, pos);
    if (!s.gueltig) return false;
    pos += s.laenge;
  }
  return true;
}

std::string reparieren(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Skalar s = naechster_skalar(text, pos);
    if (!s.gueltig) {
      anhaengen(aus, ersatzzeichen);
    } else {
      aus.append(text.substr(pos, s.laenge));
    }
    pos += s.laenge;
  }
  return aus;
}

std::size_t grenze_abrunden(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (!ist_folgebyte(s[pos])) return pos;
  const std::size_t grenze = pos >= 3 ? pos - 3 : 0;
  std::size_t i = pos;
  while (i > grenze && ist_folgebyte(s[i])) --i;
  // `pos` lies inside the sequence starting at `i` only when decoding from there runs past it; otherwise the
  // continuation byte at `pos` is a stray one and begins its own replacement character.
  const Skalar vorwaerts = naechster_skalar(text, i);
  return i + vorwaerts.laenge > pos ? i : pos;
}

std::size_t grenze_aufrunden(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const std::size_t anfang = grenze_abrunden(text, pos);
  if (anfang == pos) return pos;
  return anfang + naechster_skalar(text, anfang).laenge;
}

std::string klein(std::string_view text) {
  const bool nur_ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (nur_ascii) {
    std::string aus(text);
    for (char& c : aus) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return aus;
  }
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t ende = text.size();
    if (ende - pos > icu_stueck) ende = grenze_abrunden(text, pos + icu_stueck);
    const std::string_view stueck = text.substr(pos, ende - pos);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(stueck.data(), static_cast<int32_t>(stueck.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(aus);
    pos = ende;
  }
  return aus;
}

bool ist_leerraum(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool ist_alphabetisch(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool ist_unsichtbar(char32_t c) {
  if (c < 0xA0 || c > 0x10FFFF) return false;
  const auto z = static_cast<UChar32>(c);
  return u_charType(z) == U_FORMAT_CHAR || u_hasBinaryProperty(z, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

bool ist_numerisch(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

std::string_view trimmen_anfang(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Skalar s = naechster_skalar(text, pos);
    if (!ist_leerraum(s.wert)) break;
    pos += s.laenge;
  }
  return text.substr(pos);
}

std::string_view trimmen_ende(std::string_view text) {
  std::size_t ende = text.size();
  while (ende > 0) {
    const Skalar s = vorheriger_skalar(text, ende);
    if (!ist_leerraum(s.wert)) break;
    ende -= s.laenge;
  }
  return text.substr(0, ende);
}

std::string_view trimmen(std::string_view text) { return trimmen_ende(trimmen_anfang(text)); }

std::size_t skalare_zaehlen(std::string_view text) {
  std::size_t anzahl = 0;
  for (std::size_t pos = 0; pos < text.size(); ++anzahl) pos += naechster_skalar(text, pos).laenge;
  return anzahl;
}

std::string_view erste_skalare(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += naechster_skalar(text, pos).laenge;
  return text.substr(0, pos);
}

std::vector<std::string_view> an_leerraum_teilen(std::string_view text) {
  std::vector<std::string_view> teile;
  std::size_t anfang = 0;
  bool im_wort = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Skalar s = naechster_skalar(text, pos);
    const bool leer = ist_leerraum(s.wert);
    if (leer && im_wort) teile.push_back(text.substr(anfang, pos - anfang));
    if (!leer && !im_wort) anfang = pos;
    im_wort = !leer;
    pos += s.laenge;
  }
  if (im_wort) teile.push_back(text.substr(anfang));
  return teile;
}

namespace {

std::string bereinigen(std::string_view text, bool zeilen) {
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Skalar s = naechster_skalar(text, pos);
    pos += s.laenge;
    const char32_t c = s.gueltig ? s.wert : 0xFFFD;
    const bool umbruch = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (umbruch) {
      // CR LF is one break.
      if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
      aus += zeilen ? '\n' : ' ';
      continue;
    }
    if (c == '\t') {
      aus += zeilen ? '\t' : ' ';
      continue;
    }
    const auto art = u_charType(static_cast<UChar32>(c));
    if (art == U_CONTROL_CHAR || art == U_FORMAT_CHAR) continue;
    if (ist_leerraum(c)) {
      aus += ' ';
      continue;
    }
    anhaengen(aus, c);
  }
  return aus;
}

}  // namespace

std::string zeilen_bereinigen(std::string_view text) { return bereinigen(text, true); }
std::string einzeilig_bereinigen(std::string_view text) { return bereinigen(text, false); }

}  // namespace korbel_basis::unicode
