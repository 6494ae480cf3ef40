#include "graph/transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"

namespace korbel_graph::transport {

namespace kh = korbel_plattform::http;
namespace ke = korbel_core::error;

ke::Error TransportFehler::als_fehler() const {
  switch (art) {
    case Art::Netz: return ke::Error::network(text);
    case Art::Anmeldefehler: return ke::Error::auth(text);
    case Art::Unverstaendlich: break;
  }
  return ke::Error::protocol(text);
}

std::string_view methode_text(Methode m) noexcept {
  switch (m) {
    case Methode::GET: return "GET";
    case Methode::POST: return "POST";
    case Methode::PATCH: return "PATCH";
    case Methode::DELETE: break;
  }
  return "DELETE";
}

std::string Antwort::meldung() const {
  if (wert.is_object()) {
    const auto fehler = wert.find("error");
    if (fehler != wert.end() && fehler->is_object()) {
      const auto text = fehler->find("message");
      if (text != fehler->end() && text->is_string()) return text->get<std::string>();
    }
  }
  return fmt::format("HTTP {}", status);
}

std::string kurz(std::string_view text) {
  if (korbel_basis::unicode::skalare_zaehlen(text) <= 200) return std::string(text);
  return std::string(korbel_basis::unicode::erste_skalare(text, 200)) + " \u2026";
}

std::string ursprung_von(std::string_view url) {
  const auto trenner = url.find("://");
  if (trenner == std::string_view::npos || trenner == 0) return {};
  const auto ende = url.find_first_of("/?#", trenner + 3);
  const std::string_view autoritaet =
      url.substr(trenner + 3, ende == std::string_view::npos ? url.npos : ende - trenner - 3);
  // User information would let "https://graph.example@other.example" pass for the Graph host.
  if (autoritaet.empty() || autoritaet.find('@') != std::string_view::npos) return {};
  std::string ergebnis(url.substr(0, trenner + 3 + autoritaet.size()));
  std::transform(ergebnis.begin(), ergebnis.end(), ergebnis.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ergebnis;
}

std::expected<nlohmann::json, TransportFehler> json_lesen(std::string_view roh) {
  // Graph sends UTF-8; only a body that is not gets copied with its faults replaced.
  std::string repariert;
  if (!korbel_basis::unicode::ist_gueltig(roh)) repariert = korbel_basis::unicode::reparieren(roh);
  const std::string_view text = repariert.empty() ? roh : std::string_view(repariert);
  if (korbel_basis::unicode::trimmen(text).empty()) return nlohmann::json();
  auto wert = korbel_basis::json::lesen(text, korbel_basis::json::Grenzen{.werte = antwort_werte_hoechstens});
  if (!wert && wert.error().meldung == korbel_basis::json::meldung::zu_viele_werte) {
    return std::unexpected(
        TransportFehler::unverstaendlich(fmt::format("Die Antwort enthält mehr als 1.000.000 Werte: {}", kurz(text))));
  }
  if (!wert)
    return std::unexpected(TransportFehler::unverstaendlich(fmt::format("{}: {}", wert.error().text(), kurz(text))));
  return std::move(*wert);
}

std::shared_ptr<HttpTransport> HttpTransport::neu(std::shared_ptr<TokenQuelle> quelle, Optionen optionen) {
  return std::make_shared<HttpTransport>(std::move(quelle), std::move(optionen));
}

HttpTransport::HttpTransport(std::shared_ptr<TokenQuelle> quelle, Optionen optionen)
    : quelle_(std::move(quelle)),
      basis_(optionen.basis_url),
      ursprung_(ursprung_von(optionen.basis_url)),
      client_(optionen.client ? optionen.client : kh::curl_client()),
      optionen_(std::move(optionen)) {
  while (!basis_.empty() && basis_.back() == '/') basis_.pop_back();
}

bool HttpTransport::eigener_ursprung(std::string_view url) const {
  return !ursprung_.empty() && ursprung_von(url) == ursprung_;
}

TransportErgebnis HttpTransport::anfrage_mit_koepfen(Methode methode, std::string_view pfad,
                                                     const std::optional<nlohmann::json>& rumpf, const Koepfe& koepfe) {
  kh::Anfrage a;
  a.methode = std::string(methode_text(methode));
  a.url = basis_ + std::string(pfad);
  a.kopfzeilen = koepfe;
  if (rumpf) {
    a.kopfzeilen.emplace_back("Content-Type", "application/json");
    a.rumpf = rumpf->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return senden(std::move(a));
}

TransportErgebnis HttpTransport::anfrage_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe) {
  if (!eigener_ursprung(url)) {
    return std::unexpected(TransportFehler::unverstaendlich(fmt::format(
        "Der Anbieter verweist auf eine fremde Adresse ({}); ihr wird ohne Anmeldung nicht gefolgt.", kurz(url))));
  }
  kh::Anfrage a;
  a.url = std::string(url);
  a.kopfzeilen = koepfe;
  return senden(std::move(a));
}

TransportErgebnis Transport::anfrage_roh_gemeldet(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                                  std::string rumpf, const std::function<bool()>& vor_dem_absenden) {
  if (vor_dem_absenden && !vor_dem_absenden()) {
    return std::unexpected(TransportFehler::netz("Die Anfrage wurde vor dem Absenden zurückgehalten."));
  }
  return anfrage_roh(methode, pfad, inhaltstyp, std::move(rumpf));
}

TransportErgebnis HttpTransport::anfrage_roh(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                             std::string rumpf) {
  return anfrage_roh_gemeldet(methode, pfad, inhaltstyp, std::move(rumpf), {});
}

TransportErgebnis HttpTransport::anfrage_roh_gemeldet(Methode methode, std::string_view pfad,
                                                      std::string_view inhaltstyp, std::string rumpf,
                                                      const std::function<bool()>& vor_dem_absenden) {
  kh::Anfrage a;
  a.methode = std::string(methode_text(methode));
  a.url = basis_ + std::string(pfad);
  a.kopfzeilen.emplace_back("Content-Type", std::string(inhaltstyp));
  a.rumpf = std::move(rumpf);
  a.vor_dem_absenden = vor_dem_absenden;
  return senden(std::move(a));
}

TransportErgebnis HttpTransport::senden(kh::Anfrage a) {
  auto token = quelle_->token();
  if (!token) return std::unexpected(std::move(token.error()));
  a.kopfzeilen.emplace_back("Authorization", "Bearer " + *token);
  a.verbindungsfrist = optionen_.verbindungsfrist;
  a.gesamtfrist = optionen_.gesamtfrist;
  a.stillstandsfrist = optionen_.stillstandsfrist;
  // A redirect must not carry the token anywhere; Graph itself never redirects API calls.
  a.umleitungen_folgen = false;
  auto antwort = client_->senden(a);
  // A body that broke off is an error, never an empty answer: a caller must not take it for "nothing there".
  if (!antwort) return std::unexpected(TransportFehler::netz(antwort.error().nachricht));
  auto wert = json_lesen(antwort->rumpf);
  if (!wert) return std::unexpected(std::move(wert.error()));
  return Antwort{std::move(*wert), antwort->status};
}

}  // namespace korbel_graph::transport
