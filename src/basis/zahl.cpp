#include "basis/zahl.hpp"

namespace korbel_basis::zahl {

std::string mit_punkten(std::uint64_t n) {
  std::string ziffern = std::to_string(n);
  for (std::size_t i = ziffern.size(); i > 3; i -= 3) ziffern.insert(i - 3, 1, '.');
  return ziffern;
}

}  // namespace korbel_basis::zahl
