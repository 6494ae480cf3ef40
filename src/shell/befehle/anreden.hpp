// Salutation commands: the remembered du or Sie per correspondent address, and the user's own addresses.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis anreden(Ruf& ruf);
Ergebnis anrede(Ruf& ruf);
Ergebnis anrede_setzen(Ruf& ruf);
Ergebnis anrede_vergessen(Ruf& ruf);
Ergebnis bin_ich_setzen(Ruf& ruf);
}  // namespace korbel::befehle
