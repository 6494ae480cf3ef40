// Fuzz target: JSON of hostile nesting. What the strict check lets through must be safe to build into a value
// tree, write out and destroy (all recursive); the check itself must never recurse.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "basis/json/leser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  korbel_basis::json::Leser leser(text);
  if (!leser.pruefen() || !leser.ende()) return 0;
  const auto wert = nlohmann::json::parse(text, nullptr, false);
  if (wert.is_discarded()) return 0;
  (void)wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
