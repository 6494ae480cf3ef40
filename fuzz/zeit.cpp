// Fuzz target: the readers of times (ISO 8601 as servers write it) and of recurrence rules (RRULE text and the
// EWS recurrence element).
#include <cstdint>
#include <string_view>

#include "core/wiederholung.hpp"
#include "core/zeit.hpp"
#include "ews/termin.hpp"
#include "ews/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  if (auto ms = korbel_core::zeit::zeit_aus_iso(text)) (void)korbel_core::zeit::iso_aus_zeit(*ms);
  (void)korbel_core::zeit::wanduhr_aus_iso(text);
  (void)korbel_core::wiederholung::Wiederholung::aus_rrule(text);
  if (auto wurzel = korbel_ews::xml::lesen(text)) {
    if (const auto* r = wurzel->erster("Recurrence")) (void)korbel_ews::termin::wiederholung_aus(*r);
  }
  return 0;
}
