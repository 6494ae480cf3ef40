#pragma once
// GraphBackend: the mailbox interface `Backend` over Microsoft Graph v1.0, for the signed-in user's own mailbox
// ("/me") or another user's mailbox reached with the same token ("/users/{address}"). Every request goes through
// one shared Transport; the only state is the set of client tokens handled by this instance.
#include <chrono>
#include <cstddef>
#include <map>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backend.hpp"
#include "graph/modell.hpp"
#include "graph/transport.hpp"

namespace korbel_graph::backend {

namespace kb = korbel_core::backend;
namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_core::backend::Ergebnis;
using nlohmann::json;

// Property list of the full delta and of fetch.
inline constexpr std::string_view auswahl =
    "id,conversationId,subject,receivedDateTime,isRead,hasAttachments,parentFolderId,flag,from,toRecipients,"
    "ccRecipients,body,bodyPreview,categories,internetMessageId";
// What a message list shows of a message, without body or recipients: what is asked for of one too large to be had
// even with its texts cut.
inline constexpr std::string_view kopf_auswahl =
    "id,conversationId,subject,receivedDateTime,isRead,hasAttachments,parentFolderId,flag,from,categories,"
    "internetMessageId";
// The most pages one listing reads before it gives up, and the most entries it takes: every listing asks for 100
// entries a page.
inline constexpr int seiten_grenze = 500;
inline constexpr std::size_t eintraege_grenze = 50'000;
// The most entries of one delta page; Graph sends at most 1,000 however large a page it is asked for.
inline constexpr std::size_t seite_eintraege_grenze = 1'000;
// The page sizes a page refused for its size is asked for again with, one after the other: a few entries, then one.
inline constexpr std::size_t kleinere_seiten[] = {4, 1};
// Pages in a row that bring no entry and still link onward, after which a listing is taken to go round in a circle:
// Graph may hand out an empty page now and then, never a run of them.
inline constexpr int leere_seiten_grenze = 20;
// Entries in a row a listing passes over when each fails even asked for alone, and entries in all: beyond them the
// server, not an entry, is taken to fail, and the listing fails.
inline constexpr std::size_t uebergangen_in_folge = 3;
inline constexpr std::size_t uebergangen_grenze = 20;
// Rounds (delta readings) in a row in which a message the listing named may be missing or fail for itself alone
// before it is taken for gone or stands in as its id: the server answers so for a moment while an item moves, or
// while it throttles its mailbox.
inline constexpr std::uint32_t fehlrunden_je_nachricht = 3;
// Sub-requests a batch asks for again after some were throttled: as many as Graph serves at once for one mailbox.
inline constexpr std::size_t gedrosselt_stapelgroesse = 4;
// The longest wait for a throttled sub-request within one fetch; a server that asks for more is asked next round.
inline constexpr std::chrono::seconds drossel_wartegrenze{10};
// What a fetch says that the program's end cut short while it waited for the server.
inline constexpr std::string_view abruf_abgebrochen = "Der Abruf wurde abgebrochen, während er auf den Server wartete.";
// Header of a sent copy or a saved draft that carries the client token of its outbox job, and the name under
// which Graph exposes it as an extended property of the internet headers property set.
inline constexpr std::string_view marke_kopf = "X-Korbel-Sendemarke";
inline constexpr std::string_view marke_eigenschaft =
    "String {00020386-0000-0000-C000-000000000046} Name x-korbel-sendemarke";
// The extended property a note is created with, carrying its editor's token: a creation whose answer was lost is
// found by it, however the note was edited since.
inline constexpr std::string_view notizmarke_eigenschaft =
    "String {00020329-0000-0000-C000-000000000046} Name KORBEL-Notizmarke";

// The application name (as the user sees it in To Do) of the linked resource that carries the token of a new To Do
// task.
inline constexpr std::string_view aufgabenmarke_anwendung = "Vexo Pavon";

// The extended property (public strings) that carries the token of a new event or contact, by which a creation
// whose answer was lost is found again.
inline constexpr std::string_view eintragsmarke_eigenschaft =
    "String {00020329-0000-0000-C000-000000000046} Name korbel-eintragsmarke";

// The header that asks Graph for times in UTC.
inline const transport::Koepfe utc_kopf{{"Prefer", "outlook.timezone=\"UTC\""}};

// An OData string literal: single quotes doubled.
std::string odata_text(std::string_view text);
// Percent-encoding of one path segment: unreserved ASCII stays, every other byte becomes %XX (upper case).
std::string segment(std::string_view text);
// At most 80 characters, else the first 80 followed by " …".
std::string kurz(std::string_view text);
// The answer's JSON for 2xx, else the core error (429 RateLimited for its Retry-After or 30 s, 401 Auth, 404
// NotFound, others Server).
Ergebnis<json> pruefen(transport::Antwort antwort, std::string_view kontext);
// The object without its server-owned keys (id, changeKey, parentFolderId, created/lastModifiedDateTime, "@…").
json kopierrumpf(const json& objekt);
// Whether a Graph message object carries enough to be stored without a further read.
bool vollstaendige_mail(const json& j);
// The note a message whose entry was too large to take whole carries under the model's
// `unvollstaendig_erweiterung`, from what the entry lost; with `unter`, from what lay below that member (a batch
// answer's "body"). None when nothing was lost there.
std::optional<std::string> kuerzungshinweis(std::span<const transport::Kuerzung> gekuerzt, std::string_view unter = {});
// The Base64 of the MIME text with the client token as a header line in front (same line ending as the text).
std::string mit_marke_base64(std::string_view mime, std::string_view client_token);

class GraphBackend final : public kb::Backend {
 public:
  GraphBackend(std::shared_ptr<transport::Transport> transport, std::string adresse);
  static std::shared_ptr<GraphBackend> neu(std::shared_ptr<transport::Transport> transport, std::string adresse);
  // Bound to another user's mailbox (a shared mailbox) with the same token.
  GraphBackend mit_postfach(std::string postfach) &&;

