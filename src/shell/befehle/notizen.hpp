// Note commands: the notes and note folders of a mailbox, saving, deleting and filing a note, and the notes whose
// save has not reached their mailbox yet.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis notizen(Ruf& ruf);
Ergebnis notizordner(Ruf& ruf);
Ergebnis notizordner_rang(Ruf& ruf);
Ergebnis notiz_merken(Ruf& ruf);
Ergebnis notizentwuerfe(Ruf& ruf);
// What the editors of every kind could not save in their mailbox yet; dropping one under its token.
Ergebnis entwuerfe(Ruf& ruf);
Ergebnis entwurf_verwerfen(Ruf& ruf);
Ergebnis notiz_loeschen(Ruf& ruf);
Ergebnis notiz_ablegen(Ruf& ruf);
Ergebnis notizordner_anlegen(Ruf& ruf);
Ergebnis notizordner_entfernen(Ruf& ruf);
}  // namespace korbel::befehle
