// Fuzz target: JSON of hostile nesting. The bounded reader must never recurse, must take exactly what the strict check
// takes, and what it lets through must be safe to copy, compare, write out and destroy (all recursive).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "basis/json/baum.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  korbel_basis::json::Leser leser(text);
  const bool geprueft = leser.pruefen() && leser.ende();
  const auto wert = korbel_basis::json::lesen(text);
  if (geprueft != wert.has_value()) std::abort();
  if (!wert) return 0;
  const auto kopie = *wert;
  if (kopie != *wert) std::abort();
  const auto geordnet = korbel_basis::json::lesen_geordnet(text);
  if (!geordnet) std::abort();
  if (korbel_basis::json::lesen(geordnet->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) != wert)
    std::abort();
  return 0;
}
