#pragma once
// FNV-1a hashes over bytes: cheap, stable fingerprints (not for security).
#include <cstdint>
#include <string>
#include <string_view>

namespace korbel_basis::fnv {

inline constexpr std::uint64_t offset64 = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t prime64 = 0x100000001b3ULL;
inline constexpr std::uint32_t offset32 = 0x811c9dc5U;
inline constexpr std::uint32_t prime32 = 0x01000193U;

// FNV-1a over `daten`, starting from `start` (pass a previous result to continue a hash over several pieces).
std::uint64_t fnv1a_64(std::string_view daten, std::uint64_t start = offset64);
std::uint32_t fnv1a_32(std::string_view daten, std::uint32_t start = offset32);

// The 64-bit value as exactly 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t wert);

}  // namespace korbel_basis::fnv
