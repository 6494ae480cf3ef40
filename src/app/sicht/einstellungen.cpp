#include "app/sicht/einstellungen.hpp"

#include <array>
#include <fmt/format.h>

#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "basis/json/nachsichtig.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::sicht {

namespace unicode = korbel_basis::unicode;
namespace json = korbel_basis::json;
using api::ApiErgebnis;
using api::ApiError;

namespace {

constexpr std::array<std::string_view, 9> kPalette{"#d96a6a", "#d9975f", "#c9b458", "#6fbf73", "#5fa9d9",
                                                   "#8f7fd9", "#d97fb8", "#5fc2b8", "#9aa3ad"};

std::string ascii_klein(std::string_view text) {
  std::string aus(text);
  for (auto& c : aus) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return aus;
}

// On unless the stored text is exactly "0".
ApiErgebnis<bool> schalter_an(korbel_store::Ergebnis<std::optional<std::string>> wert) {
  if (!wert) return std::unexpected(ApiError(std::move(wert.error())));
  return !(*wert && **wert == "0");
}

ApiErgebnis<void> meta_setzen(korbel_store::Store& store, std::string_view schluessel, std::string_view wert) {
  KORBEL_PIM_PRUEFEN(store.set_meta(schluessel, wert));
  return {};
}

const char* schalter_text(bool an) { return an ? "1" : "0"; }

// A stored colour map: unreadable text, entries that are no colour and blank names count as absent; names are
// trimmed (the first spelling of a name wins), colours lower-cased.
std::map<std::string, std::string> farbkarte(const std::optional<std::string>& text) {
  std::map<std::string, std::string> karte;
  if (!text) return karte;
  auto gelesen = json::textkarte_nachsichtig(*text);
  if (!gelesen) return karte;
  for (auto& [name, farbe] : *gelesen) {
    const auto n = unicode::trimmen(name);
    const auto f = unicode::trimmen(farbe);
    if (n.empty() || !ist_farbwert(f)) continue;
    karte.emplace(std::string(n), ascii_klein(f));
  }
  return karte;
}

ApiErgebnis<void> karte_schreiben(korbel_store::Store& store, std::string_view schluessel,
                                  const std::map<std::string, std::string>& karte) {
  json::Schreiber s;
  s.objekt();
  for (const auto& [name, wert] : karte) s.schluessel(name).text(wert);
  s.ende();
  return meta_setzen(store, schluessel, s.ergebnis());
}

ApiError keine_farbe(std::string_view farbe) {
  return ApiError::ungueltig(fmt::format("„{}“ ist keine Farbe der Form #rrggbb.", farbe));
}

}  // namespace

KiUmfang KiUmfang::aus_text(std::string_view text) noexcept {
  const auto t = ascii_klein(unicode::trimmen(text));
  if (t == "voll") return Voll;
  if (t == "aus") return Aus;
  return Knopf;
}

std::string_view KiUmfang::text() const noexcept {
  switch (wert_) {
    case Aus: return "aus";
    case Voll: return "voll";
    case Knopf: break;
  }
  return "knopf";
}

KiLaenge KiLaenge::aus_text(std::string_view text) noexcept {
  if (text == "kurz") return Kurz;
  if (text == "lang") return Lang;
  return Mittel;
}

std::string_view KiLaenge::text() const noexcept {
  switch (wert_) {
    case Kurz: return "kurz";
    case Lang: return "lang";
    case Mittel: break;
  }
  return "mittel";
}

