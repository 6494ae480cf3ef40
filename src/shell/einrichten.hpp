// The set-up hook the front-end runs once when it has started, and the process-wide handle of the running
// front-end (`APP_GRIFF`) for background work that has no handle of its own.
#pragma once

#include "shell/oberflaeche.hpp"

namespace korbel {

/// The running front-end, set once by the set-up hook; none before it ran. A later value is ignored.
Oberflaeche* app_griff();

/// Keeps the front-end in the process-wide cell, then starts, in this order, the UI-thread watchdog, the
/// reminder thread, the MCP server task and the agent worker (the last three once their subsystems exist).
void einrichten_hook(Oberflaeche& oberflaeche);

}  // namespace korbel
