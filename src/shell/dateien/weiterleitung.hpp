#pragma once
// The forwarding worker: fetches the attachments of a take-over store one by one through the core, after looking
// the message up at the provider when its attachment list is missing. It never waits on the core's lock: it
// tries, pauses, tries again and gives up after five minutes per item.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/uebernahme.hpp"
#include "shell/app_state.hpp"

namespace korbel {

class Laufzeit;

/// How the worker waits for a busy core (tests shorten both).
struct Kerntakt {
  std::chrono::milliseconds pause{400};
  std::chrono::milliseconds grenze{299'999};
  int minuten = 5;
};

struct Weiterleitungsgriffe {
  std::shared_ptr<Kern> kern;
  Geteilt<Leser> leser;
  std::shared_ptr<korbel_app::uebernahme::Uebernahmen> uebernahmen;
  Kerntakt takt;
};

/// Runs the worker for `marke` on the calling thread until nothing is left to fetch or the store is gone.
void uebernahme_holen(const Weiterleitungsgriffe& g, const std::string& marke);

/// Starts the worker as one job on the blocking pool; nobody waits for it.
void uebernahme_starten(Laufzeit& laufzeit, Weiterleitungsgriffe g, std::string marke);

/// The take-over registry of a state, made on first use when start-up left it out.
std::shared_ptr<korbel_app::uebernahme::Uebernahmen> uebernahmen_von(AppState& s);

/// The worker's timing for the process (tests replace it).
Kerntakt& kerntakt();

}  // namespace korbel
