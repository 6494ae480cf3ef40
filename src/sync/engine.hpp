#pragma once
// SyncEngine: keeps the local store's copy of one mailbox in step with its server. It owns the mailbox's backend,
// its own store connection and the account id its rows are stored under, and holds nothing else: everything a
// call leaves behind (state tokens, baselines, outbox marks) lives in the store. Not for two callers at once.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/backend.hpp"
#include "core/error.hpp"
#include "core/ids.hpp"
#include "core/zurueckstellung.hpp"
#include "store/store.hpp"
#include "store/volltext.hpp"
#include "sync/outbox.hpp"

namespace korbel_sync {

// Pages one call of sync_collection asks for at most, so that the caller's lock is held for a bounded time.
inline constexpr std::uint32_t seiten_grenze = 1000;
// Empty pages in a row that still point onward, after which a call without a cut-off takes the server to go round
// in a circle.
inline constexpr std::uint32_t leere_seiten_grenze = 20;
// Incomplete message rows one completing call repairs at most.
inline constexpr std::uint32_t reparatur_grenze = 100;
// Characters of a message's embedding text at most.
inline constexpr std::size_t einbett_zeichen = 2000;
// Calls in a row whose fetch of the same page fails, after which the page's items are asked for one by one and
// each that still fails stands in as its id with a note: one item the server never hands out must not hold its
// folder up for good.
inline constexpr std::uint32_t fehlrunden_grenze = 3;

// Calls in which the server did not find a message its folder's listing named (new or changed), after which the
// message is taken to be gone: Exchange and Microsoft 365 answer "not found" for a moment while an item moves, and
// a listing that reports the deletion ends the asking earlier.
inline constexpr std::uint32_t vermisst_grenze = 3;

// The result of one collection sync.
struct SyncReport {
  std::vector<std::string> removed_ids;   // deleted by page removals and when this call closed a baseline
  std::vector<std::string> upserted_ids;  // stored by this call, in store order (twice stored, twice listed)
  std::uint64_t upserted = 0;
  std::uint64_t removed = 0;  // page removals plus baseline deletions
  std::uint64_t fetched = 0;  // items returned for placeholders plus incomplete rows repaired
  std::uint32_t pages = 0;
  // Messages this call could not take whole: stored as their id alone, kept at a better stored copy, or still on
  // the folder's retry list. A call with any of them left something out.
  std::uint64_t ausstehend = 0;
  // New messages the listing named that the server did not find in `vermisst_grenze` calls in a row: this call gave
  // them up, and no stored copy stands for them. They arrive only when the listing names them again.
  std::uint64_t aufgegeben = 0;
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// One change a committed page made to the stored messages, for an index that follows the store: the message's
// index extract when it was stored, none when it was deleted.
struct Indexschritt {
  std::string id;
  std::optional<korbel_store::Indexzeile> zeile;
  friend bool operator==(const Indexschritt&, const Indexschritt&) = default;
};

// Takes the changes of each committed piece of work (a page, the repair, the baseline close) in store order. It
// is called on the engine's thread and should hand the work on rather than do it there.
using Indexfolger = std::function<void(std::vector<Indexschritt>)>;

// The engine's error: a backend failure ("Adapter: …") or a store failure ("Speicher: …").
class SyncError {
 public:
  using Wert = std::variant<korbel_core::error::Error, korbel_store::StoreError>;

  static SyncError backend(korbel_core::error::Error e) {
    return SyncError(Wert(std::in_place_index<0>, std::move(e)));
  }
  static SyncError store(korbel_store::StoreError e) { return SyncError(Wert(std::in_place_index<1>, std::move(e))); }

  bool ist_backend() const noexcept { return wert_.index() == 0; }
  bool ist_store() const noexcept { return wert_.index() == 1; }
  const korbel_core::error::Error* backend_fehler() const noexcept { return std::get_if<0>(&wert_); }
  const korbel_store::StoreError* store_fehler() const noexcept { return std::get_if<1>(&wert_); }

  // "Adapter: {}" or "Speicher: {}" around the wrapped error's text.
  std::string text() const;
  // For logs: Backend(…) or Store(…) around the wrapped error's debug form.
  std::string debug() const;

 private:
  explicit SyncError(Wert w) : wert_(std::move(w)) {}
  Wert wert_;
};

template <class T>
using SyncErgebnis = std::expected<T, SyncError>;

class SyncEngine {
 public:
  // `backend` must not be null. A shared handle is passed wrapped in korbel_core::backend::Geteilt.
  SyncEngine(std::unique_ptr<korbel_core::backend::Backend> backend, korbel_store::Store store, std::string account);

  SyncEngine(SyncEngine&&) noexcept = default;
  SyncEngine& operator=(SyncEngine&&) noexcept = default;

  korbel_core::backend::Backend& backend() noexcept { return *backend_; }
  // A shared hold on the backend for calls made without whatever lock guards the engine (backends are safe to call
  // from several threads at once); it stays valid after the engine is gone.
  korbel_core::backend::BackendHandle backend_griff() const noexcept { return backend_; }
  korbel_store::Store& store() noexcept { return store_; }
  const std::string& account() const noexcept { return account_; }

