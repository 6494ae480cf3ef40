// The page schemes in the desktop window: each scheme of `schemata()` is registered on the web context with
// WebKitGTK's URI scheme handlers; answers that come on another thread are finished on the main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace korbel::front {

/// Registers every page scheme on the context (secure and CORS-enabled, like the app's own scheme). Once per
/// context; the handlers live as long as the process.
void seitenschemata_registrieren(WebKitWebContext* kontext);

/// The page schemes as sources of a frame-src directive ("NAME:" each), for the app's own pages: a plug-in page
/// scheme is only known at start, so the built-in policy cannot name it.
const std::string& seitenschemata_rahmenquellen();

/// Whether the address belongs to one of the registered page schemes (pages shown in frames of the app).
bool ist_seitenschema_adresse(const char* uri);

}  // namespace korbel::front
