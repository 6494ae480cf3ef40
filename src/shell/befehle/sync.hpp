// The synchronisation commands: a full run with progress, the progress record, the PIM mirror of one mailbox.
// (`sync_stand`, the change counter, lives with the state commands.)
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis sync_now(Ruf& ruf);
Ergebnis sync_fortschritt(Ruf& ruf);
Ergebnis sync_zubehoer(Ruf& ruf);
}  // namespace korbel::befehle
