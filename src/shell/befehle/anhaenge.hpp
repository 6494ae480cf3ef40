// The attachment and file commands: saving, opening, providing and dragging an attachment, opening links and
// showing folders.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {

/// The bytes of the attachment named by the call's `konto`, `id` and `anhang`, fetched through the core while
/// holding it. Command rows of class job run this on the blocking pool already.
std::expected<std::string, std::string> anhang_holen(Ruf& ruf);

Ergebnis anhang_ablegen(Ruf& ruf);
Ergebnis anhang_oeffnen(Ruf& ruf);
Ergebnis anhang_bereitstellen(Ruf& ruf);
Ergebnis anhang_ziehen(Ruf& ruf);
Ergebnis link_oeffnen(Ruf& ruf);
Ergebnis ordner_zeigen(Ruf& ruf);

}  // namespace korbel::befehle
