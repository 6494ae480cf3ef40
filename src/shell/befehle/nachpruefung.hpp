// Follow-up looks at outbox jobs whose outcome at the server is not known: a request of theirs left and no answer
// came (a time-out, a held request, a program ended meanwhile). Until the replay knows, it looks again on its own,
// every few seconds at first and then once a minute, so that a mail that did arrive is marked sent within seconds
// instead of being asked about until the next synchronisation. Looking sends nothing (the backends never send such
// a mail again without the user's word). One planner serves the process; a plan names the core it replays.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "shell/app_state.hpp"

namespace korbel::befehle::mail {

/// The pauses before a follow-up look: `takt` while such jobs have been open for less than `eilig`, `ruhig` after
/// that (a server that did not carry a request out within minutes rarely does later). Tests shorten them.
struct Nachpruefzeiten {
  std::chrono::milliseconds takt{5'000};
  std::chrono::milliseconds eilig{300'000};
  std::chrono::milliseconds ruhig{60'000};
};
void nachpruefzeiten_setzen(Nachpruefzeiten zeiten);

/// Called after a replay, with the core still held: plans the next look when jobs with an unknown outcome remain,
/// and cancels the plan when none does. A failed count plans nothing.
void nachpruefung_planen(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern,
                         const std::shared_ptr<std::atomic<std::uint64_t>>& stand);

/// True while no look is planned or running (for tests and diagnostics).
bool nachpruefung_ruht();

}  // namespace korbel::befehle::mail
