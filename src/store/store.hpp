#pragma once
// Store: the handle on the local database korbel.db (every mailbox side by side: accounts, folders, messages,
// synchronisation state, outbox, personal information and side tables). A successful open answers a store whose
// schema is current. One Store is used by one thread at a time; every owner keeps its own connection, and SQLite
// (write-ahead log, busy time-out) keeps the connections consistent.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basis/uhr.hpp"
#include "core/fehlerfolge.hpp"
#include "core/model.hpp"
#include "store/fehler.hpp"
#include "store/sqlite.hpp"

#include "store/assistent.hpp"
#include "store/korrespondenz.hpp"
#include "store/pim.hpp"
#include "store/volltext.hpp"

namespace korbel_store {

namespace volltext_rang {
struct Spiegel;
}
struct Suchpuffer;

// The schema version that open() brings every older file to.
inline constexpr int64_t schema_version = 44;
// The collection key under which a folder's retry list lies in the baseline table: no folder id or collection name
// begins with the unit separator.
inline std::string nachhol_schluessel(std::string_view folder) { return "\x1fnachholen\x1f" + std::string(folder); }
// The same for a folder's list of messages its listing named but the server did not find when asked for them.
inline std::string vermisst_schluessel(std::string_view folder) { return "\x1fvermisst\x1f" + std::string(folder); }

// Queued work (outbox rows, kept entries) is given up after this many failed attempts; the rule is the core's.
inline constexpr uint32_t versuche_grenze = korbel_core::error::versuche_grenze;

// ---- records of accounts, folders, messages, synchronisation and outbox ----

// One row of Store::account_uebersicht.
struct KontoUebersicht {
  std::string id;
  std::string display_name;
  uint32_t ordner = 0;
  uint32_t nachrichten = 0;
  std::string protokoll;  // the account setting "protokoll", "graph" when none is stored
  friend bool operator==(const KontoUebersicht&, const KontoUebersicht&) = default;
};

// The user's choices for one mail folder.
struct OrdnerEinstellung {
  bool favorit = false;
  std::optional<int64_t> rang;
  friend bool operator==(const OrdnerEinstellung&, const OrdnerEinstellung&) = default;
};

// Messages of one folder in the local mirror.
struct OrdnerZaehler {
  uint32_t anzahl = 0;
  uint32_t ungelesen = 0;
  friend bool operator==(const OrdnerZaehler&, const OrdnerZaehler&) = default;
};

// The store's read form of a message. List reads ("light") carry at most 160 characters of the plain body and no
// HTML body.
struct MessageRow {
  std::string id;
  std::string folder;
  std::string thread;
  std::string from_email;
  std::optional<std::string> from_name;
  std::string subject;
  int64_t received_at = 0;
  bool is_read = false;
  bool is_flagged = false;
  std::optional<std::string> body_text;
  std::optional<std::string> body_html;
  std::string empfaenger;
  bool has_attachments = false;
  korbel_core::model::Antwort antwort = korbel_core::model::Antwort::keine;
  std::optional<korbel_core::model::Anlass> anlass;
  std::vector<std::string> kategorien;
  std::vector<korbel_core::model::Attachment> anhaenge;
  // What the stored copy lacks, as its backend noted it (`unvollstaendig_erweiterung`); only in full rows.
  std::optional<std::string> unvollstaendig;
  // A move of the message made here has not reached the server yet: it shows where it was moved to.
  bool ausstehend = false;
  friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

// The To and Cc lists of a stored message.
struct Empfaenger {
  std::vector<korbel_core::model::Address> an;
  std::vector<korbel_core::model::Address> cc;
  friend bool operator==(const Empfaenger&, const Empfaenger&) = default;
};

// The Internet Message-ID and References header of a stored message; empty when unknown.
struct Nachrichtenkennung {
  std::string internet_id;
  std::string verweise;
  friend bool operator==(const Nachrichtenkennung&, const Nachrichtenkennung&) = default;
};

// An outbox job as the replay reads it.
struct OutboxAuftrag {
  std::string client_token;
  std::string account;
  std::string payload;  // the Mutation as JSON
  uint32_t attempts = 0;
  bool versucht = false;   // an earlier attempt was started: its outcome at the server may be unknown
  int64_t created_at = 0;  // enqueue time, the replay order
  std::optional<std::string> last_error{};
  // A gateway answered for the server (502, 503, 504) after a delivery's request left: the server may have been
  // passed the delivery before the gateway gave up on it. Unlike `versucht`, the answer said the server was away.
  bool vermittelt = false;
  friend bool operator==(const OutboxAuftrag&, const OutboxAuftrag&) = default;
};

// An open job whose last attempt left without an answer.
struct OutboxUngewiss {
  std::string client_token;
  int64_t created_at = 0;
  friend bool operator==(const OutboxUngewiss&, const OutboxUngewiss&) = default;
};

// What the outbox view shows of a queued mail: subject, recipients, the beginning of its text.
struct OutboxBeschreibung {
  std::string titel;
  std::string an;
  std::string vorschau;
  friend bool operator==(const OutboxBeschreibung&, const OutboxBeschreibung&) = default;
};

// A mail queued with its MIME text stored beside the job: the MIME text and what the outbox view shows of it.
struct OutboxNachricht {
  std::string_view mime;
  std::string_view titel;
  std::string_view an;
  std::string_view vorschau;
};

// An outbox job that is not done, as the outbox view lists it.
struct OutboxEintrag {
  std::string client_token;
  std::string payload;
  uint32_t attempts = 0;
  std::optional<std::string> last_error;
  int64_t created_at = 0;
  // Given for a mail whose MIME text is stored beside the job; the payload then holds none.
  std::optional<OutboxBeschreibung> beschreibung;
  friend bool operator==(const OutboxEintrag&, const OutboxEintrag&) = default;
};

// The state of one outbox job.
struct OutboxAuftragsstand {
  std::optional<int64_t> done_at;
  std::optional<std::string> new_id;  // the server id the replay reported
  bool done() const noexcept { return done_at.has_value(); }
  friend bool operator==(const OutboxAuftragsstand&, const OutboxAuftragsstand&) = default;
};

// Jobs not done over all accounts, and those of them given up or waiting for the user's word.
struct OutboxZaehler {
  uint32_t offen = 0;
  uint32_t aufgegeben = 0;
  friend bool operator==(const OutboxZaehler&, const OutboxZaehler&) = default;
};

class Store {
 public:
  // Opens or creates the database file at `pfad` (a "file:" URI is accepted), applies the connection settings
  // and migrates the schema to `schema_version`. A file that does not exist yet is created readable by its owner
  // only. A file at `schema_version` or above is used as it is.
  static Ergebnis<Store> open(std::string_view pfad);
  // The same, waiting at most `geduld` while setting up for a lock another connection holds (instead of 5 s): for
  // asking at start whether another program holds the file.
  static Ergebnis<Store> open(std::string_view pfad, std::chrono::milliseconds geduld);
  // The same on a private in-memory database.
  static Ergebnis<Store> open_in_memory();

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() = default;

