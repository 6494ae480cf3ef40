#pragma once
// JSON forms of the calendar, contact, task, note and signature data objects: compact, keys in declaration order,
// every key always written (absent values as null, empty lists as []). The objects read back from JSON (the
// out-of-office setting, signatures and signature details) have strict readers on the shared JSON reader.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/dto.hpp"
#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"

namespace korbel_app::dto {

namespace json = korbel_basis::json;

void json_schreiben(json::Schreiber& s, const TerminDto& d);
void json_schreiben(json::Schreiber& s, const KontaktDto& d);
void json_schreiben(json::Schreiber& s, const KontaktordnerDto& d);
void json_schreiben(json::Schreiber& s, const SammelordnerDto& d);
void json_schreiben(json::Schreiber& s, const AufgabeDto& d);
void json_schreiben(json::Schreiber& s, const NotizDto& d);
void json_schreiben(json::Schreiber& s, const NotizWegDto& d);
void json_schreiben(json::Schreiber& s, const KontaktUebernahmeDto& d);
void json_schreiben(json::Schreiber& s, const AbwesenheitDto& d);
void json_schreiben(json::Schreiber& s, const BestandDto& d);
void json_schreiben(json::Schreiber& s, const SignaturDto& d);
void json_schreiben(json::Schreiber& s, const SignaturAngabenDto& d);
void json_schreiben(json::Schreiber& s, const SignaturFeldDto& d);
void json_schreiben(json::Schreiber& s, const SignaturAbgleichDto& d);

// A list as a JSON array of its objects.
template <class T>
void json_schreiben(json::Schreiber& s, const std::vector<T>& liste) {
  s.liste();
  for (const auto& d : liste) json_schreiben(s, d);
  s.ende();
}

// The compact JSON text of an object or a list of objects.
template <class T>
std::string pim_json(const T& d) {
  json::Schreiber s;
  json_schreiben(s, d);
  return std::move(s).ergebnis();
}

// The same keys as JSON values, for the tool layer.
nlohmann::ordered_json json_wert(const TerminDto& d);
nlohmann::ordered_json json_wert(const KontaktDto& d);
nlohmann::ordered_json json_wert(const KontaktordnerDto& d);
nlohmann::ordered_json json_wert(const SammelordnerDto& d);

// Strict readers. AbwesenheitDto: `stand`, `innen`, `aussen`, `aussenkreis` required; `vonMs`, `bisMs` may be
// missing or null. SignaturDto: `name` and `html` required; `konto` may be missing or null; the flags default to
// false. SignaturAngabenDto: every key may be missing (empty text, false, 0). Unknown keys are skipped; a key
// named twice, a value of the wrong type, a fraction or a number out of range make the text unreadable.
json::Ergebnis<void> json_lesen(json::Leser& l, AbwesenheitDto& ziel);
json::Ergebnis<void> json_lesen(json::Leser& l, SignaturDto& ziel);
json::Ergebnis<void> json_lesen(json::Leser& l, SignaturAngabenDto& ziel);

}  // namespace korbel_app::dto
