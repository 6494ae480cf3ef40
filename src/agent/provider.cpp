#include "agent/provider.hpp"

#include "basis/json/struktur.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace korbel_agent::provider {

LlmError LlmError::unerreichbar(std::string text) {
  LlmError e;
  e.art = Art::Unerreichbar;
  e.inhalt = std::move(text);
  return e;
}

LlmError LlmError::fehlermeldung(std::uint16_t status, std::string text) {
  LlmError e;
  e.art = Art::Fehlermeldung;
  e.status = status;
  e.inhalt = std::move(text);
  return e;
}

LlmError LlmError::unlesbar(std::string text, Verbrauch verbrauch) {
  LlmError e;
  e.art = Art::Unlesbar;
  e.inhalt = std::move(text);
  e.verbrauch = verbrauch;
  return e;
}

LlmError LlmError::kein_endpunkt() {
  LlmError e;
  e.art = Art::KeinEndpunkt;
  return e;
}

std::string LlmError::text() const {
  switch (art) {
    case Art::Unerreichbar: return fmt::format("Modell nicht erreichbar: {}", inhalt);
    case Art::Fehlermeldung: return fmt::format("Modell meldet einen Fehler ({}): {}", status, inhalt);
    case Art::Unlesbar: return fmt::format("Antwort des Modells unlesbar: {}", inhalt);
    case Art::KeinEndpunkt: break;
  }
  return "Kein Endpunkt eingerichtet";
}

namespace {
constexpr auto kVerbrauch = korbel_basis::json::struktur<Verbrauch>(
    "struct Verbrauch", korbel_basis::json::feld("eingabe_token", &Verbrauch::eingabe_token),
    korbel_basis::json::feld("ausgabe_token", &Verbrauch::ausgabe_token));
}  // namespace

korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Verbrauch& ziel) {
  return kVerbrauch.lesen_in(l, ziel);
}

void json_schreiben(korbel_basis::json::Schreiber& s, const Verbrauch& v) {
  s.objekt().schluessel("eingabe_token").zahl(v.eingabe_token).schluessel("ausgabe_token").zahl(v.ausgabe_token).ende();
}

std::string adresse_ohne_geheimnis(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  const auto schema = url.find("://");
  const std::size_t host = schema == std::string_view::npos ? 0 : schema + 3;
  const std::size_t pfad = std::min(url.find('/', host), url.size());
  const auto at = url.substr(host, pfad - host).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host)) + std::string(url.substr(host + at + 1));
}

}  // namespace korbel_agent::provider