  // True when opened from a file, false for open_in_memory.
  bool auf_platte() const noexcept { return auf_platte_; }
  // Whether the database file is protected by file-system encryption: never on this platform.
  bool verschluesselt() const;

  // The clock of operations that stamp the current time themselves; tests replace it.
  void set_uhr(korbel_basis::Uhr uhr) { uhr_ = std::move(uhr); }
  // The connection, for store operations and tests.
  sqlite::Verbindung& verbindung() noexcept { return db_; }

  // ---- accounts and settings ----

  // Records an account; an existing one keeps its stored values.
  Ergebnis<void> ensure_account(std::string_view id, std::string_view display_name, std::string_view email,
                                std::string_view backend);
  // Account ids in byte order.
  Ergebnis<std::vector<std::string>> accounts();
  // Removes the account and all its data; answers the ids of its messages as they were before.
  Ergebnis<std::vector<std::string>> delete_account(std::string_view id);
  // Removes the account's mirrored content (messages, folders, sync state, baseline, embedding queue, folder
  // settings, contacts, events, tasks without source message); answers the ids of its messages.
  Ergebnis<std::vector<std::string>> konto_leeren(std::string_view account);
  Ergebnis<std::vector<KontoUebersicht>> account_uebersicht();

  Ergebnis<std::optional<std::string>> meta(std::string_view key);
  Ergebnis<void> set_meta(std::string_view key, std::string_view value);
  // Removes the key; an absent key is no error.
  Ergebnis<void> meta_loeschen(std::string_view key);
  Ergebnis<std::optional<std::string>> konto_wert(std::string_view account, std::string_view key);
  Ergebnis<void> set_konto_wert(std::string_view account, std::string_view key, std::string_view value);

  // Folder id -> preference, for the folders that have a settings row.
  Ergebnis<std::map<std::string, OrdnerEinstellung>> folder_settings(std::string_view account);
  Ergebnis<void> set_folder_rang(std::string_view account, std::string_view folder, std::optional<int64_t> rang);
  Ergebnis<void> set_folder_favorit(std::string_view account, std::string_view folder, bool favorit);

  // ---- folders ----

  // Replaces the account's folder list as a whole (one transaction); the folders' own account field is unused.
  Ergebnis<void> set_folders(std::string_view account, std::span<const korbel_core::model::Folder> liste);
  // The folders in the order last written; extension maps are empty.
  Ergebnis<std::vector<korbel_core::model::Folder>> folders(std::string_view account);
  // Deletes the account's messages filed under a folder not among `ordner` (a folder the server no longer lists),
  // with the sync state and retry lists of those folders, in one transaction; the ids of the deleted messages.
  // Rows without a folder stay.
  Ergebnis<std::vector<std::string>> ausser_ordnern_entfernen(std::string_view account,
                                                              std::span<const std::string> ordner);
  // Folder id -> counts of stored messages, for folders holding at least one. Read from counts the store keeps as
  // messages change, so that a caller polling it never reads the message rows.
  Ergebnis<std::map<std::string, OrdnerZaehler>> ordner_zaehler(std::string_view account);
  // Removes the messages of the folders in `leeren` and the folders (with their sync state) in `entfernen`, in
  // one transaction; answers the ids of the removed messages.
  Ergebnis<std::vector<std::string>> ordner_leeren(std::string_view account, std::span<const std::string> leeren,
                                                   std::span<const std::string> entfernen);

  // ---- messages ----

