#pragma once
// A fake OpenAI-compatible chat-completions endpoint on 127.0.0.1 for the tests of the language-model client:
// it answers POST {basis_url}/chat/completions with scripted answers — server-sent events sent piece by piece with
// delays (keep-alive comments, usage-only chunks, split characters, invalid bytes, a stream held open after
// "[DONE]"), one plain JSON answer, or an error status with any body — and records every request with its headers
// and body. Every member function is safe to call from any thread while the server runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_testing {

// One piece of a streamed body, sent after waiting `vorher`.
struct LlmTeil {
  std::string daten;
  std::chrono::milliseconds vorher{0};
};

// One scripted answer.
struct LlmSchritt {
  int status = 200;
  std::string art = "text/event-stream";  // Content-Type
  // The body sent piece by piece (chunked); ignored when `rumpf` is set.
  std::vector<LlmTeil> teile;
  // The whole body at once.
  std::optional<std::string> rumpf;
  std::chrono::milliseconds kopf_verzoegerung{0};  // wait before the answer head
  // After the last piece the connection stays open (nothing more is sent) until the fake shuts down.
  bool offen_halten = false;
};

struct LlmAufruf {
  std::string methode;
  std::string pfad;
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  std::string rumpf;

  // The first header of that name (case-insensitive), none when absent.
  std::optional<std::string> kopf(std::string_view name) const;
};

class FakeLlm {
 public:
  FakeLlm();
  ~FakeLlm();
  FakeLlm(const FakeLlm&) = delete;
  FakeLlm& operator=(const FakeLlm&) = delete;

  // "http://127.0.0.1:PORT/v1", without a trailing slash.
  std::string basis_url() const;
  // Answers of the next requests, one each in the order planned; afterwards `standard` of {"antwort":"ok"}.
  void planen(LlmSchritt schritt);
  // An answer for the next request whose system message contains `system_marke` (compaction, analysis …); such
  // requests take these before the general plan, each marker's answers in the order planned.
  void planen_fuer(std::string system_marke, LlmSchritt schritt);
  // Answers every request whose system message contains `system_marke` and that no planned answer takes, computed
  // from the request's last user message (a compaction that must name the messages it was sent …).
  void antworten_fuer(std::string system_marke, std::function<LlmSchritt(const std::string& nutzertext)> antwort);
  std::vector<LlmAufruf> aufrufe() const;
  // How many answers are being held open after their last piece right now.
  int offen_gehalten() const;

  // Building blocks of a stream. Each returns one complete event ("data: …" and an empty line).
  static std::string ereignis(std::string_view json);
  static std::string inhalt(std::string_view text);
  static std::string gedanke(std::string_view text, std::string_view feld = "reasoning_content");
  static std::string schluss(std::string_view finish_reason);
  // A usage-only chunk: empty "choices" and the token counts.
  static std::string nutzung(std::uint32_t eingabe, std::uint32_t ausgabe);
  static std::string fertig();
  // A normal stream of `text` as content deltas of at most `stueck` bytes each (split anywhere, also inside a
  // character), then finish reason "stop", a usage-only chunk and "[DONE]"; one piece per event.
  static LlmSchritt strom(std::string_view text, std::size_t stueck = 16, std::uint32_t eingabe = 11,
                          std::uint32_t ausgabe = 7);
  // One plain chat-completion object (no stream) with `text` as the message content.
  static LlmSchritt einfach(std::string_view text, std::uint32_t eingabe = 11, std::uint32_t ausgabe = 7);
  // A streamed agent step: the JSON object {"antwort","werkzeug","argumente"} as the answer text.
  static LlmSchritt entscheidung(std::string_view antwort, std::string_view werkzeug = "",
                                 std::string_view argumente = "");
  // An error status with a body of the given type.
  static LlmSchritt fehler(int status, std::string rumpf, std::string art = "application/json");

  struct Innen;

 private:
  std::unique_ptr<Innen> innen_;
};

}  // namespace korbel_testing
