#include "agent/tasks/signaturkontakt.hpp"

namespace korbel_agent::tasks {

bool Signaturkontakt::ist_leer() const noexcept {
  return !name && !firma && !rolle && !telefon && !mobil && !fax && !email && !strasse && !plz && !ort && !land &&
         !webseite;
}

}  // namespace korbel_agent::tasks
