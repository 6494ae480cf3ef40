#include "shell/konten/anmeldedienst.hpp"

#include "auth/vorgang.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "basis/unicode.hpp"

namespace korbel {

namespace ka = korbel_auth;
using korbel_graph::transport::TransportFehler;

namespace {
bool leer(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }
}  // namespace

std::optional<std::string> registrierung_aus(const char* variable, std::optional<std::string> standard) {
  const char* wert = std::getenv(variable);
  if (wert == nullptr) return standard;
  std::string_view w(wert);
  if (!korbel_basis::unicode::ist_gueltig(w) || leer(w)) return standard;
  return std::string(w);
}

ka::flow::Registrierung registrierung_aus_umgebung() {
  auto client_id = *registrierung_aus("KORBEL_MS_CLIENT_ID", std::string(eingebaute_client_id));
  auto mandant_text = *registrierung_aus("KORBEL_MS_MANDANT", std::string("organizations"));
  ka::flow::Mandant mandant = mandant_text == "organizations" ? ka::flow::Mandant::organizations()
                              : mandant_text == "common"      ? ka::flow::Mandant::common()
                                                              : ka::flow::Mandant::fester(mandant_text);
  auto ziel = registrierung_aus("KORBEL_MS_FREIGABE_ZIEL", std::nullopt);
  return ka::flow::Registrierung::korbel(std::move(mandant), std::move(client_id)).mit_freigabe_ziel(ziel.value_or(""));
}

Anmeldedienst::Anmeldedienst(ka::flow::Registrierung registrierung,
                             std::shared_ptr<ka::speicher::Anmeldespeicher> speicher,
                             std::shared_ptr<korbel_plattform::http::HttpClient> http, korbel_basis::Uhr uhr)
    : anmelder_(std::make_shared<const ka::flow::Anmelder>(
          http ? ka::flow::Anmelder::neu(std::move(registrierung), std::move(http))
               : ka::flow::Anmelder::neu(std::move(registrierung)))),
      speicher_(std::move(speicher)),
      uhr_(std::move(uhr)),
      erneuerer_(std::make_shared<ka::erneuerung::Erneuerer>(anmelder_, speicher_, uhr_)) {
  browserbefehl = ka::vorgang::standard_browserbefehl();
}

std::int64_t Anmeldedienst::jetzt_ms() const { return std::max<std::int64_t>(uhr_(), 0); }

std::shared_ptr<Tokenquelle> Tokenquelle::neu(std::shared_ptr<const Anmeldedienst> dienst, std::string konto) {
  return std::make_shared<Tokenquelle>(std::move(dienst), std::move(konto));
}

Tokenquelle::Tokenquelle(std::shared_ptr<const Anmeldedienst> dienst, std::string konto)
    : dienst_(std::move(dienst)), konto_(std::move(konto)) {}

std::expected<std::string, TransportFehler> Tokenquelle::token() {
  if (!ka::flow::ist_anwendungs_id(dienst_->registrierung().client_id)) {
    return std::unexpected(TransportFehler::anmeldung(
        "KORBEL_MS_CLIENT_ID ist nicht gesetzt. Ohne Anwendungs-ID kann Vexo Pavon kein Postfach abrufen."));
  }
  std::optional<ka::flow::Anmeldung> bekannt;
  {
    std::lock_guard l(sperre_);
    bekannt = zwischenspeicher_;
  }
  if (!bekannt) {
    auto gelesen = dienst_->speicher().lesen(konto_);
    if (!gelesen) return std::unexpected(TransportFehler::anmeldung(gelesen.error().text()));
    if (!*gelesen) {
      return std::unexpected(TransportFehler::anmeldung(
          fmt::format("Für {} liegt keine Anmeldung vor. Bitte das Postfach neu verbinden.", konto_)));
    }
    bekannt = std::move(**gelesen);
  } else if (dienst_->jetzt_ms() + ka::erneuerung::vorlauf_ms < bekannt->laeuft_ab_ms) {
    return bekannt->access_token;
  }
  auto neu = dienst_->erneuerer().erneuern(konto_, *bekannt);
  if (!neu) {
    if (neu.error().braucht_zustimmung()) {
      return std::unexpected(TransportFehler::anmeldung(fmt::format(
          "Für {} fehlt die Zustimmung zu den Rechten, die Vexo Pavon inzwischen braucht (Kalender, Kontakte, "
          "Aufgaben, Notizen und Postfacheinstellungen). Bitte das Postfach unter Einstellungen → Konten neu "
          "verbinden; in grösseren Häusern muss ein Administrator einmalig zustimmen. Der Anmeldedienst meldet: {}",
          konto_, neu.error().text())));
    }
    return std::unexpected(TransportFehler::anmeldung(neu.error().text()));
  }
  std::string token = neu->access_token;
  {
    std::lock_guard l(sperre_);
    zwischenspeicher_ = std::move(*neu);
  }
  return token;
}

}  // namespace korbel
