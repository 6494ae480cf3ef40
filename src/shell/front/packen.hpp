// Packing large answers for the page.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korbel::front {

/// `text` as one gzip member, packed at the fastest level: a list of 10,000 messages shrinks about twentyfold, and
/// the desktop web view unpacks it far faster than it carries the megabytes.
std::string gzip_packen(std::string_view text);
/// The texts one after the other as one gzip member, without joining them first.
std::string gzip_packen(std::initializer_list<std::string_view> teile);

/// The text `kopf` + `rumpf` + `fuss` in pieces of about `stueck` bytes (at most `hoechstens` of them, at least one),
/// each packed as one gzip member, without joining it first: a copy of megabytes costs more than packing them. All
/// pieces but the first are packed on threads of their own.
std::vector<std::string> stueckweise_packen(std::string_view kopf, std::string_view rumpf, std::string_view fuss,
                                            std::size_t stueck, std::size_t hoechstens);

}  // namespace korbel::front
