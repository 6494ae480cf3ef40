#pragma once
// The contact details the assistant read out of a mail signature: each field absent, or present as written (a
// present text may be empty). The user's choice of these fields comes back from the interface unchanged.
#include <optional>
#include <string>

#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"

namespace korbel_agent::tasks {

struct Signaturkontakt {
  std::optional<std::string> name{};
  std::optional<std::string> firma{};
  std::optional<std::string> rolle{};
  std::optional<std::string> telefon{};
  std::optional<std::string> mobil{};
  std::optional<std::string> fax{};
  std::optional<std::string> email{};
  std::optional<std::string> strasse{};
  std::optional<std::string> plz{};
  std::optional<std::string> ort{};
  std::optional<std::string> land{};
  std::optional<std::string> webseite{};

  // True when all twelve fields are absent; a present but blank text counts as something.
  bool ist_leer() const noexcept;
  // Every field trimmed; empty texts and the placeholders "-", "--", "n/a", "null", "keine", "unbekannt" become
  // absent.
  Signaturkontakt bereinigt() &&;

  friend bool operator==(const Signaturkontakt&, const Signaturkontakt&) = default;
};

// Reads an object of the twelve keys (each missing, null or a string; other keys ignored; a key twice refused).
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Signaturkontakt& ziel);
// Writes the present fields in field order; an empty record is an empty object.
void json_schreiben(korbel_basis::json::Schreiber& s, const Signaturkontakt& k);

}  // namespace korbel_agent::tasks