  // Inserts or fully replaces the message (its rowid stays), then records its addresses and categories as seen.
  Ergebnis<void> upsert_message(const korbel_core::model::Message& m);
  // upsert_message of each message in order, their rows written by a few statements rather than one each (the
  // full-text table then takes them in a few pieces). A statement that fails writes none of its rows; a failure
  // while recording addresses and categories is reported with the rows written.
  Ergebnis<void> upsert_messages(std::span<const korbel_core::model::Message> ms);
  Ergebnis<void> set_read(std::string_view account, std::string_view id, bool gelesen);
  Ergebnis<void> set_flagged(std::string_view account, std::string_view id, bool markiert);
  Ergebnis<void> set_antwort(std::string_view account, std::string_view id, korbel_core::model::Antwort antwort);
  // Changes only meeting messages.
  Ergebnis<void> set_zusage(std::string_view account, std::string_view id, korbel_core::model::Zusage zusage);
  // Stores the list unchanged and records its trimmed, non-empty names as known categories at the current time.
  Ergebnis<void> set_kategorien(std::string_view account, std::string_view id, std::span<const std::string> kategorien);
  // True when exactly one row went.
  Ergebnis<bool> delete_message(std::string_view account, std::string_view id);
  // A move made here before the server carries it out: the message shows in `ziel` at once, and the job
  // `client_token` (queued before, in the same transaction) keeps the folder it came from, so that the message shows
  // as waiting for the server and goes back when the job is discarded. False when no such message is stored.
  Ergebnis<bool> nachricht_verlegen(std::string_view client_token, std::string_view account, std::string_view id,
                                    std::string_view ziel);
  // The server carried out a move and named the message's new id: the stored row takes it, so that the message
  // neither shows twice nor goes when the server's lists name the new id. Should a row with the new id be stored
  // already, that one stays and the old one goes.
  Ergebnis<void> nachricht_umbenennen(std::string_view account, std::string_view alt, std::string_view neu);
  Ergebnis<std::vector<std::string>> delete_messages_older_than(std::string_view account, int64_t grenze_ms);

  Ergebnis<std::optional<MessageRow>> message_row(std::string_view account, std::string_view id);
  Ergebnis<std::vector<MessageRow>> liste_in_folder(std::string_view account, std::string_view folder, uint32_t limit);
  Ergebnis<std::vector<MessageRow>> liste_in_account(std::string_view account, uint32_t limit);
  Ergebnis<std::vector<MessageRow>> messages_in_account(std::string_view account, uint32_t limit);
  // The newest `limit` messages of the thread, oldest first (full and light form).
  Ergebnis<std::vector<MessageRow>> faden(std::string_view account, std::string_view thread, uint32_t limit);
  Ergebnis<std::vector<MessageRow>> faden_leicht(std::string_view account, std::string_view thread, uint32_t limit);
  // Kept like the folder counts.
  Ergebnis<int64_t> message_count(std::string_view account);
  // A missing message or an unreadable list gives empty lists.
  Ergebnis<Empfaenger> empfaenger_von(std::string_view account, std::string_view id);
  // A missing message gives empty texts.
  Ergebnis<Nachrichtenkennung> kennung_von(std::string_view account, std::string_view id);
  // What a message continued as a draft threads under: for a draft this program saved, the chain recorded with it
  // (empty when it answered nothing); for another draft in a drafts folder, its own References (the last entry
  // as the message answered); none for any other message.
  Ergebnis<std::optional<Nachrichtenkennung>> entwurf_bezug(std::string_view account, std::string_view id);
  // Records the chain a draft saved under the Message-ID `internet_id` threads under.
  Ergebnis<void> entwurf_bezug_merken(std::string_view account, std::string_view internet_id,
                                      const Nachrichtenkennung& bezug, int64_t wann_ms);
  // Ids of placeholder rows (known id, content not fetched) greater than `nach`, smallest first.
  Ergebnis<std::vector<std::string>> unvollstaendige_nachrichten(std::string_view account, std::string_view folder,
                                                                 uint32_t limit, std::string_view nach = {});
  // How much of a message the store holds (`kopie`): nothing, its id alone (a placeholder), a copy its backend noted as
  // incomplete (`unvollstaendig_erweiterung`), or a whole copy.
  enum class Kopie : std::uint8_t { keine, nur_kennung, unvollstaendig, ganz };
  Ergebnis<Kopie> kopie(std::string_view account, std::string_view id);

  // The retry list of a folder: stored messages whose latest state the server did not hand out whole (a change
  // that failed to read, a copy that came cut or unreadable). The sync asks for them again until they come whole.
  // Kept in the baseline table under a collection key of its own (`nachhol_schluessel`), which never holds a
  // pass marker.
  Ergebnis<void> nachholen_merken(std::string_view account, std::string_view folder, std::span<const std::string> ids);
  // Ids of the folder's list greater than `nach`, smallest first.
  Ergebnis<std::vector<std::string>> nachholen_liste(std::string_view account, std::string_view folder, uint32_t limit,
                                                     std::string_view nach = {});
  Ergebnis<void> nachholen_streichen(std::string_view account, std::string_view folder, std::string_view id);

