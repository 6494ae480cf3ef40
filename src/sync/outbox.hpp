#pragma once
// The counts of one outbox replay (SyncEngine::flush_outbox, implemented in sync/outbox.cpp). Rows are given up
// after korbel_store::versuche_grenze failed attempts, and only an answer of the server counts as one: a failed look
// for the copy of an earlier attempt sent nothing, and a server that cannot be reached or asks to wait judged
// nothing. A server that asks to wait ends the pass; the rows wait for the next one, which tries the row it asked to
// wait for after the rows that do not depend on it. What happens to a row next is decided by the row alone, these
// counts only describe the pass.
//
// Changes of one item reach the server in queue order: while a change of an item is open (failed, waiting or given
// up), the later changes of that item wait behind it; changes of other items go on. A change that merely sets a
// state (read, flag, answered, categories) is done without a server call when a later change of the same kind to
// the same item follows in the pass: the later one decides the outcome.
#include <cstdint>
#include <string_view>

#include "core/zurueckstellung.hpp"

namespace korbel_sync {

// The bound and the text of a change the server keeps asking to wait for, shared with the kept entries' replay.
using korbel_core::zurueckgestellt_text;
using korbel_core::zurueckstell_grenze;

// The failure text of a row whose backend answered apply with no result at all.
inline constexpr std::string_view kein_ergebnis_text = "Adapter lieferte kein Ergebnis";
// Before the transport's own words, when the server took a change's request and never answered it.
inline constexpr std::string_view verstummt_text =
    "Der Server hat die Anfrage angenommen, aber nicht beantwortet; ob er die Änderung ausgeführt hat, ist offen.";

struct FlushReport {
  std::uint64_t applied = 0;  // applied by the server and marked done
  std::uint64_t retry = 0;    // failed retryably with fewer than 5 attempts now
  std::uint64_t failed = 0;   // everything else of the pass
  std::uint64_t held = 0;     // not tried: an earlier change of the same item has not reached the server yet
  // Rows left waiting for the server, which could not be reached or asked to wait (no attempt counted); when it
  // asked to wait, every row after it too, for the pass ends there.
  std::uint64_t wartet = 0;
  std::uint64_t pause_s = 0;  // the pause the server asked for before the next call, in seconds
  friend bool operator==(const FlushReport&, const FlushReport&) = default;
};

}  // namespace korbel_sync
