#pragma once
// A fake Microsoft identity platform (v2.0 endpoints) for the sign-in tests, over HTTPS on 127.0.0.1 with a
// throw-away certificate. The authorize endpoint checks client id, loopback redirect URI and S256 challenge and
// redirects the browser back with a code (or, as scripted, with a wrong state, no state or an error); the
// administrator-consent endpoint redirects with admin_consent=True. The token endpoint checks client id, code,
// redirect URI and the PKCE verifier against the challenge, serves the refresh grant with or without rotation,
// answers AADSTS65001 when consent is missing, and issues ID tokens with the claims a test chooses.
// `browserbefehl` gives a stand-in for xdg-open that follows the redirects with curl, so the real loopback
// listener receives the callback. Every member function is safe to call from any thread while the fake runs.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korbel_testing {

class FakeIdentitaet {
 public:
  // What the authorize endpoint sends the browser back with.
  enum class Rueckruf {
    Code,                // code and the run's state
    FremderState,        // code and a state that differs in one character
    OhneState,           // code without state
    Abgelehnt,           // error=access_denied with description and the run's state
    AbgelehntOhneState,  // the same error without state
  };

  struct Anfrage {
    std::string methode;
    std::string pfad;
    std::string ziel;  // path and query as sent
    std::string content_type;
    std::string rumpf;
  };

  explicit FakeIdentitaet(std::string client_id);
  ~FakeIdentitaet();
  FakeIdentitaet(const FakeIdentitaet&) = delete;
  FakeIdentitaet& operator=(const FakeIdentitaet&) = delete;

  // "127.0.0.1:PORT", the identity host to configure.
  std::string host() const;
  // A PEM file with the certificate a client must trust.
  std::string ca_datei() const;
  // The stand-in browser command (the URL is appended as its last argument); the page the browser ends on is
  // written to `seitendatei`.
  std::vector<std::string> browserbefehl(const std::string& seitendatei) const;

  void rueckruf(Rueckruf art);
  // Refresh grants answer with a new refresh token and void the old one (true), or answer without one (false).
  void rotation(bool an);
  // The payload (JSON) of the ID tokens issued from now on; empty: answers carry no ID token.
  void claims(std::string json);
  // The access token every grant issues from now on (the one a fake Graph server takes); empty: a new one each time.
  void zugangs_token(std::string token);
  // Length of issued refresh tokens (at least 16).
  void refresh_laenge(std::size_t laenge);
  // Token grants fail with AADSTS65001 while set.
  void zustimmung_fehlt(bool fehlt);
  // The next answer of the token endpoint, instead of the real one.
  void antwort_einmal(int status, std::string rumpf, std::string art = "application/json");
  // Delay before every token answer.
  void verzoegerung(std::chrono::milliseconds dauer);

  // A valid refresh token, as if from an earlier sign-in.
  std::string refresh_token_ausgeben();
  bool refresh_gueltig(const std::string& token) const;
  // The pairs of the form body, decoded.
  static std::map<std::string, std::string> formular(const std::string& rumpf);
  std::vector<Anfrage> anfragen() const;
  // Refresh grants answered with success.
  std::size_t erneuerungen() const;

  struct Zustand;

 private:
  std::unique_ptr<Zustand> zustand_;
};

}  // namespace korbel_testing
