#include "basis/zahl.hpp"

#include <charconv>
#include <limits>

namespace korbel_basis::zahl {

std::string mit_punkten(std::uint64_t n) {
  std::string ziffern = std::to_string(n);
  for (std::size_t i = ziffern.size(); i > 3; i -= 3) ziffern.insert(i - 3, 1, '.');
  return ziffern;
}

std::optional<std::uint64_t> ziffern(std::string_view text) {
  std::uint64_t n = 0;
  const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || text.front() == '-' || ende != text.data() + text.size()) return std::nullopt;
  if (fehler == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (fehler != std::errc{}) return std::nullopt;
  return n;
}

}  // namespace korbel_basis::zahl
