#include "basis/verweiskreis.hpp"

#include "basis/sha256.hpp"

namespace korbel_basis {

std::optional<std::size_t> Verweiskreis::merken(std::string_view verweis, std::size_t seite) {
  // A digest, not the text: a server may hand out links of any length, and a loop keeps hundreds of them.
  const auto [it, neu] = gesehen_.try_emplace(sha256::als_bytes(sha256::hash(verweis)), seite);
  if (neu) return std::nullopt;
  return it->second;
}

}  // namespace korbel_basis
