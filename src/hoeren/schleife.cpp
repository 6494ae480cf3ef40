#include "hoeren/schleife.hpp"

#include <algorithm>
#include <cstddef>

namespace korbel_hoeren {

namespace {
constexpr std::size_t laengster_block = 32;
constexpr std::size_t mindestens_wiederholt = 4;
constexpr std::size_t mindestens_token = 20;
}  // namespace

bool schleife_kuerzen(std::vector<std::uint32_t>& tokens) {
  const std::size_t n = tokens.size();
  for (std::size_t p = 1; p <= laengster_block; ++p) {
    const std::size_t spanne = p * std::max(mindestens_wiederholt, (mindestens_token + p - 1) / p);
    if (spanne > n) continue;
    if (std::equal(tokens.end() - static_cast<std::ptrdiff_t>(spanne - p), tokens.end(),
                   tokens.end() - static_cast<std::ptrdiff_t>(spanne))) {
      tokens.resize(n - spanne + p);
      return true;
    }
  }
  return false;
}

}  // namespace korbel_hoeren
