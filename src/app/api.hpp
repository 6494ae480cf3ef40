#pragma once
// Api: the core of the application. It owns the main mailbox's sync engine (with the core's own store connection),
// the search index, the further mailboxes attached beside the main one, the embedding slot and the language-model
// provider; every server-side write, synchronisation and index update goes through it.
//
// Lock discipline: the application keeps exactly one Api behind a Geschuetzt<> in its state; a caller holds that
// lock for a whole operation, server calls and embedding requests included, and drives it to its end on its own
// blocking thread. Api itself has no lock, starts no thread and must not be used by two threads at once. The free
// functions that take a data directory open a store connection of their own and may run beside the core, without
// its lock (SQLite's write-ahead log lets the connections interleave).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "agent/anrede.hpp"
#include "agent/assist.hpp"
#include "app/api/fehler.hpp"
#include "app/api/pim.hpp"
#include "app/dto.hpp"
#include "basis/geschuetzt.hpp"
#include "app/sicht/suchweite.hpp"
#include "core/backend.hpp"
#include "core/error.hpp"
#include "core/zurueckstellung.hpp"
#include "search/einbettung.hpp"
#include "search/fehler.hpp"
#include "search/queue.hpp"
#include "search/volltext.hpp"
#include "store/store.hpp"
#include "sync/engine.hpp"

namespace korbel_agent::provider {
class LlmProvider;
}

namespace korbel_app::api {

// ======================================================================================================
// The placeholder backend and the attached mailboxes
// ======================================================================================================

// The backend of a core without a mailbox: mail only, polled, no folders; a synchronisation fails and every
// outbox change fails for good with "Es ist kein Postfach verbunden."; everything else answers as the Backend
// defaults do, at once and without any network or store access.
class KeinKonto final : public korbel_core::backend::Backend {
 public:
  korbel_core::backend::Capabilities capabilities() const override;
  korbel_core::backend::Ergebnis<std::vector<korbel_core::model::Folder>> folders() override;
  korbel_core::backend::Ergebnis<korbel_core::backend::ChangeBatch> sync(
      const korbel_core::ids::CollectionId& collection, const korbel_core::backend::SyncOptions& options) override;
  korbel_core::backend::Ergebnis<std::vector<korbel_core::backend::Item>> fetch(
      std::span<const korbel_core::ids::ItemId> ids) override;
  korbel_core::backend::Ergebnis<std::vector<korbel_core::backend::MutationResult>> apply(
      std::vector<korbel_core::backend::Mutation> mutations) override;
  korbel_core::backend::Ergebnis<std::vector<korbel_core::backend::Notification>> watch(
      const korbel_core::ids::FolderId& folder, std::stop_token stop) override;
  // The default reads every contact for an empty folder id; without a mailbox there are none at all.
  korbel_core::backend::Ergebnis<std::vector<korbel_core::model::Contact>> contacts_in(
      const korbel_core::ids::CollectionId& collection) override;
};

// "Es ist kein Postfach verbunden."
inline constexpr std::string_view kein_postfach = "Es ist kein Postfach verbunden.";

// A further own or shared mailbox attached to the core: its account id and an engine of its own (own backend,
// own store connection to the same korbel.db, account id `name`).
struct Teilkonto {
  std::string name;
  korbel_sync::SyncEngine engine;
};

// ======================================================================================================
// Remembered connections and model settings (records of the free functions below)
// ======================================================================================================

// A remembered connection: Microsoft 365 over Graph, Exchange ActiveSync or Exchange Web Services.
struct Verbindung {
  struct Graph {
    std::string konto;
    friend bool operator==(const Graph&, const Graph&) = default;
  };
  struct ActiveSync {
    std::string konto, server, benutzer, geraet;
    friend bool operator==(const ActiveSync&, const ActiveSync&) = default;
  };
  struct Ews {
    std::string konto, server, benutzer;
    friend bool operator==(const Ews&, const Ews&) = default;
  };
  std::variant<Graph, ActiveSync, Ews> wert;

