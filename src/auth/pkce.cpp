#include "auth/pkce.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "basis/base64.hpp"
#include "basis/sha256.hpp"

namespace korbel_auth::pkce {
namespace {

std::string base64url(std::string_view bytes) {
  return korbel_basis::base64::kodieren(bytes, {korbel_basis::base64::Alphabet::url, false});
}

}  // namespace

std::string zufallstext(std::size_t bytes) {
  std::string roh(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(roh.data()), static_cast<int>(roh.size())) != 1) {
    throw std::runtime_error("Zufallsquelle des Systems nicht verfügbar");
  }
  return base64url(roh);
}

Pkce Pkce::neu() { return aus_verifier(zufallstext(32)); }

Pkce Pkce::aus_verifier(std::string verifier) {
  Pkce p;
  p.challenge = base64url(korbel_basis::sha256::als_bytes(korbel_basis::sha256::hash(verifier)));
  p.verifier = std::move(verifier);
  return p;
}

}  // namespace korbel_auth::pkce
