// Test program of the front-ends: the real browser and desktop front-ends in front of a stand-in
// for the command dispatcher that answers a few commands like a core without account and refuses
// the rest by name. Used by the end-to-end tests, the desktop smoke test and shell_bench.
//
//   korbel_probe --browser            serve like `korbel --browser`
//   korbel_probe --rauchprobe BILD    desktop: open the main window, call one command through the
//                                     page's bridge, save a screenshot, end (0 when all went well)
//   korbel_probe --pluginseite BILD   desktop: open a plug-in's page from the rail, see its bridge request
//                                     answered, save a screenshot, end (0 when all went well)
//   korbel_probe --messen BILD        the same, then time round trips through the desktop bridge
//   korbel_probe --gehaltene-aufrufe  desktop: the page's calls held unanswered do not make the start come up, the
//                                     first answer does (0 when so)
//   korbel_probe --liste [LAEUFE]     desktop: time a click on a 10,000-row folder until its rows are drawn, and
//                                     the stages of its `messages` call (a measurement, not a test)
//   korbel_probe --fenster ORDNER     desktop: the appointment dialog's selection box and date formats, a file
//                                     dropped with the pointer on a compose window, the compose dialog's address
//                                     lines by keyboard, the message list's page keys, context menu and search
//                                     by keys and messages dragged onto folders with the pointer (screenshots
//                                     into ORDNER)
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "shell/front/probe/attrappe.hpp"
#include "shell/front/start.hpp"

namespace korbel::front {
int rauchprobe(Attrappe& ziel, const char* bild, bool messen);
int pluginprobe(Attrappe& ziel, const char* bild);
int fensterprobe(Attrappe& ziel, const char* bilder);
int listenprobe(Attrappe& ziel, int laeufe);
int brueckenprobe(Attrappe& ziel);
}  // namespace korbel::front

int main(int argc, char** argv) {
  korbel::front::Attrappe ziel;
  std::string_view art = argc > 1 ? argv[1] : "";
  if (art == "--browser") return korbel::browser_starten(ziel, {});
  if (art == "--rauchprobe" && argc > 2) return korbel::front::rauchprobe(ziel, argv[2], false);
  if (art == "--pluginseite" && argc > 2) return korbel::front::pluginprobe(ziel, argv[2]);
  if (art == "--fenster" && argc > 2) return korbel::front::fensterprobe(ziel, argv[2]);
  if (art == "--liste") return korbel::front::listenprobe(ziel, argc > 2 ? std::atoi(argv[2]) : 7);
  if (art == "--gehaltene-aufrufe") return korbel::front::brueckenprobe(ziel);
  if (art == "--messen" && argc > 2) return korbel::front::rauchprobe(ziel, argv[2], true);
  if (!korbel::desktop_verfuegbar()) return korbel::browser_starten(ziel, {});
  return korbel::desktop_starten(ziel, {});
}
