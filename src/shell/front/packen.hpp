// Packing large answers for the page.
#pragma once

#include <string>
#include <string_view>

namespace korbel::front {

/// `text` as one gzip member, packed at the fastest level: a list of 10,000 messages shrinks about twentyfold, and
/// the desktop web view unpacks it far faster than it carries the megabytes.
std::string gzip_packen(std::string_view text);

}  // namespace korbel::front
