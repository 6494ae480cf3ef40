#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "agent/tasks/signaturkontakt.hpp"
#include "app/api/signatur.hpp"
#include "app/dto/pim.hpp"
#include "app/htmlsicherheit.hpp"
#include "app/sicht/konto_wahl.hpp"
#include "app/sicht/leser.hpp"
#include "basis/json/nachsichtig.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::sicht {

namespace unicode = korbel_basis::unicode;
namespace json = korbel_basis::json;
using api::ApiErgebnis;
using api::ApiError;

namespace {

constexpr std::size_t kSignaturGrenze = 1'000'000;
constexpr std::size_t kLogoGrenze = 300'000;

bool ist_bildart_zeichen(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool ist_base64_zeichen(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// "data:image/{type};base64,{data}" with a non-empty type and non-empty Base64 characters.
bool ist_eingebettetes_bild(std::string_view logo) {
  constexpr std::string_view praefix = "data:image/";
  if (!logo.starts_with(praefix)) return false;
  const auto rest = logo.substr(praefix.size());
  const auto marke = rest.find(";base64,");
  if (marke == std::string_view::npos) return false;
  const auto art = rest.substr(0, marke);
  const auto daten = rest.substr(marke + std::string_view(";base64,").size());
  if (art.empty() || daten.empty()) return false;
  return std::all_of(art.begin(), art.end(), ist_bildart_zeichen) &&
         std::all_of(daten.begin(), daten.end(), ist_base64_zeichen);
}

// An embedded logo must be a raster picture: an SVG drawing can carry scripts and links to the net, which a mail
// signature must not take to every recipient. Anything not embedded, or without a type, is left to the form check.
bool rasterbild(std::string_view logo) {
  constexpr std::string_view praefix = "data:image/";
  if (unicode::klein(logo.substr(0, praefix.size())) != praefix) return true;
  auto art = logo.substr(praefix.size());
  art = art.substr(0, std::min(art.find(';'), art.find(',')));
  const std::string kleine_art = unicode::klein(art);
  if (kleine_art.empty()) return true;
  return std::ranges::any_of(std::array<std::string_view, 5>{"png", "jpeg", "gif", "webp", "bmp"},
                             [&](std::string_view erlaubt) { return kleine_art == erlaubt; });
}

}  // namespace

ApiErgebnis<std::vector<dto::SignaturDto>> Leser::signaturen() {
  KORBEL_PIM_LESEN(text, store_.meta("signaturen"));
  std::vector<dto::SignaturDto> liste;
  if (!text) return liste;
  // One unreadable entry must not hide the others: the next save would erase them.
  auto gelesen = json::liste_nachsichtig<dto::SignaturDto>(*text);
  if (!gelesen) return liste;
  liste = std::move(*gelesen);
  for (auto& s : liste) s.html = htmlsicherheit::bereinigen(s.html);
  return liste;
}

ApiErgebnis<void> Leser::signaturen_setzen(std::span<const dto::SignaturDto> liste) {
  for (const auto& s : liste) {
    if (unicode::trimmen(s.name).empty())
      return std::unexpected(ApiError::ablage("Jede Signatur braucht einen Namen."));
  }
  for (const auto& s : liste) {
    if (s.html.size() <= kSignaturGrenze) continue;
    return std::unexpected(ApiError::ablage(fmt::format(
        "Die Signatur „{}\" ist {} KB gross — mehr als {} KB geht nicht, denn sie haengt an jeder Mail. Meist "
        "steckt ein Bild darin, das zu gross ist.",
        unicode::trimmen(s.name), s.html.size() / 1024, kSignaturGrenze / 1024)));
  }
  std::vector<dto::SignaturDto> bereinigt(liste.begin(), liste.end());
  for (auto& s : bereinigt) {
    auto b = htmlsicherheit::bereinigen_mit_befund(s.html);
    // Stored cut short, the signature would lose its end without anyone noticing.
    if (b.gekuerzt) {
      return std::unexpected(ApiError::ablage(fmt::format(
          "Die Signatur „{}\" ist zu verschachtelt — mehr als {} HTML-Tags, mehr als {} gleichzeitig offene "
          "Formatierungen oder viel Text hinter sehr vielen offenen Tags verarbeitet Vexo Pavon nicht. Bitte die "
          "Signatur vereinfachen.",
          unicode::trimmen(s.name), htmlsicherheit::kHoechstTags, htmlsicherheit::kHoechstFormatierung)));
    }
    s.html = std::move(b.html);
  }
  KORBEL_PIM_PRUEFEN(store_.set_meta("signaturen", dto::pim_json(bereinigt)));
  return {};
}

ApiErgebnis<dto::SignaturAngabenDto> Leser::signatur_angaben() {
  KORBEL_PIM_LESEN(text, store_.meta("signatur_angaben"));
  if (!text) return dto::SignaturAngabenDto{};
  auto angaben = json::aus_text<dto::SignaturAngabenDto>(*text);
  return angaben ? std::move(*angaben) : dto::SignaturAngabenDto{};
}

ApiErgebnis<void> Leser::signatur_angaben_setzen(const dto::SignaturAngabenDto& angaben) {
  if (!angaben.farbe.empty() && !ist_farbwert(angaben.farbe)) {
    return std::unexpected(ApiError::ablage(fmt::format("„{}\" ist keine Farbe der Form #rrggbb.", angaben.farbe)));
  }
  if (!rasterbild(angaben.logo)) {
    return std::unexpected(
        ApiError::ablage("Das Logo muss ein Rasterbild sein (PNG, JPEG, GIF, WebP oder BMP); SVG-Grafiken und andere "
                         "Bildarten werden nicht angenommen."));
  }
  if (!angaben.logo.empty() && !ist_eingebettetes_bild(angaben.logo)) {
    return std::unexpected(
        ApiError::ablage("Das Logo muss ein eingebettetes Bild sein (data:image/…;base64,…). Ein Verweis ins Netz "
                         "wird beim Empfaenger nicht geladen."));
  }
  if (angaben.logo.size() > kLogoGrenze) {
    return std::unexpected(ApiError::ablage(
        fmt::format("Das Logo ist {} KB gross — mehr als {} KB geht nicht, denn es haengt an jeder Mail.",
                    angaben.logo.size() / 1024, kLogoGrenze / 1024)));
  }
  KORBEL_PIM_PRUEFEN(store_.set_meta("signatur_angaben", dto::pim_json(angaben)));
  return {};
}

ApiErgebnis<dto::SignaturAbgleichDto> Leser::signaturkontakt_abgleich(
    std::optional<std::string_view> konto, std::string_view id, const korbel_agent::tasks::Signaturkontakt& signatur) {
  KORBEL_PIM_LESEN(postfach, konto_wahl::getrimmt(store_, konto));
  return api::signatur_abgleichen(store_, postfach, id, signatur);
}

}  // namespace korbel_app::sicht
