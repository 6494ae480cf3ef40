// Entry points of the two web-view front-ends. Each runs until the user ends the program and
// returns the process exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "shell/bruecke.hpp"
#include "shell/oberflaeche.hpp"

namespace korbel {

/// Runs once when a front-end is up, before the first page loads: on the GTK main thread for the
/// desktop (the set-up hook), on the calling thread for the browser. The `Oberflaeche` stays valid
/// until the entry point returns.
using Eingerichtet = std::function<void(Oberflaeche&)>;

struct BrowserOptionen {
  /// 0: the port remembered in `portdatei`, else (or while that one is taken) any free port on 127.0.0.1.
  unsigned short port = 0;
  /// Where the port of the first start is remembered (in the data directory); empty: nothing is remembered.
  std::filesystem::path portdatei;
  Eingerichtet eingerichtet;
  /// Where a notice for the user goes besides standard error (the page's status panel); may be empty.
  std::function<void(std::string)> hinweisen;
};

struct DesktopOptionen {
  /// Where the desktop front-end keeps its web-view data (inside the data directory).
  std::filesystem::path datenordner;
  Eingerichtet eingerichtet;
};

/// Serves the web UI and the command bridge on loopback, prints the address to open on standard
/// output and runs until SIGINT or SIGTERM (status 0) or until the port cannot be bound (status 1). Asked to end,
/// it lets the calls under way finish (`Befehlsziel::annahme_beenden`) and hands their answers out first.
int browser_starten(Befehlsziel& ziel, const BrowserOptionen& optionen);

/// False when there is no display to open a window on (then the browser front-end is used).
bool desktop_verfuegbar();
/// Settings the web views' processes read from the environment; call before any thread runs. On a machine
/// without a GPU render node the pages are painted without accelerated compositing, whose software GL start
/// delays the first frame by seconds (a value the user set stays).
void desktop_umgebung_einstellen();
/// Starts the main window's web view loading the app, then runs `derweil` on another thread while the page's
/// processes start and its files are served; the page's calls wait for desktop_starten, which shows the window.
void desktop_vorbereiten(const DesktopOptionen& optionen, const std::function<void()>& derweil);
/// Opens the main window (the prepared one, if any) and runs the GTK main loop until it is closed (status 0).
int desktop_starten(Befehlsziel& ziel, const DesktopOptionen& optionen);

}  // namespace korbel
