#pragma once
// The language-model client: one structured request answered with one JSON value by an OpenAI-compatible
// chat-completions endpoint (streamed), its token usage, and the error every model call reports, with the German
// texts the user sees.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"

namespace korbel_plattform::http {
class HttpClient;
}

namespace korbel_agent::provider {

// Tokens of one call; both 0 when the endpoint reported no usage.
struct Verbrauch {
  std::uint32_t eingabe_token = 0;
  std::uint32_t ausgabe_token = 0;
  friend bool operator==(const Verbrauch&, const Verbrauch&) = default;
};

// A stored usage record: {"eingabe_token":…,"ausgabe_token":…}; both members required, others ignored.
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Verbrauch& ziel);
void json_schreiben(korbel_basis::json::Schreiber& s, const Verbrauch& v);

struct LlmError {
  enum class Art : std::uint8_t {
    Unerreichbar,   // sending failed, no answer head came, or the answer broke off
    Fehlermeldung,  // the endpoint answered with a status outside 200 to 299
    Unlesbar,       // an answer came but is of no use; carries the usage it reported
    KeinEndpunkt,   // no model endpoint is configured
  };

  Art art = Art::Unerreichbar;
  std::string inhalt;        // the text in the display frame (empty for KeinEndpunkt)
  std::uint16_t status = 0;  // Fehlermeldung only
  Verbrauch verbrauch;       // Unlesbar only

  static LlmError unerreichbar(std::string text);
  static LlmError fehlermeldung(std::uint16_t status, std::string text);
  static LlmError unlesbar(std::string text, Verbrauch verbrauch = {});
  static LlmError kein_endpunkt();

  // "Modell nicht erreichbar: …", "Modell meldet einen Fehler (…): …", "Antwort des Modells unlesbar: …" or
  // "Kein Endpunkt eingerichtet".
  std::string text() const;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

// One structured request: system prompt, user prompt, the JSON schema the answer must follow (copied into the
// request body unchanged) and the answer budget sent as "max_tokens".
struct JsonRequest {
  std::string system;
  std::string user;
  nlohmann::json schema;
  std::uint32_t max_tokens = 0;
};

// A successful answer: JSON text (reasoning blocks and a code fence removed, trimmed; known to parse as one JSON
// value) and the usage of the call.
struct LlmAntwort {
  std::string text;
  Verbrauch verbrauch;
};

using LlmErgebnis = std::expected<LlmAntwort, LlmError>;

// Receives the preview of the answer while it is being written (at most 16,000 characters); called on the calling
// thread between two received pieces, so it must return quickly and must not fail.
using Vorschau = std::function<void(std::string)>;

// A language model behind a shared, replaceable handle. The core keeps one and hands copies to assistant jobs;
// calls that run keep the instance they started with. Calls block with bounded time and may run on any thread.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  // The model name, stored with results and usage.
  virtual std::string name() const = 0;
  // One model call. A provider without an endpoint answers LlmError::kein_endpunkt().
  virtual LlmErgebnis complete_json(const JsonRequest& anfrage) const;
  // The same call, handing a preview of the answer to `vorschau` after every received piece that yields one.
  virtual LlmErgebnis complete_json_live(const JsonRequest& anfrage, const Vorschau& vorschau) const;
};

// The provider for an OpenAI-compatible endpoint. Immutable once shared, except for the thinking switch, which
// its builder sets before handing it out.
class OpenAiCompatible final : public LlmProvider {
 public:
  // Every trailing "/" is cut from the URL. Each request is bounded by `gesamtzeit` as a whole, by `stillzeit`
  // between two received pieces (the wait for the answer head included) and by the smaller of `gesamtzeit` and
  // 10 s for connecting; thinking is on. Never fails: limits that are not positive make every call fail with a
  // clear error instead of running without limits.
  static std::shared_ptr<OpenAiCompatible> mit_grenzen(std::string url, std::string modell,
                                                       std::optional<std::string> schluessel,
                                                       std::chrono::milliseconds gesamtzeit,
                                                       std::chrono::milliseconds stillzeit);

  std::string name() const override { return modell_; }
  LlmErgebnis complete_json(const JsonRequest& anfrage) const override;
  LlmErgebnis complete_json_live(const JsonRequest& anfrage, const Vorschau& vorschau) const override;

  // The request body: "max_tokens", "messages", "model", "response_format", "stream", "stream_options",
  // "temperature", and with thinking off also "chat_template_kwargs" and "reasoning_effort".
  static nlohmann::json body_mit_denkmodus(const std::string& modell, const JsonRequest& anfrage, bool denken);
  // The usage of a chunk or answer object; zeros without "usage".
  static Verbrauch extract_usage(const nlohmann::json& wert);

  const std::string& url() const noexcept { return url_; }
  const std::optional<std::string>& schluessel() const noexcept { return schluessel_; }
  std::chrono::milliseconds gesamtzeit() const noexcept { return gesamtzeit_; }
  std::chrono::milliseconds stillzeit() const noexcept { return stillzeit_; }
  std::chrono::milliseconds verbindungszeit() const noexcept;
  bool denken() const noexcept { return denken_; }
  void set_denken(bool an) noexcept { denken_ = an; }

 private:
  OpenAiCompatible() = default;
  LlmErgebnis request_json(const JsonRequest& anfrage, const Vorschau* vorschau) const;

  std::string url_;
  std::string modell_;
  std::optional<std::string> schluessel_;
  std::chrono::milliseconds gesamtzeit_{0};
  std::chrono::milliseconds stillzeit_{0};
  std::shared_ptr<korbel_plattform::http::HttpClient> client_;
  bool denken_ = true;
};

// An endpoint address fit for an error text: without user name, password, query and fragment, which may carry
// credentials.
std::string adresse_ohne_geheimnis(std::string_view url);

}  // namespace korbel_agent::provider
