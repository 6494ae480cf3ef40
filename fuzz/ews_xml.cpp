// Fuzz target: the EWS XML reader and the judgement of SOAP answers (faults, response messages, outcomes).
#include <cstdint>
#include <string>
#include <string_view>

#include "ews/backend/soap.hpp"
#include "ews/termin.hpp"
#include "ews/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  namespace be = korbel_ews::backend;
  if (auto wurzel = korbel_ews::xml::lesen(text)) {
    (void)be::ergebnis_aus(*wurzel, "CreateItemResponseMessage", "Probe", "nutzer@example.org");
    if (const auto* meldung = wurzel->erster("GetItemResponseMessage")) {
      (void)be::meldung_nehmen(*meldung, "Probe", "nutzer@example.org");
    }
    if (const auto* item = wurzel->erster("CalendarItem")) {
      (void)korbel_ews::termin::termin_aus(*item, "nutzer@example.org");
    }
  }
  for (const std::uint16_t status : {200, 500}) (void)be::deuten("Probe", status, std::string(text));
  return 0;
}
