// Commands answered from the application state itself: the background notice, the change counter and whether
// a language model is set.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis hinweis(Ruf& ruf);
Ergebnis sync_stand(Ruf& ruf);
Ergebnis has_model(Ruf& ruf);
Ergebnis status(Ruf& ruf);
}  // namespace korbel::befehle
