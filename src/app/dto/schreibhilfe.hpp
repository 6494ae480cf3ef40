#pragma once
// Small pieces shared by the data objects' JSON writers: absent values as null, lists of texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"
#include "basis/json/schreiber.hpp"

namespace korbel_app::dto::schreibhilfe {

template <class T>
void optional_text(korbel_basis::json::Schreiber& s, const std::optional<T>& wert) {
  if (wert) {
    s.text(*wert);
  } else {
    s.null();
  }
}

inline void optional_zahl(korbel_basis::json::Schreiber& s, const std::optional<std::int64_t>& wert) {
  if (wert) {
    s.zahl(*wert);
  } else {
    s.null();
  }
}

inline void texte(korbel_basis::json::Schreiber& s, const std::vector<std::string>& liste) {
  s.liste();
  for (const auto& t : liste) s.text(t);
  s.ende();
}

// The object's JSON form as a JSON value with the same key order (for the tool layer).
template <class T>
nlohmann::ordered_json als_wert(const T& d) {
  korbel_basis::json::Schreiber s;
  json_schreiben(s, d);
  return korbel_basis::json::aus_eigenem_text_geordnet(std::move(s).ergebnis());
}

}  // namespace korbel_app::dto::schreibhilfe
