#include <variant>

#include "app/dto.hpp"

namespace korbel_app::dto {

namespace km = korbel_core::model;

AnlassDto anlass_dto(const km::Anlass& anlass) {
  AnlassDto dto;
  if (const auto* aufgabe = std::get_if<km::AnlassAufgabe>(&anlass)) {
    dto.art = "aufgabe";
    dto.start = aufgabe->faellig;
    return dto;
  }
  const auto& termin = std::get<km::AnlassTermin>(anlass);
  dto.art = "termin";
  dto.start = termin.start;
  dto.ende = termin.ende;
  dto.ort = termin.ort;
  if (termin.einladung) {
    dto.einladung = std::string(km::einladungsart_text(*termin.einladung));
    dto.zusage = std::string(km::zusage_text(termin.zusage));
    // Only a request or its update asks for an answer, and never of the meeting's own organiser.
    const bool fragt =
        *termin.einladung == km::Einladungsart::anfrage || *termin.einladung == km::Einladungsart::aktualisierung;
    dto.beantwortbar = fragt && termin.zusage != km::Zusage::organisator;
  }
  return dto;
}

}  // namespace korbel_app::dto
