#pragma once
// The fields of the full-text index and how each maps onto Xapian: a term prefix for the indexed fields, a
// value slot for the stored ones. The schema's text is kept in the index and compared on every open, so that
// an index written with other fields or analysers is never mixed with documents written now.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "search/analyse.hpp"

namespace korbel_search::schema {

enum class Typ : std::uint8_t { Text, I64 };

// How a field is indexed: not at all, as one untouched term, or through an analyser with or without positions.
enum class Indexierung : std::uint8_t { Keine, Roh, Analysiert, AnalysiertMitPositionen };

struct Feld {
  std::string_view name;
  Typ typ;
  Indexierung indexierung;
  std::optional<analyse::Analysator> analysator;  // for the analysed fields
  bool gespeichert;
  std::string_view praefix;           // term prefix; empty for a field that is not indexed
  std::optional<std::uint32_t> slot;  // value slot of a stored field
};

// Handles of the nine fields: their positions in `Schema::felder`.
enum Handle : std::size_t {
  key = 0,
  account,
  lang,
  subject_de,
  body_de,
  subject_en,
  body_en,
  sender,
  received_at,
};

struct Schema {
  std::array<Feld, 9> felder;
  const Feld& operator[](Handle h) const { return felder[h]; }
};

const Schema& build_schema();

// The canonical description kept in the index (field names, order, types, every option, analyser pipelines).
std::string beschreibung(const Schema& schema);

// The metadata key under which an index keeps its schema's description.
inline constexpr std::string_view metadaten_schluessel = "korbel.schema";
// The metadata key of the version of the documents' filling (`dokumentfassung`); an index without it was filled by
// version 1.
inline constexpr std::string_view fassung_schluessel = "korbel.dokumente";

}  // namespace korbel_search::schema
