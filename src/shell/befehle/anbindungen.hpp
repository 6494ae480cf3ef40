// The commands of the integrations settings: list, save (with the key in the keychain), remove, discover the
// tools of an MCP server and probe a reading tool. Only the main window may call them.
#pragma once

#include "basis/geschuetzt.hpp"
#include "shell/befehl.hpp"

namespace korbel::mitarbeiter::anbindungen {
// Held by the two commands that write, from loading the file until the file and the keys are written.
extern korbel_basis::Geschuetzt<bool> SCHREIBEN;
}  // namespace korbel::mitarbeiter::anbindungen

namespace korbel::befehle {

Ergebnis anbindungen_stand(Ruf& ruf);
Ergebnis anbindung_speichern(Ruf& ruf);
Ergebnis anbindung_entfernen(Ruf& ruf);
Ergebnis anbindung_entdecken(Ruf& ruf);
Ergebnis anbindung_pruefen(Ruf& ruf);

}  // namespace korbel::befehle
