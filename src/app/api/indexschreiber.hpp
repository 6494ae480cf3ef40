#pragma once
// The one writer of the full-text index while a mailbox is synchronised: it takes the work of each committed page
// from the sync engine and writes it on its own thread, so that storing the next page and indexing the last one
// overlap. Work is written in the order it was handed in; the queue is bounded, so a slow index slows the sync
// down instead of piling pages up in memory. Every `schritt` documents it commits the index, so that a long run
// killed halfway keeps what was written up to then and pending changes stay bounded; each piece names the store
// row up to which everything was stored when it was handed in, and `festgeschrieben` tells the highest such row
// whose piece (and every piece before) the index has committed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/fehler.hpp"
#include "search/volltext.hpp"
#include "sync/engine.hpp"

namespace korbel_app::api {

class Indexschreiber {
 public:
  // Writes into `index`, which nobody else may touch until `beenden` returned, the documents of `konto`.
  // At most `grenze` pieces or `grenze_bytes` of their texts wait (a single piece always may), so that storing
  // goes on while a commit runs and the queue still stays small.
  Indexschreiber(korbel_search::SearchIndex& index, std::string konto, std::size_t grenze = 64,
                 std::size_t schritt = 5000, std::size_t grenze_bytes = 8 << 20);
  Indexschreiber(const Indexschreiber&) = delete;
  Indexschreiber& operator=(const Indexschreiber&) = delete;
  // Writes out what is still queued, as `beenden` does.
  ~Indexschreiber();

  // Queues the steps of one piece of work; waits while the queue is full. With `aufnehmen` stored
  // messages are written as documents; without (trash and junk) every touched message leaves the index.
  // `bis`: the highest store row at the time the piece was handed in.
  void einreihen(std::vector<korbel_sync::Indexschritt> schritte, bool aufnehmen, std::int64_t bis = 0);

  // A follower for the engine that queues each piece of work.
  korbel_sync::Indexfolger folger(bool aufnehmen);

  // The store row up to which the index holds everything committed by this writer; 0 before its first commit.
  std::int64_t festgeschrieben() const noexcept { return festgeschrieben_.load(); }

  // Waits until everything queued is written and ends the thread. The first failure of the index, if any: the
  // work after it was not written. Commits only in the steps above, never at the end.
  ApiErgebnis<void> beenden();

 private:
  struct Stueck {
    std::vector<korbel_sync::Indexschritt> schritte;
    bool aufnehmen = true;
    std::int64_t bis = 0;
    std::size_t bytes = 0;  // of the texts it carries
  };
  void laufen();
  void schreiben(Stueck& stueck);

  korbel_search::SearchIndex& index_;
  const std::string konto_;
  const std::size_t grenze_;
  const std::size_t schritt_;
  const std::size_t grenze_bytes_;
  std::size_t wartende_bytes_ = 0;    // of the queued pieces; under the mutex
  std::size_t seit_commit_ = 0;       // documents written since the last commit; worker only
  std::int64_t geschrieben_bis_ = 0;  // highest `bis` written; worker only
  std::atomic<std::int64_t> festgeschrieben_{0};
  std::mutex mutex_;
  std::condition_variable geaendert_;
  std::deque<Stueck> warteschlange_;
  bool ende_ = false;
  std::optional<ApiError> fehler_;  // written by the worker, read after it ended
  std::thread thread_;
};

}  // namespace korbel_app::api
