// Secondary windows: opening one of the four window kinds with an own page, closing the calling window.
#pragma once

#include <string>
#include <string_view>

#include "shell/befehl.hpp"

namespace korbel::befehle {

/// The label of the next window of this kind: "<art>-<process id>-<n>", n counting up from 0 per process.
std::string fensterlabel(std::string_view art);

Ergebnis fenster_oeffnen(Ruf& ruf);
Ergebnis fenster_schliessen(Ruf& ruf);

}  // namespace korbel::befehle
