#pragma once
// One run of the interactive Microsoft 365 sign-in (PKCE pair, state, loopback listener, authorization URL) and
// one run of the administrator consent for a whole tenant. A run is started, its URL opened in the browser, and
// then waited for on a blocking thread; it is used by one thread at a time and closes its listener when dropped.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/fehler.hpp"
#include "auth/flow.hpp"
#include "auth/pkce.hpp"
#include "auth/rueckruf.hpp"

namespace korbel_auth::vorgang {

// The program that opens a URL in the desktop's browser, with its leading arguments; the URL is appended.
std::vector<std::string> standard_browserbefehl();

// Starts the browser on the URL without waiting for it (argument vector, no shell); EinAusgabe when it cannot be
// started.
std::expected<void, AuthError> im_browser_oeffnen(std::string_view url,
                                                  const std::vector<std::string>& befehl = standard_browserbefehl());

class Anmeldevorgang {
 public:
  static std::expected<Anmeldevorgang, AuthError> starten(const flow::Registrierung& registrierung,
                                                          std::optional<std::string_view> adresse);

  // "http://localhost:PORT" with the listener's port.
  std::string redirect_uri() const;
  // The authorization code, once the browser came back with this run's state. Blocking.
  std::expected<std::string, AuthError> warten(std::chrono::milliseconds limit);
  // The code grant with this run's redirect URI and verifier. Blocking.
  std::expected<flow::Anmeldung, AuthError> einloesen(const flow::Anmelder& anmelder, std::string_view code,
                                                      std::int64_t jetzt_ms) const;

  pkce::Pkce pkce;
  std::string state;
  std::string url;
  rueckruf::Rueckrufserver server;
};

class Freigabevorgang {
 public:
  // KeinMandant when the address yields no tenant domain.
  static std::expected<Freigabevorgang, AuthError> starten(const flow::Registrierung& registrierung,
                                                           std::string_view adresse);
  // Returns once the administrator consent came back with this run's state. Blocking.
  std::expected<void, AuthError> warten(std::chrono::milliseconds limit);

  std::string state;
  std::string url;
  rueckruf::Rueckrufserver server;
};

}  // namespace korbel_auth::vorgang
