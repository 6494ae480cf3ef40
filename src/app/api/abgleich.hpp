#pragma once
// The synchronisation of mail beneath Api: the run over one mailbox (folders, messages, index, retention,
// embeddings, outbox) and the small pieces it shares with the single-folder sync. Free functions over the parts
// of a mailbox, so that each attached mailbox runs through the same code with its own engine.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/api.hpp"

namespace korbel_app::api {

// One day of retention in milliseconds.
inline constexpr std::int64_t tag_ms = 86'400'000;

// The retention days of a stored "aufbewahrung_tage" text: an optional "+" and decimal digits only, fitting 32 bits;
// none for anything else and for 0 (no retention).
std::optional<std::uint32_t> aufbewahrung_aus_text(const std::optional<std::string>& wert);

// The oldest receive time still kept with `tage` days of retention at `now`.
constexpr std::int64_t aufbewahrung_grenze(std::int64_t now, std::uint32_t tage) {
  return now - static_cast<std::int64_t>(tage) * tag_ms;
}

// The estimate of the time still needed: only with at least 20 messages fetched in this run, more than 500 ms
// passed and messages still expected; (dauer ÷ neu) × (erwartet − geholt), truncated.
std::optional<std::int64_t> rest_ms(std::uint64_t neu, std::int64_t dauer_ms, std::uint64_t erwartet,
                                    std::uint64_t geholt);

// Brings the full-text index in step with messages a sync pass of `konto` has just stored: with `embed` their
// documents are written (500 rows per store read); without (trash and junk) they leave the index and the
// embedding queue. Never commits.
ApiErgebnis<void> index_nachziehen(korbel_store::Store& store, korbel_search::SearchIndex& index,
                                   std::string_view konto, std::span<const std::string> ids, bool embed);

// One synchronisation run over the mailbox of `engine`, stored under `konto`: folder list with counts, every
// folder through the engine with progress reports to `meldung` (folder names behind `praefix`), index, retention,
// embedding catch-up (with `nachtrag`), one embedding pass through `einbetter`, outbox replay. Any error ends the
// run; what was stored until then stays.
ApiErgebnis<dto::SyncResultDto> konto_abgleichen(korbel_sync::SyncEngine& engine, korbel_search::SearchIndex& index,
                                                 korbel_search::queue::Embedder& einbetter, std::string_view konto,
                                                 std::string_view praefix, const Api::Meldung& meldung,
                                                 std::int64_t now, bool nachtrag);

}  // namespace korbel_app::api
