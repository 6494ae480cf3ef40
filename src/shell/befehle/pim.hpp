// Signature commands answered from the UI reader.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis signaturen(Ruf& ruf);
Ergebnis signaturen_setzen(Ruf& ruf);
Ergebnis signatur_angaben(Ruf& ruf);
}  // namespace korbel::befehle
