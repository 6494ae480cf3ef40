#include "auth/vorgang.hpp"

#include <fmt/format.h>

#include "plattform/starten.hpp"

namespace korbel_auth::vorgang {
namespace {

std::string redirect_fuer(const rueckruf::Rueckrufserver& server) {
  return fmt::format("http://localhost:{}", server.port());
}

}  // namespace

std::vector<std::string> standard_browserbefehl() { return {"xdg-open"}; }

std::expected<void, AuthError> im_browser_oeffnen(std::string_view url, const std::vector<std::string>& befehl) {
  std::vector<std::string> argv = befehl;
  argv.emplace_back(url);
  if (auto r = korbel_plattform::starten::abgeloest(argv); !r)
    return std::unexpected(AuthError::ein_ausgabe(r.error()));
  return {};
}

std::expected<Anmeldevorgang, AuthError> Anmeldevorgang::starten(const flow::Registrierung& registrierung,
                                                                 std::optional<std::string_view> adresse) {
  auto server = rueckruf::Rueckrufserver::neu();
  if (!server) return std::unexpected(std::move(server.error()));
  auto pkce = pkce::Pkce::neu();
  auto state = pkce::zufallstext(16);
  auto url = registrierung.authorize_url(pkce, redirect_fuer(*server), state, adresse);
  return Anmeldevorgang{std::move(pkce), std::move(state), std::move(url), std::move(*server)};
}

std::string Anmeldevorgang::redirect_uri() const { return redirect_fuer(server); }

std::expected<std::string, AuthError> Anmeldevorgang::warten(std::chrono::milliseconds limit) {
  return server.warten(state, limit);
}

std::expected<flow::Anmeldung, AuthError> Anmeldevorgang::einloesen(const flow::Anmelder& anmelder,
                                                                    std::string_view code,
                                                                    std::int64_t jetzt_ms) const {
  return anmelder.code_einloesen(code, redirect_uri(), pkce.verifier, jetzt_ms);
}

std::expected<Freigabevorgang, AuthError> Freigabevorgang::starten(const flow::Registrierung& registrierung,
                                                                   std::string_view adresse) {
  auto server = rueckruf::Rueckrufserver::neu();
  if (!server) return std::unexpected(std::move(server.error()));
  auto state = pkce::zufallstext(16);
  const auto redirect = redirect_fuer(*server);
  const auto mandant = flow::mandant_aus_adresse(adresse);
  if (!mandant) return std::unexpected(AuthError::kein_mandant(std::string(adresse)));
  auto url = registrierung.admin_consent_url(*mandant, redirect, state);
  return Freigabevorgang{std::move(state), std::move(url), std::move(*server)};
}

std::expected<void, AuthError> Freigabevorgang::warten(std::chrono::milliseconds limit) {
  auto e = server.lauschen(state, limit, rueckruf::freigabeseite);
  if (!e) return std::unexpected(std::move(e.error()));
  if (!std::holds_alternative<rueckruf::Freigegeben>(*e)) return std::unexpected(AuthError::fremder_rueckruf());
  return {};
}

}  // namespace korbel_auth::vorgang