  // The folder's list of messages its listing named (new or changed) that the server then did not find: Exchange
  // and Microsoft 365 say so for a moment while an item moves. Stored or not, they are asked for again until they
  // come, the listing reports them deleted, or they stay unfound for a while. Kept like the retry list
  // (`vermisst_schluessel`).
  Ergebnis<void> vermisst_merken(std::string_view account, std::string_view folder, std::span<const std::string> ids);
  // Ids of the folder's list, smallest first.
  Ergebnis<std::vector<std::string>> vermisst_liste(std::string_view account, std::string_view folder, uint32_t limit);
  Ergebnis<void> vermisst_streichen(std::string_view account, std::string_view folder, std::string_view id);

  // ---- synchronisation state and baseline ----

  Ergebnis<std::optional<std::string>> sync_state(std::string_view account, std::string_view collection);
  Ergebnis<void> set_sync_state(std::string_view account, std::string_view collection, std::string_view state,
                                int64_t updated_at);
  // Drops the collection's token: its next sync lists it from the start.
  Ergebnis<void> sync_state_vergessen(std::string_view account, std::string_view collection);
  // Opens a baseline pass, discarding an unfinished one.
  Ergebnis<void> baseline_beginnen(std::string_view account, std::string_view collection);
  // Records the ids (empty ones skipped); stops at the first failure.
  Ergebnis<void> baseline_merken(std::string_view account, std::string_view collection,
                                 std::span<const std::string> ids);
  Ergebnis<bool> baseline_offen(std::string_view account, std::string_view collection);
  Ergebnis<std::vector<std::string>> baseline_stand(std::string_view account, std::string_view collection);
  Ergebnis<void> baseline_abschliessen(std::string_view account, std::string_view collection);
  // Ids of the folder's stored messages that are not in `genannt`.
  Ergebnis<std::vector<std::string>> nicht_genannte(std::string_view account, std::string_view folder,
                                                    std::span<const std::string> genannt);

  // ---- outbox ----

  // True when a job was added; false when the token exists already (that job stays unchanged).
  Ergebnis<bool> enqueue(std::string_view client_token, std::string_view account, std::string_view payload,
                         int64_t created_at);
  // The same for a mail whose MIME text is stored beside the job, together with what the outbox view shows: the
  // payload names the change without it (an empty `raw_mime`), and `outbox_mime` answers it for the replay.
  Ergebnis<bool> enqueue(std::string_view client_token, std::string_view account, std::string_view payload,
                         int64_t created_at, const OutboxNachricht& nachricht);
  // The MIME text stored beside the job, or none when the job has none.
  Ergebnis<std::optional<std::string>> outbox_mime(std::string_view client_token);
  // The oldest open jobs of the account. Jobs with `grenze` or more attempts (given up) are left out, so that
  // they cannot fill every batch and keep open jobs from ever being replayed.
  Ergebnis<std::vector<OutboxAuftrag>> pending(std::string_view account, uint32_t limit,
                                               uint32_t grenze = versuche_grenze);
  // Records that an attempt of the job starts now. Kept across restarts, so that a replay after a lost answer or a
  // crash knows the server may already have carried the job out.
  Ergebnis<void> mark_versucht(std::string_view client_token);
  // Puts the mark back to what it was before an attempt whose answer showed that the server did not carry it out.
  Ergebnis<void> versucht_zuruecksetzen(std::string_view client_token, bool versucht, bool vermittelt = false);
  // Records that a gateway answered for the server after the job's delivery left (see OutboxAuftrag::vermittelt);
  // a mark of an attempt whose answer was lost before stays, as it says more.
  Ergebnis<void> mark_vermittelt(std::string_view client_token);
  // Replaces the payload of a job that is not done (for example to follow a message's new id after a move).
  Ergebnis<void> outbox_payload_setzen(std::string_view client_token, std::string_view payload);
  // Counts one failed attempt; answers the new count. A token that is not stored is a Db error. A move made here
  // that is given up with it (versuche_grenze attempts, here or by mark_dead) takes its message back to where it
  // came from: the server holds it there.
  Ergebnis<uint32_t> mark_failed(std::string_view client_token, std::string_view fehler);
  Ergebnis<void> mark_dead(std::string_view client_token, std::string_view fehler, uint32_t attempts);
  // The job waits for the user's word with the question `frage`: an attempt may have reached the server and no
  // trace of it was found. That attempt is counted (at least one), no more: looking again is no attempt. The job
  // stays with the replay, which keeps looking and marks it done once its trace turns up.
  Ergebnis<void> mark_rueckfrage(std::string_view client_token, std::string_view frage);
  // Records why the latest look at a job failed, without counting an attempt: no request of it left.
  Ergebnis<void> mark_fehltext(std::string_view client_token, std::string_view fehler);
  // Open jobs (not given up) of the account whose last attempt left without an answer of the server (none, or a
  // gateway's in its place): their outcome at the server is not known yet. Oldest first.
  Ergebnis<std::vector<OutboxUngewiss>> outbox_ungewiss(std::string_view account, uint32_t grenze = versuche_grenze);
  Ergebnis<void> mark_done_mit_kennung(std::string_view client_token, int64_t done_at,
                                       std::optional<std::string_view> new_id);
  // Open and given-up jobs of the account, oldest first.
  Ergebnis<std::vector<OutboxEintrag>> outbox_offen(std::string_view account);
  Ergebnis<OutboxZaehler> outbox_stand(uint32_t grenze = versuche_grenze);
  // None when no job has the token (never enqueued or discarded).
  Ergebnis<std::optional<OutboxAuftragsstand>> outbox_stand_von(std::string_view client_token);
  // A move made here that is discarded before it was carried out takes its message back to where it came from.
  Ergebnis<void> outbox_verwerfen(std::string_view client_token);
  // Removes the job only while it is not done; true when it went. A move goes back as above.
  Ergebnis<bool> outbox_verwerfen_falls_offen(std::string_view client_token);
  // Makes a given-up job open again (attempts 0, no error). A job that waited for the user's word because an
  // earlier attempt may have reached the server and no trace of it was found (the question
  // korbel_core::backend::rueckfrage_senden) also forgets that attempt: the user's retry is the word to send again.
  // The message of a given-up move made here shows in the move's target again.
  Ergebnis<void> outbox_zuruecksetzen(std::string_view client_token);

