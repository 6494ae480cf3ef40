#pragma once
// Helpers of the store's row readers and writers for its personal-information and side tables (not part of the
// public interface): the first failure among several column reads, the message occasion in its six columns, and
// the JSON texts of string lists and extension maps. JSON is written by the shared writer, which cannot fail (it
// writes bytes that are not UTF-8 as U+FFFD), and read leniently: a stored value of the wrong shape reads as empty.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "store/sqlite.hpp"

namespace korbel_store::zeilen {

// The error of the first failed read among `r`, or none when all succeeded.
template <class... R>
std::optional<sqlite::Fehler> erster_fehler(const R&... r) {
  std::optional<sqlite::Fehler> f;
  ((!f && !r ? (void)(f = r.error()) : (void)0), ...);
  return f;
}

// The occasion of a message from the columns anlass_art, anlass_start, anlass_ende, anlass_ort, einladung_art,
// einladung_zusage, starting at column `erste`. Unknown texts fall back (invitation kind anfrage, response offen);
// "termin" without a start and any other kind are no occasion.
sqlite::Ergebnis<std::optional<korbel_core::model::Anlass>> anlass_lesen(const sqlite::Anweisung& st, int erste);

std::string texte_json(std::span<const std::string> texte);
// Keys in ascending byte order (the map's order).
std::string erweiterungen_json(const korbel_core::model::Extensions& e);

std::vector<std::string> texte_lesen(std::string_view json);
korbel_core::model::Extensions erweiterungen_lesen(std::string_view json);
std::vector<korbel_core::model::Address> adressen_lesen(std::string_view json);
std::optional<korbel_core::model::Address> adresse_lesen(std::string_view json);
std::optional<korbel_core::model::Anschrift> anschrift_lesen(std::string_view json);

}  // namespace korbel_store::zeilen
