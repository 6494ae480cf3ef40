#pragma once
// How long a server may make this program wait: a server asking for more than a day (a broken or absurd Retry-After
// or back-off) is asked again after a day instead of never.
#include <algorithm>
#include <cstdint>

namespace korbel_core::error {

inline constexpr std::uint64_t laengste_wartezeit_s = 86'400;

// The wait a server asked for, as it is kept.
constexpr std::uint64_t wartezeit_begrenzt(std::uint64_t sekunden) { return std::min(sekunden, laengste_wartezeit_s); }

}  // namespace korbel_core::error
