#include <nlohmann/json.hpp>

#include "app/api.hpp"
#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/pim_dto.hpp"
#include "core/model_json.hpp"

namespace korbel_app::sicht {

namespace km = korbel_core::model;
using api::ApiErgebnis;
using api::ApiError;

namespace {

// What every contact view needs besides the contact: the account's salutations by address key and the user's
// own addresses.
struct KontaktUmfeld {
  std::map<std::string, korbel_store::AnredeEintrag> anreden;
  std::set<std::string> eigene;
};

ApiErgebnis<KontaktUmfeld> kontakt_umfeld(korbel_store::Store& store, std::string_view konto) {
  KORBEL_PIM_LESEN(anreden, store.anreden(konto));
  KORBEL_PIM_LESEN(eigene, api::eigene_adressen(store));
  KontaktUmfeld umfeld;
  for (auto& a : anreden) {
    auto schluessel = a.adresse;
    umfeld.anreden.emplace(std::move(schluessel), std::move(a));
  }
  umfeld.eigene.insert(eigene.begin(), eigene.end());
  return umfeld;
}

std::vector<dto::KontaktDto> kontakt_dtos(std::vector<km::Contact> kontakte, const KontaktUmfeld& umfeld) {
  std::vector<dto::KontaktDto> liste;
  liste.reserve(kontakte.size());
  for (auto& c : kontakte) liste.push_back(kontakt_dto(std::move(c), umfeld.anreden, umfeld.eigene));
  return liste;
}

std::vector<dto::AufgabeDto> aufgabe_dtos(std::vector<km::Task> aufgaben) {
  std::vector<dto::AufgabeDto> liste;
  liste.reserve(aufgaben.size());
  for (auto& a : aufgaben) liste.push_back(aufgabe_dto(std::move(a)));
  return liste;
}

// The folders with their counts; `ohne` is the number of the account's items without folder id.
ApiErgebnis<std::vector<dto::SammelordnerDto>> mit_anzahl(
    korbel_store::Ergebnis<std::vector<korbel_store::OrdnerAnzahl>> zaehler, korbel_store::Ergebnis<int64_t> ohne,
    korbel_store::Ergebnis<std::vector<km::Sammelordner>> ordner) {
  KORBEL_PIM_LESEN(je_ordner, std::move(zaehler));
  KORBEL_PIM_LESEN(anzahl_ohne, std::move(ohne));
  KORBEL_PIM_LESEN(liste, std::move(ordner));
  return sammelordner_dtos(std::move(liste), je_ordner, static_cast<std::uint64_t>(anzahl_ohne));
}

std::vector<dto::NotizDto> notiz_dtos(std::vector<km::Note> notizen) {
  std::vector<dto::NotizDto> liste;
  liste.reserve(notizen.size());
  for (auto& n : notizen) liste.push_back(notiz_dto(std::move(n)));
  return liste;
}

}  // namespace

// ---- contacts ----

ApiErgebnis<std::vector<dto::KontaktDto>> Leser::kontakte(std::optional<std::string_view> konto,
                                                          std::optional<std::string_view> ordner) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(umfeld, kontakt_umfeld(store_, k));
  KORBEL_PIM_LESEN(kontakte, store_.kontakte_in(k, ordner));
  return kontakt_dtos(std::move(kontakte), umfeld);
}

ApiErgebnis<std::vector<dto::KontaktDto>> Leser::kontakte_suchen(std::optional<std::string_view> konto,
                                                                 std::string_view anfrage,
                                                                 std::optional<std::string_view> ordner,
                                                                 std::uint32_t limit) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(umfeld, kontakt_umfeld(store_, k));
  KORBEL_PIM_LESEN(kontakte, store_.kontakte_suchen(k, anfrage, ordner, limit));
  return kontakt_dtos(std::move(kontakte), umfeld);
}

ApiErgebnis<std::optional<dto::KontaktDto>> Leser::kontakt_zu_adresse(std::optional<std::string_view> konto,
                                                                      std::string_view adresse) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(kontakt, store_.kontakt_zu_adresse(k, adresse));
  if (!kontakt) return std::optional<dto::KontaktDto>();
  KORBEL_PIM_LESEN(umfeld, kontakt_umfeld(store_, k));
  return std::optional<dto::KontaktDto>(kontakt_dto(std::move(*kontakt), umfeld.anreden, umfeld.eigene));
}

