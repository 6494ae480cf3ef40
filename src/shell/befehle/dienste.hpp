// Application services: version and about data, updates, data protection and feedback reports.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
Ergebnis fassung(Ruf& ruf);
Ergebnis ueber(Ruf& ruf);
Ergebnis update_pruefen(Ruf& ruf);
Ergebnis update_einspielen(Ruf& ruf);
Ergebnis datenschutz_stand(Ruf& ruf);
Ergebnis datenschutz_anfordern(Ruf& ruf);
Ergebnis rueckmeldung_umstaende(Ruf& ruf);
Ergebnis rueckmeldung_ziel_setzen(Ruf& ruf);
Ergebnis rueckmeldung_senden(Ruf& ruf);
}  // namespace korbel::befehle
