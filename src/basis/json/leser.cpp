#include "basis/json/leser.hpp"

#include "basis/unicode.hpp"
#include <charconv>
#include <cmath>
#include <system_error>

namespace korbel_basis::json {
namespace {

bool ist_leerraum(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool ist_ziffer(char c) noexcept { return c >= '0' && c <= '9'; }

int hexwert(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void utf8_anhaengen(std::string& ziel, std::uint32_t cp) {
  if (cp < 0x80) {
    ziel += static_cast<char>(cp);
  } else if (cp < 0x800) {
    ziel += static_cast<char>(0xc0 | (cp >> 6));
    ziel += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    ziel += static_cast<char>(0xe0 | (cp >> 12));
    ziel += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    ziel += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    ziel += static_cast<char>(0xf0 | (cp >> 18));
    ziel += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    ziel += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    ziel += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Rough decimal magnitude of a well-formed number lexeme: positive when its value is at least 10, negative
// when it is below 1 (0 for zero). Only used to tell overflow from underflow.
long long dezimalexponent(std::string_view z) noexcept {
  std::size_t i = 0;
  if (i < z.size() && z[i] == '-') ++i;
  long long ganz = 0;      // significant digits before the point
  long long fuehrend = 0;  // zeros after the point before the first significant digit
  bool signifikant = false;
  for (; i < z.size() && ist_ziffer(z[i]); ++i) {
    if (z[i] != '0' || signifikant) {
      signifikant = true;
      ++ganz;
    }
  }
  if (i < z.size() && z[i] == '.') {
    for (++i; i < z.size() && ist_ziffer(z[i]); ++i) {
      if (signifikant) continue;
      if (z[i] == '0') {
        ++fuehrend;
      } else {
        signifikant = true;
      }
    }
  }
  if (!signifikant) return 0;
  long long exponent = 0;
  if (i < z.size() && (z[i] == 'e' || z[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < z.size() && (z[i] == '+' || z[i] == '-')) neg = z[i++] == '-';
    for (; i < z.size() && ist_ziffer(z[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (z[i] - '0');
    }
    if (neg) exponent = -exponent;
  }
  const long long basis = ganz > 0 ? ganz - 1 : -(fuehrend + 1);
  return basis + exponent;
}

}  // namespace

std::string Zahl::beschreibung() const {
  switch (art) {
    case Art::U64: return beschreibung_zahl(u);
    case Art::I64: return beschreibung_zahl(i);
    case Art::F64: break;
  }
  return beschreibung_gleitzahl(f);
}

std::optional<char> Leser::leerraum() noexcept {
  while (index_ < text_.size() && ist_leerraum(text_[index_])) ++index_;
  return peek();
}

std::optional<char> Leser::peek() const noexcept {
  if (index_ < text_.size()) return text_[index_];
  return std::nullopt;
}

Leser::Position Leser::position_bei(std::size_t index) const noexcept {
  // Computed only when an error is reported, so reading pays nothing for positions.
  index = std::min(index, text_.size());
  std::size_t zeile = 1;
  std::size_t zeilenanfang = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++zeile;
      zeilenanfang = i + 1;
    }
  }
  return {zeile, index - zeilenanfang};
}

Fehler Leser::fehler_bei(std::size_t index, std::string_view meldung) const {
  const auto p = position_bei(index);
  return Fehler{std::string(meldung), p.zeile, p.spalte};
}

Fehler Leser::fehler(std::string_view meldung) const { return fehler_bei(index_, meldung); }
Fehler Leser::peek_fehler(std::string_view meldung) const { return fehler_bei(index_ + 1, meldung); }

Fehler Leser::verorten(Fehler f) const {
  if (f.hat_position()) return f;
  const auto p = position_bei(index_);
  f.zeile = p.zeile;
  f.spalte = p.spalte;
  return f;
}

Ergebnis<void> Leser::tiefer() {
  if (--tiefe_rest_ <= 0) {
    ++tiefe_rest_;
    return std::unexpected(peek_fehler(meldung::rekursion));
  }
  return {};
}

Ergebnis<void> Leser::ident(std::string_view rest) {
  for (const char erwartet : rest) {
    if (index_ >= text_.size()) return std::unexpected(fehler(meldung::eof_wert));
    const char c = text_[index_++];
    if (c != erwartet) return std::unexpected(fehler(meldung::ident));
  }
  return {};
}

Ergebnis<void> Leser::doppelpunkt() {
  const auto c = leerraum();
  if (!c) return std::unexpected(peek_fehler(meldung::eof_objekt));
  if (*c != ':') return std::unexpected(peek_fehler(meldung::doppelpunkt));
  eat();
  return {};
}

Ergebnis<void> Leser::ende() {
  if (leerraum()) return std::unexpected(peek_fehler(meldung::nachlauf));
  return {};
}

// ---- strings ----

Ergebnis<std::string> Leser::text_rest() {
  std::string ziel;
  if (auto r = text_lesen(&ziel); !r) return std::unexpected(std::move(r.error()));
  return ziel;
}

Ergebnis<std::uint16_t> Leser::hex4() {
  std::uint16_t wert = 0;
  for (int i = 0; i < 4; ++i) {
    if (index_ >= text_.size()) return std::unexpected(fehler(meldung::eof_text));
    const int h = hexwert(text_[index_++]);
    if (h < 0) return std::unexpected(fehler(meldung::escape));
    wert = static_cast<std::uint16_t>(wert * 16 + h);
  }
  return wert;
}

Ergebnis<void> Leser::escape_lesen(std::string* ziel) {
  if (index_ >= text_.size()) return std::unexpected(fehler(meldung::eof_text));
  const char c = text_[index_++];
  char einfach = 0;
  switch (c) {
    case '"': einfach = '"'; break;
    case '\\': einfach = '\\'; break;
    case '/': einfach = '/'; break;
    case 'b': einfach = '\b'; break;
    case 'f': einfach = '\f'; break;
    case 'n': einfach = '\n'; break;
    case 'r': einfach = '\r'; break;
    case 't': einfach = '\t'; break;
    case 'u': break;
    default: return std::unexpected(fehler(meldung::escape));
  }
  if (einfach != 0) {
    if (ziel) *ziel += einfach;
    return {};
  }
  auto erst = hex4();
  if (!erst) return std::unexpected(std::move(erst.error()));
  std::uint32_t cp = *erst;
  if (cp >= 0xdc00 && cp <= 0xdfff) return std::unexpected(fehler(meldung::surrogat));
  if (cp >= 0xd800 && cp <= 0xdbff) {
    // A leading surrogate must be followed by the escape of a trailing one.
    for (const char noetig : {'\\', 'u'}) {
      if (index_ >= text_.size()) return std::unexpected(fehler(meldung::eof_text));
      if (text_[index_] != noetig) return std::unexpected(fehler(meldung::surrogat));
      ++index_;
    }
    auto zweit = hex4();
    if (!zweit) return std::unexpected(std::move(zweit.error()));
    if (*zweit < 0xdc00 || *zweit > 0xdfff) return std::unexpected(fehler(meldung::surrogat));
    cp = 0x10000 + ((cp - 0xd800) << 10) + (*zweit - 0xdc00u);
  }
  if (ziel) utf8_anhaengen(*ziel, cp);
  return {};
}

Ergebnis<void> Leser::text_lesen(std::string* ziel) {
  std::size_t anfang = index_;
  while (true) {
    if (index_ >= text_.size()) return std::unexpected(fehler(meldung::eof_text));
    const char c = text_[index_];
    const auto b = static_cast<unsigned char>(c);
    if (c == '"') {
      if (ziel) ziel->append(text_.substr(anfang, index_ - anfang));
      ++index_;
      return {};
    }
    if (c == '\\') {
      if (ziel) ziel->append(text_.substr(anfang, index_ - anfang));
      ++index_;
      if (auto r = escape_lesen(ziel); !r) return r;
      anfang = index_;
    } else if (b < 0x20) {
      ++index_;
      return std::unexpected(fehler(meldung::steuerzeichen));
    } else if (b >= 0x80) {
      const std::size_t n = unicode::utf8_laenge(text_.substr(index_));
      if (n == 0) {
        ++index_;
        return std::unexpected(fehler(meldung::codepunkt));
      }
      index_ += n;
    } else {
      ++index_;
    }
  }
}

// ---- numbers ----

Ergebnis<Zahl> Leser::zahl() {
  const std::size_t anfang = index_;
  bool negativ = false;
  if (peek() == '-') {
    negativ = true;
    eat();
  }
  if (index_ >= text_.size()) return std::unexpected(fehler(meldung::eof_wert));
  const char erst = text_[index_++];
  if (!ist_ziffer(erst)) return std::unexpected(fehler(meldung::zahl));
  std::uint64_t wert = static_cast<std::uint64_t>(erst - '0');
  bool ueberlauf = false;
  if (erst == '0') {
    // Only one leading zero.
    if (auto c = peek(); c && ist_ziffer(*c)) return std::unexpected(peek_fehler(meldung::zahl));
  } else {
    while (auto c = peek()) {
      if (!ist_ziffer(*c)) break;
      const auto ziffer = static_cast<std::uint64_t>(*c - '0');
      if (!ueberlauf && (wert > (std::numeric_limits<std::uint64_t>::max() - ziffer) / 10)) ueberlauf = true;
      if (!ueberlauf) wert = wert * 10 + ziffer;
      eat();
    }
  }
  bool gleitend = ueberlauf;
  if (peek() == '.') {
    gleitend = true;
    eat();
    bool ziffern = false;
    while (auto c = peek()) {
      if (!ist_ziffer(*c)) break;
      ziffern = true;
      eat();
    }
    if (!ziffern) {
      if (peek()) return std::unexpected(peek_fehler(meldung::zahl));
      return std::unexpected(peek_fehler(meldung::eof_wert));
    }
  }
  if (auto c = peek(); c == 'e' || c == 'E') {
    gleitend = true;
    eat();
    if (auto v = peek(); v == '+' || v == '-') eat();
    if (index_ >= text_.size()) return std::unexpected(fehler(meldung::eof_wert));
    if (!ist_ziffer(text_[index_++])) return std::unexpected(fehler(meldung::zahl));
    while (auto d = peek()) {
      if (!ist_ziffer(*d)) break;
      eat();
    }
  }

  Zahl z;
  if (!gleitend) {
    if (!negativ) {
      z.art = Zahl::Art::U64;
      z.u = wert;
      return z;
    }
    if (wert != 0 && wert <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      z.art = Zahl::Art::I64;
      z.i = static_cast<std::int64_t>(0 - wert);
      return z;
    }
  }
  // Fractions, exponents, integers beyond 64 bits and -0 are read as doubles.
  double d = 0;
  const char* a = text_.data() + anfang;
  const char* e = text_.data() + index_;
  const auto [ptr, ec] = std::from_chars(a, e, d);
  if (ec == std::errc::result_out_of_range) {
    // Underflow toward zero is harmless; only magnitudes beyond double are out of range.
    if (dezimalexponent(std::string_view(a, static_cast<std::size_t>(e - a))) > 0) {
      return std::unexpected(fehler(meldung::zahlbereich));
    }
    d = negativ ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != e || !std::isfinite(d)) {
    return std::unexpected(fehler(meldung::zahlbereich));
  }
  z.art = Zahl::Art::F64;
  z.f = d;
  return z;
}

// ---- type errors and skipping ----

Fehler Leser::unerwartet(std::string_view erwartet) {
  const auto c = leerraum();
  if (!c) return peek_fehler(meldung::eof_wert);
  std::string beschreibung;
  switch (*c) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return r.error();
      beschreibung = "null";
      break;
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return r.error();
      beschreibung = beschreibung_bool(true);
      break;
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return r.error();
      beschreibung = beschreibung_bool(false);
      break;
    case '"': {
      eat();
      auto s = text_rest();
      if (!s) return s.error();
      beschreibung = beschreibung_text(*s);
      break;
    }
    case '[': beschreibung = "sequence"; break;
    case '{': beschreibung = "map"; break;
    default:
      if (*c == '-' || ist_ziffer(*c)) {
        auto z = zahl();
        if (!z) return z.error();
        beschreibung = z->beschreibung();
        break;
      }
      return peek_fehler(meldung::wert);
  }
  return verorten(falscher_typ(beschreibung, erwartet));
}

Ergebnis<bool> Leser::element_folgt(bool& erst) {
  auto c = leerraum();
  if (!c) return std::unexpected(peek_fehler(meldung::eof_liste));
  if (*c == ']') return false;
  if (*c == ',' && !erst) {
    eat();
    c = leerraum();
  } else if (!erst) {
    return std::unexpected(peek_fehler(meldung::komma_oder_klammer));
  }
  erst = false;
  if (!c) return std::unexpected(peek_fehler(meldung::eof_wert));
  if (*c == ']') return std::unexpected(peek_fehler(meldung::komma_am_ende));
  return true;
}

Ergebnis<std::optional<std::string>> Leser::naechster_schluessel(bool& erst) {
  auto c = leerraum();
  if (!c) return std::unexpected(peek_fehler(meldung::eof_objekt));
  if (*c == '}') return std::optional<std::string>{};
  if (*c == ',' && !erst) {
    eat();
    c = leerraum();
  } else if (!erst) {
    return std::unexpected(peek_fehler(meldung::komma_oder_geschweift));
  }
  erst = false;
  if (!c) return std::unexpected(peek_fehler(meldung::eof_wert));
  if (*c == '}') return std::unexpected(peek_fehler(meldung::komma_am_ende));
  if (*c != '"') return std::unexpected(peek_fehler(meldung::schluessel_text));
  eat();
  auto s = text_rest();
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

Ergebnis<void> Leser::liste_ende() {
  const auto c = leerraum();
  if (!c) return std::unexpected(peek_fehler(meldung::eof_liste));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    if (leerraum() == ']') return std::unexpected(peek_fehler(meldung::komma_am_ende));
  }
  return std::unexpected(peek_fehler(meldung::nachlauf));
}

Ergebnis<void> Leser::objekt_ende() {
  const auto c = leerraum();
  if (!c) return std::unexpected(peek_fehler(meldung::eof_objekt));
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return std::unexpected(peek_fehler(meldung::komma_am_ende));
  return std::unexpected(peek_fehler(meldung::nachlauf));
}

Ergebnis<void> Leser::ueberspringen_bis(std::size_t grenze) {
  // Open lists and objects as a stack of bytes instead of recursion, so hostile nesting costs only memory
  // proportional to the input.
  std::string offen;
  while (true) {
    // A value is expected here.
    const auto c = leerraum();
    if (!c) return std::unexpected(peek_fehler(meldung::eof_wert));
    if (werte_rest_ == 0) return std::unexpected(peek_fehler(meldung::zu_viele_werte));
    --werte_rest_;
    bool geoeffnet = false;
    switch (*c) {
      case 'n':
        eat();
        if (auto r = ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = ident("alse"); !r) return r;
        break;
      case '"':
        eat();
        if (auto r = text_lesen(nullptr); !r) return r;
        break;
      case '[':
        eat();
        if (leerraum() == ']') {
          eat();
        } else {
          offen += '[';
          geoeffnet = true;
        }
        break;
      case '{': {
        eat();
        const auto k = leerraum();
        if (k == '}') {
          eat();
          break;
        }
        if (!k) return std::unexpected(peek_fehler(meldung::eof_objekt));
        if (*k != '"') return std::unexpected(peek_fehler(meldung::schluessel_text));
        eat();
        if (auto r = text_lesen(nullptr); !r) return r;
        if (auto r = doppelpunkt(); !r) return r;
        offen += '{';
        geoeffnet = true;
        break;
      }
      default:
        if (*c == '-' || ist_ziffer(*c)) {
          if (auto z = zahl(); !z && !(grosse_zahlen_ && z.error().meldung == meldung::zahlbereich)) {
            return std::unexpected(std::move(z.error()));
          }
          break;
        }
        return std::unexpected(peek_fehler(meldung::wert));
    }
    if (geoeffnet) {
      if (offen.size() > grenze) return std::unexpected(fehler(meldung::rekursion));
      continue;
    }
    // After a value: close what ends here, or move on to the next element.
    bool weiter = false;
    while (!offen.empty() && !weiter) {
      const auto t = leerraum();
      if (offen.back() == '[') {
        if (!t) return std::unexpected(peek_fehler(meldung::eof_liste));
        if (*t == ']') {
          eat();
          offen.pop_back();
        } else if (*t == ',') {
          eat();
          if (leerraum() == ']') return std::unexpected(peek_fehler(meldung::komma_am_ende));
          weiter = true;
        } else {
          return std::unexpected(peek_fehler(meldung::komma_oder_klammer));
        }
      } else {
        if (!t) return std::unexpected(peek_fehler(meldung::eof_objekt));
        if (*t == '}') {
          eat();
          offen.pop_back();
        } else if (*t == ',') {
          eat();
          const auto k = leerraum();
          if (!k) return std::unexpected(peek_fehler(meldung::eof_wert));
          if (*k == '}') return std::unexpected(peek_fehler(meldung::komma_am_ende));
          if (*k != '"') return std::unexpected(peek_fehler(meldung::schluessel_text));
          eat();
          if (auto r = text_lesen(nullptr); !r) return r;
          if (auto r = doppelpunkt(); !r) return r;
          weiter = true;
        } else {
          return std::unexpected(peek_fehler(meldung::komma_oder_geschweift));
        }
      }
    }
    if (offen.empty()) return {};
  }
}

// ---- basic types ----

namespace {

template <class T>
Ergebnis<void> ganzzahl_lesen(Leser& l, T& ziel, std::string_view erwartet) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '-' && !ist_ziffer(*c)) return std::unexpected(l.unerwartet(erwartet));
  auto z = l.zahl();
  if (!z) return std::unexpected(std::move(z.error()));
  switch (z->art) {
    case Zahl::Art::U64:
      if (z->u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        ziel = static_cast<T>(z->u);
        return {};
      }
      return std::unexpected(l.verorten(falscher_wert(z->beschreibung(), erwartet)));
    case Zahl::Art::I64:
      if constexpr (std::is_signed_v<T>) {
        if (z->i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          ziel = static_cast<T>(z->i);
          return {};
        }
      }
      return std::unexpected(l.verorten(falscher_wert(z->beschreibung(), erwartet)));
    case Zahl::Art::F64: break;
  }
  return std::unexpected(l.verorten(falscher_typ(z->beschreibung(), erwartet)));
}

}  // namespace

Ergebnis<void> json_lesen(Leser& l, bool& ziel) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c == 't' || *c == 'f') {
    l.eat();
    if (auto r = l.ident(*c == 't' ? "rue" : "alse"); !r) return r;
    ziel = *c == 't';
    return {};
  }
  return std::unexpected(l.unerwartet("a boolean"));
}

Ergebnis<void> json_lesen(Leser& l, std::string& ziel) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '"') return std::unexpected(l.unerwartet("a string"));
  l.eat();
  auto s = l.text_rest();
  if (!s) return std::unexpected(std::move(s.error()));
  ziel = std::move(*s);
  return {};
}

