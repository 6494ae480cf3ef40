#pragma once
// The records every part of the system exchanges: mail (Message, Folder, Address, Attachment, Anlass) and
// personal information (Contact, Anschrift, CalendarEvent, Task, Note, Sammelordner). Plain owned values;
// times are epoch milliseconds (UTC), texts UTF-8. JSON forms live in core/model_json.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ids.hpp"

namespace korbel_core::model {

// Values a particular backend attaches that no shared field holds; sorted by key.
using Extensions = std::map<std::string, std::string>;

// An e-mail address exactly as the server delivered it, with an optional display name.
struct Address {
  std::optional<std::string> name{};
  std::string email{};
  friend bool operator==(const Address&, const Address&) = default;
};

// Metadata of one attachment; `id` is passed back to Backend::attachment.
struct Attachment {
  std::string id{};
  std::string filename{};
  std::string mime_type{};
  std::uint64_t size = 0;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// Whether and how the mailbox owner answered a message.
enum class Antwort : std::uint8_t { keine, geantwortet, allen_geantwortet, weitergeleitet };

// The kind of a meeting message.
enum class Einladungsart : std::uint8_t { anfrage, aktualisierung, absage, antwort };

// The owner's answer to a meeting.
enum class Zusage : std::uint8_t { offen, zugesagt, vorbehalt, abgesagt, organisator };

// Spellings shared by JSON, the store and the user interface; *_aus_text accepts exactly these.
std::string_view antwort_text(Antwort a) noexcept;
std::optional<Antwort> antwort_aus_text(std::string_view text) noexcept;
std::string_view einladungsart_text(Einladungsart e) noexcept;
std::optional<Einladungsart> einladungsart_aus_text(std::string_view text) noexcept;
std::string_view zusage_text(Zusage z) noexcept;
std::optional<Zusage> zusage_aus_text(std::string_view text) noexcept;

// An appointment or meeting a message carries; `einladung` is set for meeting messages.
struct AnlassTermin {
  std::int64_t start = 0;
  std::optional<std::int64_t> ende{};
  std::optional<std::string> ort{};
  std::optional<Einladungsart> einladung{};
  Zusage zusage = Zusage::offen;
  friend bool operator==(const AnlassTermin&, const AnlassTermin&) = default;
};

// A task a message carries.
struct AnlassAufgabe {
  std::optional<std::int64_t> faellig{};
  friend bool operator==(const AnlassAufgabe&, const AnlassAufgabe&) = default;
};

// An occasion a message carries: an appointment (termin) or a task (aufgabe).
using Anlass = std::variant<AnlassTermin, AnlassAufgabe>;

// One mail message as the backends deliver it and the store keeps it.
struct Message {
  ids::ItemId id{};
  ids::AccountId account{};
  ids::FolderId folder{};
  std::string thread{};
  Address from{};
  std::vector<Address> an{};
  std::vector<Address> cc{};
  std::string subject{};
  std::int64_t received_at = 0;
  bool is_read = false;
  bool is_flagged = false;
  bool has_attachments = false;
  Antwort antwort = Antwort::keine;
  std::vector<std::string> kategorien{};
  std::vector<Attachment> anhaenge{};
  // Absent when the body was not loaded; list views carry only a leading excerpt.
  std::optional<std::string> body_text{};
  std::optional<std::string> body_html{};
  std::optional<Anlass> anlass{};
  // Besides a backend's own keys, `unvollstaendig_erweiterung` (below).
  Extensions extensions{};
  // The Internet Message-ID ("<…>") and the References header as the server reports them; empty when unknown.
  // Replies and forwards thread under them.
  std::string internet_id{};
  std::string verweise{};
  friend bool operator==(const Message&, const Message&) = default;
};

// The extension under which a message that could be taken only in part (an entry too large to take whole, its
// recipient list cut) carries a German sentence saying what it lacks. Any backend may set it; the reading view
// shows it, so that nobody takes the stored lists for whole.
inline constexpr std::string_view unvollstaendig_erweiterung = "gekuerzt";
// Set (to any text) beside that note when the server will never hand the message out whole (it is too large to
// take whole, say); a copy without it is asked for again until it comes whole. The sync does not store it.
inline constexpr std::string_view endgueltig_erweiterung = "gekuerzt_endgueltig";
// Set on what stands in for a message the server throttled, to the seconds it asked to wait (decimal): the sync
// stores the stand-in, asks the server nothing more in that call, and ends it with the wait. The sync does not
// store it.
inline constexpr std::string_view warten_erweiterung = "warten_s";
// A note may carry, after a blank line, details for those who want them (a server's own code, say); the reading
// view shows the first part and keeps the rest behind a toggle.
inline constexpr std::string_view hinweis_details_trenner = "\n\n";

enum class FolderRole : std::uint8_t { inbox, drafts, sent, trash, junk, archive, other };

// "inbox", "drafts", "sent", "trash", "junk", "archive", "other" (the store's spelling).
std::string_view folder_role_text(FolderRole r) noexcept;
std::optional<FolderRole> folder_role_aus_text(std::string_view text) noexcept;

// One mail folder; the tree follows from `parent`.
struct Folder {
  ids::FolderId id{};
  ids::AccountId account{};
  std::string name{};
  std::optional<ids::FolderId> parent{};
  FolderRole role = FolderRole::other;
  std::uint32_t total = 0;
  std::uint32_t unread = 0;
  Extensions extensions{};
  friend bool operator==(const Folder&, const Folder&) = default;
};

// ---- personal information ----

enum class Anschriftsart : std::uint8_t { geschaeftlich, privat, sonstige };

// "geschaeftlich", "privat", "sonstige".
std::string_view anschriftsart_text(Anschriftsart a) noexcept;
std::optional<Anschriftsart> anschriftsart_aus_text(std::string_view text) noexcept;

// One postal address; texts are empty when unknown.
struct Anschrift {
  Anschriftsart art = Anschriftsart::geschaeftlich;
  std::string strasse{};
  std::string plz{};
  std::string ort{};
  std::string region{};
  std::string land{};

