#pragma once
// Reading an object tagged by its key "art" (which may stand anywhere in the object) whose fields are all text:
// the assistant's task argument and the writing help's argument. The members are gathered first; the kind then
// decides which of them count, so that a field the kind does not know is ignored whatever its value.
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "basis/json/leser.hpp"

namespace korbel_agent::markiert {

namespace json = korbel_basis::json;

class Markiert {
 public:
  // Reads the object; fails only on broken JSON or a value that is not an object (`erwartet` names the type).
  static json::Ergebnis<Markiert> lesen(json::Leser& l, std::string_view erwartet);

  // The kind: one of `namen` (index), else the reader's error.
  json::Ergebnis<std::size_t> art(std::span<const std::string_view> namen) const;
  // A required text field.
  json::Ergebnis<std::string> text(std::string_view name) const;
  // An optional text field (missing or null: none).
  json::Ergebnis<std::optional<std::string>> wahlweise(std::string_view name) const;
  // An optional field whose text must be one of `namen`: its index, none when missing or null.
  json::Ergebnis<std::optional<std::size_t>> auswahl(std::string_view name,
                                                     std::span<const std::string_view> namen) const;

 private:
  struct Glied {
    std::optional<std::string> text;  // the value when it was a string
    bool null = false;
    std::optional<json::Fehler> fehler;  // the type error when it was anything else
    bool doppelt = false;
  };
  json::Ergebnis<const Glied*> glied(std::string_view name, bool pflicht) const;

  std::map<std::string, Glied, std::less<>> glieder_;
  json::Fehler ende_;  // position for errors found after reading
};

// One record read with a declarative reader (basis/json/struktur.hpp) from a whole text; only white space may
// follow it.
template <class Str>
json::Ergebnis<typename Str::Typ> ganz_lesen(const Str& struktur, std::string_view text) {
  json::Leser l(text);
  auto r = struktur.lesen(l);
  if (!r) return r;
  if (auto e = l.ende(); !e) return std::unexpected(std::move(e.error()));
  return r;
}

}  // namespace korbel_agent::markiert
