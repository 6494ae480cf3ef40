// The background assessment queue: every 300 seconds up to three unassessed inbox messages of the current
// account, never while a foreground assistant call runs; after a pass that found nothing, clean-up and a longer
// pause.
#pragma once

#include <chrono>
#include <functional>

#include "shell/befehle/assistent.hpp"

namespace korbel {

class Laufzeit;

inline constexpr std::uint32_t warteschlange_stapel = 3;
inline constexpr std::chrono::seconds warteschlange_pause{300};
inline constexpr std::chrono::seconds warteschlange_ruhe{1800};

/// One check after the pause: the extra rest to take before the next pause (the long rest after a pass that
/// found nothing, else zero).
std::chrono::seconds warteschlange_durchgang(const AssistGriffe& griffe);

/// The queue's loop: `schlafen` waits the given time, `weiter` is asked before every pause (the program's queue
/// never ends).
void warteschlange_laufen(const AssistGriffe& griffe, const std::function<void(std::chrono::seconds)>& schlafen,
                          const std::function<bool()>& weiter);

/// Starts the endless queue as one job on the blocking pool and returns at once.
void warteschlange_starten(AssistGriffe griffe, Laufzeit& laufzeit);

}  // namespace korbel
