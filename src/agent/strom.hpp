#pragma once
// Reading a streamed chat-completions answer: bytes to lines, "data:" lines to JSON chunks, and the chunks to
// the answer text, the reasoning text, the finish reason and the token usage; endpoints that send one plain JSON
// answer instead of a stream are read too. Then the clean-up of the answer (reasoning blocks, code fence), the
// live preview of an answer that begins with "antwort", and the German explanations of what went wrong.
// Pure: no input or output, no global state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "agent/provider.hpp"

namespace korbel_agent::provider {

// The most bytes kept of the answer text and of the reasoning text each; beyond, the answer is refused.
inline constexpr std::size_t strom_hoechstens = std::size_t{4} * 1024 * 1024;
// The longest line the reader holds. A "data:" line carries one chunk of the stream; an endpoint that sends the
// whole answer in one chunk puts at most the answer and the reasoning text into it, escaped as JSON. A line beyond
// is refused like an answer beyond `strom_hoechstens`, without being read.
inline constexpr std::size_t zeile_hoechstens = 4 * strom_hoechstens;
// The most JSON values of one chunk: a real chunk has a few dozen; its value tree costs tens of bytes a value.
inline constexpr std::size_t haeppchen_werte_hoechstens = 10'000;
// The most characters of a preview.
inline constexpr std::size_t vorschau_hoechstens = 16'000;

// What the reader gathered.
struct Strom {
  std::string text;
  std::string gedanken;
  std::optional<std::string> finish_reason;
};

// One per call; fed piece by piece, finished once.
class StromLeser {
 public:
  void schlucken_bytes(std::string_view stueck);
  void schlucken(std::string_view text);
  void zeile(std::string_view zeile);
  void haeppchen(const nlohmann::json& wert);
  void abschliessen();

  const Strom& strom() const noexcept { return strom_; }
  Strom strom_nehmen() && { return std::move(strom_); }
  Verbrauch verbrauch() const noexcept { return verbrauch_; }
  // A byte sequence that is not UTF-8, a "data:" line that is not JSON, or undecoded bytes at the end.
  bool beschaedigt() const noexcept { return beschaedigt_; }
  // The answer or reasoning text, or the raw copy of a plain answer, went past `strom_hoechstens`, or a line past
  // `zeile_hoechstens`; nothing more is read then.
  bool zu_gross() const noexcept { return zu_gross_; }
  bool sse() const noexcept { return sse_; }
  // A "data: [DONE]" line was seen.
  bool fertig() const noexcept { return fertig_; }

 private:
  void anhaengen(std::string& ziel, std::string_view teil);

  std::string puffer_;
  std::size_t gesucht_ = 0;  // bytes of puffer_ already searched for a line feed
  std::string rest_;
  std::string roh_;
  Strom strom_;
  Verbrauch verbrauch_;
  bool beschaedigt_ = false;
  bool zu_gross_ = false;
  bool roh_zu_gross_ = false;
  bool sse_ = false;
  bool fertig_ = false;
};

// The reasoning blocks at the head of the answer and the JSON text: "<think>…</think>" blocks at the very start
// are collected, then a code fence around the rest is removed.
std::pair<std::string, std::string> auswickeln(std::string_view text);

// The preview of an answer whose JSON object begins with the member "antwort": the string value so far, decoded,
// at most 16,000 characters. Computed incrementally: each call looks only at what was appended since the last.
class Arbeitsvorschau {
 public:
  // `text` is the whole answer text so far; it only ever grows between calls.
  std::optional<std::string> naechste(std::string_view text);

 private:
  enum class Lage : std::uint8_t { Kopf, Wert, Fertig, Keine };
  Lage lage_ = Lage::Kopf;
  std::size_t pos_ = 0;  // next byte of the answer text to look at
  std::string wert_;     // decoded so far
  std::size_t zeichen_ = 0;
  std::optional<char32_t> hoch_;  // a high surrogate waiting for its partner
  void kopf(std::string_view text);
  void wert(std::string_view text);
  bool zeichen_dazu(char32_t c);
};

// The same preview computed from the whole text at once.
std::optional<std::string> arbeitsvorschau(std::string_view text);

// The explanation of a refused request (status outside 200 to 299).
std::string ablehnung_deuten(std::uint16_t status, std::string_view rumpf);

// The explanation of an answer without JSON text.
std::string leere_antwort_deuten(const std::optional<std::string>& finish_reason, bool mit_gedanken);

// The text itself with at most n characters, else its first n characters and " …".
std::string truncate(std::string_view text, std::size_t n);

}  // namespace korbel_agent::provider
