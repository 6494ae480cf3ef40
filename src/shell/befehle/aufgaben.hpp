// Task commands: the tasks and task folders of a mailbox, saving, deleting and filing a task.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis aufgaben(Ruf& ruf);
Ergebnis aufgaben_zu_nachricht(Ruf& ruf);
Ergebnis aufgabenordner(Ruf& ruf);
Ergebnis aufgabenordner_rang(Ruf& ruf);
Ergebnis aufgabe_merken(Ruf& ruf);
Ergebnis aufgabe_loeschen(Ruf& ruf);
Ergebnis aufgabe_ablegen(Ruf& ruf);
Ergebnis aufgabenordner_anlegen(Ruf& ruf);
Ergebnis aufgabenordner_entfernen(Ruf& ruf);
}  // namespace korbel::befehle
