// Entry points of the two web-view front-ends. Each runs until the user ends the program and
// returns the process exit status.
#pragma once

#include <filesystem>

#include "shell/bruecke.hpp"

namespace korbel {

struct BrowserOptionen {
  /// 0: any free port on 127.0.0.1.
  unsigned short port = 0;
};

struct DesktopOptionen {
  /// Where the desktop front-end keeps its web-view data (inside the data directory).
  std::filesystem::path datenordner;
};

/// Serves the web UI and the command bridge on loopback and prints the address to open.
int browser_starten(Befehlsziel& ziel, const BrowserOptionen& optionen);

/// Opens the main window; false from `desktop_verfuegbar` means there is no display to open it on.
bool desktop_verfuegbar();
int desktop_starten(Befehlsziel& ziel, const DesktopOptionen& optionen);

}  // namespace korbel
