// Preference commands answered from the UI reader's store settings.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis klick_liest(Ruf& ruf);
Ergebnis klick_liest_setzen(Ruf& ruf);
Ergebnis telefon_waehlt(Ruf& ruf);
Ergebnis telefon_waehlt_setzen(Ruf& ruf);
Ergebnis meldungen_an(Ruf& ruf);
Ergebnis meldungen_setzen(Ruf& ruf);
Ergebnis meldungen_fuer_setzen(Ruf& ruf);
Ergebnis ki_automatisch(Ruf& ruf);
Ergebnis ki_automatisch_setzen(Ruf& ruf);
Ergebnis ki_gesperrt(Ruf& ruf);
Ergebnis ki_gesperrt_setzen(Ruf& ruf);
Ergebnis favoriten_reihe(Ruf& ruf);
Ergebnis favoriten_reihe_setzen(Ruf& ruf);
Ergebnis meldungen_postfaecher(Ruf& ruf);
Ergebnis eingeklappt(Ruf& ruf);
Ergebnis set_eingeklappt(Ruf& ruf);
Ergebnis folder_favorit(Ruf& ruf);
Ergebnis folder_reihenfolge(Ruf& ruf);
Ergebnis aufbewahrung(Ruf& ruf);
Ergebnis set_aufbewahrung(Ruf& ruf);
}  // namespace korbel::befehle