bool ist_farbwert(std::string_view text) noexcept {
  if (text.size() != 7 || text[0] != '#') return false;
  for (const char c : text.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// ---- switches ----

ApiErgebnis<bool> Leser::klick_liest() { return schalter_an(store_.meta("klick_liest")); }
ApiErgebnis<void> Leser::klick_liest_setzen(bool an) { return meta_setzen(store_, "klick_liest", schalter_text(an)); }

ApiErgebnis<bool> Leser::telefon_waehlt() {
  KORBEL_PIM_LESEN(wert, store_.meta("telefon_waehlt"));
  return wert && *wert == "1";
}
ApiErgebnis<void> Leser::telefon_waehlt_setzen(bool an) {
  return meta_setzen(store_, "telefon_waehlt", schalter_text(an));
}

ApiErgebnis<bool> Leser::meldungen_an() { return schalter_an(store_.meta("meldungen_an")); }
ApiErgebnis<void> Leser::meldungen_setzen(bool an) { return meta_setzen(store_, "meldungen_an", schalter_text(an)); }

ApiErgebnis<bool> Leser::meldungen_fuer(std::string_view konto) {
  KORBEL_PIM_LESEN(global, meldungen_an());
  if (!global) return false;
  return schalter_an(store_.konto_wert(konto, "meldungen_an"));
}

ApiErgebnis<void> Leser::meldungen_fuer_setzen(std::string_view konto, bool an) {
  KORBEL_PIM_PRUEFEN(store_.set_konto_wert(konto, "meldungen_an", schalter_text(an)));
  return {};
}

ApiErgebnis<std::vector<dto::MeldungKontoDto>> Leser::meldungen_postfaecher() {
  KORBEL_PIM_LESEN(konten, store_.account_uebersicht());
  std::vector<dto::MeldungKontoDto> liste;
  liste.reserve(konten.size());
  for (auto& k : konten) {
    KORBEL_PIM_LESEN(an, schalter_an(store_.konto_wert(k.id, "meldungen_an")));
    liste.push_back({std::move(k.id), std::move(k.display_name), an});
  }
  return liste;
}

ApiErgebnis<bool> Leser::ki_automatisch() { return schalter_an(store_.meta("ki_automatisch")); }
ApiErgebnis<void> Leser::ki_automatisch_setzen(bool an) {
  return meta_setzen(store_, "ki_automatisch", schalter_text(an));
}

// ---- assistant scope and length ----

ApiErgebnis<std::optional<KiUmfang>> Leser::ki_umfang(std::string_view konto) {
  KORBEL_PIM_LESEN(wert, store_.konto_wert(konto, "ki_umfang"));
  if (!wert || unicode::trimmen(*wert).empty()) return std::optional<KiUmfang>();
  return std::optional<KiUmfang>(KiUmfang::aus_text(*wert));
}

ApiErgebnis<void> Leser::ki_umfang_setzen(std::string_view konto, std::optional<KiUmfang> umfang) {
  KORBEL_PIM_PRUEFEN(store_.set_konto_wert(konto, "ki_umfang", umfang ? umfang->text() : std::string_view()));
  return {};
}

ApiErgebnis<KiUmfang> Leser::ki_umfang_wirksam(std::string_view konto) {
  KORBEL_PIM_LESEN(eigen, ki_umfang(konto));
  if (eigen) return *eigen;
  KORBEL_PIM_LESEN(automatisch, ki_automatisch());
  return automatisch ? KiUmfang::Voll : KiUmfang::Knopf;
}

ApiErgebnis<KiLaenge> Leser::ki_laenge() {
  KORBEL_PIM_LESEN(wert, store_.meta("ki_laenge"));
  return wert ? KiLaenge::aus_text(*wert) : KiLaenge();
}

ApiErgebnis<void> Leser::ki_laenge_setzen(KiLaenge laenge) { return meta_setzen(store_, "ki_laenge", laenge.text()); }

// ---- skip list ----

ApiErgebnis<std::vector<std::string>> Leser::ki_gesperrt() {
  KORBEL_PIM_LESEN(wert, store_.meta("ki_gesperrt"));
  std::vector<std::string> liste;
  if (!wert) return liste;
  std::string_view rest = *wert;
  while (!rest.empty()) {
    const auto ende = rest.find('\n');
    auto zeile = rest.substr(0, ende);
    rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
    if (zeile.ends_with('\r')) zeile.remove_suffix(1);
    zeile = unicode::trimmen(zeile);
    if (!zeile.empty()) liste.emplace_back(zeile);
  }
  return liste;
}

ApiErgebnis<void> Leser::ki_gesperrt_setzen(std::span<const std::string> eintraege) {
  std::string text;
  for (const auto& e : eintraege) {
    const auto eintrag = unicode::klein(unicode::trimmen(e));
    if (eintrag.empty()) continue;
    if (!text.empty()) text.push_back('\n');
    text += eintrag;
  }
  return meta_setzen(store_, "ki_gesperrt", text);
}

// ---- favourite order ----

ApiErgebnis<std::vector<std::string>> Leser::favoriten_reihe() {
  KORBEL_PIM_LESEN(wert, store_.meta("favoriten_reihe"));
  if (!wert) return std::vector<std::string>();
  auto liste = json::aus_text<std::vector<std::string>>(*wert);
  return liste ? std::move(*liste) : std::vector<std::string>();
}

ApiErgebnis<void> Leser::favoriten_reihe_setzen(std::span<const std::string> reihe) {
  if (reihe.size() > 200)
    return std::unexpected(ApiError::ungueltig("Mehr als 200 Favoriten sind keine Favoriten mehr."));
  for (const auto& id : reihe) {
    if (id.size() > 400) return std::unexpected(ApiError::ungueltig("Eine Ordnerkennung ist zu lang."));
  }
  json::Schreiber s;
  s.liste();
  for (const auto& id : reihe) s.text(id);
  s.ende();
  return meta_setzen(store_, "favoriten_reihe", s.ergebnis());
}

// ---- calendar and category colours ----

ApiErgebnis<std::map<std::string, std::string>> Leser::kalender_farben() {
  KORBEL_PIM_LESEN(wert, store_.meta("kalender_farben"));
  return farbkarte(wert);
}

ApiErgebnis<void> Leser::kalender_farbe_setzen(std::string_view kalender, std::optional<std::string_view> farbe) {
  const auto schluessel = unicode::trimmen(kalender);
  if (schluessel.empty()) return std::unexpected(ApiError::ungueltig("Kein Kalender genannt."));
  const auto f = farbe ? unicode::trimmen(*farbe) : std::string_view();
  if (!f.empty() && !ist_farbwert(f)) return std::unexpected(keine_farbe(f));
  KORBEL_PIM_LESEN(karte, kalender_farben());
  if (f.empty()) {
    karte.erase(std::string(schluessel));
  } else {
    karte[std::string(schluessel)] = ascii_klein(f);
  }
  return karte_schreiben(store_, "kalender_farben", karte);
}

ApiErgebnis<std::map<std::string, std::string>> Leser::farbwahl() {
  KORBEL_PIM_LESEN(wert, store_.meta("kategorie_farben"));
  return farbkarte(wert);
}

ApiErgebnis<void> Leser::farbwahl_schreiben(const std::map<std::string, std::string>& wahl) {
  return karte_schreiben(store_, "kategorie_farben", wahl);
}

ApiErgebnis<void> Leser::kategorie_farbe_setzen(std::string_view name, std::string_view farbe) {
  const auto n = unicode::trimmen(name);
  if (n.empty()) return std::unexpected(ApiError::ablage("Eine Kategorie braucht einen Namen."));
  const auto f = unicode::trimmen(farbe);
  if (!ist_farbwert(f)) return std::unexpected(keine_farbe(f));
  KORBEL_PIM_LESEN(wahl, farbwahl());
  wahl[std::string(n)] = ascii_klein(f);
  return farbwahl_schreiben(wahl);
}

ApiErgebnis<void> Leser::kategorie_vergessen(std::string_view name) {
  KORBEL_PIM_LESEN(wahl, farbwahl());
  wahl.erase(std::string(unicode::trimmen(name)));
  return farbwahl_schreiben(wahl);
}

ApiErgebnis<std::vector<dto::KategorieDto>> Leser::kategorie_farben() {
  KORBEL_PIM_PRUEFEN(store_.kategorien_nachtragen());
  KORBEL_PIM_LESEN(wahl, farbwahl());
  KORBEL_PIM_LESEN(bekannt, store_.kategorien_in_gebrauch());
  std::map<std::string, std::optional<std::string>> namen;
  for (const auto& [name, farbe] : wahl) namen[name] = farbe;
  for (const auto& name : bekannt) {
    const auto n = unicode::trimmen(name);
    if (!n.empty()) namen.try_emplace(std::string(n));
  }
  std::vector<dto::KategorieDto> liste;
  liste.reserve(namen.size());
  for (auto& [name, farbe] : namen) {
    if (farbe) {
      liste.push_back({name, std::move(*farbe), true});
      continue;
    }
    std::size_t summe = 0;
    for (const char c : name) summe += static_cast<unsigned char>(c);
    liste.push_back({name, std::string(kPalette[summe % kPalette.size()]), false});
  }
  return liste;
}

// ---- feedback destination ----

ApiErgebnis<std::string> Leser::rueckmeldung_ziel() {
  KORBEL_PIM_LESEN(wert, store_.meta("rueckmeldung_ziel"));
  return wert ? std::move(*wert) : std::string();
}

ApiErgebnis<void> Leser::rueckmeldung_ziel_setzen(std::string_view ziel) {
  return meta_setzen(store_, "rueckmeldung_ziel", unicode::trimmen(ziel));
}

}  // namespace korbel_app::sicht
