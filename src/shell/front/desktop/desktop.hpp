// Inside the desktop front-end (GTK 3 + WebKitGTK 4.1). Only the desktop library and its smoke
// test include this header; everything else goes through shell/front/start.hpp.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "shell/front/start.hpp"

namespace korbel::front::desktop {

/// The app's origin on the custom scheme.
inline constexpr const char* kUrsprung = "korbel://localhost/";

/// Runs the desktop front-end; `geladen` runs once on the GTK main thread when the main window's
/// page has loaded (for the smoke test).
int laufen(Befehlsziel& ziel, const DesktopOptionen& optionen, std::function<void(GtkWindow*, WebKitWebView*)> geladen);

}  // namespace korbel::front::desktop
