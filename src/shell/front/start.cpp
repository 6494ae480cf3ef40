// Stand-in until the front-ends are built: both report that they are missing.
#include "shell/front/start.hpp"

#include <cstdio>

namespace korbel {

int browser_starten(Befehlsziel&, const BrowserOptionen&) {
  std::fputs("KORBEL: Die Browser-Oberfläche ist noch nicht gebaut.\n", stderr);
  return 1;
}

bool desktop_verfuegbar() { return false; }

int desktop_starten(Befehlsziel&, const DesktopOptionen&) {
  std::fputs("KORBEL: Die Desktop-Oberfläche ist noch nicht gebaut.\n", stderr);
  return 1;
}

}  // namespace korbel
