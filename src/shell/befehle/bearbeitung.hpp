// The editing-session commands: opening a document in the built-in editor (an attachment, a file on disk, a
// new document from a template), its state, handing the result to a compose window or into a folder.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {

Ergebnis bearbeitung_beginnen(Ruf& ruf);
Ergebnis bearbeitung_datei(Ruf& ruf);
Ergebnis bearbeitung_neu(Ruf& ruf);
Ergebnis bearbeitung_stand(Ruf& ruf);
Ergebnis bearbeitung_abschliessen(Ruf& ruf);
Ergebnis bearbeitung_ablegen(Ruf& ruf);
Ergebnis bearbeitung_verwerfen(Ruf& ruf);
/// The editor loaded at start-up, as the editor window and the main window need it.
Ergebnis plugin_editor(Ruf& ruf);

}  // namespace korbel::befehle
