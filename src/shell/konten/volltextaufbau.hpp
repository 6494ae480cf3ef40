// The full-text index build task: messages stored before the full-text table existed are added to it in the
// background, 200 at a time under the UI reader's lock, so that search finds older mail after a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/api/fehler.hpp"
#include "shell/app_state.hpp"

namespace korbel {

struct Aufbauzeiten {
  std::chrono::milliseconds anlauf{3'000};
  std::chrono::milliseconds zwischen{120};
  std::chrono::milliseconds nach_fehler{5'000};
};

/// Messages per step.
inline constexpr std::uint32_t volltext_stapel = 200;
/// Consecutive failed steps after which the task gives up with a notice.
inline constexpr int volltext_fehlergrenze = 20;

/// One step: true while messages remain, false when the build is complete; none when the reader's lock is
/// poisoned (the task then ends silently).
using Aufbauschritt = std::function<std::optional<korbel_app::api::ApiErgebnis<bool>>()>;

/// The task's loop on the calling thread; ends when the build is complete, the step finds the lock poisoned, or
/// after the 20th failure in a row (with the notice).
void volltext_aufbau_laufen(const Aufbauschritt& schritt, const Geteilt<std::optional<std::string>>& hinweis,
                            Aufbauzeiten zeiten = {});

/// Starts the task on a detached thread of its own over the UI reader; returns at once.
void volltext_aufbau_starten(Geteilt<Leser> leser, Geteilt<std::optional<std::string>> hinweis);

}  // namespace korbel
