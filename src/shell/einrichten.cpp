#include "shell/einrichten.hpp"

#include <mutex>

#include "plattform/benachrichtigung.hpp"
#include "shell/app_state.hpp"
#include "shell/erinnerungen.hpp"
#include "shell/konten/zubehoerlauf.hpp"
#include "shell/leistung.hpp"
#include "shell/mcp/mcp.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel {
namespace {

struct Griff {
  std::mutex mutex;
  Oberflaeche* oberflaeche = nullptr;
  bool beendet = false;
};

Griff& griff() {
  // Never destroyed: the watchdog thread may still ask while the process ends.
  static Griff* g = new Griff();
  return *g;
}

}  // namespace

bool mit_anwendung(const std::function<void(Oberflaeche&)>& f) {
  auto& g = griff();
  std::lock_guard sperre(g.mutex);
  if (!g.oberflaeche || g.beendet) return false;
  f(*g.oberflaeche);
  return true;
}

void einrichten_hook(Oberflaeche& oberflaeche) {
  {
    auto& g = griff();
    std::lock_guard sperre(g.mutex);
    // The first front-end stays; only after it has ended may another take its place.
    if (!g.oberflaeche || g.beendet) {
      g.oberflaeche = &oberflaeche;
      g.beendet = false;
    }
  }
  leistung::waechter_starten([](std::function<void()> probe) {
    bool gepostet = false;
    mit_anwendung([&](Oberflaeche& o) { gepostet = o.auf_hauptthread(std::move(probe)); });
    return gepostet;
  });
  // The reminder thread, the accessory mirror, the MCP server task and the agent worker start here, in this order,
  // once their subsystems are built.
  if (AppState* zustand = programmzustand(); zustand && zustand->kern) {
    erinnerungen::starten({zustand->kern, zustand->hinweis, korbel_plattform::desktop_benachrichtiger()});
  }
  // Contacts, calendar, tasks and notes stay mirrored without a window asking for them (MCP clients, the agent).
  if (AppState* zustand = programmzustand(); zustand && zustand->kern && zustand->stand) {
    zubehoer::starten(zustand->kern, zustand->stand);
  }
  // The MCP server task, once per process even when another front-end takes over.
  static std::once_flag mcp_einmal;
  if (AppState* zustand = programmzustand(); zustand && zustand->mcp && zustand->kern) {
    std::call_once(mcp_einmal, [zustand] { mcp::starten(*zustand); });
  }
  // The agent worker, once per process; across processes its lock file keeps one per data directory.
  static std::once_flag mitarbeiter_einmal;
  if (AppState* zustand = programmzustand(); zustand && !zustand->verzeichnis.empty()) {
    std::call_once(mitarbeiter_einmal, [zustand] {
      mitarbeiter::einhaengen();
      mitarbeiter::starten(zustand);
    });
  }
}

void anwendung_beendet() {
  auto& g = griff();
  std::lock_guard sperre(g.mutex);
  g.beendet = true;
}

}  // namespace korbel
