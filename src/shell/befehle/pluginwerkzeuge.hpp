// The tool commands of plug-in pages: their tools and rights, calls, and the user's consent to a consequential
// call. Calls and consent come from the main window only.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis werkzeug_liste(Ruf& ruf);
Ergebnis werkzeug_rechte(Ruf& ruf);
Ergebnis werkzeug_rufen(Ruf& ruf);
Ergebnis werkzeug_freigeben(Ruf& ruf);
}  // namespace korbel::befehle