  // Brings one collection (a mail folder; its id is the messages' folder) up to date from the stored state token:
  // at most 1000 pages, each applied and then its token stored; then, when the listing completed, repairs up to
  // 100 incomplete rows (those after the last one the previous call asked for, from the first again past the end)
  // and closes an open baseline (deleting what the full listing did not name and the server
  // no longer returns). A call that reaches the page limit fails saying so; the next goes on from there. Messages received before `since` are not stored; `now` stamps the token and queued
  // embedding texts; with `embed` stored messages are queued for embedding. On an error the report is lost but
  // what the store already holds stays; the next call resumes from the last stored token.
  //
  // Each page is stored in one transaction together with its token, while the next page is already being asked
  // for (backend calls keep their order). With `folger`, every committed piece of work is passed on to it. A page
  // whose token points back to a page this call read already (compared as `Verweiskreis` does), or without `since`
  // the last of `leere_seiten_grenze` empty pages in a row that still point onward, is applied without its token, and then the
  // call fails naming the circle; the next call goes on from the token stored before.
  //
  // A message the listing named that the backend leaves out (the server says it is gone) goes on the folder's list
  // of unfound ones, which the repair asks for again: it is stored when it comes, and passed by once the listing
  // reports it deleted or `vermisst_grenze` calls did not find it. Until then every call counts it as left out. One the
  // backend hands out as its id alone, or in part, never replaces a better stored copy: the copy stays and the
  // message goes on the folder's retry list, which the repair asks for with the incomplete rows until a whole copy
  // comes (or, for one the server will never hand out whole, the copy in part). A page whose fetch fails in
  // `fehlrunden_grenze` calls in a row is fetched item by item, and what still fails stands in as its id; the repair
  // does the same after as many failed calls, and what fails stays outstanding. A server that asks to wait, or fails
  // several items in a row with an error of its own, is asked for nothing more item by item, and the call ends with
  // its failure. A fetch the server holds back (asks to wait, or does not answer in time) in `fehlrunden_grenze` calls
  // in a row is not asked item by item in that call: the page's items stand in unasked, and the next call's repair
  // asks one by one, so that one item held back every call keeps neither its folder nor the others from arriving.
  // A lesser copy of a stored whole message brings its header and flags over the whole copy, which keeps its
  // content, except what the lesser copy lacks (subject, receive time, sender). A row the repair finds older than
  // `since` is deleted. `ausstehend` counts what the call left out.
  SyncErgebnis<SyncReport> sync_collection(const korbel_core::ids::CollectionId& collection,
                                           std::optional<std::int64_t> since, std::int64_t now, bool embed);
  SyncErgebnis<SyncReport> sync_collection(const korbel_core::ids::CollectionId& collection,
                                           std::optional<std::int64_t> since, std::int64_t now, bool embed,
                                           const Indexfolger& folger);

  // Takes one message the backend handed out outside a sync (when it is opened, say) as a sync would: a copy with
  // no more than its id keeps the stored one; a lesser copy never replaces a whole stored one (whose header and
  // flags it updates) and puts the message on its folder's retry list. True when the store changed.
  SyncErgebnis<bool> nachricht_nehmen(korbel_core::model::Message nachricht);

  // Replays up to `limit` open outbox rows of the account, oldest first, one apply call per row, and records each
  // outcome in its row (done with the server's new id at `now`, failed with one more attempt, or given up). A
  // server that cannot be reached or asks to wait counts no attempt, and one that asks to wait ends the pass (the
  // next pass tries that row after the rows that do not depend on it, and gives it up after `zurueckstell_grenze`
  // such passes once the server answered other requests meanwhile); other backend failures never end it, and a store
  // error ends it as a failure.
  SyncErgebnis<FlushReport> flush_outbox(std::int64_t now, std::uint32_t limit);

  // Whether the outbox waits for a server that could not be reached or asked to wait, as the last replay (or a
  // synchronisation that failed so, `server_nicht_erreicht`) found it: none when it answered; else the pause it
  // asked for in seconds, 0 when it gave no answer at all. The caller's back-off reads it.
  std::optional<std::uint64_t> wartet_auf_server() const noexcept { return wartet_auf_server_; }
  void server_nicht_erreicht(const korbel_core::error::Error& e);
  // The server answered a request outside the outbox (a synchronisation listed the folders): a change it keeps
  // asking to wait for is refused alone, not held back by a server that is away.
  void server_antwortete() noexcept { ++antworten_; }
  // How many requests the server answered so far: what the kept entries' replay counts its put-off entries by.
  std::uint64_t antworten() const noexcept { return antworten_; }

 private:
  struct Lauf;  // the state of one sync_collection call
  SyncErgebnis<FlushReport> outbox_abspielen(std::int64_t now, std::uint32_t limit);

  korbel_core::backend::BackendHandle backend_;
  korbel_store::Store store_;
  std::string account_;
  std::optional<std::uint64_t> wartet_auf_server_;
  // How many requests the server answered so far (a carried-out or refused change, a folder listing): the
  // evidence that a change it asks to wait for is refused alone.
  std::uint64_t antworten_ = 0;
  // The outbox rows the server asked to wait for: the next pass tries them after the rows that do not depend on
  // them, and each is given up after `zurueckstell_grenze` such passes once the server answered anything else
  // meanwhile.
  korbel_core::Zurueckstellung zurueckgestellt_;
  // Per collection, the last placeholder the repair asked for: the next call goes on after it.
  // Per collection, besides: the last entry of the retry list asked for, and how many calls in a row failed to
  // fetch the page after which token.
  struct Reparaturstand {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> ab;
    std::unordered_map<std::string, std::string> nachhol_ab;
    std::unordered_map<std::string, std::pair<std::string, std::uint32_t>> fehlrunden;
    std::unordered_map<std::string, std::uint32_t> reparatur_fehlrunden;  // calls in a row whose repair fetch failed
    std::unordered_set<std::string> einzeln_fragen;  // whose next repair asks one by one, after it was held back
    // Per collection and message the server did not find when asked for it, in how many calls it did not.
    std::unordered_map<std::string, std::unordered_map<std::string, std::uint32_t>> vermisst_runden;
  };
  std::unique_ptr<Reparaturstand> reparatur_ = std::make_unique<Reparaturstand>();
};

}  // namespace korbel_sync
