#pragma once
// The language-model client's shared result types: the token usage of one call and the error every model call
// reports, with the German texts the user sees.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

// A language model behind a shared, replaceable handle. The core keeps one and hands copies to assistant jobs;
// calls that run keep the instance they started with.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  // The model name, stored with results and usage.
  virtual std::string name() const = 0;
};

// The provider for an OpenAI-compatible endpoint. Immutable once shared, except for the thinking switch, which
// its builder sets before handing it out.
class OpenAiCompatible final : public LlmProvider {
 public:
  // Every trailing "/" is cut from the URL. The client's connect time-out is the smaller of `gesamtzeit` and 10 s;
  // thinking is on. Never fails.
  static std::shared_ptr<OpenAiCompatible> mit_grenzen(std::string url, std::string modell,
                                                       std::optional<std::string> schluessel,
                                                       std::chrono::milliseconds gesamtzeit,
                                                       std::chrono::milliseconds stillzeit);

  std::string name() const override { return modell_; }

  const std::string& url() const noexcept { return url_; }
  const std::optional<std::string>& schluessel() const noexcept { return schluessel_; }
  std::chrono::milliseconds gesamtzeit() const noexcept { return gesamtzeit_; }
  std::chrono::milliseconds stillzeit() const noexcept { return stillzeit_; }
  std::chrono::milliseconds verbindungszeit() const noexcept;
  bool denken() const noexcept { return denken_; }
  void set_denken(bool an) noexcept { denken_ = an; }

 private:
  OpenAiCompatible() = default;

  std::string url_;
  std::string modell_;
  std::optional<std::string> schluessel_;
  std::chrono::milliseconds gesamtzeit_{0};
  std::chrono::milliseconds stillzeit_{0};
  std::shared_ptr<korbel_plattform::http::HttpClient> client_;
  bool denken_ = true;
};

}  // namespace korbel_agent::provider
