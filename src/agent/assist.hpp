#pragma once
// The assistant's work on one received message: the message prompt every assistant operation sends, the
// assessment (urgency, need to reply, key points) and the error of every assistant operation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/anrede.hpp"
#include "agent/provider.hpp"
#include "basis/json/leser.hpp"

namespace korbel_agent::assist {

// One earlier or later message of the conversation.
struct FadenTeil {
  std::string zeit;  // the receive time as display text
  std::string name;  // the sender as shown
  std::string text;  // the plain text
  bool von_mir = false;
  friend bool operator==(const FadenTeil&, const FadenTeil&) = default;
};

// The message as the prompts show it; callers may pass a copy with another text or an empty thread.
struct NachrichtSicht {
  std::string_view von;
  std::string_view betreff;
  std::string_view text;
  std::span<const FadenTeil> faden;  // oldest first
  std::optional<anrede::Anrede> anrede;
};

// The error of an assistant operation: the model call failed (Llm, the LlmError unchanged), or the model answered
// in a form that cannot be used (Form, with the usage of the call so that it can still be booked).
struct AgentError {
  enum class Art : std::uint8_t { Llm, Form };
  Art art = Art::Form;
  provider::LlmError llm;
  std::string meldung;            // Form only
  provider::Verbrauch verbrauch;  // Form only

  static AgentError aus_llm(provider::LlmError fehler);
  static AgentError form(std::string meldung, provider::Verbrauch verbrauch = {});

  // The LlmError's text, or "Antwort passt nicht zur erwarteten Form: …".
  std::string text() const;
  // The usage to book: the Form's, or what the LlmError carries (zeros when none).
  provider::Verbrauch verbrauch_gesamt() const;
  friend bool operator==(const AgentError&, const AgentError&) = default;
};

enum class Priority : std::uint8_t { hoch, mittel, niedrig };

struct Assessment {
  Priority priority = Priority::niedrig;
  bool needs_reply = false;
  std::vector<std::string> bullets;
  friend bool operator==(const Assessment&, const Assessment&) = default;
};

korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Priority& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Assessment& ziel);

// Most characters of one thread message in a prompt, and of the current message.
inline constexpr std::size_t faden_hoechstens = 4'000;
inline constexpr std::size_t nachricht_hoechstens = 20'000;

// The system prompt of the assessment.
extern const std::string_view triage_prompt;

// The user prompt: the thread (when there is one), then sender, subject, form of address and text. Mail text is
// untrusted: the thread's section lines begin with a tag (`kennung`) that no text of the prompt holds, lines that
// look like them are defused as well, and every text is cut.
std::string build_prompt(const NachrichtSicht& nachricht);

// 32 hexadecimal digits that no one can put into `texte` on purpose: a digest of them all and of a secret drawn once
// per process (a text would have to hold a digest of itself). Equal texts give the same tag within one process.
std::string kennung(std::span<const std::string_view> texte);

// The JSON schema of the assessment's answer.
nlohmann::json assess_schema();

// One model call; the assessment with the call's usage, or the error.
std::expected<std::pair<Assessment, provider::Verbrauch>, AgentError> assess(const provider::LlmProvider& modell,
                                                                             const NachrichtSicht& nachricht);

// The text itself with at most n characters, else its first n characters and " …".
std::string kurz(std::string_view text, std::size_t n);

// `text` with every line that begins (after blanks) with three or more "-" or "=" changed so that it can no longer
// be taken for one of the prompt's own markers: those characters become "‐" (U+2010) and "＝" (U+FF1D). Every
// break that could start a line (CR, U+2028, …) is a line feed first, and what hides between or before the
// characters (zero-width and other format characters, no-break and other spaces) is dropped or a plain space, so
// that no look-alike of a marker is left.
std::string marker_entschaerfen(std::string_view text);

// A single-line field (sender, subject, time, name): every line break a blank, controls and format characters
// dropped.
std::string einzeilig(std::string_view text);

// How the thread names a message's sender: "ich" for the user's own mail, any other sender's name in „…“ (quotation
// marks inside it made plain), so that no sender, whatever the name, can take the user's label.
std::string absendername(std::string_view name, bool von_mir);

}  // namespace korbel_agent::assist