  // ---- full text over mail (mail_fts) ----

  // Hits of the words of `anfrage` in `bereich` under `filter`: the best-ranked `limit` (or, with `nach_datum`,
  // the newest `limit`), answered newest first. Messages in trash or junk folders are never found.
  Ergebnis<std::vector<Suchtreffer>> volltext_suchen(std::string_view anfrage, const Suchbereich& bereich,
                                                     const Suchfilter& filter, uint32_t limit, bool nach_datum);
  // The same hits together with the number of all hits, from one pass over the matches.
  Ergebnis<Volltextergebnis> volltext_suchen_zaehlen(std::string_view anfrage, const Suchbereich& bereich,
                                                     const Suchfilter& filter, uint32_t limit, bool nach_datum);
  // How many parts of the table a search of a stored file reads at once, each on its own connection (0: one per
  // processor core); at most 8. A search in memory reads in one part.
  void set_suchteile(unsigned teile) noexcept { suchteile_ = teile; }
  // A search keeps a copy of the filter rows of all messages while the file stays as it is. When the copy is out of
  // date, up to `treffer` matches are looked up one by one; with more, the copy is read anew (default 5,000).
  void set_suchspiegel_ab(std::size_t treffer) noexcept { suchspiegel_ab_ = treffer; }
  // Hands back what searching holds once searches stop: the file pages this connection and the search parts'
  // connections have mapped, their unused cache pages and the lists kept for the next search. The copy of the filter
  // rows stays. The next search maps the pages it needs again.
  Ergebnis<void> suchspeicher_abgeben();
  // All hits of the same search, without limit; 0 for a query without words.
  Ergebnis<int64_t> volltext_zaehlen(std::string_view anfrage, const Suchbereich& bereich, const Suchfilter& filter);
  // The backfill marker: messages with a rowid at or below it are not indexed yet (0: everything is).
  Ergebnis<int64_t> volltext_marke();
  // Messages not indexed yet.
  Ergebnis<int64_t> volltext_offen();
  // Indexes up to `batch` further messages, highest rowids first, in one transaction; answers the messages
  // still waiting afterwards (0 when the backfill is complete).
  Ergebnis<int64_t> volltext_aufbau_schritt(uint32_t batch);
  // Extracts of the given messages of the account; ids not stored are absent.
  Ergebnis<std::vector<Indexzeile>> indexzeilen(std::string_view account, std::span<const std::string> ids);
  // Extracts of the account's newest messages.
  Ergebnis<std::vector<Indexzeile>> indexzeilen_in_account(std::string_view account, uint32_t limit);
  // Messages of every account after row `ab`, in row order, at most `limit`; for re-feeding a search index.
  Ergebnis<std::vector<Nachspeisezeile>> nachspeisezeilen(int64_t ab, uint32_t limit);
  // How many messages come after row `ab`.
  Ergebnis<uint64_t> nachspeisen_offen(int64_t ab);
  // The highest row number of a stored message, 0 without any: every message stored so far lies at or below it.
  Ergebnis<int64_t> nachrichten_hoechste_zeile();
  // The stored messages that belong into the full-text index (all but those in trash and junk).
  Ergebnis<uint64_t> indexierbare_nachrichten();
  // The change journal of the full-text index: the number of its last entry (0 when none was ever made), its
  // oldest entries with what the store holds for them now, and dropping the entries after `nach` up to `bis`.
  Ergebnis<int64_t> index_journal_stand();
  Ergebnis<std::vector<Journalzeile>> index_journal(uint32_t limit);
  Ergebnis<void> index_journal_leeren(int64_t nach, int64_t bis);
  Ergebnis<uint64_t> index_journal_offen();

  // ---- embedding queue ----

  // Queues the text (replacing a queued one and reviving a given-up entry).
  Ergebnis<void> enqueue_embedding(std::string_view doc_key, std::string_view account, std::string_view text,
                                   int64_t enqueued_at);
  // The oldest entries with fewer than `grenze` failed attempts.
  Ergebnis<std::vector<EmbedAuftrag>> embed_pending(uint32_t limit, uint32_t grenze = versuche_grenze);
  Ergebnis<void> embed_done(std::string_view doc_key);
  // True when the entry was queued and is gone now.
  Ergebnis<bool> embed_cancel(std::string_view doc_key);
  // Counts one failed attempt; answers the new count. A key that is not queued is a Db error.
  Ergebnis<uint32_t> embed_failed(std::string_view doc_key, std::string_view fehler);
  // Entries whose key sorts after `nach` ('' to start), in key order, with the first line of their text.
  Ergebnis<std::vector<EmbedKopf>> embed_koepfe(std::string_view nach, uint32_t limit);
  Ergebnis<bool> embed_queued(std::string_view doc_key);
  // All entries, given-up ones included; a count kept as entries come and go.
  Ergebnis<int64_t> embed_backlog();

