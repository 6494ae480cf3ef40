#pragma once
// For tests and benchmarks of the integrations: an active REST connection with one active reading tool.
#include <string>

#include "app/anbindungen.hpp"

namespace korbel_app::anbindungen::testhilfe {

// Connection "crm" ("Kunden-CRM", kind crm) at `basis` with the tool "suchen" (any object as arguments).
inline Verbindung lesende_verbindung(std::string basis) {
  Verbindung v;
  v.kennung = "crm";
  v.name = "Kunden-CRM";
  v.art = Art::Crm;
  v.basisUrl = std::move(basis);
  v.aktiv = true;
  Werkzeug t;
  t.kennung = "suchen";
  t.beschreibung = "Sucht.";
  t.aktiv = true;
  t.wirkung = Wirkung::Lesen;
  t.schema = nlohmann::json{{"type", "object"}};
  v.werkzeuge = {t};
  return v;
}

}  // namespace korbel_app::anbindungen::testhilfe