  std::string wurzel() const;
  const std::string& adresse() const noexcept { return adresse_; }

  // ---- Backend ----
  kb::Capabilities capabilities() const override;
  Ergebnis<std::vector<km::Folder>> folders() override;
  Ergebnis<kb::ChangeBatch> sync(const ki::CollectionId& collection, const kb::SyncOptions& options) override;
  std::optional<std::uint64_t> estimate(const ki::CollectionId& collection, const kb::SyncOptions& options) override;
  Ergebnis<std::vector<kb::Item>> fetch(std::span<const ki::ItemId> ids) override;
  Ergebnis<std::vector<kb::MutationResult>> apply(std::vector<kb::Mutation> mutations) override;
  Ergebnis<void> folder_empty(const ki::FolderId& folder) override;
  Ergebnis<km::Folder> folder_create(std::string_view name, const std::optional<ki::FolderId>& parent) override;
  Ergebnis<std::vector<kb::Notification>> watch(const ki::FolderId& folder, std::stop_token stop) override;
  Ergebnis<kb::Anhanginhalt> attachment(const ki::ItemId& message, std::string_view attachment_id) override;
  Ergebnis<std::vector<kb::Regel>> rules() override;
  Ergebnis<void> rule_create(kb::NeueRegel regel) override;
  Ergebnis<void> rule_delete(std::string_view rule_id) override;
  Ergebnis<kb::Abwesenheit> abwesenheit() override;
  Ergebnis<void> abwesenheit_setzen(const kb::Abwesenheit& abwesenheit) override;
  Ergebnis<std::vector<km::Contact>> contacts() override;
  Ergebnis<std::vector<km::Contact>> contacts_in(const ki::CollectionId& collection) override;
  Ergebnis<kb::Teilweise<km::Contact>> contacts_teilweise(const ki::CollectionId& collection) override;
  Ergebnis<kb::Termine> events(std::int64_t von, std::int64_t bis) override;
  Ergebnis<void> einladung_beantworten(const ki::ItemId& message, kb::Einladungsantwort antwort,
                                       const std::optional<std::string>& kommentar, bool senden) override;
  Ergebnis<std::optional<km::Zusage>> einladung_stand(const ki::ItemId& message) override;
  Ergebnis<std::vector<km::Task>> tasks() override;
  Ergebnis<kb::Teilweise<km::Task>> tasks_teilweise() override;
  Ergebnis<ki::TaskId> task_save(const km::Task& task) override;
  // A To Do task keeps no extended properties: its token travels as a linked resource of this program, created with
  // the task in one request and found by listing the task list with its linked resources.
  Ergebnis<std::optional<ki::TaskId>> task_created(const km::Task& task) override;
  Ergebnis<void> task_delete(const km::Task& task) override;
  Ergebnis<std::vector<km::Sammelordner>> task_folders() override;
  Ergebnis<km::Sammelordner> task_folder_create(std::string_view name) override;
  Ergebnis<void> task_folder_delete(const ki::CollectionId& folder) override;
  Ergebnis<ki::TaskId> task_move(const km::Task& task, const ki::CollectionId& ziel) override;
  Ergebnis<std::vector<km::Note>> notes() override;
  Ergebnis<kb::Teilweise<km::Note>> notes_teilweise() override;
  Ergebnis<ki::ItemId> note_save(const km::Note& note) override;
  Ergebnis<std::optional<ki::ItemId>> note_created(const km::Note& note) override;
  Ergebnis<void> note_delete(const ki::ItemId& note) override;
  Ergebnis<std::vector<km::Sammelordner>> note_folders() override;
  Ergebnis<km::Sammelordner> note_folder_create(std::string_view name) override;
  Ergebnis<void> note_folder_delete(const ki::CollectionId& folder) override;
  Ergebnis<ki::ItemId> note_move(const km::Note& note, const ki::CollectionId& ziel) override;
  Ergebnis<ki::ItemId> event_save(const km::CalendarEvent& event) override;
  Ergebnis<std::optional<ki::ItemId>> event_created(const km::CalendarEvent& event) override;
  Ergebnis<std::optional<km::CalendarEvent>> event_by_id(const ki::ItemId& event) override;
  Ergebnis<void> event_delete(const ki::ItemId& event) override;
  Ergebnis<std::vector<km::Sammelordner>> contact_folders() override;
  Ergebnis<ki::ItemId> contact_save(const km::Contact& contact) override;
  Ergebnis<std::optional<ki::ItemId>> contact_created(const km::Contact& contact) override;
  Ergebnis<void> contact_delete(const ki::ItemId& contact, const ki::CollectionId& folder) override;
  Ergebnis<ki::ItemId> contact_move(const ki::ItemId& contact, const ki::CollectionId& von,
                                    const ki::CollectionId& ziel) override;

