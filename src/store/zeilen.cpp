#include "store/zeilen.hpp"

#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"
#include "core/model_json.hpp"

namespace korbel_store::zeilen {

namespace m = korbel_core::model;
namespace json = korbel_basis::json;

namespace {

template <class T>
T oder_leer(json::Ergebnis<T> r) {
  if (!r) return T{};
  return std::move(*r);
}

template <class T>
std::optional<T> oder_nichts(json::Ergebnis<T> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

sqlite::Ergebnis<std::optional<m::Anlass>> anlass_lesen(const sqlite::Anweisung& st, int erste) {
  auto art = st.text_opt(erste);
  auto start = st.ganzzahl_opt(erste + 1);
  auto ende = st.ganzzahl_opt(erste + 2);
  auto ort = st.text_opt(erste + 3);
  auto einladung = st.text_opt(erste + 4);
  if (auto f = erster_fehler(art, start, ende, ort, einladung)) return std::unexpected(std::move(*f));

  if (*art == "aufgabe") return std::optional<m::Anlass>(m::AnlassAufgabe{*start});
  if (*art != "termin" || !*start) return std::optional<m::Anlass>{};

  m::AnlassTermin termin;
  termin.start = **start;
  termin.ende = *ende;
  termin.ort = std::move(*ort);
  if (*einladung) {
    const std::string& e = **einladung;
    termin.einladung = e == "absage"           ? m::Einladungsart::absage
                       : e == "antwort"        ? m::Einladungsart::antwort
                       : e == "aktualisierung" ? m::Einladungsart::aktualisierung
                                               : m::Einladungsart::anfrage;
    // A response that cannot be read as text counts as not answered.
    const auto zusage = st.text_opt(erste + 5);
    std::optional<m::Zusage> z;
    if (zusage && *zusage) z = m::zusage_aus_text(**zusage);
    termin.zusage = z.value_or(m::Zusage::offen);
  }
  return std::optional<m::Anlass>(std::move(termin));
}

std::string texte_json(std::span<const std::string> texte) {
  json::Schreiber s;
  s.liste();
  for (const auto& t : texte) s.text(t);
  s.ende();
  return std::move(s).ergebnis();
}

std::string erweiterungen_json(const m::Extensions& e) {
  json::Schreiber s;
  s.objekt();
  for (const auto& [k, v] : e) s.schluessel(k).text(v);
  s.ende();
  return std::move(s).ergebnis();
}

std::vector<std::string> texte_lesen(std::string_view text) {
  return oder_leer(json::aus_text<std::vector<std::string>>(text));
}

m::Extensions erweiterungen_lesen(std::string_view text) { return oder_leer(json::aus_text<m::Extensions>(text)); }

std::vector<m::Address> adressen_lesen(std::string_view text) { return oder_leer(m::adressen_aus_json(text)); }

std::optional<m::Address> adresse_lesen(std::string_view text) { return oder_nichts(m::address_aus_json(text)); }

std::optional<m::Anschrift> anschrift_lesen(std::string_view text) { return oder_nichts(m::anschrift_aus_json(text)); }

}  // namespace korbel_store::zeilen