ApiErgebnis<std::vector<dto::KontaktordnerDto>> Leser::kontaktordner(std::optional<std::string_view> konto) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(ordner, store_.kontaktordner(k));
  std::vector<dto::KontaktordnerDto> liste;
  liste.reserve(ordner.size());
  for (auto& o : ordner) liste.push_back(kontaktordner_dto(std::move(o)));
  return liste;
}

ApiErgebnis<void> Leser::kontaktordner_rang(std::optional<std::string_view> konto, std::span<const std::string> ids) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_PRUEFEN(store_.kontaktordner_rang(k, ids));
  return {};
}

// ---- calendar ----

ApiErgebnis<std::vector<dto::TerminDto>> Leser::termine(std::optional<std::string_view> konto, std::int64_t von_ms,
                                                        std::int64_t bis_ms) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(termine, store_.termine_zwischen(k, von_ms, bis_ms));
  std::vector<dto::TerminDto> liste;
  liste.reserve(termine.size());
  for (auto& t : termine) liste.push_back(termin_dto(std::move(t)));
  return liste;
}

// ---- tasks ----

ApiErgebnis<std::vector<dto::AufgabeDto>> Leser::aufgaben(std::optional<std::string_view> konto, std::uint32_t limit) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(aufgaben, store_.aufgaben(k, limit));
  return aufgabe_dtos(std::move(aufgaben));
}

ApiErgebnis<std::vector<dto::AufgabeDto>> Leser::aufgaben_offen(std::optional<std::string_view> konto,
                                                                std::uint32_t limit) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(aufgaben, store_.aufgaben_offen(k, limit));
  return aufgabe_dtos(std::move(aufgaben));
}

ApiErgebnis<std::vector<dto::AufgabeDto>> Leser::aufgaben_zu_nachricht(std::optional<std::string_view> konto,
                                                                       std::string_view id) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(aufgaben, store_.aufgaben_zu_nachricht(k, id));
  return aufgabe_dtos(std::move(aufgaben));
}

ApiErgebnis<std::vector<dto::SammelordnerDto>> Leser::aufgabenordner(std::optional<std::string_view> konto) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  return mit_anzahl(store_.aufgaben_je_ordner(k), store_.aufgaben_ohne_ordner(k), store_.aufgabenordner(k));
}

ApiErgebnis<void> Leser::aufgabenordner_rang(std::optional<std::string_view> konto, std::span<const std::string> ids) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_PRUEFEN(store_.aufgabenordner_rang(k, ids));
  return {};
}

// ---- notes ----

ApiErgebnis<std::vector<dto::NotizDto>> Leser::notizen(std::optional<std::string_view> konto, std::uint32_t limit) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(notizen, store_.notizen(k, limit));
  return notiz_dtos(std::move(notizen));
}

ApiErgebnis<std::vector<dto::NotizDto>> Leser::notizen_suchen(std::optional<std::string_view> konto,
                                                              std::string_view anfrage, std::uint32_t limit) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(notizen, store_.notizen_suchen(k, anfrage, limit));
  return notiz_dtos(std::move(notizen));
}

ApiErgebnis<std::vector<dto::SammelordnerDto>> Leser::notizordner(std::optional<std::string_view> konto) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  return mit_anzahl(store_.notizen_je_ordner(k), store_.notizen_ohne_ordner(k), store_.notizordner(k));
}

ApiErgebnis<void> Leser::notizordner_rang(std::optional<std::string_view> konto, std::span<const std::string> ids) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_PRUEFEN(store_.notizordner_rang(k, ids));
  return {};
}

// ---- items for the tool layer ----

ApiErgebnis<nlohmann::ordered_json> Leser::buero_objekt(std::optional<std::string_view> konto, std::string_view art,
                                                        std::string_view id) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  const auto fehlt = [&] { return std::unexpected(ApiError::not_found(std::string(id))); };
  if (art == "notizen.lesen") {
    KORBEL_PIM_LESEN(notiz, store_.notiz(k, id));
    if (!notiz) return fehlt();
    return km::note_wert(*notiz);
  }
  if (art == "kontakte.lesen") {
    KORBEL_PIM_LESEN(kontakt, store_.kontakt(k, id));
    if (!kontakt) return fehlt();
    return km::contact_wert(*kontakt);
  }
  if (art == "aufgaben.lesen") {
    KORBEL_PIM_LESEN(aufgabe, store_.aufgabe(k, id));
    if (!aufgabe) return fehlt();
    return km::task_wert(*aufgabe);
  }
  return std::unexpected(ApiError::ungueltig("Unbekannte Büroobjektart."));
}

}  // namespace korbel_app::sicht
