#pragma once
// The client of the Sendrik spam-filter relay's mailbox API: the quarantine of the user's own mailbox (list,
// release, allow or block the sender, report as spam), feedback on delivered messages, and the relay sign-in
// (OAuth 2.0 authorization code with PKCE over a loopback redirect, refresh, revocation) with its record in the
// keychain. Every call blocks; one `Relais` per process serialises all relay work with its operation lock, and
// the current connection lives in a second lock that is always taken after the first.
//
// Keys and tokens never reach a log or an error text: every failure is one fixed German sentence.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dto.hpp"
#include "basis/geschuetzt.hpp"
#include "basis/uhr.hpp"

namespace korbel_plattform::http {
class HttpClient;
}
namespace korbel_plattform::schluesselbund {
class Schluesselbund;
}

namespace korbel_app::sendrik {

using Antwort = std::expected<nlohmann::json, std::string>;

// The relay connection in use. Handed out as a copy.
struct Verbindung {
  std::optional<std::int64_t> ablauf;           // access-token expiry, epoch seconds; none for a mailbox key
  std::string server;                           // base URL as `basis` normalised it, ending in "/"
  std::string schluessel;                       // mailbox key or access token, sent as bearer token
  std::optional<std::string> bestaetigung_bis;  // the relay's confirmation_expires_at, as received
  std::uint64_t nummer = 0;                     // tells one connection from the next within the process
};

// The stored sign-in: compact JSON {"server","refresh","until"} in the keychain.
struct Zugang {
  std::string server;
  std::string refresh;
  std::string until;
};

inline constexpr std::string_view kDienst = "KORBEL Sendrik";
inline constexpr std::string_view kKonto = "connection";
inline constexpr std::string_view kClientId = "korbel";
inline constexpr std::chrono::milliseconds kAnmeldefrist{300'000};

// What a relay client works with. Tests give their own HTTP client (test CA), keychain, clock and browser.
struct Umgebung {
  std::shared_ptr<korbel_plattform::http::HttpClient> http;  // none: a client with the system's trust store
  std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> schluesselbund;  // none: no keychain
  korbel_basis::Uhr uhr = korbel_basis::system_uhr();
  // Opens the URL in the user's browser without waiting for it.
  std::function<std::expected<void, std::string>(const std::string& url)> browser;
  std::chrono::milliseconds anmeldefrist = kAnmeldefrist;
  // Told the loopback redirect URI once the listener runs (tests).
  std::function<void(const std::string&)> bei_rueckruf_adresse;
};

// The relay's base URL: https, a host, optional port, path "/", nothing else. Normalised with trailing "/".
std::expected<std::string, std::string> basis(std::string_view text);

// A mailbox key or access token: two lower-case letters, "_", 64 hexadecimal digits.
bool ist_schluessel(std::string_view text);
// A refresh token: three lower-case letters, "_", 64 hexadecimal digits.
bool ist_refresh_token(std::string_view text);

// The stored sign-in from its JSON text: all three members required as texts, a repeated member refused, others
// ignored; the error is the JSON reader's message.
std::expected<Zugang, std::string> zugang_lesen(std::string_view text);
std::string zugang_text(const Zugang& zugang);

// An RFC 3339 date-time as epoch seconds (fractions cut off); none when the text is not one.
std::optional<std::int64_t> rfc3339_sekunden(std::string_view text);
// Epoch milliseconds as RFC 3339 in UTC ("+00:00"), with three decimals only when the milliseconds are not zero;
// none outside the years 0000 to 9999.
std::optional<std::string> rfc3339_text(std::int64_t ms);

class Relais {
 public:
  explicit Relais(Umgebung umgebung);

  // One of the eight quarantine tools ("quarantaene.anmelden" … "quarantaene.blockieren").
  Antwort rufen(std::string_view name, const nlohmann::json& argumente);
  // Reports a delivered message ("report-spam") or blocks its sender ("block-sender") for the mailbox.
  Antwort mail_feedback(std::string_view aktion, std::string_view postfach, const dto::MessageDetailDto& nachricht);

  // The pieces below expect the operation lock to be held by the caller (or run in tests on their own).
  // One mailbox API request with the connection's key.
  Antwort anfrage_body(const Verbindung& verbindung, std::string_view pfad, bool post,
                       const std::optional<nlohmann::json>& rumpf);
  // One request to the sign-in endpoints (token, revoke).
  Antwort oauth_request(std::string_view server, std::string_view pfad, const nlohmann::json& rumpf);
  // Checks a token answer, stores the sign-in and forms the connection.
  std::expected<Verbindung, std::string> uebernehmen(std::string_view server, const nlohmann::json& antwort,
                                                     std::uint64_t nummer);
  // The current connection, refreshed within its last 60 seconds.
  std::expected<Verbindung, std::string> aktuell();
  // Revokes and deletes a stored sign-in; nothing stored counts as success. `ersetzen`: a new sign-in or key
  // connection takes the place of the stored one, so a record that cannot be read (nothing to revoke) is deleted
  // instead of blocking every way back in.
  std::expected<void, std::string> trennen(bool ersetzen = false);
  // The stored sign-in text, none when nothing is stored.
  std::expected<std::optional<std::string>, std::string> zugang_laden();

  // The current connection without refreshing (tests, status).
  std::optional<Verbindung> gespeichert();

 private:
  // Waits for the browser without the operation lock, then exchanges the code and stores the sign-in with it.
  std::expected<Verbindung, std::string> anmelden(const std::string& server);
  Antwort mit_vorgang(const std::function<Antwort()>& arbeit);
  Antwort anmelden_und_liste(const nlohmann::json& argumente);
  Antwort verbinden(const nlohmann::json& argumente);
  Antwort liste(const nlohmann::json& argumente);
  Antwort aktion(std::string_view aktion, const nlohmann::json& argumente);
  std::int64_t jetzt_s() const;
  std::shared_ptr<korbel_plattform::http::HttpClient> http();

  Umgebung u_;
  korbel_basis::Geschuetzt<char> vorgang_{0};
  korbel_basis::Geschuetzt<std::optional<Verbindung>> speicher_{std::nullopt};
  std::atomic<std::uint64_t> zaehler_{0};
};

}  // namespace korbel_app::sendrik
