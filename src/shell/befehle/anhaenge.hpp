// The attachment and file commands: saving, opening, providing and dragging an attachment, opening links and
// showing folders.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {

Ergebnis anhang_ablegen(Ruf& ruf);
Ergebnis anhang_oeffnen(Ruf& ruf);
Ergebnis anhang_bereitstellen(Ruf& ruf);
Ergebnis anhang_ziehen(Ruf& ruf);
Ergebnis link_oeffnen(Ruf& ruf);
Ergebnis ordner_zeigen(Ruf& ruf);

}  // namespace korbel::befehle
