#pragma once
// The embedders of the embedding queue: the built-in hash embedding (no model, 64 values), the embedder that asks
// an OpenAI-compatible embeddings endpoint, and `Einbetter`, the core's slot, which uses the endpoint when one is
// configured and the hash embedding otherwise.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/einbetten.hpp"
#include "search/queue.hpp"

namespace korbel_search::einbettung {

// Values of the built-in embedding.
inline constexpr std::size_t demo_breite = 64;

// The built-in embedding of a text: each lower-cased word (run of letters and digits) adds 1 to the bucket its
// hash picks, and the result is scaled to length 1; a text without words is 1 followed by zeros.
std::vector<float> embed_text(std::string_view text);

// The words of a text as the built-in embedding counts them: lower-cased runs of letters and digits, each once,
// sorted.
std::vector<std::string> woerter(std::string_view text);
// Whether `text` holds at least one of `woerter` (as woerter() gives them). The built-in embedding knows no
// meaning, only word overlaps, and its 64 buckets collide: a neighbour that shares no word is no hit.
bool teilt_ein_wort(const std::vector<std::string>& woerter, std::string_view text);

// The built-in embedding for every text; never fails, always 64 values whatever the configured width.
class DemoEmbedder final : public queue::Embedder {
 public:
  std::expected<std::vector<std::vector<float>>, queue::EmbedError> embed(std::span<const std::string> texte) override;
};

// The client's error as the queue sees it: no answer, 429 and 5xx pass; everything else lasts. The text is the
// client error's display text.
queue::EmbedError einbettfehler(const korbel_agent::provider::LlmError& fehler);

// Vectors from an embeddings endpoint, with the usage gathered since it was last taken.
class Endpunkteinbetter final : public queue::Embedder {
 public:
  // Tokens and requests taken from the counters.
  struct Verbrauch {
    std::uint64_t tokens = 0;
    std::uint64_t requests = 0;
    friend bool operator==(const Verbrauch&, const Verbrauch&) = default;
  };

  Endpunkteinbetter(korbel_agent::einbetten::EinbettAnbieter client, std::uint64_t breite);

  // An empty list answers without a request; each successful request adds to the counters.
  std::expected<std::vector<std::vector<float>>, queue::EmbedError> embed(std::span<const std::string> texte) override;
  // The same with each request bounded to `zeitlimit`; safe to call from any thread while the slot keeps it.
  std::expected<std::vector<std::vector<float>>, queue::EmbedError> embed_binnen(std::span<const std::string> texte,
                                                                                 std::chrono::milliseconds zeitlimit);

  const korbel_agent::einbetten::EinbettAnbieter& client() const noexcept { return client_; }
  // The vector width that goes with the model.
  std::uint64_t breite() const noexcept { return breite_; }
  Verbrauch verbrauch() const noexcept;
  // Takes both counters, leaving them at 0 (each by one atomic exchange).
  Verbrauch verbrauch_nehmen() noexcept;

 private:
  korbel_agent::einbetten::EinbettAnbieter client_;
  std::uint64_t breite_;
  std::atomic<std::uint64_t> tokens_{0};
  std::atomic<std::uint64_t> requests_{0};
};

// The core's embedding slot: empty, or one endpoint embedder. Changed only by its owner, under the owner's lock.
class Einbetter final : public queue::Embedder {
 public:
  // A new endpoint (its counters at 0) replaces the old one; none empties the slot.
  void setzen(std::unique_ptr<Endpunkteinbetter> endpunkt) noexcept { endpunkt_ = std::move(endpunkt); }
  Endpunkteinbetter* endpunkt() noexcept { return endpunkt_.get(); }
  const Endpunkteinbetter* endpunkt() const noexcept { return endpunkt_.get(); }
  // A share of the endpoint, for use outside the owner's lock: it stays alive while shared, even when the slot
  // changes meanwhile.
  std::shared_ptr<Endpunkteinbetter> endpunkt_teilen() const noexcept { return endpunkt_; }

  std::expected<std::vector<std::vector<float>>, queue::EmbedError> embed(std::span<const std::string> texte) override;

 private:
  std::shared_ptr<Endpunkteinbetter> endpunkt_;
  DemoEmbedder demo_;
};

}  // namespace korbel_search::einbettung