  const std::string& konto() const noexcept;
  friend bool operator==(const Verbindung&, const Verbindung&) = default;
};

// The remembered language-model setting.
struct ModellEinstellung {
  std::string url;
  std::string modell;
  bool denken = false;
  friend bool operator==(const ModellEinstellung&, const ModellEinstellung&) = default;
};

using ModellGriff = std::shared_ptr<korbel_agent::provider::LlmProvider>;

// ======================================================================================================
// The core
// ======================================================================================================

class Api {
 public:
  // ---- construction (store and index of `ablage`, or both in memory) ----

  // A core without a mailbox: backend KeinKonto, empty account id; no accounts row is written.
  static ApiErgebnis<Api> ohne_konto(const std::optional<std::filesystem::path>& ablage);
  // A core for the main mailbox `konto`, registered in `accounts` when not there yet. The backend is released on
  // failure.
  static ApiErgebnis<Api> mit_backend(const std::optional<std::filesystem::path>& ablage,
                                      std::unique_ptr<korbel_core::backend::Backend> backend, std::string_view konto,
                                      std::string_view anzeige);

  Api(Api&&) noexcept;
  Api& operator=(Api&&) noexcept;
  ~Api();

  // ---- fields ----

  const std::string& hauptkonto() const noexcept { return hauptkonto_; }
  // The core's own store connection; serves the core's reads and writes for every account.
  korbel_store::Store& store() noexcept { return engine_.store(); }
  korbel_search::SearchIndex& index() noexcept { return index_; }
  const korbel_search::SearchIndex& index() const noexcept { return index_; }
  korbel_sync::SyncEngine& engine() noexcept { return engine_; }
  // The engine of the attached account `konto`, the main one or a further one; none when it is not attached.
  korbel_sync::SyncEngine* engine_von(std::string_view konto) noexcept;
  const std::vector<Teilkonto>& teilkonten() const noexcept { return teilkonten_; }
  const std::optional<std::filesystem::path>& ablage() const noexcept { return ablage_; }
  korbel_search::einbettung::Einbetter& einbetter() noexcept { return einbetter_; }
  const ModellGriff& modell() const noexcept { return modell_; }
  bool nachtrag_faellig() const noexcept { return nachtrag_faellig_; }
  // Whether the replay of kept entries is running (entwuerfe_nachtragen): a failed try then spends one of the entry's
  // attempts, while one of its user's own saves starts them anew.
  bool im_nachtrag() const noexcept { return im_nachtrag_; }

  // ---- routing ----

  // The backend of the named mailbox: the name trimmed; absent or blank means the main mailbox; otherwise the
  // attached mailbox of exactly that name, else Ablage "{} ist hier nicht angebunden.".
  ApiErgebnis<std::reference_wrapper<korbel_core::backend::Backend>> backend_von(
      const std::optional<std::string>& konto);
  // Attaches a further own or shared mailbox (`name` unchanged) on a connection of its own. Needs a data directory.
  ApiErgebnis<void> geteilt_anbinden(std::string name, std::unique_ptr<korbel_core::backend::Backend> backend);
  // The same mailbox as backend_von as a shared handle: taken under the core's lock, used after releasing it.
  ApiErgebnis<korbel_core::backend::BackendHandle> postfach_griff(const std::optional<std::string>& konto);

  // ---- remembered connections and account bookkeeping ----

  ApiErgebnis<void> geteilt_merken_fuer(std::string_view konto, std::string_view protokoll, std::string_view server,
                                        std::string_view benutzer, std::string_view geraet, std::string_view haupt);
  ApiErgebnis<void> konto_merken(std::string_view konto);
  ApiErgebnis<void> konto_vergessen();
  // Detaches the account, deletes it with all its rows and drops its documents from the index; answers how many
  // messages went.
  ApiErgebnis<std::uint64_t> konto_entfernen(std::string_view konto);
  // Every account, then "ms_konto" forgotten; answers the removed ids.
  ApiErgebnis<std::vector<std::string>> alles_entfernen();
  ApiErgebnis<std::vector<dto::VerlustDto>> trennen_verlust();
  // Drops the main mailbox's mirrored mail and index documents and remembers it as EWS at `server`.
  ApiErgebnis<void> haupt_auf_ews_merken(std::string_view server);
  ApiErgebnis<void> ews_verbindung_merken(std::string_view server, std::string_view benutzer);
  ApiErgebnis<std::optional<std::string>> konto();
  ApiErgebnis<std::vector<std::string>> konten();
  ApiErgebnis<std::uint32_t> aufbewahrung();
  ApiErgebnis<void> set_aufbewahrung(std::uint32_t tage);
  ApiErgebnis<dto::StatusDto> status();
  ApiErgebnis<void> store_schreiben(std::string_view key, std::string_view value);
  ApiErgebnis<korbel_core::backend::Capabilities> buero_funktionen(const std::optional<std::string>& konto);

