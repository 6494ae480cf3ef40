#pragma once
// The interface of a mailbox server (`Backend`) and the records that only travel through it. Operations are
// blocking calls with bounded time, safe to call from several threads at once; each answers its result or an
// error::Error. One instance per attached mailbox, held as a BackendHandle.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/ids.hpp"
#include "core/model.hpp"
#include "core/mutation.hpp"

namespace korbel_core::backend {

template <class T>
using Ergebnis = std::expected<T, error::Error>;

// How a backend learns of server changes: LongPoll (watch delivers held-connection notices) or Poll (the
// application polls; watch delivers nothing).
enum class PushKind : std::uint8_t { LongPoll, Poll };
std::string_view push_kind_text(PushKind p) noexcept;  // "LongPoll", "Poll"

// What the backend offers. JSON value in core/backend_json.hpp.
struct Capabilities {
  bool mail = false;
  bool calendar = false;
  bool contacts = false;
  bool tasks = false;
  bool notes = false;
  PushKind push = PushKind::Poll;
  bool writable = false;
  bool rules = false;
  bool ordner_anlegen = false;  // mail folders can be created
  bool ablage_anlegen = false;  // task and note folders can be created
  bool abwesenheit = false;     // the out-of-office assistant can be read and set
  bool einladungen = false;     // meeting requests can be answered
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The request of one sync or estimate call.
struct SyncOptions {
  std::optional<std::int64_t> since{};  // nothing received before it is wanted; may be ignored
  std::optional<std::string> state{};   // token of the previous sync; absent for a listing from scratch
};

// The payload of an upsert.
using Item = std::variant<model::Message, model::CalendarEvent, model::Contact, model::Task>;

// The id an item carries, whatever its form.
const std::string& item_id_text(const Item& item) noexcept;

// The question of a mail that waits for the user (Failed::rueckfrage): an earlier attempt to send it may have
// reached the server, yet no copy of it is found anywhere in the mailbox.
inline constexpr std::string_view rueckfrage_senden = "möglicherweise schon gesendet — erneut senden?";
// True for the question, also when a note follows it on the next line (why it cannot end by itself).
inline bool ist_rueckfrage(std::string_view text) noexcept {
  return text.starts_with(rueckfrage_senden) &&
         (text.size() == rueckfrage_senden.size() || text[rueckfrage_senden.size()] == '\n');
}

// The forms of Change, MutationResult and Notification, complete before the variants hold them.
namespace formen {
// With an item: replaces the local copy. Without: it exists or changed; ask fetch for it.
struct Upsert {
  ids::ItemId id{};
  std::optional<Item> item{};
  friend bool operator==(const Upsert&, const Upsert&) = default;
};
// Gone from the collection.
struct Remove {
  ids::ItemId id{};
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct Applied {
  std::optional<std::string> new_id{};  // set when the change created or moved the item
  friend bool operator==(const Applied&, const Applied&) = default;
};
struct Failed {
  std::string message{};  // German, shown to the user
  bool retryable = false;
  // An earlier attempt may have reached the server and no trace of it was found: carrying the change out again
  // could do it twice, so it waits for the user to decide (`message` asks the question).
  bool rueckfrage = false;
  // Only the look for the copy of an earlier attempt was made, and it failed: nothing of the change left, so the
  // failure is no attempt (it sends nothing and counts nothing) and the entry simply comes again.
  bool nur_gesucht = false;
  // With `nur_gesucht`: why the look failed, so that a server that could not be reached or asked to wait is waited
  // for as after any other request it did not take.
  std::optional<error::Error> ursache{};
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct FolderChanged {
  ids::FolderId folder{};
  friend bool operator==(const FolderChanged&, const FolderChanged&) = default;
};
// Something may have changed anywhere (the watcher lost track).
struct Resync {
  friend bool operator==(const Resync&, const Resync&) = default;
};
}  // namespace formen

// One entry of a delta-sync page.
struct Change {
  using Upsert = formen::Upsert;
  using Remove = formen::Remove;
  std::variant<Upsert, Remove> wert{};
  friend bool operator==(const Change&, const Change&) = default;
};

// One page of a delta sync.
struct ChangeBatch {
  std::vector<Change> changes{};  // server order
  std::string state{};            // persist after applying the page; pass as SyncOptions::state next time
  bool more = false;              // call sync again at once with the new state
  bool full = false;              // this and the following pages name the collection's complete content
};

// The outcome of one Mutation in apply.
struct MutationResult {
  using Applied = formen::Applied;
  using Failed = formen::Failed;
  std::variant<Applied, Failed> wert{};
  friend bool operator==(const MutationResult&, const MutationResult&) = default;
};

// One notice of watch.
struct Notification {
  using FolderChanged = formen::FolderChanged;
  using Resync = formen::Resync;
  std::variant<FolderChanged, Resync> wert{};

