#include "basis/json/felder.hpp"

#include <fmt/format.h>

namespace korbel_basis::json {

Fehler unbekanntes_feld(std::string_view name, std::span<const std::string_view> felder) {
  std::string erwartet;
  for (std::size_t i = 0; i < felder.size(); ++i) erwartet += fmt::format("{}`{}`", i == 0 ? "" : ", ", felder[i]);
  return Fehler{fmt::format("unknown field `{}`, expected one of {}", name, erwartet)};
}

}  // namespace korbel_basis::json
