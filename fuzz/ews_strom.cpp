// Fuzz target: cutting the notification stream into envelopes (in pieces of any size) and reading each envelope.
#include <cstdint>
#include <string>
#include <string_view>

#include "ews/benachrichtigung.hpp"
#include "ews/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  // The first byte chooses the piece size, as the network would split the stream.
  const std::size_t stueck = 1 + daten[0] % 64;
  const std::string_view rest(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
  std::string puffer;
  for (std::size_t ab = 0; ab < rest.size(); ab += stueck) {
    puffer.append(rest.substr(ab, stueck));
    while (auto umschlag = korbel_ews::transport::umschlag_abtrennen(puffer)) {
      (void)korbel_ews::benachrichtigung::ereignisse_aus_umschlag(*umschlag);
    }
  }
  return 0;
}
