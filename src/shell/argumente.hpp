// Reading a command's arguments from the JSON object the UI sends, in the order the table declares them,
// and the texts of the dispatcher's own refusals.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/befehl.hpp"

namespace korbel {

namespace texte {
std::string unbekannt(std::string_view befehl);
std::string nicht_gebaut(std::string_view befehl);
std::string fehlt(std::string_view befehl, std::string_view schluessel);
std::string passt_nicht(std::string_view befehl, std::string_view schluessel, std::string_view erwartet);
std::string kein_objekt(std::string_view befehl);
std::string zu_gross(std::string_view befehl, std::size_t grenze);
std::string ohne_zustand(std::string_view befehl);
std::string abgebrochen(std::string_view befehl);
std::string ohne_antwort(std::string_view befehl);
/// A call that came after the program was asked to end.
std::string beim_beenden();
}  // namespace texte

/// The values of the command's keyed parameters in table order (S, A and W are not among them). The first
/// parameter that cannot be read ends the reading with its error text; unknown keys are ignored. An empty
/// text or null counts as an empty object.
std::expected<std::vector<Wert>, std::string> argumente_lesen(const Befehl& befehl, std::string_view text);

}  // namespace korbel
