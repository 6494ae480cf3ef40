// Fuzz target: the JSON readers of stored and received data (outbox payloads, address and attachment lists, the
// lenient string maps).
#include <cstdint>
#include <string_view>

#include "basis/json/nachsichtig.hpp"
#include "core/model_json.hpp"
#include "core/mutation_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  if (auto m = korbel_core::backend::mutation_aus_json(text)) {
    // What was read must be written and read back to the same value.
    const auto wieder = korbel_core::backend::mutation_aus_json(korbel_core::backend::mutation_json(*m));
    if (!wieder || *wieder != *m) __builtin_trap();
  }
  (void)korbel_core::model::adressen_aus_json(text);
  (void)korbel_core::model::anhaenge_aus_json(text);
  (void)korbel_basis::json::textkarte_nachsichtig(text);
  return 0;
}