  // ---- frame helpers ----
  Ergebnis<json> hole(std::string_view pfad);
  Ergebnis<json> hole_beliebig(std::string_view pfad_oder_url);
  // One page of a listing at a path or a link, its status checked as `hole_beliebig` checks it (an error names the
  // path, or the link shortened, unless `kontext` is given); its entries are read as they are taken. A page refused
  // for its size, or one that stalled, is asked for again with `kleinere_seiten` (Graph's `Prefer:
  // odata.maxpagesize`), and a page of one entry still refused for its bytes once more with its long texts cut as
  // they come (`transport::Lesart::TexteGekuerzt`). Given `geruest_grund`, a page of one entry too large even so is
  // read once more as its skeleton (`transport::Lesart::Geruest`), and `*geruest_grund` says why.
  Ergebnis<transport::Seite> hole_seite(std::string_view pfad_oder_url, const transport::Koepfe& koepfe = {},
                                        std::optional<std::string_view> kontext = std::nullopt,
                                        std::optional<korbel_core::error::Error>* geruest_grund = nullptr,
                                        bool verkleinern = true);
  Ergebnis<json> schreiben(transport::Methode methode, std::string_view pfad, const std::optional<json>& rumpf);
  // Takes one entry of a listing; an error ends the listing with it.
  using Eintragsziel = std::function<Ergebnis<void>(json&&)>;
  // Every element of the `value` arrays of every page, in page order, handed on as its page arrives: no more than
  // one page and the tree of one of its entries are held at a time (an entry too large for one comes cut). At most
  // `seiten_grenze` pages and `eintraege_grenze` entries; a link that leads to a page read before ends the listing
  // as a circle.
  Ergebnis<void> alle_seiten(std::string_view pfad, const Eintragsziel& je_eintrag,
                             const transport::Koepfe& koepfe = {});
  // The same, each entry handed on with what it lost on its way (empty when it came whole). With `geruest`, a page
  // of one entry too large even with its texts cut is read as its skeleton, and the entry handed on with all its
  // texts counted as cut to nothing (one `Zeichen` cut of the entry itself): it costs that entry, not the listing.
  // Given `uebergangen`, a page that stalls or fails with the server's own trouble is read again one entry at a time
  // from where it began (`$skip`, `$top` on `pfad`), and an entry that fails so even alone is passed over and named
  // there without its id: one entry costs only itself. A few such entries in a row end the listing as before.
  using EintragszielMitKuerzung = std::function<Ergebnis<void>(json&&, std::span<const transport::Kuerzung>)>;
  Ergebnis<void> alle_seiten(std::string_view pfad, const EintragszielMitKuerzung& je_eintrag,
                             const transport::Koepfe& koepfe = {}, bool geruest = true,
                             std::vector<kb::UnlesbaresStueck>* uebergangen = nullptr);
  Ergebnis<std::string> liste_von(const km::Task& task);

