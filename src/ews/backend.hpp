#pragma once
// EwsBackend: the Backend of one Exchange mailbox reached over Exchange Web Services. Every request that names a
// well-known folder carries the mailbox's address, so one set of credentials can serve a further or shared
// mailbox too. Nothing about folders is cached; each operation asks the server again. Safe to call from several
// threads at once; the few pieces of state below each have their own lock, never held across a server call.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "basis/geschuetzt.hpp"
#include "core/backend.hpp"
#include "ews/backend/soap.hpp"
#include "ews/transport.hpp"
#include "ews/xml.hpp"

namespace korbel_ews::backend {

namespace kb = korbel_core::backend;
namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

// The pull subscription of the change notifications: its id and the last watermark read.
struct Abo {
  std::string kennung;
  std::string wasserzeichen;
  friend bool operator==(const Abo&, const Abo&) = default;
};

// The notification stream one `watch` call leaves open for the next, and the subscription it listens on.
struct OffenerStrom {
  std::string abo;
  std::unique_ptr<transport::Umschlagstrom> strom;
};

// How long `watch` waits. The defaults are what a real server needs; tests shorten them.
struct Lauschzeiten {
  std::chrono::milliseconds stille{120'000};   // silence on the notification stream before giving up
  std::chrono::milliseconds verloren{15'000};  // pause after the server dropped a subscription
  std::chrono::milliseconds abfrage{45'000};   // between two polls of a pull subscription
  int abfragen = 12;                           // polls of one pull pass
};

// How much of an item a GetItem of the fetch asks for: all of it, or, for an item that cannot be had whole, what
// the message list shows, with its recipients or (a mail to hundreds of thousands is too large even without its
// body) without.
enum class Umfang : std::uint8_t { ganz, ohne_inhalt, nur_kopf };

// The longest wait the server may ask for (ErrorServerBusy, its BackOffMilliseconds) that a fetch keeps before it
// asks once more for what was throttled, `gedrosselt_stapel` items at a time; a server asking for longer ends the
// fetch's asking, and the sync asks in a later call.
inline constexpr std::chrono::seconds drossel_wartegrenze{10};
inline constexpr std::size_t gedrosselt_stapel = 4;
// What a fetch says that the program's end cut short while it waited for the server.
inline constexpr std::string_view abruf_abgebrochen = "Der Abruf wurde abgebrochen, während er auf den Server wartete.";

// What a contact listing that names entries it could not read says before each one's reason.
inline constexpr std::string_view kontaktabruf_unvollstaendig =
    "Kontaktabruf unvollständig; vorhandene Kontakte bleiben erhalten";

// The ids a fetch's requests met throttled, and the longest wait the server asked for (seconds).
template <class Id>
struct Gedrosselt {
  std::vector<Id> ids;
  std::uint64_t warten_s = 0;
  void merken(Id id, std::uint64_t s) {
    ids.push_back(std::move(id));
    warten_s = std::max(warten_s, s);
  }
  // Whether the server asked for longer than a fetch waits: nothing more is asked in it.
  bool zu_lang() const { return !ids.empty() && warten_s > static_cast<std::uint64_t>(drossel_wartegrenze.count()); }
};

class EwsBackend final : public kb::Backend {
 public:
  // Builds the backend of the mailbox `adresse` over `uebergang`; sends nothing.
  static std::shared_ptr<EwsBackend> neu(std::shared_ptr<transport::Uebergang> uebergang, std::string_view adresse);
  EwsBackend(std::shared_ptr<transport::Uebergang> uebergang, std::string adresse);

  // ---- the object (backend.cpp) ----
  kb::Capabilities capabilities() const override;
  const std::string& adresse() const noexcept { return adresse_; }
  // <t:Mailbox><t:EmailAddress>…</t:EmailAddress></t:Mailbox> with the escaped address.
  std::string postfach_xml() const;
  // <t:DistinguishedFolderId Id="NAME"> with the mailbox element inside.
  std::string bekannter_ordner_xml(std::string_view name) const;
  void lauschzeiten_setzen(Lauschzeiten zeiten);

  // ---- mail folders (ordner.cpp) ----
  kb::Ergebnis<std::vector<km::Folder>> folders() override;
  kb::Ergebnis<km::Folder> folder_create(std::string_view name, const std::optional<ki::FolderId>& parent) override;
  kb::Ergebnis<void> folder_empty(const ki::FolderId& folder) override;

  // ---- mail synchronisation (abgleich.cpp) ----
  kb::Ergebnis<kb::ChangeBatch> sync(const ki::CollectionId& collection, const kb::SyncOptions& options) override;
  std::optional<std::uint64_t> estimate(const ki::CollectionId& collection, const kb::SyncOptions& options) override;

  // ---- fetching items (abrufen.cpp) ----
  kb::Ergebnis<std::vector<kb::Item>> fetch(std::span<const ki::ItemId> ids) override;

  // ---- replaying changes and sending (anwenden.cpp) ----
  kb::Ergebnis<std::vector<kb::MutationResult>> apply(std::vector<kb::Mutation> mutations) override;
  // Sends (or files as a draft) one queued MIME message at most once per client token; `frueher_versucht` says
  // that an earlier attempt (perhaps before a restart) may have reached the server. `melder`, when given, is told
  // right before the delivering request leaves (after the probe) and may keep it back. `frueher_vermittelt`: a
  // gateway answered for the server after an earlier request left; it is looked for everywhere, then delivered.
  kb::Ergebnis<kb::MutationResult> einliefern(std::string_view client_token, std::string_view raw_mime, bool senden,
                                              bool frueher_versucht = false,
                                              const std::shared_ptr<kb::Absendemelder>& melder = nullptr,
                                              bool frueher_vermittelt = false);
  kb::Ergebnis<kb::Anhanginhalt> attachment(const ki::ItemId& message, std::string_view attachment_id) override;

  // ---- change notifications (benachrichtigung.cpp) ----
  kb::Ergebnis<std::vector<kb::Notification>> watch(const ki::FolderId& folder, std::stop_token stop) override;

  // ---- calendar, contacts, tasks, notes, rules, out-of-office ----

  // ---- calendar and contacts (kalender.cpp, kontakte.cpp) ----
  kb::Ergebnis<kb::Termine> events(std::int64_t von, std::int64_t bis) override;
  kb::Ergebnis<std::optional<km::CalendarEvent>> event_by_id(const ki::ItemId& event) override;
  kb::Ergebnis<ki::ItemId> event_save(const km::CalendarEvent& event) override;
  kb::Ergebnis<std::optional<ki::ItemId>> event_created(const km::CalendarEvent& event) override;
  kb::Ergebnis<void> event_delete(const ki::ItemId& event) override;
  kb::Ergebnis<void> einladung_beantworten(const ki::ItemId& message, kb::Einladungsantwort antwort,
                                           const std::optional<std::string>& kommentar, bool senden) override;
  kb::Ergebnis<std::optional<km::Zusage>> einladung_stand(const ki::ItemId& message) override;
  kb::Ergebnis<std::vector<km::Contact>> contacts() override;
  kb::Ergebnis<std::vector<km::Contact>> contacts_in(const ki::CollectionId& collection) override;
  kb::Ergebnis<std::vector<km::Sammelordner>> contact_folders() override;
  kb::Ergebnis<ki::ItemId> contact_save(const km::Contact& contact) override;
  kb::Ergebnis<std::optional<ki::ItemId>> contact_created(const km::Contact& contact) override;
  kb::Ergebnis<void> contact_delete(const ki::ItemId& contact, const ki::CollectionId& folder) override;
  kb::Ergebnis<ki::ItemId> contact_move(const ki::ItemId& contact, const ki::CollectionId& von,
                                        const ki::CollectionId& ziel) override;
  kb::Ergebnis<kb::Teilweise<km::Contact>> contacts_teilweise(const ki::CollectionId& collection) override;
  // The contacts of one folder (the empty id names the standard contact folder) and the listed ones the server
  // would not hand out readable, or an error.
  Ergebnis<kb::Teilweise<km::Contact>> kontakte(std::string_view ordner) const;
  // GetItem of `ids` in batches of `stapel` under `label`, `zusatz` holding further t:AdditionalProperties. Each
  // child named `element` (every child when none) of an accepted answer goes to `abbilden`, which says whether it
  // could read it. An item the server will not hand out readable or right now (also one it asks to wait for, or
  // says it cannot find although the listing names it), one too large even alone, one whose answer stalls, or one
  // `abbilden` cannot read, is named in the answer and the fetch goes on; the rest of a batch the server stopped is
  // asked for again. A condition of the whole mailbox, a broken answer, or a server that stalls on everything ends
  // the whole fetch. Without `gelistet` (ids no listing named, asked for to learn whether they exist), an item the
  // server cannot find is passed over, and a stall or a request to wait ends the fetch as it is.
  Ergebnis<std::vector<kb::UnlesbaresStueck>> stuecke_abrufen(std::span<const std::string> ids, std::string_view label,
                                                              std::string_view zusatz, std::size_t stapel,
                                                              std::optional<std::string_view> element,
                                                              const std::function<bool(const xml::Knoten&)>& abbilden,
                                                              bool gelistet = true) const;
  // The same, collecting every record `abbilden` makes.
  template <class T>
  Ergebnis<kb::Teilweise<T>> stuecke_holen(std::span<const std::string> ids, std::string_view label,
                                           std::string_view zusatz, std::size_t stapel,
                                           std::optional<std::string_view> element,
                                           const std::function<std::optional<T>(const xml::Knoten&)>& abbilden,
                                           bool gelistet = true) const {
    kb::Teilweise<T> teil;
    auto geholt = stuecke_abrufen(
        ids, label, zusatz, stapel, element,
        [&](const xml::Knoten& k) {
          auto satz = abbilden(k);
          if (!satz) return false;
          teil.stuecke.push_back(std::move(*satz));
          return true;
        },
        gelistet);
    if (!geholt) return std::unexpected(std::move(geholt.error()));
    teil.unlesbare_stuecke = std::move(*geholt);
    return teil;
  }

  // ---- collection folders, tasks, notes, rules, out-of-office ----
  // Collection folders (sammelordner.cpp). Task and note folders differ only in the constants handed to the
  // routines below; nothing about them is cached.
  kb::Ergebnis<std::vector<km::Sammelordner>> task_folders() override;
  kb::Ergebnis<km::Sammelordner> task_folder_create(std::string_view name) override;
  kb::Ergebnis<void> task_folder_delete(const ki::CollectionId& folder) override;
  kb::Ergebnis<ki::TaskId> task_move(const km::Task& task, const ki::CollectionId& ziel) override;
  kb::Ergebnis<std::vector<km::Sammelordner>> note_folders() override;
  kb::Ergebnis<km::Sammelordner> note_folder_create(std::string_view name) override;
  kb::Ergebnis<void> note_folder_delete(const ki::CollectionId& folder) override;
  kb::Ergebnis<ki::ItemId> note_move(const km::Note& note, const ki::CollectionId& ziel) override;
  // The id of this mailbox's well-known folder `name` ("tasks", "notes", "contacts").
  Ergebnis<std::string> standardordner(std::string_view name, std::string_view label) const;
  // Every folder of class `klasse` (listed as element `element`) in the mailbox, hidden ones left out; the
  // well-known folder `standard` is marked and added at the end when the listing does not name it.
  Ergebnis<std::vector<km::Sammelordner>> ablageordner(std::string_view standard, std::string_view element,
                                                       std::string_view klasse, std::string_view label) const;
  // A new folder of class `klasse` at the top of the mailbox.
  Ergebnis<km::Sammelordner> ablageordner_anlegen(std::string_view name, std::string_view klasse,
                                                  std::string_view label) const;
  // Deletes (into Deleted Items) a folder that holds no item named `element`.
  Ergebnis<void> ablageordner_loeschen(std::string_view ordner, std::string_view element, std::string_view label) const;
  // Every item of every folder in `ordner` read with `lesen`; a folder whose listing fails is named instead, and so
  // are the items `lesen` could not read.
  template <class T>
  kb::Ergebnis<kb::Teilweise<T>> ordnerweise(
      const Ergebnis<std::vector<km::Sammelordner>>& ordner,
      const std::function<Ergebnis<kb::Teilweise<T>>(const km::Sammelordner&)>& lesen) {
    if (!ordner) return std::unexpected(ordner.error());
    kb::Teilweise<T> ergebnis;
    for (const km::Sammelordner& o : *ordner) {
      auto teil = lesen(o);
      if (!teil) {
        ergebnis.unlesbar.push_back(kb::UnlesbarerOrdner{ki::CollectionId(o.id), o.name, std::move(teil.error())});
        continue;
      }
      for (T& t : teil->stuecke) ergebnis.stuecke.push_back(std::move(t));
      for (auto& u : teil->unlesbare_stuecke) ergebnis.unlesbare_stuecke.push_back(std::move(u));
    }
    return ergebnis;
  }
  // The items of a partial listing, or the first unreadable folder's error: a caller that took the rest for
  // complete would delete its copies of that folder's items. A single item the server would not hand out is
  // left out.
  template <class T>
  static kb::Ergebnis<std::vector<T>> vollstaendig(kb::Ergebnis<kb::Teilweise<T>> teil) {
    if (!teil) return std::unexpected(std::move(teil.error()));
    if (!teil->unlesbar.empty()) return std::unexpected(std::move(teil->unlesbar.front().fehler));
    return std::move(teil->stuecke);
  }
  // The ids of the items named `element` in one folder, in server order; the whole list or an error.
  Ergebnis<std::vector<std::string>> kennungen_im_ordner(std::string_view ordner, std::string_view element,
                                                         std::string_view label) const;
  // The same below an m:ParentFolderIds fragment.
  Ergebnis<std::vector<std::string>> kennungen_unter(std::string_view eltern_xml, std::string_view element,
                                                     std::string_view label) const;
  // Moves one item; its id in the target folder.
  Ergebnis<std::string> stueck_verschieben(std::string_view item, std::string_view ziel, std::string_view label) const;
  // The folder fragment a new item is saved into: `ordner`, or the well-known folder `standard` when it is empty.
  std::string zielordner(std::string_view ordner, std::string_view standard) const;
  // The first item below the folder fragment `ordner_xml` whose extended string property `name` (public strings)
  // holds `marke`: how a creation whose answer was lost is found again. None when no item carries it.
  Ergebnis<std::optional<ki::ItemId>> mit_marke_finden(std::string_view label, std::string_view name,
                                                       std::string_view marke, std::string_view ordner_xml) const;
  // The property that carries the token of a new event, contact or task.
  static constexpr std::string_view eintragsmarke = "KORBEL-Eintragsmarke";
  // The FindItem request for the first item below the folder fragment `ordner_xml` whose field `feld` (a field URI
  // element) equals `wert`.
  static std::string marke_suche(std::string_view feld, std::string_view wert, std::string_view ordner_xml);
  // The element that writes `marke` into the extended string property `name` of a new item; empty for no token.
  static std::string marke_setzen(std::string_view name, std::string_view marke);

  // Tasks (aufgaben.cpp) and notes (notizen.cpp): every item of every folder of the kind, or an error.
  // The complete listings fail when one folder cannot be read; the partial ones name that folder instead.
  kb::Ergebnis<std::vector<km::Task>> tasks() override;
  kb::Ergebnis<kb::Teilweise<km::Task>> tasks_teilweise() override;
  kb::Ergebnis<kb::Teilweise<km::Note>> notes_teilweise() override;
  kb::Ergebnis<ki::TaskId> task_save(const km::Task& task) override;
  kb::Ergebnis<std::optional<ki::TaskId>> task_created(const km::Task& task) override;
  kb::Ergebnis<void> task_delete(const km::Task& task) override;
  kb::Ergebnis<std::vector<km::Note>> notes() override;
  kb::Ergebnis<ki::ItemId> note_save(const km::Note& note) override;
  kb::Ergebnis<void> note_delete(const ki::ItemId& note) override;
  kb::Ergebnis<std::optional<ki::ItemId>> note_created(const km::Note& note) override;

  // Inbox rules (regeln.cpp): read all, create one of this system's kind, delete whole rules.
  kb::Ergebnis<std::vector<kb::Regel>> rules() override;
  kb::Ergebnis<void> rule_create(kb::NeueRegel regel) override;
  kb::Ergebnis<void> rule_delete(std::string_view rule_id) override;
  // Sends one complete UpdateInboxRules body.
  Ergebnis<void> regeln_schreiben(std::string rumpf) const;

  // Out-of-office assistant (abwesenheit.cpp).
  kb::Ergebnis<kb::Abwesenheit> abwesenheit() override;
  kb::Ergebnis<void> abwesenheit_setzen(const kb::Abwesenheit& abwesenheit) override;
  // The element of an out-of-office answer that reports a refusal, or none.
  static const xml::Knoten* oof_klage(const xml::Knoten& antwort);

  // ---- SOAP calls over this mailbox's transport (backend.cpp) ----
  Ergebnis<xml::Baum> ruf(std::string_view label, std::string rumpf) const;
  kb::MutationResult ergebnis_aus(const xml::Knoten& knoten, std::string_view meldungsname,
                                  std::string_view label) const;
  Ergebnis<kb::MutationResult> ergebnis_oder_warten(const xml::Knoten& knoten, std::string_view meldungsname,
                                                    std::string_view label) const;
  Ergebnis<Meldungsnahme> meldung_nehmen(const xml::Knoten& meldung, std::string_view label) const;
  Error fehler_aus(const xml::Knoten& meldung, std::string_view label) const;
  Ergebnis<kb::MutationResult> aendern(std::string_view item_id, std::string_view updates) const;
  Ergebnis<xml::Baum> blaettern(std::string_view label, std::string rumpf) const;

 private:
  // ---- change notifications (benachrichtigung.cpp) ----
  Ergebnis<std::vector<kb::Notification>> strom_lauschen(const ki::FolderId& folder, std::stop_token& stop);
  Ergebnis<std::vector<kb::Notification>> abfragen(const ki::FolderId& folder, std::stop_token& stop);
  Ergebnis<std::string> strom_abonnieren(const ki::FolderId& folder);
  Ergebnis<Abo> abo_abschliessen(const ki::FolderId& folder);
  std::vector<kb::Notification> nach_verlust(std::stop_token& stop);

  // ---- fetching items (abrufen.cpp) ----
  // A GetItem answer with its response messages in document order (none when the server sent none; no more items
  // than a batch can hold).
  struct Getitem {
    xml::Baum wurzel;
    std::vector<const xml::Knoten*> meldungen;
  };
  Ergebnis<Getitem> getitem(std::span<const ki::ItemId> ids, Umfang umfang) const;
  // One GetItem of up to 20 ids, its items appended to `items`. Only an item the server no longer has is left out.
  // An answer too large to read is asked for again in halves, and so is one that stalled while `schon_gestockt` (the
  // caller's, for its whole call) says none stalled before; an item too large, or unreadable, on its own comes with
  // fewer properties, and one the server withholds stands in as its id; each carries a note saying what it
  // lacks. An answer that does not hold one response message per id is asked for again id by id; an id still not
  // answered stands in. A message answered in an id's place is that id's. Any other failure of an item fails the
  // call, so that the caller keeps its place and asks again.
  // An item the server throttles (ErrorServerBusy in its message, or for the whole request) goes to `gedrosselt`
  // with the wait it asked for, and the others of the batch are taken.
  Ergebnis<void> stapel_holen(std::span<const ki::ItemId> ids, std::vector<kb::Item>& items, bool& schon_gestockt,
                              Gedrosselt<ki::ItemId>& gedrosselt);
  // The item `id`, which the server would not hand out whole (`befund`, its code `code`), as far as it goes.
  Ergebnis<void> teilweise_holen(const ki::ItemId& id, Elementbefund befund, std::string code,
                                 std::vector<kb::Item>& items);
  // The items of one successful response message; `hinweis`, when given, is noted in each message, and with
  // `endgueltig` marked as final. With `fuer`, the message is stored under that id, whatever id it names.
  void umwandeln(const xml::Knoten& meldung, const std::optional<std::string>& hinweis, std::vector<kb::Item>& items,
                 const ki::ItemId* fuer = nullptr, bool endgueltig = false);
  // Replaces the picture references of an HTML body by the pictures; one request; never fails. Returns, when a
  // picture did not come, the server's code for it (empty when it gave none).
  std::optional<std::string> bilder_einbetten(std::string& html, const xml::Knoten& anhaenge) const;

  // ---- sending (anwenden.cpp) ----
  // Looks for the copy of `client_token` in Sent Items (senden) or Drafts, or in every folder after an earlier
  // attempt that may have arrived (`frueher_versucht`, `frueher_vermittelt`): its result when found, a retryable
  // failure when the search cannot answer after an earlier attempt, none when it may be delivered.
  Ergebnis<std::optional<kb::MutationResult>> sendeprobe(std::string_view client_token, bool senden,
                                                         bool frueher_versucht, bool frueher_vermittelt);
  // The id of the message with this Internet Message-ID in `ordner`, or none when the folder holds none.
  Ergebnis<std::optional<std::string>> mit_kennung_suchen(std::string_view ordner, std::string_view internet_id);

  // ---- fixed at creation ----
  const std::string adresse_;
  const std::shared_ptr<transport::Uebergang> uebergang_;

  // ---- sending: client tokens this instance delivered or found delivered, and those whose delivery was
  // attempted without a clear answer ----
  korbel_basis::Geschuetzt<std::set<std::string>> zugestellt_;
  korbel_basis::Geschuetzt<std::set<std::string>> ungewiss_;

  // ---- change notifications ----
  korbel_basis::Geschuetzt<std::optional<Abo>> abo_;
  korbel_basis::Geschuetzt<std::optional<std::string>> strom_abo_;
  korbel_basis::Geschuetzt<std::optional<bool>> strom_geht_;
  korbel_basis::Geschuetzt<std::optional<OffenerStrom>> offener_strom_;
  korbel_basis::Geschuetzt<Lauschzeiten> lauschzeiten_;

  // ---- calendar, contacts, tasks, notes: entries whose answer stalled, asked for alone from then on until one
  // comes, each with the count at its latest stall ----
  struct StockendeStuecke {
    std::map<std::string, std::uint64_t> zuletzt;
    std::uint64_t zaehler = 0;
  };
  mutable korbel_basis::Geschuetzt<StockendeStuecke> stockende_stuecke_;

  // ---- mail sync: per folder, the changes too large even alone that a call passed over and could not move past
  // yet, asked to be left out from the next call's first request on ----
  korbel_basis::Geschuetzt<std::map<std::string, std::vector<std::string>>> uebergangene_;
};

}  // namespace korbel_ews::backend
