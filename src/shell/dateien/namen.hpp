#pragma once
// Safe file names for attachments: names come from mail servers, senders and the language model and may hold
// anything, so before a name reaches the disk it is cleaned, checked for a dangerous file type and settled.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korbel {

/// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t laengste_dateiname = 255;

/// A safe file name, never empty: control, bidirectional and path characters become "_", white space and full
/// stops at the ends go, a reserved device name gets a leading "_", and a name longer than 255 bytes is cut at a
/// character boundary with its extension kept.
std::string anhang_name_saeubern(std::string_view name);

/// The entry of the dangerous-extension list the name ends in (lower case, without the dot), or none.
std::optional<std::string_view> gefaehrliche_endung(std::string_view name);

/// The file name to save under: the wish when it holds more than white space, else the fallback, cleaned; a
/// German refusal for a dangerous file type.
std::expected<std::string, std::string> ablagename(std::string_view wunsch, std::string_view ersatz);

}  // namespace korbel
