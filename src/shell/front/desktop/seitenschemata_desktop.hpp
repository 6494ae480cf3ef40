// The page schemes in the desktop window: each scheme of `schemata()` is registered on the web context with
// WebKitGTK's URI scheme handlers; answers that come on another thread are finished on the main loop.
#pragma once

#include <webkit2/webkit2.h>

namespace korbel::front {

/// Registers every page scheme on the context (secure and CORS-enabled, like the app's own scheme). Once per
/// context; the handlers live as long as the process.
void seitenschemata_registrieren(WebKitWebContext* kontext);

/// Whether the address belongs to one of the registered page schemes (pages shown in frames of the app).
bool ist_seitenschema_adresse(const char* uri);

}  // namespace korbel::front
