#pragma once
// Numbers as German texts write them.
#include <cstdint>
#include <string>

namespace korbel_basis::zahl {

// A whole number with a point between groups of three digits: 16384 as "16.384", 1000000 as "1.000.000".
std::string mit_punkten(std::uint64_t n);

}  // namespace korbel_basis::zahl
