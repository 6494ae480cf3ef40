#include "hoeren/fehler.hpp"

#include <fmt/format.h>

#include "hoeren/wav.hpp"

namespace korbel_hoeren {

HoerFehler HoerFehler::zu_lang() {
  return aufnahme(fmt::format("sie dauert länger als {} Minuten", hoechste_sekunden / 60));
}

std::string HoerFehler::text() const {
  switch (fall) {
    case Fall::KeinModell:
      return "Es ist kein Diktatmodell eingespielt. Unter Einstellungen → Erweiterungen lässt sich eines "
             "nachinstallieren.";
    case Fall::Unbrauchbar: return fmt::format("Das Diktatmodell ist unbrauchbar: {}", detail);
    case Fall::Leer: return "Die Aufnahme ist leer.";
    case Fall::Rechnen: return fmt::format("Beim Rechnen ist etwas schiefgegangen: {}", detail);
    case Fall::Aufnahme: return fmt::format("Die Aufnahme ist unbrauchbar: {}", detail);
  }
  return {};
}

}  // namespace korbel_hoeren