Ergebnis<void> json_lesen(Leser& l, std::uint8_t& ziel) { return ganzzahl_lesen(l, ziel, "u8"); }
Ergebnis<void> json_lesen(Leser& l, std::uint16_t& ziel) { return ganzzahl_lesen(l, ziel, "u16"); }
Ergebnis<void> json_lesen(Leser& l, std::uint32_t& ziel) { return ganzzahl_lesen(l, ziel, "u32"); }
Ergebnis<void> json_lesen(Leser& l, std::uint64_t& ziel) { return ganzzahl_lesen(l, ziel, "u64"); }
Ergebnis<void> json_lesen(Leser& l, std::int32_t& ziel) { return ganzzahl_lesen(l, ziel, "i32"); }
Ergebnis<void> json_lesen(Leser& l, std::int64_t& ziel) { return ganzzahl_lesen(l, ziel, "i64"); }

Ergebnis<void> json_lesen(Leser& l, double& ziel) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '-' && !ist_ziffer(*c)) return std::unexpected(l.unerwartet("f64"));
  auto z = l.zahl();
  if (!z) return std::unexpected(std::move(z.error()));
  switch (z->art) {
    case Zahl::Art::U64: ziel = static_cast<double>(z->u); break;
    case Zahl::Art::I64: ziel = static_cast<double>(z->i); break;
    case Zahl::Art::F64: ziel = z->f; break;
  }
  return {};
}

Ergebnis<void> json_lesen(Leser& l, Null&) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c == 'n') {
    l.eat();
    return l.ident("ull");
  }
  return std::unexpected(l.unerwartet("unit"));
}

}  // namespace korbel_basis::json
