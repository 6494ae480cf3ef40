// Once the user stops searching, a reader hands back what its searches hold: the pages of korbel.db mapped into
// memory by it and its search connections (the system does not take clean mapped pages back by itself while
// memory is plentiful, so they stay counted against the idle program), unused cache pages, the lists kept for the
// next search and the heap the search threads left. Every search starts the pause anew; one planner serves the
// process.
#pragma once

#include <chrono>

#include "shell/app_state.hpp"

namespace korbel::befehle::mail {

/// How long after its last search a reader lets go (30 seconds; tests shorten it).
void suchruhe_setzen(std::chrono::milliseconds pause);

/// After a search on `leser`: its hand-back is planned for the end of the pause. A reader that is gone by then is
/// left alone.
void nach_suche(const Geteilt<Leser>& leser);

/// True while no hand-back is planned or running (for tests and diagnostics).
bool suchruhe_ruht();

}  // namespace korbel::befehle::mail
