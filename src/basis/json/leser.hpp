#pragma once
// The one strict JSON reader every typed reader of the system builds on: a pull reader over JSON text that
// knows where it is (line and column for errors), reads strings (escapes, surrogate pairs, UTF-8 checked),
// numbers (overflow-checked) and skips unwanted values without recursion. Nesting of typed values is limited
// to 127 levels. Error texts follow serde_json's wording (see fehler.hpp).
//
// Typed readers are free functions `Ergebnis<void> json_lesen(Leser&, T&)`, found by argument-dependent
// lookup; they assign the target only on success. Structs and enums are described declaratively with
// struktur.hpp. Whole texts are read with aus_text<T>, JSON values with aus_wert<T> (wert.hpp).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "basis/json/fehler.hpp"

namespace korbel_basis::json {

// A number as read: non-negative integers as U64, negative ones as I64, everything else (fractions,
// exponents, integers beyond 64 bits, -0) as F64.
struct Zahl {
  enum class Art : std::uint8_t { U64, I64, F64 };
  Art art = Art::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string beschreibung() const;  // "integer `5`", "floating point `1.5`"
};

class Leser {
 public:
  static constexpr int kMaxTiefe = 128;

  explicit Leser(std::string_view text) noexcept : text_(text) {}

  // Skips JSON white space and answers the next byte without consuming it; none at the end.
  std::optional<char> leerraum() noexcept;
  std::optional<char> peek() const noexcept;
  void eat() noexcept { ++index_; }
  std::size_t index() const noexcept { return index_; }

  // An error at the last consumed byte / at the next byte; verorten gives a position-less error the
  // position of the last consumed byte (what data errors report) and leaves positioned ones alone.
  Fehler fehler(std::string_view meldung) const;
  Fehler peek_fehler(std::string_view meldung) const;
  Fehler verorten(Fehler f) const;

  // The rest of a string whose opening quote has been consumed.
  Ergebnis<std::string> text_rest();
  // A number starting at the next byte ('-' or a digit).
  Ergebnis<Zahl> zahl();
  // The remaining letters of null/true/false after their first letter was consumed.
  Ergebnis<void> ident(std::string_view rest);
  // The colon between key and value.
  Ergebnis<void> doppelpunkt();
  // The type error for the value at the next byte, which it consumes when it is a scalar; `erwartet`
  // describes what was wanted ("struct Address", "a string").
  Fehler unerwartet(std::string_view erwartet);
  // Skips one value of any kind and depth without recursion (unknown members).
  Ergebnis<void> ueberspringen() { return ueberspringen_bis(std::numeric_limits<std::size_t>::max()); }
  // Like ueberspringen, but fails past the depth limit: for texts that recursive code (a value tree, its
  // writer or destructor) handles next.
  Ergebnis<void> pruefen() { return ueberspringen_bis(static_cast<std::size_t>(tiefe_rest_ - 1)); }
  // From now on ueberspringen and pruefen refuse a text with more than `n` values (every scalar, list and object
  // counts once, keys do not): a value tree costs tens of bytes per value however short its text.
  void werte_begrenzen(std::size_t n) noexcept { werte_rest_ = n; }
  // From now on ueberspringen passes a number beyond the range of a double as the well-formed number it is; reading
  // it as a value still refuses it. For splitting a text whose parts are read one at a time, so that such a number
  // costs only the part that holds it.
  void grosse_zahlen_durchlassen() noexcept { grosse_zahlen_ = true; }
  // How many values ueberspringen and pruefen may still pass: what a value skipped cost is the difference.
  std::size_t werte_rest() const noexcept { return werte_rest_; }
  // Only white space may follow.
  Ergebnis<void> ende();

  // Building blocks of lists and objects (the opening bracket consumed):
  // true when another element follows (positioned at it); `erst` tracks the first element.
  Ergebnis<bool> element_folgt(bool& erst);
  // The next key (colon not yet consumed), none at the closing brace.
  Ergebnis<std::optional<std::string>> naechster_schluessel(bool& erst);
  Ergebnis<void> liste_ende();
  Ergebnis<void> objekt_ende();
  // Entering a nested list or object; fails past the depth limit. Pair every success with hoeher().
  Ergebnis<void> tiefer();
  void hoeher() noexcept { ++tiefe_rest_; }

 private:
  struct Position {
    std::size_t zeile, spalte;
  };
  Position position_bei(std::size_t index) const noexcept;
  Fehler fehler_bei(std::size_t index, std::string_view meldung) const;
  Ergebnis<void> text_lesen(std::string* ziel);
  Ergebnis<void> escape_lesen(std::string* ziel);
  Ergebnis<std::uint16_t> hex4();
  Ergebnis<void> ueberspringen_bis(std::size_t grenze);