  // ---- mail helpers ----
  Ergebnis<std::vector<km::Attachment>> anhaenge_liste(const ki::ItemId& message);
  Ergebnis<json> ereignis_nachricht(const ki::ItemId& message);
  // POSTs a MIME text given in Base64; `vor_dem_absenden`, when set, is told right before its last byte leaves.
  Ergebnis<json> mime(std::string_view pfad, std::string base64, const std::function<bool()>& vor_dem_absenden = {});
  bool schon_getan(std::string_view client_token) const;

  // ---- PIM helpers ----
  Ergebnis<std::vector<modell::Kalender>> kalender();
  // The contacts of one folder and the listed entries that could not be read.
  Ergebnis<kb::Teilweise<km::Contact>> kontakte(std::string_view ordner);
  std::string kontakte_pfad(std::string_view ordner) const;
  std::string kontakt_pfad(std::string_view ordner, std::string_view id) const;
  Ergebnis<std::vector<modell::Aufgabenliste>> aufgabenlisten();
  // The tasks of one list and those it could not take whole (a text too large to read, named, never taken cut).
  Ergebnis<kb::Teilweise<km::Task>> aufgaben(const modell::Aufgabenliste& liste);

 private:
  Ergebnis<std::optional<km::Message>> nachricht_aus(const json& j, bool im_abgleich,
                                                     std::span<const transport::Kuerzung> gekuerzt,
                                                     std::string_view unter);
  Ergebnis<kb::ChangeBatch> seite_lesen(const ki::CollectionId& collection, const std::optional<std::string>& token,
                                        const std::optional<std::int64_t>& since);
  // Called with the position of the request, its sub-answer and what that lost on its way (nothing when it came
  // whole), once per position answered. An answer refused for its size (or stalled) hands out nothing and comes back as a value,
  // for the caller to ask for fewer; the answer for one id refused for its bytes is first asked for once more with its
  // long texts cut as they come (`transport::Lesart::TexteGekuerzt`).
  using Stapelziel = std::function<void(std::size_t, const json&, std::span<const transport::Kuerzung>)>;
  Ergebnis<std::optional<korbel_core::error::Error>> stapel(std::span<const std::string> ids,
                                                            const Stapelziel& je_antwort);
  // The message `id`, which came too large even with its texts cut (`grund`), as far as a question for what a
  // message list shows of it brings: with its note, or as its id with the note when not even that can be had.
  Ergebnis<void> kopf_statt_nachricht(const std::string& id, const korbel_core::error::Error& grund,
                                      std::vector<kb::Item>& ergebnis);
  Ergebnis<kb::MutationResult> einliefern(std::string_view client_token, std::string_view raw_mime, bool senden,
                                          bool frueher_versucht, const std::shared_ptr<kb::Absendemelder>& melder,
                                          bool frueher_vermittelt);
  Ergebnis<std::optional<std::string>> mit_marke_suchen(std::string_view client_token);
  // The message with this Internet Message-ID in a folder.
  Ergebnis<std::optional<std::string>> mit_kennung_suchen(std::string_view ordner, std::string_view internet_id);
  Ergebnis<std::optional<std::string>> erste_id(const std::string& adresse);
  // The first entry of the collection at `sammlung` whose `eintragsmarke_eigenschaft` holds `marke`.
  Ergebnis<std::optional<ki::ItemId>> mit_eintragsmarke_suchen(const std::string& sammlung, std::string_view marke);

  std::string adresse_;
  std::optional<std::string> postfach_;
  std::shared_ptr<transport::Transport> transport_;
  struct Erledigt {
    mutable std::mutex sperre;
    std::set<std::string, std::less<>> marken;
  };
  std::unique_ptr<Erledigt> erledigt_;
  // Messages a delta listing named, each with the reading (`runde`, counted per delta page) in which its fetch last
  // failed for it alone and in how many readings in a row it did: kept until it comes or the listing removes it.
  struct Fehlschlag {
    std::uint64_t runde = 0;
    std::uint32_t runden = 0;
  };
  struct Fehlschlaege {
    mutable std::mutex sperre;
    std::uint64_t runde = 1;
    std::map<std::string, Fehlschlag, std::less<>> nachrichten;
  };
  std::unique_ptr<Fehlschlaege> fehlschlaege_;
  void neue_runde();
  void nennen(const std::string& id);
  // Counts the fetch's failure for a message a listing named in this reading: the readings in a row it failed; none
  // when no listing named it.
  std::optional<std::uint32_t> fehlschlag(const std::string& id);
  void vergessen(const std::string& id);
};

}  // namespace korbel_graph::backend