  // ---- contacts ----

  // Stores the contact with its usable e-mail addresses (one transaction); answers the number of address rows
  // written (entries without a key and repeated addresses are dropped). An empty id is refused.
  Ergebnis<uint32_t> kontakt_merken(const korbel_core::model::Contact& kontakt);
  Ergebnis<std::optional<korbel_core::model::Contact>> kontakt(std::string_view account, std::string_view id);
  // By sort name, then id. With a folder: the contacts filed there, plus those without a folder id when it is
  // the account's standard contact folder.
  Ergebnis<std::vector<korbel_core::model::Contact>> kontakte_in(std::string_view account,
                                                                 std::optional<std::string_view> ordner);
  // Contacts whose display name or organisation contains the trimmed, lower-cased query (empty: all), in list
  // order, at most `limit`.
  Ergebnis<std::vector<korbel_core::model::Contact>> kontakte_suchen(std::string_view account, std::string_view anfrage,
                                                                     std::optional<std::string_view> ordner,
                                                                     uint32_t limit);
  // The contact holding the address (the smallest id of several); none for an address without key.
  Ergebnis<std::optional<korbel_core::model::Contact>> kontakt_zu_adresse(std::string_view account,
                                                                          std::string_view adresse);
  // Ids of the contacts filed in the folder, in no defined order.
  Ergebnis<std::vector<std::string>> kontaktbestand(std::string_view account, std::string_view ordner);
  // Deletes, in one transaction, the `lokal` contacts that `server` no longer lists and that are still filed in
  // the folder; answers how many went.
  Ergebnis<uint64_t> kontaktbestand_abgleichen(std::string_view account, std::string_view ordner,
                                               std::span<const std::string> lokal, std::span<const std::string> server);
  Ergebnis<int64_t> kontakt_anzahl(std::string_view account);
  Ergebnis<bool> kontakt_loeschen(std::string_view account, std::string_view id);
  // The display forms of the contact's addresses, in their order.
  Ergebnis<std::vector<std::string>> adressen_von(std::string_view account, std::string_view kontakt);

  // ---- calendar ----

  // Stores the event; an end before the start is stored as the start. An empty id is refused.
  Ergebnis<void> termin_merken(const korbel_core::model::CalendarEvent& termin);
  Ergebnis<std::optional<korbel_core::model::CalendarEvent>> termin(std::string_view account, std::string_view id);
  // Events overlapping [von_ms, bis_ms) (one without duration covers its start), by start, then id.
  Ergebnis<std::vector<korbel_core::model::CalendarEvent>> termine_zwischen(std::string_view account, int64_t von_ms,
                                                                            int64_t bis_ms);
  Ergebnis<int64_t> termin_anzahl(std::string_view account);
  Ergebnis<bool> termin_loeschen(std::string_view account, std::string_view id);

  // ---- tasks ----

  Ergebnis<void> aufgabe_merken(const korbel_core::model::Task& aufgabe);
  Ergebnis<std::optional<korbel_core::model::Task>> aufgabe(std::string_view account, std::string_view id);
  // Open before completed, then by due date (undated last), then id.
  Ergebnis<std::vector<korbel_core::model::Task>> aufgaben(std::string_view account, uint32_t limit);
  Ergebnis<std::vector<korbel_core::model::Task>> aufgaben_offen(std::string_view account, uint32_t limit);
  Ergebnis<std::vector<korbel_core::model::Task>> aufgaben_zu_nachricht(std::string_view account,
                                                                        std::string_view nachricht);
  Ergebnis<AufgabenZaehler> aufgaben_zaehler(std::string_view account, int64_t jetzt_ms);
  Ergebnis<std::vector<OrdnerAnzahl>> aufgaben_je_ordner(std::string_view account);
  // The number of the account's tasks with the empty folder id.
  Ergebnis<int64_t> aufgaben_ohne_ordner(std::string_view account);
  // Files the task under the trimmed folder id; true when it exists.
  Ergebnis<bool> aufgabe_ablegen(std::string_view account, std::string_view id, std::string_view ordner);
  Ergebnis<bool> aufgabe_loeschen(std::string_view account, std::string_view id);

  // ---- notes ----

  // Stores the note; a note stored again keeps the creation time of its first save.
  Ergebnis<void> notiz_merken(const korbel_core::model::Note& notiz);
  Ergebnis<std::optional<korbel_core::model::Note>> notiz(std::string_view account, std::string_view id);
  // Last changed first, then id.
  Ergebnis<std::vector<korbel_core::model::Note>> notizen(std::string_view account, uint32_t limit);
  // Notes whose title or plain text contains the trimmed, lower-cased query (empty: all), in list order.
  Ergebnis<std::vector<korbel_core::model::Note>> notizen_suchen(std::string_view account, std::string_view anfrage,
                                                                 uint32_t limit);
  Ergebnis<int64_t> notiz_anzahl(std::string_view account);
  Ergebnis<std::vector<OrdnerAnzahl>> notizen_je_ordner(std::string_view account);
  // The number of the account's notes with the empty folder id.
  Ergebnis<int64_t> notizen_ohne_ordner(std::string_view account);
  Ergebnis<bool> notiz_ablegen(std::string_view account, std::string_view id, std::string_view ordner);
  Ergebnis<bool> notiz_loeschen(std::string_view account, std::string_view id);
  Ergebnis<NotizenUndAufgaben> notizen_und_aufgaben(std::string_view account);

