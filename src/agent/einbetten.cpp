#include "agent/einbetten.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "basis/json/baum.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "basis/zahl.hpp"
#include "plattform/http.hpp"

namespace korbel_agent::einbetten {

namespace {

using provider::LlmError;
using provider::Verbrauch;
namespace http = korbel_plattform::http;
namespace unicode = korbel_basis::unicode;

constexpr std::size_t kurz_grenze = 300;

// The smallest magnitude that rounds to infinity as a 32-bit float: halfway between the largest float and 2^128.
const double float_ueberlauf = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);

// Input tokens as the endpoint reports them: "prompt_tokens", else "total_tokens", else 0. A count beyond 32 bits
// is held at the largest one rather than wrapped to a small, wrong number.
std::uint32_t eingabe_token(const nlohmann::json& antwort) {
  if (!antwort.is_object()) return 0;
  const auto usage = antwort.find("usage");
  if (usage == antwort.end() || !usage->is_object()) return 0;
  for (const char* name : {"prompt_tokens", "total_tokens"}) {
    const auto wert = usage->find(name);
    if (wert != usage->end() && wert->is_number_unsigned()) {
      const auto zahl = wert->get<std::uint64_t>();
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(zahl, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  return 0;
}

std::optional<float> als_float(const nlohmann::json& wert) {
  if (!wert.is_number()) return std::nullopt;
  const double d = wert.get<double>();
  if (!std::isfinite(d) || std::fabs(d) >= float_ueberlauf) return std::nullopt;
  return static_cast<float>(d);
}

// Bytes and values an answer for `anzahl` texts may have: vectors of the greatest width, a generous 32 bytes per
// number, and room for the rest of the answer.
std::size_t hoechste_bytes(std::size_t anzahl) { return anzahl * (hoechste_breite * 32 + 4'096) + 65'536; }
std::size_t hoechste_werte(std::size_t anzahl) { return anzahl * (hoechste_breite + 64) + 1'024; }

LlmError zu_gross(std::size_t anzahl) {
  return LlmError::unlesbar(fmt::format("Die Antwort ist zu groß für {} {} mit je höchstens {} Werten", anzahl,
                                        anzahl == 1 ? "Vektor" : "Vektoren",
                                        korbel_basis::zahl::mit_punkten(hoechste_breite)));
}

// The JSON value of an answer for `anzahl` texts; a malformed one is named with the system's own JSON reader's
// text (line and column) and the body. The tree stops growing at the values such an answer can have.
std::expected<nlohmann::json, LlmError> json_einlesen(const std::string& text, std::size_t anzahl) {
  const std::size_t grenze = hoechste_werte(anzahl);
  std::size_t werte = 0;
  auto wert = korbel_basis::json::lesen(text, [&](int, nlohmann::json::parse_event_t ereignis, nlohmann::json&) {
    return ereignis != nlohmann::json::parse_event_t::value || ++werte <= grenze;
  });
  if (werte > grenze) return std::unexpected(zu_gross(anzahl));
  if (!wert) {
    return std::unexpected(LlmError::unlesbar(fmt::format("Kein JSON: {} — {}", wert.error().text(), kurz(text))));
  }
  return std::move(*wert);
}

std::string rumpf_schreiben(const std::string& modell, std::span<const std::string> texte) {
  korbel_basis::json::Schreiber s;
  s.objekt().schluessel("input").liste();
  for (const auto& text : texte) s.text(text);
  s.ende().schluessel("model").text(modell).ende();
  return std::move(s).ergebnis();
}

}  // namespace

EinbettAnbieter EinbettAnbieter::mit_zeitlimit(std::string url, std::string modell,
                                               std::optional<std::string> schluessel,
                                               std::chrono::milliseconds zeitlimit) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  EinbettAnbieter a;
  a.url_ = std::move(url);
  a.modell_ = std::move(modell);
  a.schluessel_ = std::move(schluessel);
  a.zeitlimit_ = zeitlimit;
  a.client_ = http::curl_client();
  return a;
}

std::expected<Einbettungen, LlmError> EinbettAnbieter::einbetten(std::span<const std::string> texte) const {
  if (texte.empty()) return Einbettungen{};

  http::Anfrage anfrage;
  anfrage.methode = "POST";
  anfrage.url = url_ + "/embeddings";
  anfrage.kopfzeilen.emplace_back("Content-Type", "application/json");
  if (schluessel_) anfrage.kopfzeilen.emplace_back("Authorization", "Bearer " + *schluessel_);
  anfrage.rumpf = rumpf_schreiben(modell_, texte);
  // One limit for the whole exchange, connecting included.
  anfrage.verbindungsfrist = zeitlimit_;
  anfrage.gesamtfrist = zeitlimit_;
  anfrage.hoechstgroesse = hoechste_bytes(texte.size());

  auto strom = client_->oeffnen(anfrage);
  if (!strom && strom.error().art == http::Fehlerart::ZuGross) return std::unexpected(zu_gross(texte.size()));
  if (!strom) {
    return std::unexpected(LlmError::unerreichbar(
        fmt::format("{} (Endpunkt {}/embeddings)", strom.error().text(), provider::adresse_ohne_geheimnis(url_))));
  }
  std::string roh;
  bool zu_lang = false;
  for (;;) {
    // The request's own time limit ends a stalled body; the wait here only bounds one read.
    auto stueck = (*strom)->lesen(std::chrono::hours{1});
    if (!stueck && stueck.error().art == http::Fehlerart::ZuGross) {
      zu_lang = true;
      break;
    }
    if (!stueck)
      return std::unexpected(LlmError::unlesbar(fmt::format("Antwort nicht lesbar: {}", stueck.error().text())));
    if (stueck->art == http::Stueck::Art::Ende) break;
    roh += stueck->daten;
  }
  const std::string rumpf = unicode::reparieren(roh);

  const std::uint16_t status = (*strom)->status();
  if (status < 200 || status > 299) return std::unexpected(LlmError::fehlermeldung(status, kurz(rumpf)));
  if (zu_lang) return std::unexpected(zu_gross(texte.size()));

  auto antwort = json_einlesen(rumpf, texte.size());
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto ergebnis = aus_antwort(*antwort, texte.size());
  if (!ergebnis) {
    // The endpoint did the work even though the answer is useless; its tokens can still be booked.
    ergebnis.error().verbrauch = Verbrauch{eingabe_token(*antwort), 0};
  }
  return ergebnis;
}

std::expected<Einbettungen, LlmError> aus_antwort(const nlohmann::json& antwort, std::size_t anzahl) {
  const auto fehler = [](std::string text) { return std::unexpected(LlmError::unlesbar(std::move(text))); };

  const nlohmann::json* daten = nullptr;
  if (antwort.is_object()) {
    if (const auto it = antwort.find("data"); it != antwort.end() && it->is_array()) daten = &*it;
  }
  if (daten == nullptr) return fehler("Antwort ohne `data`");
  if (daten->size() != anzahl) return fehler(fmt::format("{} Vektoren für {} Texte", daten->size(), anzahl));

  std::vector<std::vector<float>> vektoren(anzahl);
  for (std::size_t i = 0; i < daten->size(); ++i) {
    const nlohmann::json& eintrag = (*daten)[i];
    std::uint64_t ziel = i;
    const nlohmann::json* einbettung = nullptr;
    if (eintrag.is_object()) {
      if (const auto idx = eintrag.find("index"); idx != eintrag.end() && idx->is_number_unsigned()) {
        ziel = idx->get<std::uint64_t>();
      }
      if (const auto emb = eintrag.find("embedding"); emb != eintrag.end() && emb->is_array()) einbettung = &*emb;
    }
    if (ziel >= anzahl) return fehler(fmt::format("Vektor mit index {} bei {} Texten", ziel, anzahl));
    if (einbettung == nullptr) return fehler("Ein Eintrag der Antwort trägt kein `embedding`");
    if (einbettung->size() > hoechste_breite) {
      return fehler(fmt::format("Ein Vektor hat {} Werte; mehr als {} liefert kein Einbettungsmodell",
                                korbel_basis::zahl::mit_punkten(einbettung->size()),
                                korbel_basis::zahl::mit_punkten(hoechste_breite)));
    }
    std::vector<float> vektor;
    vektor.reserve(einbettung->size());
    for (const auto& zahl : *einbettung) {
      const auto f = als_float(zahl);
      if (!f) return fehler("Einbettungsvektor enthält ungültige Zahlen");
      vektor.push_back(*f);
    }
    // A later entry with the same index wins; the gap it leaves elsewhere is found below.
    vektoren[ziel] = std::move(vektor);
  }
  for (std::size_t p = 0; p < vektoren.size(); ++p) {
    if (vektoren[p].empty()) {
      return fehler(fmt::format("Zu Text {} kam kein Vektor — der Endpunkt hat die Stapelreihenfolge verschoben", p));
    }
  }
  return Einbettungen{std::move(vektoren), Verbrauch{eingabe_token(antwort), 0}};
}

std::string kurz(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  std::size_t zeichen = 0;
  std::size_t schnitt = 0;  // byte length after 299 characters
  for (std::size_t pos = 0; pos < text.size();) {
    const auto s = unicode::naechster_skalar(text, pos);
    pos += s.laenge;
    const bool steuer = s.wert < 0x20 || (s.wert >= 0x7F && s.wert <= 0x9F);
    unicode::anhaengen(aus, steuer ? U' ' : s.wert);
    if (++zeichen == kurz_grenze - 1) schnitt = aus.size();
  }
  if (zeichen > kurz_grenze) {
    aus.resize(schnitt);
    aus += "…";
  }
  return aus;
}

}  // namespace korbel_agent::einbetten
