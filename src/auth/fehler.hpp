#pragma once
// The error of the Microsoft 365 sign-in: every failure of the identity endpoints, the sign-in runs and the
// keychain token store, with its German display text.
#include <cstdint>
#include <string>

namespace korbel_auth {

struct AuthError {
  enum class Art {
    Unerreichbar,         // the identity service could not be reached (retryable)
    Abgelehnt,            // the identity service refused: `code` and `nachricht`
    Unlesbar,             // its answer could not be read
    FremderRueckruf,      // a callback that does not belong to the run
    Zeitueberschreitung,  // no callback within `sekunden`
    Speicherfehler,       // the keychain token store
    KeinMandant,          // `nachricht` is the address no tenant can be derived from
    EinAusgabe,           // an operating-system failure in its own words
  };

  Art art = Art::Unlesbar;
  std::string code;
  std::string nachricht;
  std::uint64_t sekunden = 0;

  static AuthError unerreichbar(std::string text) { return {Art::Unerreichbar, {}, std::move(text)}; }
  static AuthError abgelehnt(std::string code, std::string text) {
    return {Art::Abgelehnt, std::move(code), std::move(text)};
  }
  static AuthError unlesbar(std::string text) { return {Art::Unlesbar, {}, std::move(text)}; }
  static AuthError fremder_rueckruf() { return {Art::FremderRueckruf, {}, {}}; }
  static AuthError zeitueberschreitung(std::uint64_t sekunden) { return {Art::Zeitueberschreitung, {}, {}, sekunden}; }
  static AuthError speicherfehler(std::string text) { return {Art::Speicherfehler, {}, std::move(text)}; }
  static AuthError kein_mandant(std::string adresse) { return {Art::KeinMandant, {}, std::move(adresse)}; }
  static AuthError ein_ausgabe(std::string text) { return {Art::EinAusgabe, {}, std::move(text)}; }

  // The display text.
  std::string text() const;
  // Whether the identity service says that consent to the requested permissions is missing.
  bool braucht_zustimmung() const;

  bool operator==(const AuthError&) const = default;
};

}  // namespace korbel_auth
