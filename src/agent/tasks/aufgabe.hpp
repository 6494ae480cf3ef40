#pragma once
// The assistant tasks on one received message: the kinds as the interface names them, the German system prompt
// and the answer schema of each kind, the request a task sends, and the reading and checking of the answer.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/anrede.hpp"
#include "agent/assist.hpp"
#include "agent/provider.hpp"
#include "agent/tasks/ergebnis.hpp"
#include "basis/json/leser.hpp"

namespace korbel_agent::tasks {

enum class ReplyLength : std::uint8_t { kurz, mittel, lang };
inline constexpr std::array<std::string_view, 3> reply_length_namen = {"kurz", "mittel", "lang"};

korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, ReplyLength& ziel);

// A length step shifted by the form of address (du one shorter, Sie one longer, within kurz..lang), and the tone
// sentence of that form (it begins with a blank; empty without a form).
struct AnredeStufe {
  std::size_t stufe;
  std::string_view ton;
};
AnredeStufe nach_anrede(ReplyLength laenge, std::optional<anrede::Anrede> anrede);

// One task; only the fields of its kind carry meaning.
struct AssistTask {
  enum class Art : std::uint8_t { Drafts, Tasks, Meeting, Context, Translation, Options, Reply, Contact };
  static constexpr std::array<std::string_view, 8> namen = {"drafts",      "tasks",   "meeting", "context",
                                                            "translation", "options", "reply",   "contact"};

  Art art = Art::Tasks;
  std::string tone;     // Drafts
  std::string target;   // Translation
  std::string choice;   // Reply
  std::string details;  // Reply
  ReplyLength length = ReplyLength::mittel;

  // The "art" word of the kind.
  std::string_view art_name() const;
  // The complete system prompt for the form of address towards the sender.
  std::string system_fuer(std::optional<anrede::Anrede> anrede) const;
  // The JSON schema of the answer; the same for every task of a kind.
  nlohmann::json schema() const;
  // The answer budget of the kind ("reply" by its length).
  std::uint32_t max_tokens() const;
  // The label under which the usage is booked.
  std::string_view buchung() const;
  // The request for a message: the contact kind sees only the message's own words (quoted history removed) and
  // no thread.
  provider::JsonRequest anfrage(const assist::NachrichtSicht& nachricht) const;
  // Reads and checks the model's answer; a failure keeps the usage.
  std::expected<AssistResult, assist::AgentError> parse(std::string_view antwort, provider::Verbrauch verbrauch) const;
};

// Reads the object by its "art" key (anywhere in the object); keys the kind does not know are ignored.
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, AssistTask& ziel);

}  // namespace korbel_agent::tasks
