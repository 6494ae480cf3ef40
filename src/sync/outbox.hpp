#pragma once
// The counts of one outbox replay (SyncEngine::flush_outbox, implemented in sync/outbox.cpp). Rows are given up
// after korbel_store::versuche_grenze failed attempts; what happens to a row next is decided by the row alone,
// these counts only describe the pass.
#include <cstdint>
#include <string_view>

namespace korbel_sync {

// The failure text of a row whose backend answered apply with no result at all.
inline constexpr std::string_view kein_ergebnis_text = "Adapter lieferte kein Ergebnis";

struct FlushReport {
  std::uint64_t applied = 0;  // applied by the server and marked done
  std::uint64_t retry = 0;    // failed retryably with fewer than 5 attempts now
  std::uint64_t failed = 0;   // everything else of the pass
  friend bool operator==(const FlushReport&, const FlushReport&) = default;
};

}  // namespace korbel_sync
