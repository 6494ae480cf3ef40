// Fuzz target: the plug-in texts that come from outside — the manifest `plugin.json`, the check list and an
// update offer. The first byte picks the reader. A manifest the reader accepts must come out of its writer and the
// reader again as the same record; check-list lines are pieces of the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/plugin/holen.hpp"
#include "app/plugin/manifest.hpp"
#include "app/plugin/pruefliste.hpp"

namespace pl = korbel_app::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
  switch (daten[0] % 3) {
    case 0: {
      auto m = korbel_basis::json::aus_text<pl::Manifest>(text);
      if (!m) break;
      (void)m->pruefen();
      auto wieder = korbel_basis::json::aus_text<pl::Manifest>(pl::als_json(*m));
      if (!wieder || !(*wieder == *m)) std::abort();
      break;
    }
    case 1: {
      auto zeilen = pl::zeilen_lesen(text);
      if (!zeilen) break;
      const auto* anfang = text.data();
      for (const auto& z : *zeilen) {
        for (auto teil : {z.digest, z.pfad}) {
          if (teil.data() < anfang || teil.data() + teil.size() > anfang + text.size()) std::abort();
        }
      }
      break;
    }
    default: {
      auto angebot = pl::nachschub_lesen(text, "https://plugins.example.org/aktuell.json", "plugtest", "1.0");
      if (angebot && *angebot && (*angebot)->kennung != "plugtest") std::abort();
      break;
    }
  }
  return 0;
}
