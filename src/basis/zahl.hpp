#pragma once
// Numbers as German texts write them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korbel_basis::zahl {

// A whole number with a point between groups of three digits: 16384 as "16.384", 1000000 as "1.000.000".
std::string mit_punkten(std::uint64_t n);

// The whole number `text` spells in decimal digits (nothing else, not empty); one too large for 64 bits is the largest
// (a count a server sent that is too large to hold is still a large count, not none).
std::optional<std::uint64_t> ziffern(std::string_view text);

}  // namespace korbel_basis::zahl
