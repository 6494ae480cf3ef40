#pragma once
// Storing the agent's final answer to a chat work item, once, and offering at most one follow-up proposal about
// the memories the answer worked with (a conflict, an expired validity, an unconfirmed source, the care of a
// topic, a dormant archive). A proposal is offered once per state of what it is about: its fingerprint stays in
// the store, across restarts.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel::mitarbeiter::speicher {
class Speicher;
}

namespace korbel::mitarbeiter::kontext::initiative {

struct Vorschlag {
  std::string frage;
  std::string auftrag;
  std::string spaeter;
  nlohmann::json daten;
  std::string art;  // "widerspruch", "abgelaufen", "quelle", "pflege" or "bereinigung"
  int64_t bezug = 0;
};

// The memory proposals and the topic-care proposal for the topic's facts and the memory ids the answer used.
std::vector<Vorschlag> kandidaten(const std::vector<nlohmann::json>& fakten, const std::vector<int64_t>& benutzt);

// The fingerprint of a proposal: SHA-256 hex of its data's compact JSON text.
std::string abdruck(const Vorschlag& v);

// The text a proposal appends to an answer.
std::string block(const Vorschlag& v);

// Stores `antwort` as the assistant message of chat work item `arbeit` (once) with a proposal when one is due.
// True when the item's answer is stored (now or before), false when the item is no longer an open chat item of
// the conversation, or an error text.
std::expected<bool, std::string> antwort_speichern(korbel::mitarbeiter::speicher::Speicher& speicher, int64_t arbeit,
                                                   std::string_view antwort, const std::vector<int64_t>& benutzt,
                                                   int64_t jetzt);

}  // namespace korbel::mitarbeiter::kontext::initiative
