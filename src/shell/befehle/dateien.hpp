// The file browser commands: start places, a folder listing, a disk file as an attachment, withdrawing a media URL.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {

Ergebnis dateiorte(Ruf& ruf);
Ergebnis ordner_lesen(Ruf& ruf);
Ergebnis anhang_von_platte(Ruf& ruf);
Ergebnis medien_sperren(Ruf& ruf);

}  // namespace korbel::befehle
