#pragma once
// The Word reader: the main document part of a .docx/.docm as paragraphs (headings, list items, quotations) with
// formatted runs and the outermost level of tables. Field codes, pictures and embedded objects are left out and
// counted as warnings; macros are never read.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dokument/grenzen.hpp"
#include "dokument/modell.hpp"

namespace korbel_dokument::docx {

std::expected<Dokument, Fehler> lesen(std::string datei, const Grenzen& grenzen);

// The paragraph style a style name stands for, or none when it names no style the viewer shows.
std::optional<Absatzstil> stil_aus_name(std::string_view name);

}  // namespace korbel_dokument::docx