  // ---- model settings ----

  ApiErgebnis<void> modell_merken(const ModellEinstellung& einstellung);
  ApiErgebnis<ModellEinstellung> modell_einstellung();
  void modell_tauschen(ModellGriff anbieter);
  // Sets (or, without a provider, empties) the embedding slot and the index's vector width; answers the number of
  // vectors discarded by a width change.
  ApiErgebnis<std::uint64_t> einbetter_setzen(std::optional<korbel_agent::einbetten::EinbettAnbieter> anbieter,
                                              std::uint64_t breite);

  // ---- calendar (server first; the store follows what the server accepted) ----

  // Creates or changes the event; stores it under the server's id and answers that id. A changed event keeps its
  // attendees, organiser, calendar and extensions; a missing description or series rule keeps the stored one.
  // `marke` is the token of the editor that writes the event (none: nobody comes back for it): a save the server
  // does not take keeps the content under it on this computer until a later save gets through, and a new event is
  // created at the server once however often its save is tried, also after an answer that was lost.
  ApiErgebnis<std::string> termin_speichern(const std::optional<std::string>& konto, const TerminEingabe& eingabe,
                                            std::string_view marke = {});
  ApiErgebnis<void> termin_entfernen(const std::optional<std::string>& konto, std::string_view id);
  // The event fresh from the server, none when the server does not know it; the store is not touched.
  ApiErgebnis<std::optional<dto::TerminDto>> termin_holen(const std::optional<std::string>& konto, std::string_view id);
  // Answers the meeting request carried by mail `id` and records the answer at the mail.
  ApiErgebnis<void> einladung_beantworten(const std::optional<std::string>& konto, std::string_view id,
                                          korbel_core::backend::Einladungsantwort antwort,
                                          const std::optional<std::string>& kommentar, bool senden);

  // ---- contacts (server first; there are no local-only contacts) ----

  // Creates or changes the contact; answers its id at the provider. Saving never moves a known contact.
  // `marke` as for termin_speichern.
  ApiErgebnis<std::string> kontakt_speichern(const std::optional<std::string>& konto, const KontaktEingabe& eingabe,
                                             std::string_view marke = {});
  ApiErgebnis<void> kontakt_entfernen(const std::optional<std::string>& konto, std::string_view id);
  // Moves the stored contact into folder `nach` (blank: the standard folder); answers its id after the move.
  ApiErgebnis<std::string> kontakt_verschieben(const std::optional<std::string>& konto, std::string_view id,
                                               std::string_view nach);
  // The contact folder id of a choice: the trimmed choice, or for a blank one the account's standard contact
  // folder (empty text when none is marked).
  ApiErgebnis<std::string> ordner_aufloesen(std::string_view konto, std::string_view ordner);
  // Merges the signature into the contact it belongs to (found by its address, else by the sender of message
  // `id`) or into a new contact in `ordner`, and saves it through kontakt_speichern. `beim_server`, when given, is
  // set when a failure comes after the server may have taken the contact (only this machine's copy is missing).
  ApiErgebnis<dto::KontaktUebernahmeDto> signaturkontakt_uebernehmen(
      const std::optional<std::string>& konto, const std::optional<std::string>& ordner, std::string_view id,
      const korbel_agent::tasks::Signaturkontakt& signatur, bool* beim_server = nullptr);

  // ---- tasks and notes (at the server when one takes them, else only here under a local id) ----