  // True when all five texts are blank after trimming white space; `art` does not count.
  bool ist_leer() const noexcept;
  // The address itself (texts untrimmed), or nothing when it is empty.
  std::optional<Anschrift> gefuellt() &&;
  std::optional<Anschrift> gefuellt() const&;

  friend bool operator==(const Anschrift&, const Anschrift&) = default;
};

struct Contact {
  ids::ItemId id{};  // empty for a contact the server does not hold yet
  ids::AccountId account{};
  ids::CollectionId collection{};  // may be empty
  std::string display_name{};
  std::vector<std::string> emails{};
  std::vector<std::string> phones{};
  std::optional<std::string> organization{};
  std::optional<Anschrift> address{};
  Extensions extensions{};
  // The token a new contact carries to the server, so that a creation whose answer was lost is found again instead
  // of made twice; empty when none. Neither stored nor read back from a listing.
  std::string marke{};
  friend bool operator==(const Contact&, const Contact&) = default;
};

// One calendar entry; ends at or after its beginning.
struct CalendarEvent {
  ids::ItemId id{};  // empty for an event the server does not hold yet
  ids::AccountId account{};
  ids::CollectionId collection{};  // empty for the default calendar
  std::string titel{};
  std::int64_t beginn_ms = 0;
  std::int64_t ende_ms = 0;
  bool ganztaegig = false;
  std::optional<std::string> ort{};
  std::optional<Address> organisator{};
  std::vector<Address> teilnehmer{};
  std::optional<std::string> wiederholung{};  // RRULE text of a series
  Extensions extensions{};                    // marks occurrences of a series
  std::optional<std::string> nachricht{};     // the description as plain text
  std::string marke{};  // the token of a new event, as `Contact::marke`; neither stored nor read back
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

struct Task {
  ids::TaskId id{};  // empty for a task the server does not hold yet
  ids::AccountId account{};
  std::string title{};
  std::optional<std::int64_t> due_at{};
  bool completed = false;
  std::optional<ids::ItemId> source_message{};
  ids::CollectionId collection{};
  Extensions extensions{};
  std::string marke{};  // the token of a new task, as `Contact::marke`; neither stored nor read back
  friend bool operator==(const Task&, const Task&) = default;
};

struct Note {
  ids::ItemId id{};
  ids::AccountId account{};
  ids::CollectionId collection{};
  std::string title{};
  std::string body{};
  std::string html{};  // empty when there is no formatted text
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // The token a new note carries to the server, so that a creation whose answer was lost is found again instead
  // of made twice; empty when none. Neither stored nor read back from a listing.
  std::string marke{};
  friend bool operator==(const Note&, const Note&) = default;
};

// A folder of contacts, tasks or notes.
struct Sammelordner {
  std::string id{};
  ids::AccountId account{};
  std::string name{};  // empty when the server gives none
  bool standard = false;
  friend bool operator==(const Sammelordner&, const Sammelordner&) = default;
};

}  // namespace korbel_core::model