  // The folder named, none for Resync.
  std::optional<ids::FolderId> folder() const;
  friend bool operator==(const Notification&, const Notification&) = default;
};

// One inbox rule as the server reports it. JSON value in core/backend_json.hpp.
struct Regel {
  std::string id{};
  std::string name{};
  bool aktiv = false;
  std::vector<std::string> von{};  // sender addresses the rule matches
  std::optional<ids::FolderId> ziel{};
  friend bool operator==(const Regel&, const Regel&) = default;
};

// A rule to create (enabled): move mail from `von` into folder `ziel`.
struct NeueRegel {
  std::string name{};
  std::string von{};
  std::string ziel{};
  friend bool operator==(const NeueRegel&, const NeueRegel&) = default;
};

// State of the out-of-office assistant: off, on until switched off, on between von and bis.
enum class Abwesenheitsstand : std::uint8_t { aus, an, geplant };
// Who outside the organisation receives the external reply.
enum class Aussenkreis : std::uint8_t { niemand, bekannte, alle };
// "aus"/"an"/"geplant" and "niemand"/"bekannte"/"alle", the spellings toward the user interface.
std::string_view abwesenheitsstand_text(Abwesenheitsstand s) noexcept;
std::optional<Abwesenheitsstand> abwesenheitsstand_aus_text(std::string_view text) noexcept;
std::string_view aussenkreis_text(Aussenkreis k) noexcept;
std::optional<Aussenkreis> aussenkreis_aus_text(std::string_view text) noexcept;

struct Abwesenheit {
  Abwesenheitsstand stand = Abwesenheitsstand::aus;
  std::string innen{};   // reply to senders inside the organisation
  std::string aussen{};  // reply to outside senders
  Aussenkreis aussenkreis = Aussenkreis::niemand;
  std::optional<std::int64_t> von{};
  std::optional<std::int64_t> bis{};
  friend bool operator==(const Abwesenheit&, const Abwesenheit&) = default;
};

// An answer to a meeting request; the numeric values 0, 1, 2 are the answer kinds callers pass around.
enum class Einladungsantwort : std::uint8_t { zusagen = 0, vorbehalt = 1, absagen = 2 };

// Content type and content (bytes in a std::string) of an attachment.
struct Anhanginhalt {
  std::string content_type{};
  std::string content{};
  friend bool operator==(const Anhanginhalt&, const Anhanginhalt&) = default;
};

// An entry a listing named but could not read (the server would not hand it out, or its record made no sense), and
// why in the user's words. The id is empty when not even that was readable.
struct UnlesbaresStueck {
  std::string id{};
  std::string grund{};
};

// The reason for an entry whose record made no sense: named by its title where that is readable (`titel` as the
// server sent it; cleaned to one line and cut here), the server's or the reader's own words (`einzelheiten`) behind
// the details separator of the model, where they belong.
std::string unlesbar_grund(std::string_view titel, std::string_view einzelheiten = {});

// Events of a window plus texts about entries the backend failed to convert, and the listed events it could not
// read: a mirror keeps its copies of those.
struct Termine {
  std::vector<model::CalendarEvent> events{};
  std::vector<std::string> probleme{};
  std::vector<UnlesbaresStueck> unlesbar{};
};

// A folder a listing over several folders could not read, and why.
struct UnlesbarerOrdner {
  ids::CollectionId id{};
  std::string name{};
  error::Error fehler{};
};

// The items of every readable folder, and the folders that could not be read: a mirror keeps its copies of
// exactly those folders instead of taking the rest for complete.
// The same holds for single entries the server listed but would not hand out readable.
template <class T>
struct Teilweise {
  std::vector<T> stuecke{};
  std::vector<UnlesbarerOrdner> unlesbar{};
  std::vector<UnlesbaresStueck> unlesbare_stuecke{};
};

// The interface of a mailbox server, operations in slot order. Every operation below `apply` that is not
// pure virtual has a default that fails at once (or answers empty) without contacting any server.
class Backend {
 public:
  virtual ~Backend() = default;

