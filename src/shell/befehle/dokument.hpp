// Viewer commands: a local file, bytes from the UI or an attachment of a stored mail shown as an `Ansicht`,
// and whether a name can be shown at all.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis dokument_lesen(Ruf& ruf);
Ergebnis datei_ansehen(Ruf& ruf);
Ergebnis anhang_ansehen(Ruf& ruf);
Ergebnis dokument_zeigbar(Ruf& ruf);
}  // namespace korbel::befehle
