#pragma once
// SHA-256 digests (OpenSSL).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korbel_basis::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest hash(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string hex(std::string_view bytes);

// The digest's 32 bytes as a byte string (for Base64 and the like).
std::string als_bytes(const Digest& digest);

}  // namespace korbel_basis::sha256
