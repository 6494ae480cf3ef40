// Follow-up replays of outbox jobs and of entries the editors kept on this computer that wait for a server that could
// not be reached or asked to wait (with a growing pause, for as long as it stays away: nothing is given up for
// waiting), and follow-up looks at jobs whose outcome at the server is not known: a request of theirs left and no
// answer came (a time-out, a held request, a program ended meanwhile). Until the replay knows, it looks again on its
// own, every few seconds at first and then once a minute, so that a mail that did arrive is marked sent within seconds
// instead of being asked about until the next synchronisation. After an hour a job is no longer looked for on its
// own: from then on only the replays that run anyway look (at start, when the user opens the outbox, with a
// synchronisation). Looking sends nothing (the backends never send such a mail again without the user's word).
// One thread serves the process; each core has its own plan, made from its own mailboxes' jobs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "shell/app_state.hpp"

namespace korbel::befehle::mail {

/// The pauses before a follow-up look: `takt` while the youngest open outcome of a core is less than `eilig` old,
/// `ruhig` while it is less than `hoechstens` old, none after that (a server that did not carry a request out within
/// minutes rarely does later). Tests shorten them.
/// Changes waiting for a server that could not be reached or asked to wait are replayed after `warten_erst`, then
/// after twice the pause before, up to `warten_hoechstens`, for as long as they wait.
struct Nachpruefzeiten {
  std::chrono::milliseconds takt{5'000};
  std::chrono::milliseconds eilig{300'000};
  std::chrono::milliseconds ruhig{60'000};
  std::chrono::milliseconds hoechstens{3'600'000};
  std::chrono::milliseconds warten_erst{5'000};
  std::chrono::milliseconds warten_hoechstens{120'000};
};
void nachpruefzeiten_setzen(Nachpruefzeiten zeiten);

/// For tests: the planner's steady clock stands at `zeit` (milliseconds) and moves only when set again, and the wall
/// clock at `wand` (epoch milliseconds; none: the same as `zeit`); none gives both back to the system's clocks. Each
/// call wakes the planner, which then makes the looks that are due.
void nachpruefuhr_stellen(std::optional<std::int64_t> zeit, std::optional<std::int64_t> wand = std::nullopt);

/// Called after a replay, with the core still held: plans the core's next look when jobs of its mailboxes with an
/// unknown outcome remain, and forgets the core's plan when none does. A failed read plans nothing.
void nachpruefung_planen(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern,
                         const std::shared_ptr<std::atomic<std::uint64_t>>& stand);

/// Called with the core held after a command that may have kept an entry of an editor on this computer because its
/// server could not take it: plans a look (which replays what the editors kept) unless one is planned already.
void nachtrag_vormerken(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern,
                        const std::shared_ptr<std::atomic<std::uint64_t>>& stand) noexcept;

/// When the core's next look is due (planner clock, milliseconds); none when none is planned.
std::optional<std::int64_t> nachpruefung_faellig(const std::shared_ptr<Kern>& kern);

/// True while no look is running and none is due now (for tests and diagnostics).
bool nachpruefung_ruht();

}  // namespace korbel::befehle::mail
