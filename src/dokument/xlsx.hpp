#pragma once
// The workbook reader: every worksheet of a .xlsx/.xlsm with its name and its cells as shown text — numbers
// marked, date cells as German dates, formulas with their last stored result. Nothing is computed; macros are
// never read.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dokument/grenzen.hpp"
#include "dokument/modell.hpp"

namespace korbel_dokument::xlsx {

std::expected<Mappe, Fehler> lesen(std::string datei, const Grenzen& grenzen);

// "Blatt 1" … "Blatt n".
std::vector<std::string> blattnamen(std::size_t n);

// Whether a number format code shows a date or time (a date letter outside quotes and brackets).
bool datumsformat(std::string_view code);

// A serial number of the 1900 date system as a German date, with the time when it has a fraction.
std::string datum_aus_seriell(double wert);

}  // namespace korbel_dokument::xlsx
