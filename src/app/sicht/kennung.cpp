#include "app/sicht/kennung.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>

namespace korbel_app::sicht {

namespace {

// SipHash-1-3 of one 64-bit word: fast, and unpredictable without the keys.
std::uint64_t sip13(std::uint64_t k0, std::uint64_t k1, std::uint64_t m) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  auto runde = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  v3 ^= m;
  runde();
  v0 ^= m;
  const std::uint64_t laenge = std::uint64_t{8} << 56;
  v3 ^= laenge;
  runde();
  v0 ^= laenge;
  v2 ^= 0xff;
  runde();
  runde();
  runde();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct Schluessel {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

Schluessel gezogene_schluessel() {
  std::array<std::uint64_t, 2> k{};
  auto* p = reinterpret_cast<unsigned char*>(k.data());
  std::size_t offen = sizeof(k);
  while (offen > 0) {
    const ssize_t n = ::getrandom(p, offen, 0);
    if (n <= 0) break;
    p += n;
    offen -= static_cast<std::size_t>(n);
  }
  if (offen > 0) {
    // Without a random source the ids stay unique through the per-thread counter; mix in what varies anyway.
    k[0] ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    k[1] ^= reinterpret_cast<std::uintptr_t>(&k);
  }
  return {k[0], k[1]};
}

bool hexadezimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

std::string neue_kennung(std::string_view prefix, std::int64_t jetzt_ms) {
  thread_local Schluessel schluessel = gezogene_schluessel();
  schluessel.k0 += 1;
  const auto zeit = static_cast<std::uint64_t>(jetzt_ms);
  return fmt::format("{}{:x}-{:08x}", prefix, zeit, sip13(schluessel.k0, schluessel.k1, zeit));
}

bool ist_eigene_kennung(std::string_view prefix, std::string_view id) {
  if (!id.starts_with(prefix)) return false;
  const std::string_view rest = id.substr(prefix.size());
  const auto strich = rest.find('-');
  if (strich == std::string_view::npos) return false;
  return hexadezimal(rest.substr(0, strich)) && hexadezimal(rest.substr(strich + 1));
}

}  // namespace korbel_app::sicht