  // 0
  virtual Capabilities capabilities() const = 0;
  // 1: every mail folder of the mailbox.
  virtual Ergebnis<std::vector<model::Folder>> folders() = 0;
  // 2: one page of the delta sync of `collection`.
  virtual Ergebnis<ChangeBatch> sync(const ids::CollectionId& collection, const SyncOptions& options) = 0;
  // 3: items the sync will bring; nothing for a delta sync, when unknown, or on failure.
  virtual std::optional<std::uint64_t> estimate(const ids::CollectionId& collection, const SyncOptions& options);
  // 4: full items for the ids; ids the server no longer knows are left out. An item the server hands out only in
  // part carries the note `model::unvollstaendig_erweiterung`; one it hands out no more than the id of comes as a
  // message with that id and the note alone (no folder, date, subject or sender).
  virtual Ergebnis<std::vector<Item>> fetch(std::span<const ids::ItemId> ids) = 0;
  // 5: one result per mutation in the same order; a single failure is a Failed entry.
  virtual Ergebnis<std::vector<MutationResult>> apply(std::vector<Mutation> mutations) = 0;
  // 6
  virtual Ergebnis<void> folder_empty(const ids::FolderId& folder);
  // 7: parent absent: at the top of the mail folder tree.
  virtual Ergebnis<model::Folder> folder_create(std::string_view name, const std::optional<ids::FolderId>& parent);
  // 8: one listening pass on the folder, then its notices (possibly none). Ends early when `stop` is
  // requested; a Poll backend answers at once with none.
  virtual Ergebnis<std::vector<Notification>> watch(const ids::FolderId& folder, std::stop_token stop) = 0;
  // 9
  virtual Ergebnis<Anhanginhalt> attachment(const ids::ItemId& message, std::string_view attachment_id);
  // 10-12
  virtual Ergebnis<std::vector<Regel>> rules();
  virtual Ergebnis<void> rule_create(NeueRegel regel);
  virtual Ergebnis<void> rule_delete(std::string_view rule_id);
  // 13-14
  virtual Ergebnis<Abwesenheit> abwesenheit();
  virtual Ergebnis<void> abwesenheit_setzen(const Abwesenheit& abwesenheit);
  // 15: every contact folder's contacts.
  virtual Ergebnis<std::vector<model::Contact>> contacts();
  // 16: default: `contacts` for an empty collection id, else an empty list.
  virtual Ergebnis<std::vector<model::Contact>> contacts_in(const ids::CollectionId& collection);
  // Like `contacts_in`, with the contacts the server listed but would not hand out readable named; default:
  // `contacts_in` with none named.
  virtual Ergebnis<Teilweise<model::Contact>> contacts_teilweise(const ids::CollectionId& collection);
  // 17: events whose span meets [von, bis].
  virtual Ergebnis<Termine> events(std::int64_t von, std::int64_t bis);
  // 18: with send false the answer is recorded without a message; a non-blank comment goes only with send.
  virtual Ergebnis<void> einladung_beantworten(const ids::ItemId& message, Einladungsantwort antwort,
                                               const std::optional<std::string>& kommentar, bool senden);
  // The user's own answer the server holds for the event of the meeting request `message` (`offen` while there is
  // none, or when the server does not say); nothing when the server no longer knows the request. An answer whose
  // reply may have been lost is looked up so before it goes again. Default: `offen`.
  virtual Ergebnis<std::optional<model::Zusage>> einladung_stand(const ids::ItemId& message);
  // 19-25
  virtual Ergebnis<std::vector<model::Task>> tasks();
  virtual Ergebnis<ids::TaskId> task_save(const model::Task& task);
  // As `event_created` for a new task; default: a listed task of the same title in the same folder.
  virtual Ergebnis<std::optional<ids::TaskId>> task_created(const model::Task& task);
  virtual Ergebnis<void> task_delete(const model::Task& task);
  virtual Ergebnis<std::vector<model::Sammelordner>> task_folders();
  virtual Ergebnis<model::Sammelordner> task_folder_create(std::string_view name);
  virtual Ergebnis<void> task_folder_delete(const ids::CollectionId& folder);
  // The task's id after the move (servers may assign a new one).
  virtual Ergebnis<ids::TaskId> task_move(const model::Task& task, const ids::CollectionId& ziel);
  // Like `tasks`, but a task folder that cannot be read is named instead of failing the whole listing.
  // Default: `tasks` with no folder named.
  virtual Ergebnis<Teilweise<model::Task>> tasks_teilweise();
  // 26-32
  virtual Ergebnis<std::vector<model::Note>> notes();
  virtual Ergebnis<ids::ItemId> note_save(const model::Note& note);
  virtual Ergebnis<void> note_delete(const ids::ItemId& note);
  virtual Ergebnis<std::vector<model::Sammelordner>> note_folders();
  virtual Ergebnis<model::Sammelordner> note_folder_create(std::string_view name);
  virtual Ergebnis<void> note_folder_delete(const ids::CollectionId& folder);
  virtual Ergebnis<ids::ItemId> note_move(const model::Note& note, const ids::CollectionId& ziel);
  // Like `notes`, with unreadable note folders named; default: `notes` with no folder named.
  virtual Ergebnis<Teilweise<model::Note>> notes_teilweise();
  // The note an earlier `note_save` of the new note `note` created although its answer was lost, found by the
  // token `note.marke`; nothing when no attempt got through. Default, for a server that keeps no token: a listed
  // note with the same title and text.
  virtual Ergebnis<std::optional<ids::ItemId>> note_created(const model::Note& note);
  // 33-35
  virtual Ergebnis<ids::ItemId> event_save(const model::CalendarEvent& event);
  // The event an earlier `event_save` of the new event `event` created although its answer was lost, found by the
  // token `event.marke`; nothing when no attempt got through. Default, for a server that keeps no token: an event
  // of the same title, beginning and end.
  virtual Ergebnis<std::optional<ids::ItemId>> event_created(const model::CalendarEvent& event);
  // Nothing when the server does not know the id.
  virtual Ergebnis<std::optional<model::CalendarEvent>> event_by_id(const ids::ItemId& event);
  virtual Ergebnis<void> event_delete(const ids::ItemId& event);
  // 36-39
  virtual Ergebnis<std::vector<model::Sammelordner>> contact_folders();
  virtual Ergebnis<ids::ItemId> contact_save(const model::Contact& contact);
  // As `event_created` for a new contact; default: a listed contact of the same name in the same folder.
  virtual Ergebnis<std::optional<ids::ItemId>> contact_created(const model::Contact& contact);
  virtual Ergebnis<void> contact_delete(const ids::ItemId& contact, const ids::CollectionId& folder);
  virtual Ergebnis<ids::ItemId> contact_move(const ids::ItemId& contact, const ids::CollectionId& von,
                                             const ids::CollectionId& ziel);
};

// The boxed instance of one attached mailbox, shared by the application core and its tasks.
using BackendHandle = std::shared_ptr<Backend>;

// A handle is itself a backend: every operation is forwarded to the boxed instance (the sync engine works on
// such wrappers). The instance must not be null.
class Geteilt final : public Backend {
 public:
  explicit Geteilt(BackendHandle innen) : innen_(std::move(innen)) {}
  const BackendHandle& innen() const noexcept { return innen_; }

