// The page scheme `quarantaene`: the three page files of the installed spam-filter plug-in `sendrik`. Every
// request loads the installed plug-in anew and verifies its files against its check list, so an installed or
// updated plug-in is served at once; a page file is served only when the list names it and the bytes served are
// the listed ones, so a file changed or placed after the installation is never served. Any failure answers one
// 404 with the installation hint and no reason.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/schemata.hpp"

namespace korbel::quarantaeneplugin {

inline constexpr std::string_view kKennung = "sendrik";
inline constexpr std::string_view kSchema = "quarantaene";
inline constexpr std::string_view kHinweis = "Sendrik-Plugin bitte zuerst unter Einstellungen > Plugins installieren.";
inline constexpr std::string_view kRegel =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'none'; img-src 'none'; form-action "
    "'none'; base-uri 'none'";

/// An installed plug-in as the scheme needs it: its version folder and the scheme its manifest names.
struct Paket {
  std::filesystem::path ordner;
  std::string schema;
};

/// The plug-in module's services: loading an installed plug-in by its key, and reading one file of a loaded
/// package after the package was verified against its check list, the bytes themselves verified against the
/// list. Their error texts are never shown.
struct Pakete {
  std::function<std::expected<Paket, std::string>(std::string_view kennung)> laden;
  std::function<std::expected<std::string, std::string>(const Paket& paket, std::string_view datei)> lesen;
};

/// The services over the installed plug-ins.
Pakete installierte();

/// The answer to one request.
Seitenantwort beantworten(const Seitenanfrage& anfrage, const Pakete& pakete);

/// The scheme's handler: answers before it returns.
Seitenhandler bedienen(Pakete pakete);

}  // namespace korbel::quarantaeneplugin
