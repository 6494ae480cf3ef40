// The memory commands of the settings screens: overview, source pages, search, maintenance with undo, section
// locks, topic links and the context budget; the review of single memories, their source checks, the retention
// rule and the clean-up of a topic archive after a preview. Each opens its own agent store for the call.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {

Ergebnis agent_gedaechtnis_stand(Ruf& ruf);
Ergebnis agent_gedaechtnis_lesen(Ruf& ruf);
Ergebnis agent_gedaechtnis_suchen(Ruf& ruf);
Ergebnis agent_gedaechtnis_pflegen(Ruf& ruf);
Ergebnis agent_abschnitt_sperren(Ruf& ruf);
Ergebnis agent_thema_verbinden(Ruf& ruf);
Ergebnis agent_kontext_einstellen(Ruf& ruf);
Ergebnis agent_erinnerung_verlauf(Ruf& ruf);
Ergebnis agent_erinnerung_entscheiden(Ruf& ruf);
Ergebnis agent_erinnerung_pruefen(Ruf& ruf);
Ergebnis agent_aufbewahrung_einstellen(Ruf& ruf);
Ergebnis agent_bereinigung_vorschau(Ruf& ruf);
Ergebnis agent_bereinigung_ausfuehren(Ruf& ruf);

}  // namespace korbel::befehle
