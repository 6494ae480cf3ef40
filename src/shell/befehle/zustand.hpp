// Commands answered from the application state itself: the background notice, the change counter, whether a
// language model is set, and closing the calling window.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis hinweis(Ruf& ruf);
Ergebnis sync_stand(Ruf& ruf);
Ergebnis has_model(Ruf& ruf);
Ergebnis fenster_schliessen(Ruf& ruf);
}  // namespace korbel::befehle
