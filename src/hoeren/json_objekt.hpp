#pragma once
// Reading a JSON object whose keys are data (tensor names, tokens) with the shared strict reader.
#include <string>
#include <string_view>
#include <utility>

#include "basis/json/leser.hpp"

namespace korbel_hoeren {

// Reads an object and calls `je_schluessel(std::string key)` positioned at each member's value, which it must
// consume. `erwartet` describes the object for type errors ("a map"). Keys named twice are refused.
template <class F>
korbel_basis::json::Ergebnis<void> objekt_lesen(korbel_basis::json::Leser& l, std::string_view erwartet,
                                                F&& je_schluessel) {
  namespace json = korbel_basis::json;
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(json::meldung::eof_wert));
  if (*c != '{') return std::unexpected(l.unerwartet(erwartet));
  if (auto r = l.tiefer(); !r) return r;
  l.eat();
  bool erst = true;
  json::Ergebnis<void> inhalt;
  while (true) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) {
      inhalt = std::unexpected(std::move(schluessel.error()));
      break;
    }
    if (!*schluessel) break;
    if (auto r = l.doppelpunkt(); !r) {
      inhalt = std::move(r);
      break;
    }
    if (auto r = je_schluessel(std::move(**schluessel)); !r) {
      inhalt = std::move(r);
      break;
    }
  }
  l.hoeher();
  auto ende = l.objekt_ende();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
  return ende;
}

}  // namespace korbel_hoeren