  std::string_view text_;
  std::size_t index_ = 0;
  int tiefe_rest_ = kMaxTiefe;
  std::size_t werte_rest_ = std::numeric_limits<std::size_t>::max();
  bool grosse_zahlen_ = false;
};

// ---- typed readers for the basic types ----

Ergebnis<void> json_lesen(Leser& l, bool& ziel);
Ergebnis<void> json_lesen(Leser& l, std::string& ziel);
Ergebnis<void> json_lesen(Leser& l, std::uint8_t& ziel);
Ergebnis<void> json_lesen(Leser& l, std::uint16_t& ziel);
Ergebnis<void> json_lesen(Leser& l, std::uint32_t& ziel);
Ergebnis<void> json_lesen(Leser& l, std::uint64_t& ziel);
Ergebnis<void> json_lesen(Leser& l, std::int32_t& ziel);
Ergebnis<void> json_lesen(Leser& l, std::int64_t& ziel);
Ergebnis<void> json_lesen(Leser& l, double& ziel);
// JSON null; other values are a type error ("expected unit").
struct Null {};
Ergebnis<void> json_lesen(Leser& l, Null& ziel);
// An object of values by key; a key named twice is refused.
template <class T>
Ergebnis<void> json_lesen(Leser& l, std::map<std::string, T>& ziel);
template <class T>
Ergebnis<void> json_lesen(Leser& l, std::optional<T>& ziel);
template <class T>
Ergebnis<void> json_lesen(Leser& l, std::vector<T>& ziel);

// null or the value.
template <class T>
Ergebnis<void> json_lesen(Leser& l, std::optional<T>& ziel) {
  const auto c = l.leerraum();
  if (c == 'n') {
    l.eat();
    if (auto r = l.ident("ull"); !r) return r;
    ziel.reset();
    return {};
  }
  T wert{};
  if (auto r = json_lesen(l, wert); !r) return r;
  ziel = std::move(wert);
  return {};
}

// An array of values.
template <class T>
Ergebnis<void> json_lesen(Leser& l, std::vector<T>& ziel) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '[') return std::unexpected(l.unerwartet("a sequence"));
  if (auto r = l.tiefer(); !r) return r;
  l.eat();
  std::vector<T> liste;
  bool erst = true;
  Ergebnis<void> inhalt;
  while (true) {
    auto folgt = l.element_folgt(erst);
    if (!folgt) {
      inhalt = std::unexpected(std::move(folgt.error()));
      break;
    }
    if (!*folgt) break;
    T wert{};
    if (auto r = json_lesen(l, wert); !r) {
      inhalt = std::move(r);
      break;
    }
    liste.push_back(std::move(wert));
  }
  l.hoeher();
  auto ende = l.liste_ende();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  if (!ende) return ende;
  ziel = std::move(liste);
  return {};
}

// An object of values by key.
template <class T>
Ergebnis<void> json_lesen(Leser& l, std::map<std::string, T>& ziel) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '{') return std::unexpected(l.unerwartet("a map"));
  if (auto r = l.tiefer(); !r) return r;
  l.eat();
  std::map<std::string, T> karte;
  bool erst = true;
  Ergebnis<void> inhalt;
  while (true) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) {
      inhalt = std::unexpected(std::move(schluessel.error()));
      break;
    }
    if (!*schluessel) break;
    if (karte.contains(**schluessel)) {
      inhalt = std::unexpected(doppeltes_feld(**schluessel));
      break;
    }
    if (auto r = l.doppelpunkt(); !r) {
      inhalt = std::move(r);
      break;
    }
    T wert{};
    if (auto r = json_lesen(l, wert); !r) {
      inhalt = std::move(r);
      break;
    }
    karte.emplace(std::move(**schluessel), std::move(wert));
  }
  l.hoeher();
  auto ende = l.objekt_ende();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  if (!ende) return ende;
  ziel = std::move(karte);
  return {};
}

// Reads one value of type T from the whole text; only white space may follow.
template <class T>
Ergebnis<T> aus_text(std::string_view text) {
  Leser l(text);
  T wert{};
  if (auto r = json_lesen(l, wert); !r) return std::unexpected(std::move(r.error()));
  if (auto r = l.ende(); !r) return std::unexpected(std::move(r.error()));
  return wert;
}

}  // namespace korbel_basis::json