  // `marke` is the token of the list row that writes the task, as for `notiz_speichern`: a save the server does not
  // take keeps the task under it on this computer until a later save gets through.
  ApiErgebnis<std::string> aufgabe_speichern(const std::optional<std::string>& konto, const AufgabeEingabe& eingabe,
                                             std::int64_t jetzt_ms, std::string_view marke = {});
  // A new note with `nur_lokal` stays on this machine even when the server takes notes. `marke` is the token of
  // the editor that writes the note (none: nobody comes back for it): a save the server does not take keeps the
  // note under it on this computer until a later save gets through, and a new note is created at the server once
  // however often its save is tried, also after an answer that was lost.
  ApiErgebnis<std::string> notiz_speichern(const std::optional<std::string>& konto,
                                           const std::optional<std::string>& id, std::string_view titel,
                                           std::string_view text, std::string_view html, bool nur_lokal,
                                           std::int64_t jetzt_ms, std::string_view marke = {});
  // The account's notes whose save has not reached their mailbox yet, last changed first.
  ApiErgebnis<std::vector<Notizentwurf>> notizentwuerfe(const std::optional<std::string>& konto);
  // What the account's editors of the kind `art` ("termin", "kontakt", "aufgabe"; every kind without one) could not save in
  // its mailbox yet, last changed first.
  ApiErgebnis<std::vector<korbel_store::Entwurf>> entwuerfe(const std::optional<std::string>& konto,
                                                            const std::optional<std::string>& art);
  // Forgets what is kept under the token (its editor dropped it); true when something was kept.
  ApiErgebnis<bool> entwurf_verwerfen(const std::optional<std::string>& konto, std::string_view marke);
  // What a replay of kept entries did: how many got through, how many a server refused in it.
  struct Nachtrag {
    std::uint64_t gespeichert = 0;
    std::uint64_t abgewiesen = 0;
  };
  // Tries to save again what every account's editors kept, but what a server refused (that waits for its user).
  // A failing store ends the run: a save the server took but the store could not close would go again.
  ApiErgebnis<Nachtrag> entwuerfe_nachtragen(std::int64_t jetzt_ms);
  // When something kept by an editor waits for a server that could not be reached or asked to wait (the last
  // replay or save found it so): the pause in seconds the server asked for, 0 when none. None when nothing kept
  // waits so, or the last replay met another failure (a refusal, a lapsed sign-in, an error of the server, a store
  // that failed): such entries wait for the next synchronisation instead of being asked for again and again.
  std::optional<std::uint64_t> entwuerfe_warten();
  // An entry was kept after `fehler`: when its server could not be reached, the replay asks for it as soon as it
  // answers; after any other failure the kept entries wait for the next synchronisation.
  void nachtrag_nach(const korbel_core::error::Error& fehler) noexcept;
  // True when a stored task row was deleted; a task the store does not hold is left alone at the server too.
  ApiErgebnis<bool> aufgabe_entfernen(const std::optional<std::string>& konto, std::string_view id);
  ApiErgebnis<dto::NotizWegDto> notiz_entfernen(const std::optional<std::string>& konto, std::string_view id);
  // Files the stored item under folder `ordner`; answers its id afterwards (a server may give a new one).
  ApiErgebnis<std::string> aufgabe_ablegen(const std::optional<std::string>& konto, std::string_view id,
                                           std::string_view ordner);
  ApiErgebnis<std::string> notiz_ablegen(const std::optional<std::string>& konto, std::string_view id,
                                         std::string_view ordner);

  // ---- task and note folders (they exist only at the server) ----

  ApiErgebnis<dto::SammelordnerDto> aufgabenordner_anlegen(const std::optional<std::string>& konto,
                                                           std::string_view name);
  ApiErgebnis<dto::SammelordnerDto> notizordner_anlegen(const std::optional<std::string>& konto, std::string_view name);
  ApiErgebnis<void> aufgabenordner_entfernen(const std::optional<std::string>& konto, std::string_view id);
  ApiErgebnis<void> notizordner_entfernen(const std::optional<std::string>& konto, std::string_view id);

  // ---- mail folders ----

