#pragma once
// Tolerant reading of stored lists and maps: one unreadable element is passed over instead of making the whole
// text unreadable, so that a later write does not erase the readable rest. The text as a whole must still be a
// syntactically sound JSON array or object.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {

// The elements of a JSON array that read as T (with json_lesen); the others are skipped.
template <class T>
Ergebnis<std::vector<T>> liste_nachsichtig(std::string_view text) {
  Leser l(text);
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(meldung::eof_wert));
  if (*c != '[') return std::unexpected(l.unerwartet("a sequence"));
  if (auto r = l.tiefer(); !r) return std::unexpected(std::move(r.error()));
  l.eat();
  std::vector<T> liste;
  bool erst = true;
  while (true) {
    auto folgt = l.element_folgt(erst);
    if (!folgt) return std::unexpected(std::move(folgt.error()));
    if (!*folgt) break;
    Leser probe = l;
    T wert{};
    if (json_lesen(probe, wert)) {
      l = probe;
      liste.push_back(std::move(wert));
    } else if (auto r = l.ueberspringen(); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  l.hoeher();
  if (auto r = l.liste_ende(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = l.ende(); !r) return std::unexpected(std::move(r.error()));
  return liste;
}

// The members of a JSON object whose values are strings; other members, and a key named again, are skipped.
Ergebnis<std::map<std::string, std::string>> textkarte_nachsichtig(std::string_view text);

}  // namespace korbel_basis::json
