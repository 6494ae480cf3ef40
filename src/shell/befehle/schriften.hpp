// The font catalogue commands behind the fonts box, and the start-up step that finds a stored catalogue again.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "shell/befehl.hpp"
#include "shell/editor/seiten.hpp"

namespace korbel {

class Laufzeit;

/// The package key ("kennung fassung") and the checksum of the package's font list.
std::expected<std::pair<std::string, std::string>, std::string> schriften_kennzeichen(const editor::Geladen& g);
/// The answer of the three commands.
std::string schriften_stand_bauen(const std::shared_ptr<const editor::Schriftstand>& stand,
                                  const std::vector<std::string>& klagen);
/// The stored catalogue of this package, when every file it names lies in the package's font folder or in a
/// font folder of this computer; none otherwise.
std::shared_ptr<const editor::Schriftstand> schriften_wiederfinden(const editor::Paketstand& paket);
/// Start-up: the catalogue slot with the stored catalogue of the loaded package. When the stored files are there
/// but unusable (torn, unreadable), a line says so on `meldungen` and a new catalogue is built on the blocking pool
/// and installed when ready.
void schriften_einrichten(AppState& s, Laufzeit& laufzeit, std::ostream& meldungen);

namespace befehle {

Ergebnis schriften_stand(Ruf& ruf);
Ergebnis schriften_bauen(Ruf& ruf);
Ergebnis schriften_verwerfen(Ruf& ruf);

}  // namespace befehle
}  // namespace korbel
