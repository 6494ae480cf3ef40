// Inside the desktop front-end (GTK 3 + WebKitGTK 4.1). Only the desktop library and its smoke
// test include this header; everything else goes through shell/front/start.hpp.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "shell/front/start.hpp"

namespace korbel::front::desktop {

/// The app's origin on the custom scheme.
inline constexpr const char* kUrsprung = "korbel://localhost/";
/// The isolated script world of the command bridge.
inline constexpr const char* kBrueckenwelt = "korbel-bruecke";

/// Observers for the smoke test and the benchmark, each run once on the GTK main thread.
struct Beobachter {
  std::function<void(GtkWindow*)> gezeigt;                  // the main window is on screen
  std::function<void(GtkWindow*, WebKitWebView*)> geladen;  // its page has loaded
};

/// Runs work on the GTK main thread: at once when called on it, otherwise queued to it — never on the calling
/// thread, whatever the main loop is doing at that moment.
void auf_ui(std::function<void()> arbeit);

/// Initialises GTK and builds the main window's web view, which starts loading the app before the window shows,
/// then runs `derweil` on another thread while the main loop serves the page (without a display: only `derweil`).
void vorbereiten(
    const DesktopOptionen& optionen, const std::function<void()>& derweil = [] {});

/// Runs the desktop front-end until the main window closes, in the window vorbereiten made if it was called.
int laufen(Befehlsziel& ziel, const DesktopOptionen& optionen, Beobachter beobachter = {});

}  // namespace korbel::front::desktop