  Capabilities capabilities() const override;
  Ergebnis<std::vector<model::Folder>> folders() override;
  Ergebnis<ChangeBatch> sync(const ids::CollectionId& collection, const SyncOptions& options) override;
  std::optional<std::uint64_t> estimate(const ids::CollectionId& collection, const SyncOptions& options) override;
  Ergebnis<std::vector<Item>> fetch(std::span<const ids::ItemId> ids) override;
  Ergebnis<std::vector<MutationResult>> apply(std::vector<Mutation> mutations) override;
  Ergebnis<void> folder_empty(const ids::FolderId& folder) override;
  Ergebnis<model::Folder> folder_create(std::string_view name, const std::optional<ids::FolderId>& parent) override;
  Ergebnis<std::vector<Notification>> watch(const ids::FolderId& folder, std::stop_token stop) override;
  Ergebnis<Anhanginhalt> attachment(const ids::ItemId& message, std::string_view attachment_id) override;
  Ergebnis<std::vector<Regel>> rules() override;
  Ergebnis<void> rule_create(NeueRegel regel) override;
  Ergebnis<void> rule_delete(std::string_view rule_id) override;
  Ergebnis<Abwesenheit> abwesenheit() override;
  Ergebnis<void> abwesenheit_setzen(const Abwesenheit& abwesenheit) override;
  Ergebnis<std::vector<model::Contact>> contacts() override;
  Ergebnis<std::vector<model::Contact>> contacts_in(const ids::CollectionId& collection) override;
  Ergebnis<Teilweise<model::Contact>> contacts_teilweise(const ids::CollectionId& collection) override;
  Ergebnis<Termine> events(std::int64_t von, std::int64_t bis) override;
  Ergebnis<void> einladung_beantworten(const ids::ItemId& message, Einladungsantwort antwort,
                                       const std::optional<std::string>& kommentar, bool senden) override;
  Ergebnis<std::optional<model::Zusage>> einladung_stand(const ids::ItemId& message) override;
  Ergebnis<std::vector<model::Task>> tasks() override;
  Ergebnis<ids::TaskId> task_save(const model::Task& task) override;
  Ergebnis<std::optional<ids::TaskId>> task_created(const model::Task& task) override;
  Ergebnis<void> task_delete(const model::Task& task) override;
  Ergebnis<std::vector<model::Sammelordner>> task_folders() override;
  Ergebnis<model::Sammelordner> task_folder_create(std::string_view name) override;
  Ergebnis<void> task_folder_delete(const ids::CollectionId& folder) override;
  Ergebnis<ids::TaskId> task_move(const model::Task& task, const ids::CollectionId& ziel) override;
  Ergebnis<Teilweise<model::Task>> tasks_teilweise() override;
  Ergebnis<Teilweise<model::Note>> notes_teilweise() override;
  Ergebnis<std::vector<model::Note>> notes() override;
  Ergebnis<ids::ItemId> note_save(const model::Note& note) override;
  Ergebnis<void> note_delete(const ids::ItemId& note) override;
  Ergebnis<std::vector<model::Sammelordner>> note_folders() override;
  Ergebnis<model::Sammelordner> note_folder_create(std::string_view name) override;
  Ergebnis<void> note_folder_delete(const ids::CollectionId& folder) override;
  Ergebnis<ids::ItemId> note_move(const model::Note& note, const ids::CollectionId& ziel) override;
  Ergebnis<std::optional<ids::ItemId>> note_created(const model::Note& note) override;
  Ergebnis<ids::ItemId> event_save(const model::CalendarEvent& event) override;
  Ergebnis<std::optional<ids::ItemId>> event_created(const model::CalendarEvent& event) override;
  Ergebnis<std::optional<model::CalendarEvent>> event_by_id(const ids::ItemId& event) override;
  Ergebnis<void> event_delete(const ids::ItemId& event) override;
  Ergebnis<std::vector<model::Sammelordner>> contact_folders() override;
  Ergebnis<ids::ItemId> contact_save(const model::Contact& contact) override;
  Ergebnis<std::optional<ids::ItemId>> contact_created(const model::Contact& contact) override;
  Ergebnis<void> contact_delete(const ids::ItemId& contact, const ids::CollectionId& folder) override;
  Ergebnis<ids::ItemId> contact_move(const ids::ItemId& contact, const ids::CollectionId& von,
                                     const ids::CollectionId& ziel) override;

 private:
  BackendHandle innen_;
};

}  // namespace korbel_core::backend
