// Commands of other subsystems whose bodies run inside the dispatcher: category colours, signature
// details, the signature comparison and the forwarding take-over. Each works under the reader lock only.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis kategorie_farbe_setzen(Ruf& ruf);
Ergebnis kategorie_vergessen(Ruf& ruf);
Ergebnis signatur_angaben_setzen(Ruf& ruf);
Ergebnis signaturkontakt_abgleich(Ruf& ruf);
}  // namespace korbel::befehle
