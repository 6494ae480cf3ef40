#pragma once
// Reading typed values from a JSON value (nlohmann::json) with the same strict readers as from text: the value
// is written as compact JSON and read back, so every rule and message is the same. Errors from a value carry
// no line and column (there is no text the user could look at).
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {

// The value as compact JSON text; fails only for strings that are not valid UTF-8.
Ergebnis<std::string> wert_als_text(const nlohmann::json& wert);
Ergebnis<std::string> wert_als_text(const nlohmann::ordered_json& wert);

// Runs `lesen` (Ergebnis<T>(Leser&)) over the value; only the whole value is accepted.
template <class T, class F>
Ergebnis<T> aus_wert_mit(const nlohmann::json& wert, F&& lesen) {
  auto text = wert_als_text(wert);
  if (!text) return std::unexpected(std::move(text.error()));
  Leser l(*text);
  auto ergebnis = lesen(l);
  if (ergebnis) {
    if (auto r = l.ende(); !r) ergebnis = std::unexpected(std::move(r.error()));
  }
  if (!ergebnis) return std::unexpected(Fehler{std::move(ergebnis.error().meldung)});
  return ergebnis;
}

// A value of type T read with json_lesen.
template <class T>
Ergebnis<T> aus_wert(const nlohmann::json& wert) {
  return aus_wert_mit<T>(wert, [](Leser& l) -> Ergebnis<T> {
    T ziel{};
    if (auto r = json_lesen(l, ziel); !r) return std::unexpected(std::move(r.error()));
    return ziel;
  });
}

}  // namespace korbel_basis::json
