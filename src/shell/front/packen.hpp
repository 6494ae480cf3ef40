// Packing large answers for the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korbel::front {

/// Answers from this size on are packed before they cross to the page.
inline constexpr std::size_t kPackenAb = 64 * 1024;

/// `text` as one gzip member, packed at the fastest level: a list of 10,000 messages shrinks about twentyfold, and
/// web views unpack it far faster than they carry the megabytes.
std::string gzip_packen(std::string_view text);

}  // namespace korbel::front
