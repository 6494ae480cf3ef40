#include "basis/sha256.hpp"

#include "basis/base64.hpp"

#include <openssl/sha.h>

namespace korbel_basis::sha256 {

Digest hash(std::string_view bytes) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

std::string als_bytes(const Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string hex(std::string_view bytes) { return korbel_basis::hex::kodieren(als_bytes(hash(bytes))); }

}  // namespace korbel_basis::sha256
