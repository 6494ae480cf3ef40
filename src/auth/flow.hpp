#pragma once
// The app registration with which KORBEL signs in to Microsoft 365, the addresses of the identity platform it
// uses (authorization, token endpoint, administrator consent), and the sign-in service `Anmelder` that posts the
// code and refresh grants of the authorization code flow with PKCE and reads the answers into an `Anmeldung`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/fehler.hpp"
#include "auth/formular.hpp"
#include "auth/pkce.hpp"

namespace korbel_plattform::http {
class HttpClient;
}

namespace korbel_auth::flow {

// Host of the Microsoft identity platform; the platform is always spoken to over https.
inline constexpr std::string_view standard_identitaetshost = "login.microsoftonline.com";
// Resource identifier that prefixes the Graph permissions in the scopes.
inline constexpr std::string_view graph_ressource = "https://graph.microsoft.com/";

// The tenant segment of every identity-platform address.
struct Mandant {
  enum class Art { Organizations, Common, Fest };
  Art art = Art::Organizations;
  std::string fest;  // the fixed tenant, used exactly as stored

  static Mandant organizations() { return {}; }
  static Mandant common() { return {Art::Common, {}}; }
  static Mandant fester(std::string text) { return {Art::Fest, std::move(text)}; }
  std::string segment() const;
  bool operator==(const Mandant&) const = default;
};

struct Registrierung {
  std::string client_id;
  std::vector<std::string> scopes;
  // Redirect target written into administrator-consent links that errors offer.
  std::string freigabe_ziel = "http://localhost";
  Mandant mandant;
  // Host (and port) of the identity platform; tests point it at a loopback fake.
  std::string identitaetshost = std::string(standard_identitaetshost);

  // The built-in registration: offline_access, openid, profile and the twelve Graph permissions.
  static Registrierung korbel(Mandant mandant, std::string client_id);
  // Replaces freigabe_ziel by the trimmed target unless that is empty.
  Registrierung mit_freigabe_ziel(std::string_view ziel) const;

  // The address the browser opens; `adresse` decides between login_hint and prompt=select_account.
  std::string authorize_url(const pkce::Pkce& pkce, std::string_view redirect_uri, std::string_view state,
                            std::optional<std::string_view> adresse) const;
  std::string token_endpoint() const;
  std::string admin_consent_url(std::string_view mandant, std::string_view redirect_uri, std::string_view state) const;
  // The administrator-consent link to offer for an error that says consent is missing; none otherwise.
  std::optional<std::string> freigabe_bei(const AuthError& fehler, std::optional<std::string_view> adresse) const;

  bool operator==(const Registrierung&) const = default;
};

// The tenant domain of a mail address ("firma.de"), lower case; none for anything unusable.
std::optional<std::string> mandant_aus_adresse(std::string_view adresse);
// Whether a text has the form of a client id (8-4-4-4-12 hexadecimal digits, surrounding white space allowed).
bool ist_anwendungs_id(std::string_view text);
// The login hint for an address: the trimmed address, when its domain and local part are usable.
std::optional<std::string> anmeldehinweis(std::string_view adresse);
// At most n characters, followed by " …" when the text was longer.
std::string kurz(std::string_view text, std::size_t n);
// The text with the values of access_token, refresh_token and id_token (JSON members or form pairs) replaced, so
// that an answer of the token endpoint can be quoted in an error text.
std::string schwaerzen(std::string_view text);

// One completed sign-in or refresh.
struct Anmeldung {
  std::string konto;  // as the ID token names it; empty when it names none
  std::string access_token;
  std::string refresh_token;
  std::int64_t laeuft_ab_ms = 0;
  bool operator==(const Anmeldung&) const = default;
};

// Reads an answer of the token endpoint; refresh token and account fall back to those of `vorher`.
std::expected<Anmeldung, AuthError> anmeldung_aus_json(std::string_view antwort, std::int64_t jetzt_ms,
                                                       const std::optional<Anmeldung>& vorher);

// Whether a failure is worth trying again later (the service was unreachable or answered with a server-side or
// rate-limit status) rather than a refusal of the sign-in itself.
bool voruebergehend(const AuthError& fehler);

// Limits of every request to the token endpoint.
struct Fristen {
  std::chrono::milliseconds verbindung{10'000};
  std::chrono::milliseconds gesamt{30'000};
  std::chrono::milliseconds stillstand{30'000};
};

// The sign-in service. Shared read-only by every sign-in and token source; safe for concurrent use.
class Anmelder {
 public:
  // With the program's HTTP client (system CA store).
  static Anmelder neu(Registrierung registrierung);
  static Anmelder neu(Registrierung registrierung, std::shared_ptr<korbel_plattform::http::HttpClient> http,
                      Fristen fristen = {});

  const Registrierung& registrierung() const { return registrierung_; }

  // Posts the pairs, form-encoded, to the token endpoint. Blocking, bounded by the limits.
  std::expected<Anmeldung, AuthError> senden(const formular::Paare& paare, std::int64_t jetzt_ms,
                                             const std::optional<Anmeldung>& vorher) const;
  std::expected<Anmeldung, AuthError> code_einloesen(std::string_view code, std::string_view redirect_uri,
                                                     std::string_view code_verifier, std::int64_t jetzt_ms) const;
  std::expected<Anmeldung, AuthError> erneuern(const Anmeldung& aktuell, std::int64_t jetzt_ms) const;

 private:
  std::string scope() const;

  Registrierung registrierung_;
  std::shared_ptr<korbel_plattform::http::HttpClient> http_;
  Fristen fristen_;
};

}  // namespace korbel_auth::flow
