#pragma once
// The client of an OpenAI-compatible embeddings endpoint: one POST per batch of texts, one vector of 32-bit floats
// per text in the order of the texts, plus the token usage. The answer is checked strictly: a vector that could
// land under another text, or a text left without one, fails the whole batch.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/provider.hpp"

namespace korbel_plattform::http {
class HttpClient;
}

namespace korbel_agent::einbetten {

// The most values one vector may have: beyond every real embedding model (the largest give 4,096), and a vector
// of this width still takes only 64 KiB. A longer one is refused before anything is built from it.
inline constexpr std::size_t hoechste_breite = 16'384;

// What every caller allows one embedding request.
inline constexpr std::chrono::milliseconds standard_zeitlimit{45'000};

struct Einbettungen {
  std::vector<std::vector<float>> vektoren;  // one non-empty vector per text, in input order
  provider::Verbrauch verbrauch;             // ausgabe_token is always 0
};

// Immutable; one instance may serve several threads at once.
class EinbettAnbieter {
 public:
  // Trailing "/" are cut from the URL; `zeitlimit` bounds each request as a whole. Never fails.
  static EinbettAnbieter mit_zeitlimit(std::string url, std::string modell, std::optional<std::string> schluessel,
                                       std::chrono::milliseconds zeitlimit);

  // One request for all texts; an empty list answers at once without a request.
  std::expected<Einbettungen, provider::LlmError> einbetten(std::span<const std::string> texte) const;

  // The same endpoint with another bound per request (for a query someone waits for).
  EinbettAnbieter mit_frist(std::chrono::milliseconds zeitlimit) const {
    EinbettAnbieter a = *this;
    a.zeitlimit_ = zeitlimit;
    return a;
  }

  const std::string& url() const noexcept { return url_; }
  const std::string& modell() const noexcept { return modell_; }
  std::chrono::milliseconds zeitlimit() const noexcept { return zeitlimit_; }

 private:
  EinbettAnbieter() = default;

  std::string url_;
  std::string modell_;
  std::optional<std::string> schluessel_;
  std::chrono::milliseconds zeitlimit_{0};
  std::shared_ptr<korbel_plattform::http::HttpClient> client_;
};

// The vectors and usage of a parsed answer for `anzahl` texts, or an Unlesbar error naming what is wrong.
std::expected<Einbettungen, provider::LlmError> aus_antwort(const nlohmann::json& antwort, std::size_t anzahl);

// A body for display: control characters (U+0000–U+001F, U+007F–U+009F) become blanks, and a text of more than
// 300 characters is cut to 299 followed by "…".
std::string kurz(std::string_view text);

}  // namespace korbel_agent::einbetten
