// The Microsoft 365 sign-in service of the running program and the per-account source of access tokens that
// every Graph transport asks before each request.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/erneuerung.hpp"
#include "auth/flow.hpp"
#include "auth/speicher.hpp"
#include "basis/uhr.hpp"
#include "graph/transport.hpp"
#include "plattform/http.hpp"

namespace korbel {

/// The app registration's client id when KORBEL_MS_CLIENT_ID names none. No public registration ships with this
/// build, so the text is empty and Microsoft 365 asks for the variable.
inline constexpr std::string_view eingebaute_client_id = "";

/// The value of an environment variable when it is set, valid UTF-8 and not blank; else `standard`.
std::optional<std::string> registrierung_aus(const char* variable, std::optional<std::string> standard);

/// The registration from KORBEL_MS_CLIENT_ID, KORBEL_MS_MANDANT and KORBEL_MS_FREIGABE_ZIEL.
korbel_auth::flow::Registrierung registrierung_aus_umgebung();

/// The sign-in service: shared by every token source and connect command; never changed after start-up.
class Anmeldedienst {
 public:
  Anmeldedienst(korbel_auth::flow::Registrierung registrierung,
                std::shared_ptr<korbel_auth::speicher::Anmeldespeicher> speicher,
                std::shared_ptr<korbel_plattform::http::HttpClient> http = nullptr,
                korbel_basis::Uhr uhr = korbel_basis::system_uhr());

  const korbel_auth::flow::Anmelder& anmelder() const { return *anmelder_; }
  const korbel_auth::flow::Registrierung& registrierung() const { return anmelder_->registrierung(); }
  korbel_auth::speicher::Anmeldespeicher& speicher() const { return *speicher_; }
  korbel_auth::erneuerung::Erneuerer& erneuerer() const { return *erneuerer_; }
  /// Wall-clock time in epoch milliseconds as every token source of this service reads it; 0 before 1970.
  std::int64_t jetzt_ms() const;

  /// What every Graph transport of this service is made with (base URL and client; tests point it at a fake).
  korbel_graph::transport::Optionen graph_optionen;
  /// The program that opens the sign-in page (the URL is appended); tests use a stand-in browser.
  std::vector<std::string> browserbefehl;

 private:
  std::shared_ptr<const korbel_auth::flow::Anmelder> anmelder_;
  std::shared_ptr<korbel_auth::speicher::Anmeldespeicher> speicher_;
  korbel_basis::Uhr uhr_;
  std::shared_ptr<korbel_auth::erneuerung::Erneuerer> erneuerer_;
};

/// The access tokens of one Microsoft 365 account: the cached sign-in while more than five minutes remain,
/// otherwise a refresh (stored in the keychain by the sign-in service).
class Tokenquelle final : public korbel_graph::transport::TokenQuelle {
 public:
  static std::shared_ptr<Tokenquelle> neu(std::shared_ptr<const Anmeldedienst> dienst, std::string konto);
  Tokenquelle(std::shared_ptr<const Anmeldedienst> dienst, std::string konto);

  std::expected<std::string, korbel_graph::transport::TransportFehler> token() override;
  const std::string& konto() const { return konto_; }

 private:
  std::shared_ptr<const Anmeldedienst> dienst_;
  std::string konto_;
  std::mutex sperre_;
  std::optional<korbel_auth::flow::Anmeldung> zwischenspeicher_;
};

}  // namespace korbel
