#pragma once
// The image reader: the type from the first bytes (whatever the name says) and the file as Base64.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dokument/modell.hpp"

namespace korbel_dokument::bild {

inline constexpr std::uint64_t kHoechst = 25'165'824;

std::expected<Bild, Fehler> lesen(std::string datei);
std::optional<std::string_view> art_aus_bytes(std::string_view bytes);
bool nach_endung(std::string_view name);
// Standard Base64 with padding and no line breaks, allocated once at its final length.
std::string base64(std::string_view bytes);

}  // namespace korbel_dokument::bild
