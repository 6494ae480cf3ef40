// Calendar commands: the events of a window, fetching, saving and deleting an event, answering a meeting
// request, and the calendar colours.
#pragma once

#include <string>
#include <string_view>

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis termine(Ruf& ruf);
Ergebnis termin_holen(Ruf& ruf);
Ergebnis termin_speichern(Ruf& ruf);
Ergebnis termin_entfernen(Ruf& ruf);
Ergebnis einladung_beantworten(Ruf& ruf);
Ergebnis kalender_farben(Ruf& ruf);
Ergebnis kalender_farbe_setzen(Ruf& ruf);

/// The rule of an all-day series with its end as a date: an UNTIL date-time becomes its date (YYYYMMDD), so no
/// occurrence is lost west of UTC. Other rules come back unchanged.
std::string bis_als_datum(std::string_view regel);
}  // namespace korbel::befehle
