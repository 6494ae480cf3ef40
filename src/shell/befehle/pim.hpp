// Signature commands answered from the UI reader, and taking a signature's details into a contact.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis signaturen(Ruf& ruf);
Ergebnis signaturen_setzen(Ruf& ruf);
Ergebnis signatur_angaben(Ruf& ruf);
Ergebnis signaturkontakt_uebernehmen(Ruf& ruf);
}  // namespace korbel::befehle
