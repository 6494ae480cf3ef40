#include "auth/fehler.hpp"

#include <fmt/format.h>

namespace korbel_auth {

std::string AuthError::text() const {
  switch (art) {
    case Art::Unerreichbar: return fmt::format("Anmeldedienst nicht erreichbar: {}", nachricht);
    case Art::Abgelehnt: return fmt::format("Anmeldung abgelehnt ({}): {}", code, nachricht);
    case Art::Unlesbar: return fmt::format("Antwort des Anmeldedienstes unlesbar: {}", nachricht);
    case Art::FremderRueckruf: return "Der Rückruf gehört nicht zu dieser Anmeldung und wurde verworfen.";
    case Art::Zeitueberschreitung:
      return fmt::format("Die Anmeldung wurde nicht innerhalb von {} Sekunden abgeschlossen.", sekunden);
    case Art::Speicherfehler: return fmt::format("Anmeldespeicher: {}", nachricht);
    case Art::KeinMandant:
      return fmt::format("Aus '{}' laesst sich kein Mandant ableiten. Bitte die vollstaendige Mailadresse angeben.",
                         nachricht);
    case Art::EinAusgabe: return fmt::format("Ein-/Ausgabe: {}", nachricht);
  }
  return nachricht;
}

bool AuthError::braucht_zustimmung() const {
  return art == Art::Abgelehnt &&
         (nachricht.find("AADSTS65001") != std::string::npos || nachricht.find("AADSTS90094") != std::string::npos);
}

}  // namespace korbel_auth
