#include <variant>

#include "agent/vorpruefung.hpp"
#include "app/api.hpp"
#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"

namespace korbel_app::sicht {

namespace km = korbel_core::model;
using api::ApiErgebnis;
using api::ApiError;

namespace {

// The kind under which the assessment of a message is kept.
constexpr std::string_view kEinschaetzung = "einschaetzung/2";

std::string text_stand(const korbel_store::MessageRow& nachricht) {
  return korbel_store::Store::text_stand(nachricht.body_text.value_or(""));
}

std::optional<km::Einladungsart> einladung(const korbel_store::MessageRow& nachricht) {
  if (!nachricht.anlass) return std::nullopt;
  const auto* termin = std::get_if<km::AnlassTermin>(&*nachricht.anlass);
  return termin ? termin->einladung : std::nullopt;
}

}  // namespace

ApiErgebnis<void> Leser::assist_merken(std::optional<std::string_view> konto, std::string_view id, std::string_view art,
                                       std::string_view inhalt, std::string_view modell, std::int64_t wann_ms) {
  KORBEL_PIM_LESEN(k, konto_wahl::getrimmt(store_, konto));
  KORBEL_PIM_LESEN(nachricht, store_.message_row(k, id));
  if (!nachricht) return {};
  KORBEL_PIM_PRUEFEN(store_.assist_merken(k, id, art, text_stand(*nachricht), inhalt, modell, wann_ms));
  return {};
}

ApiErgebnis<std::optional<std::string>> Leser::assist_gemerkt(std::optional<std::string_view> konto,
                                                              std::string_view id, std::string_view art) {
  KORBEL_PIM_LESEN(k, konto_wahl::getrimmt(store_, konto));
  KORBEL_PIM_LESEN(nachricht, store_.message_row(k, id));
  if (!nachricht) return std::optional<std::string>();
  KORBEL_PIM_LESEN(ablage, store_.assist_lesen(k, id, art, text_stand(*nachricht)));
  if (!ablage) return std::optional<std::string>();
  return std::optional<std::string>(std::move(ablage->inhalt));
}

ApiErgebnis<std::vector<std::string>> Leser::assist_vorhanden(std::optional<std::string_view> konto,
                                                              std::string_view ordner) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(ids, store_.assist_vorhanden(k, kEinschaetzung, ordner));
  return ids;
}

ApiErgebnis<std::vector<std::string>> Leser::assist_warteschlange(std::uint32_t anzahl) {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  KORBEL_PIM_LESEN(umfang, ki_umfang_wirksam(k));
  if (umfang != KiUmfang::Voll) return std::vector<std::string>();
  KORBEL_PIM_LESEN(ordner, store_.folders(k));
  const auto eingang =
      std::find_if(ordner.begin(), ordner.end(), [](const km::Folder& f) { return f.role == km::FolderRole::inbox; });
  if (eingang == ordner.end()) return std::vector<std::string>();
  KORBEL_PIM_LESEN(ids, store_.assist_offen(k, eingang->id.text(), kEinschaetzung, anzahl));
  return ids;
}

ApiErgebnis<std::uint64_t> Leser::assist_ausmisten() {
  KORBEL_PIM_LESEN(weg, store_.assist_verwaiste_ausmisten());
  return static_cast<std::uint64_t>(weg);
}

ApiErgebnis<std::optional<std::string>> Leser::assist_uebergehen(std::optional<std::string_view> konto,
                                                                 std::string_view id) {
  KORBEL_PIM_LESEN(k, konto_wahl::getrimmt(store_, konto));
  KORBEL_PIM_LESEN(nachricht, store_.message_row(k, id));
  if (!nachricht) return std::optional<std::string>();
  KORBEL_PIM_LESEN(gesperrt, ki_gesperrt());
  KORBEL_PIM_LESEN(eigene, api::eigene_adressen(store_));
  const auto grund =
      korbel_agent::vorpruefung::ausschluss(nachricht->from_email, nachricht->subject,
                                            nachricht->body_text.value_or(""), einladung(*nachricht), gesperrt, eigene);
  if (!grund) return std::optional<std::string>();
  return std::optional<std::string>(grund->text());
}

ApiErgebnis<api::AssistAuftrag> Leser::assist_auftrag(std::optional<std::string_view> konto, std::string_view id,
                                                      api::ModellGriff modell) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  return api::auftrag_bauen(store_, k, id, std::move(modell));
}

ApiErgebnis<api::Schreibauftrag> Leser::schreibauftrag(std::optional<std::string_view> konto, std::string_view text,
                                                       std::string_view betreff, std::string_view empfaenger,
                                                       api::ModellGriff modell) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  return api::schreibauftrag_bauen(store_, k, text, betreff, empfaenger, std::move(modell));
}

ApiErgebnis<api::Wunschauftrag> Leser::wunschauftrag(std::optional<std::string_view> konto, std::string_view anweisung,
                                                     std::string_view vorlage, api::ModellGriff modell) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  return api::wunschauftrag_bauen(k, anweisung, vorlage, std::move(modell));
}

ApiErgebnis<void> Leser::verbrauch_buchen(std::string_view konto, std::string_view anlass, std::string_view modell,
                                          std::uint32_t eingabe_token, std::uint32_t ausgabe_token,
                                          std::int64_t wann_ms) {
  KORBEL_PIM_PRUEFEN(store_.verbrauch_buchen(konto, anlass, modell, eingabe_token, ausgabe_token, wann_ms));
  return {};
}

ApiErgebnis<dto::VerbrauchDto> Leser::verbrauch(std::int64_t seit_ms) {
  const auto zahl = [](std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : std::uint64_t{0}; };
  KORBEL_PIM_LESEN(summe, store_.verbrauch_summe(seit_ms));
  KORBEL_PIM_LESEN(zeilen, store_.verbrauch_seit(seit_ms));
  dto::VerbrauchDto d{zahl(summe.eingabe_token), zahl(summe.ausgabe_token), zahl(summe.anzahl), {}};
  d.zeilen.reserve(zeilen.size());
  for (auto& z : zeilen) {
    d.zeilen.push_back(
        {std::move(z.konto), std::move(z.anlass), zahl(z.eingabe_token), zahl(z.ausgabe_token), zahl(z.anzahl)});
  }
  return d;
}

}  // namespace korbel_app::sicht
