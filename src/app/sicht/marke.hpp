#pragma once
// Client tokens: the outbox key of a queued change, "{prefix}-{ms}-{pid}-{n}" with n from a process-wide counter
// taken atomically, so that tokens stay unique across threads and readers within one millisecond.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace korbel_app::sicht::marke {

// The counter of the local mail actions and the counter of outgoing mail are separate.
std::string neu(std::atomic<std::uint64_t>& lauf, std::string_view prefix, std::int64_t jetzt_ms);

}  // namespace korbel_app::sicht::marke
