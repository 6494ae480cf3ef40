#include "shell/befehle/assistent_warteschlange.hpp"

#include <fmt/format.h>

#include <iostream>
#include <thread>
#include <vector>

#include "shell/laufzeit.hpp"

namespace korbel {

std::chrono::seconds warteschlange_durchgang(const AssistGriffe& g) {
  if (!g.modell_eingerichtet() || g.vordergrund->load(std::memory_order_seq_cst) != 0) return {};
  std::vector<std::string> stapel;
  if (auto l = g.leser->sperren()) {
    if (auto r = (*l)->assist_warteschlange(warteschlange_stapel)) stapel = std::move(*r);
  }
  if (stapel.empty()) {
    if (auto l = g.leser->sperren()) {
      if (auto n = (*l)->assist_ausmisten(); n && *n > 0) {
        std::cerr << fmt::format("{} verwaiste Assistenten-Ergebnisse ausgemistet\n", *n);
      }
    }
    return warteschlange_ruhe;
  }
  for (const auto& id : stapel) {
    if (g.vordergrund->load(std::memory_order_seq_cst) != 0) break;
    auto r = einschaetzung(g, id, std::nullopt, false);
    if (!r) {
      std::cerr << fmt::format("Warteschlange ({}): {}\n", id, r.error());
      break;
    }
  }
  return {};
}

void warteschlange_laufen(const AssistGriffe& g, const std::function<void(std::chrono::seconds)>& schlafen,
                          const std::function<bool()>& weiter) {
  while (weiter()) {
    schlafen(warteschlange_pause);
    if (auto ruhe = warteschlange_durchgang(g); ruhe.count() > 0) schlafen(ruhe);
  }
}

void warteschlange_starten(AssistGriffe griffe, Laufzeit& laufzeit) {
  laufzeit.blockierend([g = std::move(griffe)] {
    warteschlange_laufen(
        g, [](std::chrono::seconds s) { std::this_thread::sleep_for(s); }, [] { return true; });
  });
}

}  // namespace korbel
