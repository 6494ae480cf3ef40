// The reader's account view: account resolution, per-account view settings, status without the search index,
// the full-text backfill step, the kinds of the connected mailboxes, the account overview and the item counts.
#include <charconv>
#include <map>

#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"

namespace korbel_app::sicht {

using api::ApiErgebnis;
using api::ApiError;

namespace {

// Decimal digits with one optional leading "+"; anything else, or a value beyond 32 bits, reads as 0.
std::uint32_t tage_lesen(const std::optional<std::string>& wert) {
  if (!wert) return 0;
  std::string_view t = *wert;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.front() == '+' || t.front() == '-') return 0;
  std::uint32_t tage = 0;
  const auto [ende, fehler] = std::from_chars(t.data(), t.data() + t.size(), tage);
  if (fehler != std::errc() || ende != t.data() + t.size()) return 0;
  return tage;
}

std::string_view postfachart(std::string_view protokoll) {
  if (protokoll.empty()) return "unbekannt";
  if (protokoll == "ews" || protokoll == "eas") return "Exchange";
  if (protokoll == "graph") return "Microsoft 365";
  return "anderes";
}

std::uint64_t zahl(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

}  // namespace

ApiErgebnis<std::optional<std::string>> Sicht::konto() {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(*store_));
  if (k.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(k));
}

ApiErgebnis<std::uint32_t> Sicht::aufbewahrung() {
  KORBEL_PIM_LESEN(wert, store_->konto_wert(konto_, "aufbewahrung_tage"));
  return tage_lesen(wert);
}

ApiErgebnis<void> Sicht::set_aufbewahrung(std::uint32_t tage) {
  const auto text = std::to_string(tage);
  KORBEL_PIM_PRUEFEN(store_->set_konto_wert(konto_, "aufbewahrung_tage", text));
  KORBEL_PIM_LESEN(konten, store_->accounts());
  for (const auto& k : konten) {
    KORBEL_PIM_LESEN(haupt, store_->konto_wert(k, "eas_haupt"));
    if (haupt && *haupt == konto_) KORBEL_PIM_PRUEFEN(store_->set_konto_wert(k, "aufbewahrung_tage", text));
  }
  return {};
}

ApiErgebnis<std::vector<dto::KontoDto>> Sicht::konten_uebersicht() {
  KORBEL_PIM_LESEN(aktuell, konto_wahl::aktuell(*store_));
  KORBEL_PIM_LESEN(zeilen, store_->account_uebersicht());
  std::vector<dto::KontoDto> liste;
  liste.reserve(zeilen.size());
  for (auto& z : zeilen) {
    const bool verbunden = !aktuell.empty() && z.id == aktuell;
    liste.push_back(
        {std::move(z.id), std::move(z.display_name), z.ordner, z.nachrichten, verbunden, std::move(z.protokoll)});
  }
  return liste;
}

ApiErgebnis<Sicht> Leser::sicht() {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  return Sicht(std::move(k), store_);
}

ApiErgebnis<std::optional<std::string>> Leser::konto() {
  KORBEL_PIM_LESEN(s, sicht());
  return s.konto();
}

ApiErgebnis<std::uint32_t> Leser::aufbewahrung() {
  KORBEL_PIM_LESEN(s, sicht());
  return s.aufbewahrung();
}

ApiErgebnis<void> Leser::set_aufbewahrung(std::uint32_t tage) {
  KORBEL_PIM_LESEN(s, sicht());
  return s.set_aufbewahrung(tage);
}

ApiErgebnis<bool> Leser::eingeklappt() {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  KORBEL_PIM_LESEN(wert, store_.konto_wert(k, "postfach_eingeklappt"));
  return wert && *wert == "ja";
}

ApiErgebnis<void> Leser::set_eingeklappt(bool eingeklappt) {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  KORBEL_PIM_PRUEFEN(store_.set_konto_wert(k, "postfach_eingeklappt", eingeklappt ? "ja" : "nein"));
  return {};
}

ApiErgebnis<void> Leser::folder_favorit(std::string_view ordner, bool favorit) {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  return folder_favorit_von(k, ordner, favorit);
}

ApiErgebnis<void> Leser::folder_favorit_von(std::string_view konto, std::string_view ordner, bool favorit) {
  KORBEL_PIM_PRUEFEN(store_.set_folder_favorit(konto, ordner, favorit));
  return {};
}

ApiErgebnis<void> Leser::folder_reihenfolge(std::span<const std::string> ordner) {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  for (std::size_t i = 0; i < ordner.size(); ++i) {
    KORBEL_PIM_PRUEFEN(store_.set_folder_rang(k, ordner[i], static_cast<std::int64_t>(i)));
  }
  return {};
}

ApiErgebnis<dto::StatusDto> Leser::status_ohne_index() {
  KORBEL_PIM_LESEN(k, konto_wahl::aktuell(store_));
  KORBEL_PIM_LESEN(anzahl, store_.message_count(k));
  KORBEL_PIM_LESEN(rueckstand, store_.embed_backlog());
  KORBEL_PIM_LESEN(offen, store_.volltext_offen());
  dto::StatusDto s;
  s.account = std::move(k);
  s.messageCount = zahl(anzahl);
  s.embedBacklog = zahl(rueckstand);
  s.volltextOffen = zahl(offen);
  s.storage = store_.auf_platte() ? "Platte" : "Arbeitsspeicher";
  s.vectorStart = "unbekannt";
  s.encrypted = store_.verschluesselt();
  return s;
}

ApiErgebnis<std::uint64_t> Leser::volltext_aufbau_schritt(std::uint32_t anzahl) {
  KORBEL_PIM_LESEN(rest, store_.volltext_aufbau_schritt(anzahl));
  return zahl(rest);
}

ApiErgebnis<std::string> Leser::postfacharten() {
  KORBEL_PIM_LESEN(zeilen, store_.account_uebersicht());
  if (zeilen.empty()) return std::string("keins verbunden");
  std::map<std::string, std::size_t> je_art;
  for (const auto& z : zeilen) ++je_art[std::string(postfachart(z.protokoll))];
  std::string zeile;
  for (const auto& [art, anzahl] : je_art) {
    if (!zeile.empty()) zeile += ", ";
    zeile += std::to_string(anzahl) + "× " + art;
  }
  return zeile;
}

ApiErgebnis<std::vector<dto::KontoDto>> Leser::konten_uebersicht() {
  KORBEL_PIM_LESEN(s, sicht());
  return s.konten_uebersicht();
}

ApiErgebnis<dto::BestandDto> Leser::bestand(std::optional<std::string_view> konto, std::int64_t jetzt_ms) {
  KORBEL_PIM_LESEN(k, konto_wahl::wie_gegeben(store_, konto));
  KORBEL_PIM_LESEN(b, store_.bestand(k, jetzt_ms));
  return dto::BestandDto{zahl(b.kontakte), zahl(b.termine), zahl(b.aufgaben_offen), zahl(b.aufgaben_ueberfaellig),
                         zahl(b.notizen)};
}

}  // namespace korbel_app::sicht
