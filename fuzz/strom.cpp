// Fuzz target: the language model's streamed answer, fed in pieces of any size as the network splits it.
#include <cstdint>
#include <string_view>

#include "agent/strom.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  const std::size_t stueck = 1 + daten[0] % 64;
  const std::string_view rest(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
  korbel_agent::provider::StromLeser leser;
  for (std::size_t ab = 0; ab < rest.size(); ab += stueck) leser.schlucken_bytes(rest.substr(ab, stueck));
  leser.abschliessen();
  return 0;
}
