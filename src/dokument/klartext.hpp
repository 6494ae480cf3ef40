#pragma once
// The text reader: decodes a text file (byte order mark, UTF-8, else Windows-1252), drops control characters
// and stops at the text limit.
#include <expected>
#include <string>

#include "dokument/grenzen.hpp"
#include "dokument/modell.hpp"

namespace korbel_dokument::klartext {

std::expected<Klartext, Fehler> lesen(std::string datei, const Grenzen& grenzen);

}  // namespace korbel_dokument::klartext
