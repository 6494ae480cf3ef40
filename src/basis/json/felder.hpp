#pragma once
// Reading an object with a fixed set of keys: every key must be one of them and come at most once. The caller
// reads each value and decides about keys that did not come (required, or left at their defaults).
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {

/// "unknown field `x`, expected one of `a`, `b`".
Fehler unbekanntes_feld(std::string_view name, std::span<const std::string_view> felder);

/// The keys of the object at the reader, each among `felder` and at most once; `feld(i)` reads the value of
/// field i. Answers which fields came, with the reader before the closing brace: objekt_ende() follows once
/// the caller has checked the missing ones. `erwartet` names the type in the error for a non-object.
template <std::size_t N, class F>
Ergebnis<std::array<bool, N>> felder_lesen(Leser& l, std::string_view erwartet,
                                           const std::array<std::string_view, N>& felder, F&& feld) {
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '{') return std::unexpected(l.unerwartet(erwartet));
  if (auto r = l.tiefer(); !r) return std::unexpected(std::move(r.error()));
  l.eat();
  std::array<bool, N> gesehen{};
  bool erst = true;
  Ergebnis<void> inhalt;
  while (inhalt) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) {
      inhalt = std::unexpected(std::move(schluessel.error()));
      break;
    }
    if (!*schluessel) break;
    std::size_t i = 0;
    while (i < N && felder[i] != **schluessel) ++i;
    if (i == N) {
      inhalt = std::unexpected(unbekanntes_feld(**schluessel, felder));
    } else if (gesehen[i]) {
      inhalt = std::unexpected(doppeltes_feld(**schluessel));
    } else if (auto r = l.doppelpunkt(); !r) {
      inhalt = r;
    } else {
      inhalt = feld(i);
      gesehen[i] = true;
    }
  }
  l.hoeher();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  return gesehen;
}

}  // namespace korbel_basis::json