  // Creates a mail folder at the server (under `eltern`, or at the top) and appends it to the local folder list.
  ApiErgebnis<dto::FolderDto> ordner_anlegen(const std::optional<std::string>& konto, std::string_view name,
                                             const std::optional<std::string>& eltern);
  // Empties the trash or junk folder `ordner` at the server for good, then drops its messages and subfolders
  // locally and from the index; answers how many messages went.
  ApiErgebnis<std::uint64_t> ordner_leeren(const std::optional<std::string>& konto, std::string_view ordner);

  // ---- inbox rules, out-of-office, attachments (server only; nothing is stored) ----

  ApiErgebnis<std::vector<korbel_core::backend::Regel>> regeln(const std::optional<std::string>& konto);
  ApiErgebnis<void> regel_anlegen(const std::optional<std::string>& konto, korbel_core::backend::NeueRegel regel);
  ApiErgebnis<void> regel_loeschen(const std::optional<std::string>& konto, std::string_view id);
  ApiErgebnis<dto::AbwesenheitDto> abwesenheit(const std::optional<std::string>& konto);
  // `basis`: the server's setting the user started from, kept with a setting the server does not take, so that the
  // core sets it later only over that state (none: the one kept with an earlier try).
  ApiErgebnis<void> abwesenheit_setzen(const std::optional<std::string>& konto, const dto::AbwesenheitDto& neu,
                                       const std::optional<dto::AbwesenheitDto>& basis = std::nullopt);
  // False also when no mailbox of that name is attached.
  bool kann_abwesenheit(const std::optional<std::string>& konto);
  ApiErgebnis<korbel_core::backend::Anhanginhalt> anhang_holen(const std::optional<std::string>& konto,
                                                               std::string_view id, std::string_view anhang);

  // ---- synchronisation of mail ----

  // Receives each progress report of a run, synchronously on the running thread (the core is locked meanwhile,
  // so it must not lock the core itself).
  using Meldung = std::function<void(const dto::FortschrittDto&)>;

  // Synchronises the main mailbox, then every attached one in attachment order, and sums their counts. The main
  // mailbox's failure is the call's; an attached mailbox's first failure becomes `teilFehler`. Books the
  // embedding usage, saves the vectors and counts the outbox entries given up. All zero without a mailbox.
  ApiErgebnis<dto::SyncResultDto> sync_now_mit_meldung(const Meldung& meldung, std::int64_t now);
  // The same without progress reports.
  ApiErgebnis<dto::SyncResultDto> sync_now(std::int64_t now);
  // Replays up to 50 outbox rows of the main mailbox, then of each attached mailbox; answers the rows applied over
  // all. The first store failure ends the call (later mailboxes are not replayed).
  ApiErgebnis<std::uint64_t> postausgang_leeren(std::int64_t now);
  // Whether queued changes of a mailbox wait for a server that could not be reached or asked to wait (as the last
  // replay or synchronisation of each mailbox found it): none when none does, else the longest pause asked for in
  // seconds (0: no answer came).
  std::optional<std::uint64_t> postausgang_wartet() const;
  // Synchronises one stored folder of the mailbox named exactly `konto` (main or attached) into store and index
  // and runs one embedding pass; answers the messages stored. 0 for an unknown mailbox or folder.
  ApiErgebnis<std::uint64_t> sync_ordner_von(std::string_view konto, std::string_view ordner, std::int64_t now);
  ApiErgebnis<std::uint64_t> sync_ordner(std::string_view ordner, std::int64_t now);
  // Fetches the message again and overwrites its stored row; false when nothing (or no message) came back or the
  // mailbox is not attached.
  ApiErgebnis<bool> nachricht_auffrischen(std::string_view id, const std::optional<std::string>& konto);

  // ---- mirror of contacts, calendar, tasks and notes ----

  // Reads every kind the mailbox offers and brings the store in step; a failed part is a complaint in the
  // answer, only an unknown mailbox or an unreadable contact stock fails the call.
  ApiErgebnis<dto::ZubehoerDto> sync_zubehoer(const std::optional<std::string>& konto, std::int64_t jetzt);

  // ---- search by meaning and embedding bookkeeping ----

