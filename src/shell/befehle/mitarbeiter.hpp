#pragma once
// The agent's status and chat commands: the column's snapshot, a chat message, stopping a conversation, deciding an
// approval, remembering and forgetting, and the agent's settings. Only the main window may use them; each opens
// the agent store anew for its one job.
#include "shell/befehl.hpp"

namespace korbel::befehle {

Ergebnis agent_stand(Ruf& ruf);
Ergebnis agent_senden(Ruf& ruf);
Ergebnis agent_abbrechen(Ruf& ruf);
Ergebnis agent_entscheiden(Ruf& ruf);
Ergebnis agent_merken(Ruf& ruf);
Ergebnis agent_vergessen(Ruf& ruf);
Ergebnis agent_einstellen(Ruf& ruf);

// Conversations: a new one with its own memory topic, renaming and archiving (which stops its work), the export.
Ergebnis agent_gespraech_neu(Ruf& ruf);
Ergebnis agent_gespraech_aendern(Ruf& ruf);
Ergebnis agent_export(Ruf& ruf);

}  // namespace korbel::befehle
