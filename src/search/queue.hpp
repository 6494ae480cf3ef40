#pragma once
// The embedding queue: messages wait in the store's table embed_queue for their vectors. `run_once` hands one
// batch of queued texts to an `Embedder` and attaches the vectors to the search index; `nachtragen` queues the
// messages whose vectors are missing; `autoantworten_austragen` drops automatic replies from the queue once.
// Embedder failures never fail a run: they become the rows' attempts and last error, and a row is given up
// (kept, but no longer picked) after `versuche_grenze` failed attempts.
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "search/fehler.hpp"
#include "store/fehler.hpp"

namespace korbel_store {
class Store;
}

namespace korbel_search {
class SearchIndex;
}

namespace korbel_search::queue {

// Failed attempts after which a row is no longer picked.
inline constexpr std::uint32_t versuche_grenze = 5;
// The longest text queued per message, in characters.
inline constexpr std::size_t text_grenze = 2000;
// The setting that records that automatic replies were cleaned out of the queue.
inline constexpr std::string_view autoantwort_geputzt = "embed_autoantwort_geputzt";

struct EmbedError {
  enum class Art : std::uint8_t {
    Unreachable,  // passing: no answer, or an overloaded or failing endpoint; the row is tried again
    Failed,       // lasting: a refused request, an unusable answer, no endpoint
  };
  Art art = Art::Failed;
  std::string inhalt;

  static EmbedError unreachable(std::string text) { return {Art::Unreachable, std::move(text)}; }
  static EmbedError failed(std::string text) { return {Art::Failed, std::move(text)}; }
  // "Modell nicht erreichbar: …" or "Modell meldet einen Fehler: …".
  std::string text() const;
  friend bool operator==(const EmbedError&, const EmbedError&) = default;
};

// Turns texts into vectors: one per text, in the same order. Implementations may block for a bounded time.
class Embedder {
 public:
  virtual ~Embedder() = default;
  virtual std::expected<std::vector<std::vector<float>>, EmbedError> embed(std::span<const std::string> texte) = 0;
};

class QueueError {
 public:
  using Art = std::variant<korbel_store::StoreError, SearchError>;
  QueueError(korbel_store::StoreError e) : art_(std::move(e)) {}  // NOLINT: implicit on purpose
  QueueError(SearchError e) : art_(std::move(e)) {}               // NOLINT: implicit on purpose

  const Art& art() const noexcept { return art_; }
  const korbel_store::StoreError* store() const noexcept { return std::get_if<korbel_store::StoreError>(&art_); }
  const SearchError* index() const noexcept { return std::get_if<SearchError>(&art_); }
  // "Speicher: …" or "Index: …".
  std::string text() const;

 private:
  Art art_;
};

struct RunReport {
  std::uint64_t embedded = 0;  // rows whose vector was stored and which left the queue
  std::uint64_t retry = 0;     // rows that failed in a passing way and will be picked again
  std::uint64_t failed = 0;    // all other rows that failed in this run
  std::uint64_t backlog = 0;   // rows in the queue afterwards, given-up ones included
  friend bool operator==(const RunReport&, const RunReport&) = default;
};

// One batch of at most `batch` of the oldest rows that are not given up; one call of the embedder. Commits the
// index when vectors were stored. A store failure ends the run at once, keeping what was done.
std::expected<RunReport, QueueError> run_once(korbel_store::Store& store, SearchIndex& index, Embedder& embedder,
                                              std::uint32_t batch);

// Queues, among the account's `limit` newest messages, those that have no vector and are not queued, skipping
// messages in `ohne_ordner` and removing automatic replies from the queue instead. Answers how many it queued.
std::expected<std::uint64_t, QueueError> nachtragen(korbel_store::Store& store, const SearchIndex& index,
                                                    std::string_view account, std::uint32_t limit, std::int64_t zeit_ms,
                                                    const std::set<std::string>& ohne_ordner);

// Once per store: removes queued automatic replies (judged by the first line of the queued text, the subject).
// Answers how many went; 0 without reading the queue once it has run to its end.
std::expected<std::uint64_t, QueueError> autoantworten_austragen(korbel_store::Store& store);

}  // namespace korbel_search::queue
