// Fuzz target: the Office package and its XML reader — opening a ZIP from memory, reading every part under the
// limits and walking each one as XML.
#include <cstdint>
#include <string>

#include "dokument/paket.hpp"
#include "dokument/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  namespace dok = korbel_dokument;
  const std::string bytes(reinterpret_cast<const char*>(daten), groesse);
  dok::Grenzen grenzen;
  grenzen.entpackt_gesamt = 16u << 20;  // keeps each run small; the rules are the same
  if (auto p = dok::paket::Paket::oeffnen(bytes, grenzen)) {
    dok::Warnkorb korb;
    p->makros_vermerken(korb);
    for (const auto& name : p->namen_mit("")) {
      auto teil = p->teil(name);
      if (!teil) continue;
      dok::xml::Leser leser(*teil, grenzen.tiefe);
      for (int i = 0; i < 1'000'000; ++i) {
        auto s = leser.weiter();
        if (!s || !*s) break;
      }
    }
  }
  // The same bytes as one XML part.
  dok::xml::Leser leser(bytes, grenzen.tiefe);
  for (int i = 0; i < 1'000'000; ++i) {
    auto s = leser.weiter();
    if (!s || !*s) break;
  }
  return 0;
}
