// Reminder commands: the due reminders, acknowledging or snoozing one, and an account's lead time.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis erinnerungen(Ruf& ruf);
Ergebnis erinnerung_vorlauf(Ruf& ruf);
Ergebnis erinnerung_einstellen(Ruf& ruf);
Ergebnis erinnerung_quittieren(Ruf& ruf);
}  // namespace korbel::befehle
