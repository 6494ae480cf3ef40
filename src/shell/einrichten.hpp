// The set-up hook the front-end runs once when it has started, and the process-wide handle of the running
// front-end (`APP_GRIFF`) for work that has no handle of its own.
#pragma once

#include <functional>

#include "shell/oberflaeche.hpp"

namespace korbel {

/// Runs `f` with the running front-end, under a lock that keeps it from ending meanwhile; false (and `f`
/// not run) before the set-up hook ran or after the front-end ended.
bool mit_anwendung(const std::function<void(Oberflaeche&)>& f);

/// Keeps the front-end in the process-wide cell (a later value is ignored while the first runs), then starts, in this order, the
/// UI-thread watchdog, the reminder thread, the MCP server task and the agent worker (the last three once
/// their subsystems exist).
void einrichten_hook(Oberflaeche& oberflaeche);

/// The front-end's entry point has returned: nothing may reach it any more.
void anwendung_beendet();

}  // namespace korbel
