#pragma once
// A fake Sendrik spam-filter relay over HTTPS on 127.0.0.1 with a throw-away certificate. The authorize page
// checks client id, scope, S256 and a loopback redirect URI and sends the browser back with a code (or, as
// scripted, with a wrong state); the token endpoint (JSON) redeems the code against the PKCE verifier and serves
// refresh grants; revoke forgets a refresh token. The mailbox API lists the quarantine of the mailbox
// "anna@firma.de" for access tokens and mailbox keys, acts on held messages (a sender of the mailbox's own domain
// cannot be blocked: 422 "own-domain") and takes feedback on delivered messages ("already-done" for a repeat).
// Every member function is safe to call from any thread while the fake runs.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel_testing {

class FakeSendrik {
 public:
  enum class Rueckruf { Code, FremderState };

  struct Anfrage {
    std::string methode;
    std::string ziel;  // path and query as sent
    std::string autorisierung;
    std::string content_type;
    std::string rumpf;
  };

  FakeSendrik();
  ~FakeSendrik();
  FakeSendrik(const FakeSendrik&) = delete;
  FakeSendrik& operator=(const FakeSendrik&) = delete;

  // "https://127.0.0.1:PORT/".
  std::string basis() const;
  // A PEM file with the certificate a client must trust.
  std::string ca_datei() const;
  // A stand-in browser command (the URL is appended as its one argument) that follows the relay's redirect to
  // the loopback listener with curl.
  std::vector<std::string> browserbefehl() const;

  // Issues a mailbox key of "anna@firma.de".
  std::string schluessel_ausgeben();
  // Issues a refresh token, as if from an earlier sign-in.
  std::string refresh_ausgeben();
  bool refresh_gueltig(const std::string& token) const;

  void rueckruf(Rueckruf art);
  // Members of the next token answers: `expires_in` and `confirmation_expires_at` (null: the defaults 3600 and
  // 30 days from the real now).
  void token_felder(nlohmann::json expires_in, nlohmann::json bestaetigung_bis);
  // Refresh grants hand out a new refresh token and void the old one.
  void rotation(bool an);
  // The next request whose path begins with `pfad` gets this answer instead of the real one.
  void antwort_einmal(std::string pfad, int status, std::string rumpf,
                      std::vector<std::pair<std::string, std::string>> kopfzeilen = {});
  // Revocations fail with 503 while set.
  void widerruf_scheitert(bool an);

  std::vector<Anfrage> anfragen() const;
  // Held message ids still in the quarantine.
  std::vector<std::int64_t> gehalten() const;
  // Actions taken on held messages, as "ID/ACTION".
  std::vector<std::string> aktionen() const;
  // Feedback bodies as received, by action.
  std::vector<std::pair<std::string, nlohmann::json>> rueckmeldungen() const;
  // Refresh grants answered with success.
  std::size_t erneuerungen() const;

  struct Zustand;

 private:
  std::unique_ptr<Zustand> zustand_;
};

}  // namespace korbel_testing
