#include "shell/einrichten.hpp"

#include <atomic>

#include "shell/leistung.hpp"

namespace korbel {
namespace {
std::atomic<Oberflaeche*> griff{nullptr};
}

Oberflaeche* app_griff() { return griff.load(std::memory_order_acquire); }

void einrichten_hook(Oberflaeche& oberflaeche) {
  Oberflaeche* leer = nullptr;
  griff.compare_exchange_strong(leer, &oberflaeche, std::memory_order_acq_rel);
  leistung::waechter_starten(
      [&oberflaeche](std::function<void()> probe) { return oberflaeche.auf_hauptthread(std::move(probe)); });
  // The reminder thread, the MCP server task and the agent worker start here, in this order, once their
  // subsystems are built (see README "Set-up hook").
}

}  // namespace korbel
