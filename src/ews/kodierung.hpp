#pragma once
// Base64 as Exchange uses it in SOAP bodies (attachment contents, MIME, binary properties): standard alphabet,
// padded, no line breaks when writing; lenient about white space and padding when reading.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_ews::kodierung {

// Standard RFC 4648 alphabet, padded with "=" to a multiple of four, without line breaks.
std::string b64(std::span<const std::uint8_t> bytes);
std::string b64(std::string_view bytes);

// Skips white space and "=" wherever they stand and drops leftover bits; none when any other character that is
// not in the standard alphabet occurs (the URL-safe "-" and "_" included).
std::optional<std::vector<std::uint8_t>> b64_dekodieren(std::string_view text);

}  // namespace korbel_ews::kodierung