  // ---- what editors could not save in their mailbox yet ----

  // Stores the unsaved entry under its account and token, replacing what was kept under them (an open one again).
  Ergebnis<void> entwurf_merken(const Entwurf& entwurf);
  // What is kept under the token, open or saved.
  Ergebnis<std::optional<Entwurf>> entwurf(std::string_view account, std::string_view marke);
  // The open unsaved entries of the account (every account's without one) and of the kind (every kind's without
  // one), last changed first.
  Ergebnis<std::vector<Entwurf>> entwuerfe(std::optional<std::string_view> account,
                                           std::optional<std::string_view> art = std::nullopt);
  // The entry under the token is saved as `id` with `inhalt`: the row stays closed for the editor that still holds
  // the token, remembering what the server took. Saved rows changed before `aelter_als_ms` go.
  Ergebnis<void> entwurf_gespeichert(std::string_view account, std::string_view marke, std::string_view id,
                                     std::string_view inhalt, int64_t jetzt_ms, int64_t aelter_als_ms);
  // Forgets what is kept under the token; true when something was.
  Ergebnis<bool> entwurf_verwerfen(std::string_view account, std::string_view marke);
  // Forgets every unsaved version of the entry `id` of kind `art` but the one under `ausser` (the entry was
  // deleted, or saved newer than they are); how many there were.
  Ergebnis<uint64_t> entwuerfe_des_eintrags_verwerfen(std::string_view account, std::string_view art,
                                                      std::string_view id, std::string_view ausser = {});
  // Contacts, events, open tasks, overdue open tasks and notes of the account.
  Ergebnis<Bestand> bestand(std::string_view account, int64_t jetzt_ms);

  // ---- contact, task and note folders (display order: ranked first by rank, then name, then id) ----

  Ergebnis<std::vector<korbel_core::model::Sammelordner>> kontaktordner(std::string_view account);
  // Stores name and standard flag; a stored folder keeps its rank.
  Ergebnis<void> kontaktordner_merken(const korbel_core::model::Sammelordner& ordner);
  // Ranks the listed folders by their position (one transaction); others keep theirs.
  Ergebnis<void> kontaktordner_rang(std::string_view account, std::span<const std::string> ids);
  // Deletes the account's contact folders not in `behalten`, with the contacts filed in them (one transaction);
  // an empty list deletes nothing. Answers the number of folders deleted.
  Ergebnis<uint64_t> kontaktordner_ausser(std::string_view account, std::span<const std::string> behalten);
  Ergebnis<std::vector<korbel_core::model::Sammelordner>> ablage_lesen(Ablage tabelle, std::string_view account);
  Ergebnis<void> ablage_merken(Ablage tabelle, const korbel_core::model::Sammelordner& ordner);
  Ergebnis<void> ablage_rang(Ablage tabelle, std::string_view account, std::span<const std::string> ids);
  // Deletes the folders not in `behalten` (an empty list deletes nothing); the items filed in them stay.
  Ergebnis<uint64_t> ablage_ausser(Ablage tabelle, std::string_view account, std::span<const std::string> behalten);
  Ergebnis<std::vector<korbel_core::model::Sammelordner>> aufgabenordner(std::string_view account);
  Ergebnis<void> aufgabenordner_merken(const korbel_core::model::Sammelordner& ordner);
  Ergebnis<void> aufgabenordner_rang(std::string_view account, std::span<const std::string> ids);
  Ergebnis<uint64_t> aufgabenordner_ausser(std::string_view account, std::span<const std::string> behalten);
  Ergebnis<bool> aufgabenordner_entfernen(std::string_view account, std::string_view id);
  Ergebnis<std::vector<korbel_core::model::Sammelordner>> notizordner(std::string_view account);
  Ergebnis<void> notizordner_merken(const korbel_core::model::Sammelordner& ordner);
  Ergebnis<void> notizordner_rang(std::string_view account, std::span<const std::string> ids);
  Ergebnis<uint64_t> notizordner_ausser(std::string_view account, std::span<const std::string> behalten);
  Ergebnis<bool> notizordner_entfernen(std::string_view account, std::string_view id);

  // ---- learned addresses ----

  // The normalised key of an e-mail address: the part in angle brackets, without "smtp:"/"mailto:", ASCII
  // letters lowered; none unless exactly one "@" with text on both sides and no white space remain.
  static std::optional<std::string> adresse_schluessel(std::string_view adresse);
  // Counts one sighting of the address in the account's mail; an address without key is ignored.
  Ergebnis<void> adresse_gesehen(std::string_view account, std::string_view adresse,
                                 std::optional<std::string_view> name);
  // Counts every address of every stored message once per database; false when that happened before.
  Ergebnis<bool> adressen_nachtragen();
  // Recipient suggestions over all accounts, best first.
  Ergebnis<std::vector<BekannteAdresse>> bekannte_adressen(uint32_t limit);
  // Counts one sending to each address (one transaction).
  Ergebnis<void> gesendet_vermerken(std::span<const korbel_core::model::Address> empfaenger, int64_t jetzt_ms);
  Ergebnis<std::vector<std::string>> eigene_adressen();
  // Marks the trimmed, lower-cased address as the user's own; marking again keeps the first time.
  Ergebnis<void> eigene_adresse_setzen(std::string_view adresse, int64_t jetzt_ms);
  Ergebnis<bool> eigene_adresse_vergessen(std::string_view adresse);

