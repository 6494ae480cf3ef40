// Contact commands: the contacts and contact folders of a mailbox, saving, deleting and moving a contact.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis kontakte(Ruf& ruf);
Ergebnis kontakte_suchen(Ruf& ruf);
Ergebnis kontakt_zu_adresse(Ruf& ruf);
Ergebnis kontaktordner(Ruf& ruf);
Ergebnis kontaktordner_rang(Ruf& ruf);
Ergebnis kontakt_speichern(Ruf& ruf);
Ergebnis kontakt_entfernen(Ruf& ruf);
Ergebnis kontakt_verschieben(Ruf& ruf);
}  // namespace korbel::befehle