  // The query of a search by meaning as it is embedded outside the core's lock: its text, the endpoint (none: the
  // built-in embedding) and the bound of the request.
  struct Bedeutungsfrage {
    std::string text;
    std::shared_ptr<korbel_search::einbettung::Endpunkteinbetter> endpunkt;
    std::chrono::milliseconds frist{};
  };
  // A query's embedding request waits this long at most: someone waits for the answer.
  static constexpr std::chrono::milliseconds anfrage_frist{5'000};

  // Under the lock: the query to embed, or none when the search is not possible now (no vectors, texts still
  // queued). The query must not be blank.
  ApiErgebnis<std::optional<Bedeutungsfrage>> bedeutung_vorbereiten(std::string_view anfrage);
  // Without any lock: the query's vector, none when the embedder does not answer within the bound.
  static std::optional<std::vector<float>> frage_einbetten(const Bedeutungsfrage& frage);
  // Under the lock: the stored messages nearest to `vektor` within the scope, at most `limit`. With `woerter_von`
  // (the query of a built-in embedding, see pflichtwoerter) a neighbour counts only when it shares a word with it.
  ApiErgebnis<std::vector<dto::SuchtrefferDto>> bedeutung_finden(const std::vector<float>& vektor,
                                                                 sicht::Suchweite weite, std::string_view konto,
                                                                 std::string_view ordner, std::uint32_t limit,
                                                                 std::string_view woerter_von = {});
  // The text whose words a hit must share: the query when the built-in embedding made its vector, else none.
  static std::string_view pflichtwoerter(const Bedeutungsfrage& frage) {
    return frage.endpunkt ? std::string_view{} : std::string_view(frage.text);
  }
  // Tests shorten the bound of the query's embedding.
  void anfrage_frist_setzen(std::chrono::milliseconds frist) noexcept { anfrage_frist_ = frist; }

  // The three steps above in one call, for a caller that holds the lock anyway (see the free bedeutung_suchen,
  // which leaves the lock while the query is embedded).
  // The stored messages nearest in meaning to `anfrage` within the scope, at most `limit`; none when the search
  // is not possible now (no vectors, texts still queued, embedder unreachable); an empty list for a blank query.
  ApiErgebnis<std::optional<std::vector<dto::SuchtrefferDto>>> bedeutung_suchen(std::string_view anfrage,
                                                                                sicht::Suchweite weite,
                                                                                std::string_view konto,
                                                                                std::string_view ordner,
                                                                                std::uint32_t limit);
  // ---- re-feeding a full-text index that had to be started afresh ----

  // Feeds the next `stapel` stored messages (all accounts, trash and junk left out) to the full-text index and
  // commits; answers how many are still to feed, 0 when nothing is (or was) open. Changes left in the index
  // journal (by a run that never ended, or made beside a run) are caught up first, `stapel` entries at a time.
  ApiErgebnis<std::uint64_t> index_nachspeisen(std::uint32_t stapel);
  // The whole catch-up, batch after batch of `stapel` (each committed, so memory stays bounded by one batch),
  // until nothing is open or a batch gets no further; answers what is left.
  ApiErgebnis<std::uint64_t> index_nachspeisen_ganz(std::uint32_t stapel);
  // Messages still to feed.
  ApiErgebnis<std::uint64_t> index_nachspeisen_offen();

  // Saves the vectors when anything changed; answers whether it wrote.
  ApiErgebnis<bool> vektoren_sichern();
  // Takes the endpoint's usage counters and books them as one usage row (a failure is only printed); answers
  // what was taken.
  korbel_search::einbettung::Endpunkteinbetter::Verbrauch einbettverbrauch_buchen(std::int64_t wann);

 private:
  Api(korbel_sync::SyncEngine engine, std::string hauptkonto, std::optional<std::filesystem::path> ablage,
      korbel_search::SearchIndex index);

  // One batch of the journal's changes, then of the rows after the re-feed mark; each answers what is left.
  ApiErgebnis<std::uint64_t> journal_nachholen(std::uint32_t stapel);
  ApiErgebnis<std::uint64_t> zeilen_nachspeisen(std::uint32_t stapel);

  // Drops the documents of `ids` of `konto` from the index and commits.
  ApiErgebnis<void> aus_index_entfernen(std::string_view konto, std::span<const std::string> ids);

  // Sets a kept out-of-office setting `e` when the server still holds the state its user started from.
  ApiErgebnis<void> abwesenheit_nachtragen(const korbel_store::Entwurf& e);

  korbel_sync::SyncEngine engine_;
  std::string hauptkonto_;
  std::vector<Teilkonto> teilkonten_;
  std::optional<std::filesystem::path> ablage_;
  korbel_search::SearchIndex index_;
  korbel_search::einbettung::Einbetter einbetter_;
  ModellGriff modell_;
  bool nachtrag_faellig_ = true;
  // The replay of kept entries waits for a synchronisation (see entwuerfe_warten), and the pause a server asked for.
  bool nachtrag_ruht_ = false;
  std::uint64_t nachtrag_pause_s_ = 0;
  // The kept entries the server asked to wait for, by account and token (see nachtragsfolge).
  korbel_core::Zurueckstellung nachtrag_zurueckgestellt_;
  bool im_nachtrag_ = false;
  std::chrono::milliseconds anfrage_frist_ = anfrage_frist;
};

// How the application holds its one core: behind a poisonable lock that a caller takes for a whole operation.
// A poisoned lock answers korbel_basis::Vergiftet ("Der Kern befindet sich in einem unklaren Zustand. …").
using Kern = korbel_basis::Geschuetzt<Api>;

// The store's meta key holding the last row fed to a full-text index that is being re-fed; absent when none is.
inline constexpr std::string_view nachspeisen_marke = "index_nachspeisen_ab";
// The store's meta key an account run of earlier versions kept while it wrote the full-text index: the store row
// up to which the index held everything committed. Left behind by a run that never ended, it makes the next start
// re-feed the rows after it; runs now journal their changes instead.
inline constexpr std::string_view index_lauf_marke = "index_lauf_bis";
// Messages fed per batch, each batch under the core's lock.
inline constexpr std::uint32_t nachspeisen_stapel = 500;

// Re-feeds the full-text index in batches until nothing is open or `stop` is requested; the lock is taken per
// batch, so other work goes on between them. For a background thread.
ApiErgebnis<void> index_nachspeisen(Kern& kern, std::stop_token stop);

// Api::bedeutung_suchen over the application's core, holding the lock only while the store and the index are read:
// the query is embedded (bounded by Api::anfrage_frist) without it, so other work goes on meanwhile.
ApiErgebnis<std::optional<std::vector<dto::SuchtrefferDto>>> bedeutung_suchen(Kern& kern, std::string_view anfrage,
                                                                              sicht::Suchweite weite,
                                                                              std::string_view konto,
                                                                              std::string_view ordner,
                                                                              std::uint32_t limit);

// Api::anhang_holen over the application's core, holding the lock only while the mailbox's handle is taken: the
// bytes come from the server without it, so commands and synchronisations go on during a long download.
ApiErgebnis<korbel_core::backend::Anhanginhalt> anhang_holen(Kern& kern, const std::optional<std::string>& konto,
                                                             std::string_view id, std::string_view anhang);
// The attachment from a handle taken before (Api::postfach_griff); no lock is needed.
ApiErgebnis<korbel_core::backend::Anhanginhalt> anhang_holen(korbel_core::backend::Backend& postfach,
                                                             std::string_view id, std::string_view anhang);

// ======================================================================================================
// Free functions: construction helpers
// ======================================================================================================

// The store and index of the data directory (created when missing), or both in memory.
ApiErgebnis<std::pair<korbel_store::Store, korbel_search::SearchIndex>> ablegen(
    const std::optional<std::filesystem::path>& ablage);
// The index options from the store's "llm_einbett_breite" (64 when absent, unreadable or 0). Never fails.
korbel_search::SearchOptions indexbau(korbel_store::Store& store);
// `konto` trimmed when it is not blank, otherwise `verbunden` unchanged.
std::string konto_oder_verbundenes(const std::optional<std::string>& konto, std::string_view verbunden);
// True when the text says the server does not know an item id (EWS codes, case-sensitive).
bool kennung_unbekannt(std::string_view text);
// The language-model provider of KORBEL_LLM_URL / KORBEL_LLM_MODEL / KORBEL_LLM_KEY, or none.
ModellGriff provider_from_env();
// The texts trimmed, blank ones dropped; order and duplicates stay.
std::vector<std::string> saeubern(std::span<const std::string> texte);

// ======================================================================================================
// Free functions: remembered connections (each opens its own connection to korbel.db in `dir`)
// ======================================================================================================

ApiErgebnis<std::optional<Verbindung>> gemerkte_verbindung(const std::filesystem::path& dir);
ApiErgebnis<std::vector<Verbindung>> geteilte_verbindungen(const std::filesystem::path& dir, std::string_view haupt);
ApiErgebnis<std::vector<Verbindung>> weitere_eigene_verbindungen(const std::filesystem::path& dir,
                                                                 std::string_view haupt);
ApiErgebnis<std::optional<std::string>> gemerktes_konto(const std::filesystem::path& dir);
// Remembers a connected main mailbox (Graph or EWS) in one transaction: its account row (made when missing), the
// settings that say how it connects, its retention (followed by its shared mailboxes) and "ms_konto". A crash
// leaves all of it or nothing, never an account that would come back under another protocol. Answers the main
// account remembered before.
ApiErgebnis<std::optional<std::string>> haupt_verbindung_merken(const std::filesystem::path& dir,
                                                                const Verbindung& verbindung,
                                                                std::uint32_t aufbewahrung_tage);
// Remembers `konto` as the main mailbox again (none: no main mailbox), as before a connection whose core failed.
ApiErgebnis<void> hauptkonto_zuruecksetzen(const std::filesystem::path& dir, const std::optional<std::string>& konto);
// Counts one more failed access probe of `konto`; answers the new count.
ApiErgebnis<std::uint32_t> entzug_zaehlen(const std::filesystem::path& dir, std::string_view konto);
ApiErgebnis<void> entzug_verwerfen(const std::filesystem::path& dir, std::string_view konto);
// The user's own addresses: every account id and every marked own address, trimmed, lower-cased, with "@",
// sorted and without duplicates.
ApiErgebnis<std::vector<std::string>> eigene_adressen(korbel_store::Store& store);

// ======================================================================================================
// Free functions: model settings and assistant jobs
// ======================================================================================================

// The remembered setting in `dir`, none when there is none or it cannot be read. Never fails.
std::optional<ModellEinstellung> gemerktes_modell(const std::filesystem::path& dir);
// The provider of a setting (600 s total, 90 s stall; thinking as set). Never fails.
ModellGriff modell_anbieter(const ModellEinstellung& einstellung, std::optional<std::string> schluessel);

// The job on one received message, with its thread and the form of address towards the sender.
struct AssistAuftrag {
  ModellGriff modell_griff;
  std::string konto;
  std::string von;
  std::string betreff;
  std::string text;
  std::vector<korbel_agent::assist::FadenTeil> faden;
  std::optional<korbel_agent::anrede::Anrede> anrede;
  // The model name of the job's provider.
  std::string modell() const;
};

// The job on a text being written.
struct Schreibauftrag {
  ModellGriff modell_griff;
  std::string konto;
  std::string text;
  std::string betreff;
  std::string empfaenger;
  std::optional<korbel_agent::anrede::Anrede> anrede;
  std::string modell() const;
};

// The job on a free instruction.
struct Wunschauftrag {
  ModellGriff modell_griff;
  std::string konto;
  std::string anweisung;
  std::string vorlage;
  std::string modell() const;
};

// Built on a read view's connection, not under the core's lock.
ApiErgebnis<AssistAuftrag> auftrag_bauen(korbel_store::Store& store, std::string_view konto, std::string_view id,
                                         ModellGriff modell);
ApiErgebnis<Schreibauftrag> schreibauftrag_bauen(korbel_store::Store& store, std::string_view konto,
                                                 std::string_view text, std::string_view betreff,
                                                 std::string_view empfaenger, ModellGriff modell);
Wunschauftrag wunschauftrag_bauen(std::string_view konto, std::string_view anweisung, std::string_view vorlage,
                                  ModellGriff modell);

// Day.month.year hour:minute of epoch milliseconds in UTC ("05.03.2024 09:07").
std::string zeitpunkt(std::int64_t ms);

}  // namespace korbel_app::api