  // ---- salutations (keyed by adresse_schluessel; an address without key touches nothing) ----

  Ergebnis<std::optional<AnredeEintrag>> anrede_lesen(std::string_view account, std::string_view adresse);
  Ergebnis<std::vector<AnredeEintrag>> anreden(std::string_view account);
  // The user's choice; always stored (false only for an address without key).
  Ergebnis<bool> anrede_setzen(std::string_view account, std::string_view adresse, Anrede anrede, int64_t wann_ms);
  // An inference; stored only over nothing or an older-or-equal inference. True when a row was written.
  Ergebnis<bool> anrede_vormerken(std::string_view account, std::string_view adresse, Anrede anrede, int64_t wann_ms);
  Ergebnis<bool> anrede_vergessen(std::string_view account, std::string_view adresse);

  // ---- assistant results and token usage ----

  // The fingerprint under which results of a text are kept: FNV-1a 64 as 16 lower-case hex digits.
  static std::string text_stand(std::string_view text);
  Ergebnis<void> assist_merken(std::string_view account, std::string_view id, std::string_view art,
                               std::string_view stand, std::string_view inhalt, std::string_view modell,
                               int64_t wann_ms);
  // Only a result made from the same stand.
  Ergebnis<std::optional<AssistAblage>> assist_lesen(std::string_view account, std::string_view id,
                                                     std::string_view art, std::string_view stand);
  Ergebnis<std::vector<AssistAblage>> assist_alles(std::string_view account, std::string_view id);
  // Messages of the folder without a result of that kind: unread first, newest first.
  Ergebnis<std::vector<std::string>> assist_offen(std::string_view account, std::string_view ordner,
                                                  std::string_view art, uint32_t limit);
  // Messages of the folder with a result of that kind made by a model.
  Ergebnis<std::vector<std::string>> assist_vorhanden(std::string_view account, std::string_view art,
                                                      std::string_view ordner);
  // Removes results whose message is gone; answers how many.
  Ergebnis<int64_t> assist_verwaiste_ausmisten();
  Ergebnis<void> verbrauch_buchen(std::string_view konto, std::string_view anlass, std::string_view modell,
                                  uint32_t eingabe_token, uint32_t ausgabe_token, int64_t wann_ms);
  // Per account and occasion since `seit_ms`, largest consumers first.
  Ergebnis<std::vector<VerbrauchZeile>> verbrauch_seit(int64_t seit_ms);
  Ergebnis<VerbrauchSumme> verbrauch_summe(int64_t seit_ms);

  // ---- known categories ----

  // Records the trimmed, non-empty names with the time (which only ever moves forward).
  Ergebnis<void> kategorien_gesehen(std::span<const std::string> namen, int64_t wann_ms);
  // Records the categories of every stored message once per database; false when that happened before.
  Ergebnis<bool> kategorien_nachtragen();
  Ergebnis<std::vector<std::string>> kategorien_in_gebrauch();

 private:
  Store(sqlite::Verbindung db, bool auf_platte) : db_(std::move(db)), auf_platte_(auf_platte) {}
  // One try of `open`.
  static Ergebnis<Store> einmal_oeffnen(std::string_view pfad, std::chrono::milliseconds geduld);
  static Ergebnis<Store> einrichten(sqlite::Verbindung db, bool auf_platte,
                                    std::chrono::milliseconds geduld = std::chrono::milliseconds(5000));

  // Read-only connections to the same file that search parts of the full-text table beside `db_`.
  Ergebnis<std::size_t> suchhelfer(std::size_t anzahl);
  // The copy of the search filter rows for the state this connection reads: the kept one while valid, otherwise,
  // with `lesen`, a new one, kept in `spiegel_` when `behalten` (one read inside a transaction that may yet be
  // rolled back is not), and none without.
  Ergebnis<std::shared_ptr<volltext_rang::Spiegel>> suchspiegel(bool behalten, bool lesen);
  // The kept copy brought up to the search journal's change `stand` from the rows changed since it was read; none
  // when that costs more than reading it anew or the journal no longer holds every change since.
  Ergebnis<std::shared_ptr<volltext_rang::Spiegel>> spiegel_nachfuehren(int64_t stand, bool behalten);

  // Keeps the file known as held by this process while the store lives (see herkunft::angenommen); declared
  // before the connection, so that it is given up after the connection closed.
  std::shared_ptr<void> angenommen_;
  sqlite::Verbindung db_;
  bool auf_platte_ = false;
  bool rang_angemeldet_ = false;
  unsigned suchteile_ = 0;
  std::vector<sqlite::Verbindung> suchhelfer_;
  std::shared_ptr<volltext_rang::Spiegel> spiegel_;
  std::shared_ptr<Suchpuffer> suchpuffer_;  // lists a search fills, kept for the next one
  std::size_t suchspiegel_ab_ = 5000;
  korbel_basis::Uhr uhr_ = korbel_basis::system_uhr();
};

}  // namespace korbel_store
