#pragma once
// The video reader: MP4, WebM and Ogg recognised by their first bytes, handed on as Base64.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dokument/modell.hpp"

namespace korbel_dokument::video {

inline constexpr std::uint64_t kHoechst = 67'108'864;

std::expected<Video, Fehler> lesen(std::string datei);
std::optional<std::string_view> art_aus_bytes(std::string_view bytes);
bool nach_endung(std::string_view name);

}  // namespace korbel_dokument::video
