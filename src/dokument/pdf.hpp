#pragma once
// The PDF reader: checks the header and hands the file on as Base64; the web UI draws it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "dokument/modell.hpp"

namespace korbel_dokument::pdf {

inline constexpr std::uint64_t kHoechst = 50'331'648;

std::expected<Pdf, Fehler> lesen(std::string datei);
bool nach_endung(std::string_view name);

}  // namespace korbel_dokument::pdf
