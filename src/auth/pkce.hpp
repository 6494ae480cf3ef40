#pragma once
// Proof Key for Code Exchange (RFC 7636, method S256) and the random texts of a sign-in run.
#include <cstddef>
#include <string>

namespace korbel_auth::pkce {

struct Pkce {
  std::string verifier;   // 32 random bytes, base64url without padding (43 characters)
  std::string challenge;  // base64url without padding of SHA-256 over the verifier text

  // A fresh pair from the system's random source.
  static Pkce neu();
  // The pair for a given verifier.
  static Pkce aus_verifier(std::string verifier);
};

// `bytes` random bytes from the system's random source, base64url without padding. A failing random source is a
// fault: it throws std::runtime_error("Zufallsquelle des Systems nicht verfügbar"), which ends the running task.
std::string zufallstext(std::size_t bytes);

}  // namespace korbel_auth::pkce
