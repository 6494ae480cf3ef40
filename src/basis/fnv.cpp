#include "basis/fnv.hpp"

namespace korbel_basis::fnv {

std::uint64_t fnv1a_64(std::string_view daten, std::uint64_t start) {
  std::uint64_t h = start;
  for (char c : daten) {
    h ^= static_cast<unsigned char>(c);
    h *= prime64;
  }
  return h;
}

std::uint32_t fnv1a_32(std::string_view daten, std::uint32_t start) {
  std::uint32_t h = start;
  for (char c : daten) {
    h ^= static_cast<unsigned char>(c);
    h *= prime32;
  }
  return h;
}

std::string hex16(std::uint64_t wert) {
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string aus(16, '0');
  for (int i = 15; i >= 0; --i) {
    aus[static_cast<std::size_t>(i)] = ziffern[wert & 0xF];
    wert >>= 4;
  }
  return aus;
}

}  // namespace korbel_basis::fnv
