#pragma once
// JSON forms of the mail, status, synchronisation and assistant data objects: compact, keys in declaration order,
// every key always written (absent values as null, empty lists as []). The objects kept in the store (draft notes,
// assessments) have strict readers on the shared JSON reader.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/dto.hpp"
#include "app/dto/pim.hpp"

namespace korbel_app::dto {

void json_schreiben(json::Schreiber& s, const AnlassDto& d);
void json_schreiben(json::Schreiber& s, const MessageDto& d);
void json_schreiben(json::Schreiber& s, const MessageDetailDto& d);
void json_schreiben(json::Schreiber& s, const AnhangDto& d);
void json_schreiben(json::Schreiber& s, const AdresseDto& d);
void json_schreiben(json::Schreiber& s, const FolderDto& d);
void json_schreiben(json::Schreiber& s, const KontoDto& d);
void json_schreiben(json::Schreiber& s, const MeldungKontoDto& d);
void json_schreiben(json::Schreiber& s, const VerlustDto& d);
void json_schreiben(json::Schreiber& s, const KategorieDto& d);
void json_schreiben(json::Schreiber& s, const PostausgangDto& d);
void json_schreiben(json::Schreiber& s, const EntwurfVermerkDto& d);
void json_schreiben(json::Schreiber& s, const AntwortTrefferDto& d);
void json_schreiben(json::Schreiber& s, const AntwortSucheDto& d);
void json_schreiben(json::Schreiber& s, const SuchtrefferDto& d);
void json_schreiben(json::Schreiber& s, const SuchergebnisDto& d);
void json_schreiben(json::Schreiber& s, const UebernahmeAnhangDto& d);
void json_schreiben(json::Schreiber& s, const UebernahmeStandDto& d);
void json_schreiben(json::Schreiber& s, const StatusDto& d);
void json_schreiben(json::Schreiber& s, const SyncResultDto& d);
void json_schreiben(json::Schreiber& s, const FortschrittDto& d);
void json_schreiben(json::Schreiber& s, const ZubehoerDto& d);
void json_schreiben(json::Schreiber& s, const VerbrauchZeileDto& d);
void json_schreiben(json::Schreiber& s, const VerbrauchDto& d);
void json_schreiben(json::Schreiber& s, const AssistDto& d);

// The compact JSON text of any data object or list of them.
template <class T>
std::string dto_json(const T& d) {
  return pim_json(d);
}

// The same keys as JSON values, for the tool layer.
nlohmann::ordered_json json_wert(const FolderDto& d);
nlohmann::ordered_json json_wert(const MessageDto& d);
nlohmann::ordered_json json_wert(const MessageDetailDto& d);
nlohmann::ordered_json json_wert(const PostausgangDto& d);
nlohmann::ordered_json json_wert(const SuchergebnisDto& d);
nlohmann::ordered_json json_wert(const KontoDto& d);

// Strict readers. EntwurfVermerkDto: all three keys required. AssistDto: `priority`, `bullets`, `needsReply` and
// `model` required, `uebergangen` may be missing or null, `ausAblage` missing reads as false. Unknown keys are
// skipped; a key named twice, a wrong type, a fraction or a number out of range make the text unreadable.
json::Ergebnis<void> json_lesen(json::Leser& l, EntwurfVermerkDto& ziel);
json::Ergebnis<void> json_lesen(json::Leser& l, AssistDto& ziel);

}  // namespace korbel_app::dto
