#include "dokument/klartext.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "basis/unicode.hpp"

namespace korbel_dokument::klartext {

namespace {

namespace uni = korbel_basis::unicode;

// Windows-1252 at 0x80 to 0x9F; the five unassigned positions give U+FFFD.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

std::size_t utf8_laenge(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Receives the decoded characters, keeps what a reader can show and stops at the text limit.
struct Reiniger {
  std::string aus;
  std::uint64_t grenze;
  bool abgeschnitten = false;
  bool fallen_gelassen = false;

  bool operator()(char32_t c) {
    if (aus.size() + utf8_laenge(c) > grenze) {
      abgeschnitten = true;
      return false;
    }
    if (c == U'\r') return true;
    if ((c < 0x20 && c != U'\t' && c != U'\n') || c == 0x7F) {
      fallen_gelassen = true;
      return true;
    }
    uni::anhaengen(aus, c);
    return true;
  }
};

template <class Ziel>
void utf8(std::string_view text, Ziel& ziel) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto s = uni::naechster_skalar(text, pos);
    if (!ziel(s.wert)) return;
    pos += s.laenge;
  }
}

template <class Ziel>
void utf16(std::string_view text, bool klein_zuerst, Ziel& ziel) {
  auto einheit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
    return klein_zuerst ? (char32_t{b} << 8 | a) : (char32_t{a} << 8 | b);
  };
  const std::size_t ende = text.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < ende; i += 2) {
    char32_t c = einheit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 2 < ende) {
      const char32_t folge = einheit(i + 2);
      if (folge >= 0xDC00 && folge <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (folge - 0xDC00);
        i += 2;
      } else {
        c = uni::ersatzzeichen;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = uni::ersatzzeichen;
    }
    if (!ziel(c)) return;
  }
}

template <class Ziel>
void windows1252(std::string_view text, Ziel& ziel) {
  for (char roh : text) {
    const auto b = static_cast<unsigned char>(roh);
    if (!ziel(b >= 0x80 && b <= 0x9F ? kWindows1252[b - 0x80] : char32_t{b})) return;
  }
}

}  // namespace

std::expected<Klartext, Fehler> lesen(std::string datei, const Grenzen& grenzen) {
  if (datei.size() > grenzen.datei) {
    return std::unexpected(Fehler::zu_gross(
        fmt::format("die Datei selbst — {} MB, erlaubt sind {} MB", mib(datei.size()), mib(grenzen.datei))));
  }
  const std::string_view d = datei;
  Reiniger r{{}, grenzen.text};
  std::string kodierung = "UTF-8";
  auto reservieren = [&](std::size_t n) {
    r.aus.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, grenzen.text)));
  };
  if (d.starts_with("\xEF\xBB\xBF")) {
    reservieren(d.size() - 3);
    utf8(d.substr(3), r);
  } else if (d.starts_with("\xFF\xFE") || d.starts_with("\xFE\xFF")) {
    kodierung = "UTF-16";
    reservieren(d.size());
    utf16(d.substr(2), d[0] == '\xFF', r);
  } else if (d.substr(0, 8'192).find('\0') != std::string_view::npos) {
    return std::unexpected(Fehler::kein_office("sie enthält Null-Bytes und ist damit keine Textdatei"));
  } else if (uni::ist_gueltig(d)) {
    reservieren(d.size());
    utf8(d, r);
  } else {
    kodierung = "Windows-1252";
    reservieren(d.size() + d.size() / 2);
    windows1252(d, r);
  }
  Warnkorb korb;
  if (r.abgeschnitten) korb.zaehlen(Warnart::abgeschnitten);
  if (r.fallen_gelassen) korb.zaehlen(Warnart::unlesbar);
  return Klartext{std::move(r.aus), std::move(kodierung), std::move(korb).ernten()};
}

}  // namespace korbel_dokument::klartext
