#pragma once
// The error of the strict JSON readers: a message in the wording of the well-known serde_json library (e.g.
// "missing field `email`") and the line and column where reading stopped. Columns count bytes from 1.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korbel_basis::json {

struct Fehler {
  std::string meldung;
  std::size_t zeile = 0;  // 0: no position (readers fed with a JSON value report none)
  std::size_t spalte = 0;

  bool hat_position() const noexcept { return zeile != 0; }
  // "{meldung} at line {zeile} column {spalte}", or the message alone without a position.
  std::string text() const;
  friend bool operator==(const Fehler&, const Fehler&) = default;
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

// Syntax messages.
namespace meldung {
inline constexpr std::string_view eof_liste = "EOF while parsing a list";
inline constexpr std::string_view eof_objekt = "EOF while parsing an object";
inline constexpr std::string_view eof_text = "EOF while parsing a string";
inline constexpr std::string_view eof_wert = "EOF while parsing a value";
inline constexpr std::string_view doppelpunkt = "expected `:`";
inline constexpr std::string_view komma_oder_klammer = "expected `,` or `]`";
inline constexpr std::string_view komma_oder_geschweift = "expected `,` or `}`";
inline constexpr std::string_view ident = "expected ident";
inline constexpr std::string_view wert = "expected value";
inline constexpr std::string_view escape = "invalid escape";
inline constexpr std::string_view zahl = "invalid number";
inline constexpr std::string_view zahlbereich = "number out of range";
inline constexpr std::string_view codepunkt = "invalid unicode code point";
inline constexpr std::string_view steuerzeichen = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view schluessel_text = "key must be a string";
inline constexpr std::string_view surrogat = "lone leading surrogate in hex escape";
inline constexpr std::string_view hex_ende = "unexpected end of hex escape";
inline constexpr std::string_view komma_am_ende = "trailing comma";
inline constexpr std::string_view nachlauf = "trailing characters";
inline constexpr std::string_view rekursion = "recursion limit exceeded";
inline constexpr std::string_view zu_viele_werte = "too many values";
}  // namespace meldung

// Data messages (without position; the reader adds where it stopped).
Fehler fehlendes_feld(std::string_view feld);  // missing field `x`
Fehler doppeltes_feld(std::string_view feld);  // duplicate field `x`
// unknown variant `x`, expected `a` | `a` or `b` | one of `a`, `b`, `c`
Fehler unbekannte_variante(std::string_view variante, std::span<const std::string_view> erwartet);
Fehler falsche_laenge(std::size_t laenge, std::string_view erwartet);  // invalid length 1, expected ...
// `unerwartet` is the description of what was found, e.g. "integer `5`" (see beschreibung_*).
Fehler falscher_typ(std::string_view unerwartet, std::string_view erwartet);   // invalid type: ..., expected ...
Fehler falscher_wert(std::string_view unerwartet, std::string_view erwartet);  // invalid value: ..., expected ...

// Descriptions of a found value as the messages above quote it.
std::string beschreibung_text(std::string_view s);  // string "..." (quoted and escaped for display)
std::string beschreibung_zahl(std::uint64_t v);     // integer `5`
std::string beschreibung_zahl(std::int64_t v);      // integer `-5`
std::string beschreibung_gleitzahl(double v);       // floating point `1.5`
std::string beschreibung_bool(bool v);              // boolean `true`

// A text in double quotes with backslash escapes for quote, backslash and control characters; other
// characters, UTF-8 included, stay as they are. Used for debug forms and error descriptions.
std::string debug_zitat(std::string_view s);

}  // namespace korbel_basis::json
