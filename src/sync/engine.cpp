// Delta and baseline sync of one collection. Each page is stored in one transaction with its token: a call that
// stops early (error, page limit) leaves the pages it applied, and the next call goes on from the last stored
// token, repeating at most one page, which is harmless since rows are stored and deleted by id.
#include "sync/engine.hpp"

#include <algorithm>
#include <charconv>
#include <future>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "basis/verweiskreis.hpp"
#include "core/docs.hpp"
#include "core/zitat.hpp"
#include "store/sqlite.hpp"
#include "sync/phasen.hpp"

namespace korbel_sync {

namespace kb = korbel_core::backend;
namespace ids = korbel_core::ids;
namespace model = korbel_core::model;

std::string SyncError::text() const {
  if (const auto* e = backend_fehler()) return "Adapter: " + e->text();
  return "Speicher: " + store_fehler()->text();
}

std::string SyncError::debug() const {
  if (const auto* e = backend_fehler()) return "Backend(" + e->debug() + ")";
  return "Store(" + store_fehler()->debug() + ")";
}

namespace {

// A count as German text writes it: 1.000.
std::string tausender(std::uint64_t n) {
  std::string ziffern = std::to_string(n);
  for (std::size_t i = ziffern.size(); i > 3; i -= 3) ziffern.insert(i - 3, ".");
  return ziffern;
}

template <class T>
std::unexpected<SyncError> store_fehler(korbel_store::Ergebnis<T>& r) {
  return std::unexpected(SyncError::store(std::move(r.error())));
}

template <class T>
std::unexpected<SyncError> backend_fehler(kb::Ergebnis<T>& r) {
  return std::unexpected(SyncError::backend(std::move(r.error())));
}

// Of the changes that exist on the server (upserts, with or without item) the ids, in page order.
std::vector<std::string> upsert_ids(const std::vector<kb::Change>& changes, bool nur_platzhalter) {
  std::vector<std::string> ids_;
  for (const kb::Change& c : changes) {
    const auto* u = std::get_if<kb::Change::Upsert>(&c.wert);
    if (u != nullptr && (!nur_platzhalter || !u->item)) ids_.push_back(u->id.text());
  }
  return ids_;
}

std::vector<ids::ItemId> als_item_ids(const std::vector<std::string>& texte) {
  std::vector<ids::ItemId> r;
  r.reserve(texte.size());
  for (const std::string& t : texte) r.emplace_back(t);
  return r;
}

// Messages and calendar entries answer for an id the server still knows; contacts and tasks are never what a
// mail folder's id stands for.
bool nachricht_oder_termin(const kb::Item& item) {
  return std::holds_alternative<model::Message>(item) || std::holds_alternative<model::CalendarEvent>(item);
}

// A message of which the backend could hand out nothing but its id (no folder, date, subject or sender).
bool nur_kennung(const model::Message& m) {
  return m.folder.text().empty() && m.received_at == 0 && m.subject.empty() && m.from.email.empty();
}

// A message that came with a note saying what it lacks.
bool mit_hinweis(const model::Message& m) {
  return m.extensions.contains(std::string(model::unvollstaendig_erweiterung));
}

// Whether a failed fetch may be tried item by item: not when the sign-in failed, the line is down, the server did
// not answer in time or asked to be left alone for a while, which no single item is to blame for.
bool einzeln_zu_versuchen(const korbel_core::error::Error& e) {
  return !e.ist<korbel_core::error::Auth>() && !e.ist<korbel_core::error::Network>() &&
         !e.ist<korbel_core::error::Timeout>() && !e.ist<korbel_core::error::RateLimited>();
}

// Whether a failed fetch is the server holding back for a while — it asked to wait, stopped answering in time, or
// the connection broke off while the listing just before came through — which one of the items asked for may or
// may not be to blame for (one that stalls whenever it is asked for, say): such a server is not asked item by item
// in the same call, but after `fehlrunden_grenze` calls in a row the page's items stand in unasked, and the next
// call's repair asks for them one by one.
bool zurueckgehalten(const korbel_core::error::Error& e) {
  return e.ist<korbel_core::error::Timeout>() || e.ist<korbel_core::error::RateLimited>() ||
         e.ist<korbel_core::error::Network>();
}

// The longest wait the server asked for about a message the backend could not fetch because it was throttled (its
// stand-in carries it); none when it throttled none.
std::optional<std::uint64_t> gedrosselt_warten(const std::vector<kb::Item>& items) {
  std::optional<std::uint64_t> warten;
  for (const kb::Item& item : items) {
    const auto* m = std::get_if<model::Message>(&item);
    if (m == nullptr) continue;
    const auto it = m->extensions.find(std::string(model::warten_erweiterung));
    if (it == m->extensions.end()) continue;
    std::uint64_t s = 0;
    std::from_chars(it->second.data(), it->second.data() + it->second.size(), s);
    warten = std::max(warten.value_or(0), s);
  }
  return warten;
}

// Items asked for one by one that the server holds back in a row, after which it is taken to hold back everything
// and is asked for nothing more in this call.
constexpr std::uint32_t gehalten_in_folge = 2;

// Items asked for one by one that fail in a row with an error of the server's own (5xx), after which the server
// is taken to be failing as a whole and is asked for nothing more in this call.
constexpr std::uint32_t serverfehler_in_folge = 3;

// What stands in for a message the server failed to hand out in several calls in a row: its id and the note.
model::Message ersatz(const std::string& id, const std::string& account, std::uint32_t runden,
                      const korbel_core::error::Error& fehler) {
  model::Message m;
  m.id = ids::ItemId(id);
  m.account = ids::AccountId(account);
  m.thread = id;
  m.extensions[std::string(model::unvollstaendig_erweiterung)] = fmt::format(
      "Der Server hat die Nachricht in {} Abgleichen nicht herausgegeben — bekannt ist nur, dass es sie "
      "gibt. Jeder Abgleich fragt sie wieder an.{}{}",
      runden, model::hinweis_details_trenner, fehler.text());
  return m;
}

// The index extract of a message as the store holds it after storing it.
korbel_store::Indexzeile indexzeile(const model::Message& m) {
  korbel_store::Indexzeile z;
  z.id = m.id.text();
  z.folder = m.folder.text();
  z.subject = m.subject;
  z.body_text = m.body_text.value_or("");
  z.from_label = m.from.name && !m.from.name->empty() ? *m.from.name : m.from.email;
  z.from_email = m.from.email;
  z.received_at = m.received_at;
  return z;
}

// One transaction of the engine's store; a failure to begin or commit is a store error.
class Schreibvorgang {
 public:
  static SyncErgebnis<Schreibvorgang> beginnen(korbel_store::Store& store) {
    auto tx = korbel_store::sqlite::Transaktion::beginnen(store.verbindung(), korbel_store::sqlite::Beginn::sofort);
    if (!tx) return std::unexpected(SyncError::store(std::move(tx.error())));
    return Schreibvorgang(std::move(*tx));
  }
  SyncErgebnis<void> festschreiben() {
    if (auto r = tx_.festschreiben(); !r) {
      return std::unexpected(SyncError::store(std::move(r.error())));
    }
    return {};
  }

 private:
  explicit Schreibvorgang(korbel_store::sqlite::Transaktion tx) : tx_(std::move(tx)) {}
  korbel_store::sqlite::Transaktion tx_;
};

}  // namespace

SyncEngine::SyncEngine(std::unique_ptr<kb::Backend> backend, korbel_store::Store store, std::string account)
    : backend_(std::move(backend)), store_(std::move(store)), account_(std::move(account)) {}

struct SyncEngine::Lauf {
  kb::Backend& backend;
  korbel_store::Store& store;
  const std::string& account;
  const std::string& collection;
  std::optional<std::int64_t> since;
  std::int64_t now;
  bool embed;
  const Indexfolger& folger;
  Reparaturstand& reparatur;
  SyncReport report{};
  std::vector<Indexschritt> schritte{};            // of the work not yet committed
  std::unordered_set<std::string> nachzuholen{};   // the folder's retry list as the call began (in part when long)
  bool nachholliste_lang = true;                   // `nachzuholen` may lack entries of the stored list
  std::unordered_set<std::string> ausstehend{};    // what this call left out, counted once however often met
  std::unordered_set<std::string> vermisst{};      // the folder's unfound ones as the call began (in part when long)
  bool vermisst_lang = true;                       // `vermisst` may lack entries of the stored list
  std::unordered_set<std::string> vermisst_neu{};  // not found by this call's pages: the repair asks the next call

  SyncErgebnis<void> nachholliste_lesen() {
    constexpr std::uint32_t grenze = 10'000;
    auto liste = store.nachholen_liste(account, collection, grenze);
    if (!liste) return store_fehler(liste);
    nachholliste_lang = liste->size() >= grenze;
    nachzuholen.insert(std::make_move_iterator(liste->begin()), std::make_move_iterator(liste->end()));
    auto unfound = store.vermisst_liste(account, collection, grenze);
    if (!unfound) return store_fehler(unfound);
    vermisst_lang = unfound->size() >= grenze;
    vermisst.insert(std::make_move_iterator(unfound->begin()), std::make_move_iterator(unfound->end()));
    return {};
  }

  // The server did not find a message the listing named or that is on the folder's list of unfound ones: it stays
  // on that list, left out by this call, until `vermisst_grenze` calls in a row did not find it.
  SyncErgebnis<void> nicht_gefunden(const std::string& id) {
    std::uint32_t runden = 0;
    {
      const std::lock_guard sperre(reparatur.mutex);
      runden = ++reparatur.vermisst_runden[collection][id];
    }
    if (runden >= vermisst_grenze) {
      // Taken to be gone; a copy stored before stays until the listing or a baseline says otherwise. One never
      // stored is lost to the user unless the call says so.
      auto da = store.message_row(account, id);
      if (!da) return store_fehler(da);
      if (!*da) report.aufgegeben += 1;
      if (auto r = gefunden(id); !r) return r;
      return nachgeholt(id);
    }
    ausstehend.insert(id);
    if (vermisst.contains(id)) return {};
    const std::string liste[] = {id};
    if (auto r = store.vermisst_merken(account, collection, liste); !r) return store_fehler(r);
    vermisst.insert(id);
    return {};
  }
  // The message came, or the listing reported it deleted: it leaves the list of unfound ones.
  SyncErgebnis<void> gefunden(const std::string& id) {
    {
      const std::lock_guard sperre(reparatur.mutex);
      if (auto it = reparatur.vermisst_runden.find(collection); it != reparatur.vermisst_runden.end()) {
        it->second.erase(id);
        if (it->second.empty()) reparatur.vermisst_runden.erase(it);
      }
    }
    if (!vermisst_lang && !vermisst.contains(id)) return {};
    if (auto r = store.vermisst_streichen(account, collection, id); !r) return store_fehler(r);
    vermisst.erase(id);
    return {};
  }
  SyncErgebnis<void> nachholen(const std::string& id) {
    const std::string liste[] = {id};
    if (auto r = store.nachholen_merken(account, collection, liste); !r) return store_fehler(r);
    nachzuholen.insert(id);
    return {};
  }
  SyncErgebnis<void> nachgeholt(const std::string& id) {
    if (!nachholliste_lang && !nachzuholen.contains(id)) return {};
    if (auto r = store.nachholen_streichen(account, collection, id); !r) return store_fehler(r);
    nachzuholen.erase(id);
    return {};
  }

  // How many calls in a row failed to fetch the page asked for with `token`, this one included.
  std::uint32_t fehlrunde(const std::optional<std::string>& token) {
    const std::lock_guard sperre(reparatur.mutex);
    auto& [nach, runden] = reparatur.fehlrunden[collection];
    if (nach != token.value_or("")) {
      nach = token.value_or("");
      runden = 0;
    }
    return ++runden;
  }
  void fehlrunden_vergessen() {
    const std::lock_guard sperre(reparatur.mutex);
    reparatur.fehlrunden.erase(collection);
  }

  // The repair's count of calls in a row whose joint fetch failed, this one included.
  std::uint32_t reparatur_fehlrunde() {
    const std::lock_guard sperre(reparatur.mutex);
    return ++reparatur.reparatur_fehlrunden[collection];
  }
  void reparatur_fehlrunden_vergessen() {
    const std::lock_guard sperre(reparatur.mutex);
    reparatur.reparatur_fehlrunden.erase(collection);
  }

  // Whether this call's repair asks one by one (taking the mark), after a server held the joint fetch back call
  // after call; marked for the next call, which is when the server may answer again.
  bool einzeln_faellig() {
    const std::lock_guard sperre(reparatur.mutex);
    return reparatur.einzeln_fragen.erase(collection) > 0;
  }
  void einzeln_vormerken() {
    const std::lock_guard sperre(reparatur.mutex);
    reparatur.einzeln_fragen.insert(collection);
  }

  // What asking for items one by one brought: the items, the ids that failed or were not asked for (each with
  // its failure), how many of the ids were asked for, and the failure that ended the asking early.
  struct Einzeln {
    std::vector<kb::Item> items;
    std::vector<std::pair<std::string, korbel_core::error::Error>> offen;
    std::size_t gefragt = 0;
    std::optional<korbel_core::error::Error> halt;
  };

  // Asks for the ids one by one after their joint fetch failed. A server that asks to wait, or that fails
  // `serverfehler_in_folge` items in a row with an error of its own, is asked for nothing more (`halt`); a failure
  // no single item is to blame for ends the call.
  // With `gehalten_dulden`, an item the server holds back (asks to wait for, or does not answer in time) is one
  // that failed; only `gehalten_in_folge` of them in a row end the asking.
  SyncErgebnis<Einzeln> einzeln_versuchen(const std::vector<std::string>& kennungen, bool gehalten_dulden = false) {
    Einzeln e;
    std::uint32_t in_folge = 0;
    std::uint32_t gehalten = 0;
    for (const std::string& id : kennungen) {
      if (e.halt) {
        e.offen.emplace_back(id, *e.halt);
        continue;
      }
      e.gefragt += 1;
      const ids::ItemId eine[] = {ids::ItemId(id)};
      auto r = [&] {
        const phasen::Messung mess(phasen::Phase::backend);
        return backend.fetch(eine);
      }();
      if (r) {
        in_folge = 0;
        gehalten = 0;
        for (kb::Item& item : *r) e.items.push_back(std::move(item));
        continue;
      }
      if (gehalten_dulden && zurueckgehalten(r.error())) {
        if (++gehalten >= gehalten_in_folge) e.halt = r.error();
        e.offen.emplace_back(id, std::move(r.error()));
        continue;
      }
      gehalten = 0;
      const bool warten = r.error().ist<korbel_core::error::RateLimited>();
      if (!warten && !einzeln_zu_versuchen(r.error())) return backend_fehler(r);
      in_folge = r.error().ist_voruebergehend() ? in_folge + 1 : 0;
      if (warten || in_folge >= serverfehler_in_folge) e.halt = r.error();
      e.offen.emplace_back(id, std::move(r.error()));
    }
    return e;
  }

  // The page's placeholders one by one, after its fetch failed in `runden` calls in a row: what still fails, or
  // was not asked for after the server failed as a whole, stands in as its id with the note.
  SyncErgebnis<Einzeln> einzeln_holen(const std::vector<std::string>& platzhalter, std::uint32_t runden) {
    auto e = einzeln_versuchen(platzhalter);
    if (!e) return e;
    for (const auto& [id, fehler] : e->offen) e->items.emplace_back(ersatz(id, account, runden, fehler));
    return e;
  }

  // Hands the steps of committed work to the follower.
  void weitergeben() {
    if (folger && !schritte.empty()) folger(std::move(schritte));
    schritte.clear();
  }

  // A message to store under the id of its change (the key of its embedding text and its entry in upserted_ids).
  struct Zuspeichern {
    model::Message m;
    std::string id;
  };

  // Whether the message is stored at all: not when it was received before `since`. One whose receive time is not
  // known (0) never counts as too old.
  bool aufzunehmen(const model::Message& m) const { return !since || m.received_at == 0 || m.received_at >= *since; }

  SyncErgebnis<void> einreihen_zum_einbetten(const Zuspeichern& z) {
    const phasen::Messung mess(phasen::Phase::einbettung);
    const std::string key = korbel_core::docs::doc_key(ids::AccountId(account), ids::ItemId(z.id));
    std::optional<std::string_view> koerper;
    if (z.m.body_text) koerper = *z.m.body_text;
    const std::string text = korbel_core::zitat::text_zum_einbetten(z.m.subject, koerper, einbett_zeichen);
    if (auto r = store.enqueue_embedding(key, account, text, now); !r) return store_fehler(r);
    return {};
  }

  // The index follows every stored row, also one whose embedding text could not be queued.
  void schritt_vermerken(const Zuspeichern& z) {
    if (!folger) return;
    Indexschritt schritt{z.id, indexzeile(z.m)};
    schritt.zeile->id = z.id;
    schritte.push_back(std::move(schritt));
  }

  void gespeichert_melden(const Zuspeichern& z) {
    report.upserted += 1;
    report.upserted_ids.push_back(z.id);
  }

  // Stores one message as its own piece of work.
  SyncErgebnis<void> einzeln_speichern(const Zuspeichern& z) {
    {
      const phasen::Messung mess(phasen::Phase::speichern);
      if (auto r = store.upsert_message(z.m); !r) return store_fehler(r);
    }
    schritt_vermerken(z);
    if (embed) {
      if (auto r = einreihen_zum_einbetten(z); !r) return r;
    }
    gespeichert_melden(z);
    return {};
  }

  // Stores a run of messages with a few statements: every statement that writes into the full-text table makes it
  // write out what it holds, so one per message would cost a full-text flush per message. Should anything in the
  // run fail, the run is undone and stored message by message, so that what came before the failing message stays
  // stored and the failure is the one a single store would have met.
  SyncErgebnis<void> stapel_speichern(std::vector<Zuspeichern>& stapel) {
    if (stapel.size() > 1) {
      auto teil = korbel_store::sqlite::Transaktion::beginnen(store.verbindung());
      const bool gespeichert =
          teil &&
          [&] {
            std::vector<model::Message> nachrichten;
            nachrichten.reserve(stapel.size());
            for (auto& z : stapel) nachrichten.push_back(std::move(z.m));
            const phasen::Messung mess(phasen::Phase::speichern);
            const bool ok = store.upsert_messages(nachrichten).has_value();
            for (std::size_t i = 0; i < stapel.size(); ++i) stapel[i].m = std::move(nachrichten[i]);
            return ok;
          }() &&
          (!embed ||
           std::ranges::all_of(stapel, [&](const Zuspeichern& z) { return einreihen_zum_einbetten(z).has_value(); })) &&
          teil->festschreiben().has_value();
      if (gespeichert) {
        for (const auto& z : stapel) {
          schritt_vermerken(z);
          gespeichert_melden(z);
        }
        stapel.clear();
        return {};
      }
    }
    for (const auto& z : stapel) {
      if (auto r = einzeln_speichern(z); !r) {
        stapel.clear();
        return r;
      }
    }
    stapel.clear();
    return {};
  }

  SyncErgebnis<void> entfernen(const std::string& id) {
    const phasen::Messung mess(phasen::Phase::speichern);
    if (auto r = store.delete_message(account, id); !r) return store_fehler(r);
    if (auto r = nachgeholt(id); !r) return r;
    if (auto r = gefunden(id); !r) return r;
    const std::string key = korbel_core::docs::doc_key(ids::AccountId(account), ids::ItemId(id));
    if (auto r = store.embed_cancel(key); !r) return store_fehler(r);
    if (folger) schritte.push_back(Indexschritt{id, std::nullopt});
    return {};
  }

  SyncErgebnis<std::vector<kb::Item>> holen(const std::vector<std::string>& texte) {
    const phasen::Messung mess(phasen::Phase::backend);
    auto r = backend.fetch(als_item_ids(texte));
    if (!r) return backend_fehler(r);
    return std::move(*r);
  }

  // With an open baseline a page's ids are recorded before its fetch result is looked at: a failed fetch repeats
  // the page, and its ids count as named either way.
  SyncErgebnis<void> genannte_merken(const kb::ChangeBatch& seite) {
    const phasen::Messung mess(phasen::Phase::speichern);
    const std::vector<std::string> genannt = upsert_ids(seite.changes, false);
    auto tx = Schreibvorgang::beginnen(store);  // one commit for the page's ids, not one per id
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = store.baseline_merken(account, collection, genannt); !r) return store_fehler(r);
    return tx->festschreiben();
  }

  // Makes `z` the stored whole copy with the header and flag fields of the lesser copy `z` came as: the stored
  // body, attachments and occasion stay, and the recipients and Message-ID where the lesser copy has none. False
  // when none of those fields changed, so that nothing needs storing.
  SyncErgebnis<bool> kopf_uebernehmen(Zuspeichern& z) {
    auto da = store.message_row(account, z.id);
    if (!da) return store_fehler(da);
    if (!*da) return false;
    const korbel_store::MessageRow& alt = **da;
    model::Message& m = z.m;
    if (m.folder.leer()) m.folder = ids::FolderId(alt.folder);
    // What the lesser copy lacks of the header it does not take away: an answer without a subject, a receive time
    // or a sender is no word that the message lost them.
    if (m.subject.empty()) m.subject = alt.subject;
    if (m.received_at == 0) m.received_at = alt.received_at;
    if (m.from.email.empty()) {
      m.from.email = alt.from_email;
      m.from.name = alt.from_name;
    }
    if (m.folder.text() == alt.folder && m.subject == alt.subject && m.from.email == alt.from_email &&
        m.from.name == alt.from_name && m.received_at == alt.received_at && m.is_read == alt.is_read &&
        m.is_flagged == alt.is_flagged && m.antwort == alt.antwort && m.kategorien == alt.kategorien) {
      return false;
    }
    m.body_text = alt.body_text;
    m.body_html = alt.body_html;
    m.anhaenge = alt.anhaenge;
    m.has_attachments = alt.has_attachments;
    if (!m.anlass) m.anlass = alt.anlass;
    if (m.an.empty() && m.cc.empty()) {
      auto empfaenger = store.empfaenger_von(account, z.id);
      if (!empfaenger) return store_fehler(empfaenger);
      m.an = std::move(empfaenger->an);
      m.cc = std::move(empfaenger->cc);
    }
    if (m.internet_id.empty()) {
      auto kennung = store.kennung_von(account, z.id);
      if (!kennung) return store_fehler(kennung);
      m.internet_id = std::move(kennung->internet_id);
      m.verweise = std::move(kennung->verweise);
    }
    m.extensions.erase(std::string(model::unvollstaendig_erweiterung));
    return true;
  }

  // Whether to store a message that came in a page or its fetch, and what is still to be asked for: a message the
  // server handed out no more than the id of stands in for itself in the folder that listed it; one it handed out
  // in part is stored unless a whole copy is stored already. Neither is ever written over a better stored copy;
  // such a message, and one in part the server may yet hand out whole, goes on the folder's retry list instead
  // of being passed by. A whole message leaves the list.
  SyncErgebnis<bool> einordnen(Zuspeichern& z) {
    if (auto r = gefunden(z.id); !r) return std::unexpected(std::move(r.error()));
    z.m.extensions.erase(std::string(model::warten_erweiterung));
    const bool endgueltig = z.m.extensions.erase(std::string(model::endgueltig_erweiterung)) > 0;
    const bool kennung = nur_kennung(z.m);
    if (!kennung && !mit_hinweis(z.m)) {
      ausstehend.erase(z.id);
      if (auto r = nachgeholt(z.id); !r) return std::unexpected(std::move(r.error()));
      return true;
    }
    auto da = store.kopie(account, z.id);
    if (!da) return store_fehler(da);
    using B = korbel_store::Store::Kopie;
    if (kennung) {
      ausstehend.insert(z.id);
      if (*da == B::keine) {
        z.m.folder = ids::FolderId(collection);
        return true;
      }
      if (*da != B::nur_kennung) {
        if (auto r = nachholen(z.id); !r) return std::unexpected(std::move(r.error()));
      }
      return false;
    }
    if (*da == B::ganz) {
      // The whole copy keeps its content and takes the lesser one's header and flags. A server that will never
      // hand out more than this is not asked again.
      auto neu = kopf_uebernehmen(z);
      if (!neu) return neu;
      if (endgueltig) {
        ausstehend.erase(z.id);
        if (auto r = nachgeholt(z.id); !r) return std::unexpected(std::move(r.error()));
        return *neu;
      }
      ausstehend.insert(z.id);
      if (auto r = nachholen(z.id); !r) return std::unexpected(std::move(r.error()));
      return *neu;
    }
    if (endgueltig) {
      ausstehend.erase(z.id);
      if (auto r = nachgeholt(z.id); !r) return std::unexpected(std::move(r.error()));
    } else {
      ausstehend.insert(z.id);
      if (auto r = nachholen(z.id); !r) return std::unexpected(std::move(r.error()));
    }
    return true;
  }

  // Stores a page and its token in one transaction, then hands its steps on; with `token_behalten`, the stored
  // token stays as it is.
  SyncErgebnis<void> seite_speichern(const kb::ChangeBatch& seite, const std::vector<kb::Item>& geholt,
                                     bool token_behalten) {
    // The first message or calendar entry returned for each id; and every id returned, of whatever kind.
    std::unordered_map<std::string_view, const kb::Item*> nach_id;
    std::unordered_set<std::string_view> geliefert;
    for (const kb::Item& item : geholt) {
      geliefert.insert(kb::item_id_text(item));
      if (nachricht_oder_termin(item)) nach_id.emplace(kb::item_id_text(item), &item);
    }

    auto tx = Schreibvorgang::beginnen(store);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // A failure inside the page keeps what was stored before it, as if each write had committed on its own;
    // only the token waits for the whole page.
    auto abbrechen = [&](SyncError e) -> SyncErgebnis<void> {
      if (tx->festschreiben()) weitergeben();
      return std::unexpected(std::move(e));
    };
    // Messages in a row are stored together; a removal stores what came before it first, so the page keeps its order.
    std::vector<Zuspeichern> stapel;
    for (const kb::Change& c : seite.changes) {
      if (const auto* weg = std::get_if<kb::Change::Remove>(&c.wert)) {
        if (auto r = stapel_speichern(stapel); !r) return abbrechen(std::move(r.error()));
        if (auto r = entfernen(weg->id.text()); !r) return abbrechen(std::move(r.error()));
        report.removed += 1;
        // Listed too, so the callers take the message out of the full-text and vector indexes.
        report.removed_ids.emplace_back(weg->id.text());
        continue;
      }
      const auto& u = std::get<kb::Change::Upsert>(c.wert);
      const model::Message* m = nullptr;
      if (u.item) {
        m = std::get_if<model::Message>(&*u.item);
      } else if (const auto it = nach_id.find(u.id.text()); it != nach_id.end()) {
        m = std::get_if<model::Message>(it->second);
      } else if (!geliefert.contains(u.id.text())) {
        // Named by the listing, not found when asked for: the server may hold it all the same, while it moves.
        if (auto r = nicht_gefunden(u.id.text()); !r) return abbrechen(std::move(r.error()));
        vermisst_neu.insert(u.id.text());
        continue;
      }
      if (m == nullptr || !aufzunehmen(*m)) continue;  // another kind of item, or too old
      Zuspeichern z{*m, u.id.text()};
      z.m.account = ids::AccountId(account);
      if (auto r = einordnen(z); !r)
        return abbrechen(std::move(r.error()));
      else if (!*r)
        continue;
      stapel.push_back(std::move(z));
    }
    if (auto r = stapel_speichern(stapel); !r) return abbrechen(std::move(r.error()));
    {
      const phasen::Messung mess(phasen::Phase::speichern);
      if (!token_behalten) {
        if (auto stand = store.set_sync_state(account, collection, seite.state, now); !stand) {
          return abbrechen(SyncError::store(std::move(stand.error())));
        }
      }
      if (auto r = tx->festschreiben(); !r) return abbrechen(std::move(r.error()));
    }
    weitergeben();
    return {};
  }

  // Up to `reparatur_grenze` ids of a list the store keeps in id order, from after the last one the previous call
  // asked for (`ab`) and from the first again past the end, so that entries the server keeps failing do not hold
  // back the others.
  template <class Lesen>
  SyncErgebnis<std::vector<std::string>> reihum(std::unordered_map<std::string, std::string>& ab_je, Lesen lesen) {
    std::string ab;
    {
      const std::lock_guard sperre(reparatur.mutex);
      if (auto it = ab_je.find(collection); it != ab_je.end()) ab = it->second;
    }
    auto offen = lesen(reparatur_grenze, std::string_view(ab));
    if (!offen) return store_fehler(offen);
    if (offen->size() < reparatur_grenze && !ab.empty()) {
      auto vorn = lesen(reparatur_grenze - static_cast<std::uint32_t>(offen->size()), std::string_view());
      if (!vorn) return store_fehler(vorn);
      for (auto& id : *vorn) {
        if (id > ab) break;  // asked for above already
        offen->push_back(std::move(id));
      }
    }
    return std::move(*offen);
  }

  // Rows known only by id (a placeholder stored without content) and the folder's retry list get asked for, each
  // list in turns (`reihum`). A row whose whole copy comes is stored; one that the server now dates before
  // `since` goes; a lesser copy never replaces a better one.
  SyncErgebnis<void> reparieren() {
    auto platzhalter = reihum(reparatur.ab, [&](std::uint32_t n, std::string_view ab) {
      return store.unvollstaendige_nachrichten(account, collection, n, ab);
    });
    if (!platzhalter) return std::unexpected(std::move(platzhalter.error()));
    auto liste = reihum(reparatur.nachhol_ab, [&](std::uint32_t n, std::string_view ab) {
      return store.nachholen_liste(account, collection, n, ab);
    });
    if (!liste) return std::unexpected(std::move(liste.error()));
    // The unfound ones this call's pages did not just ask for.
    auto unfound = store.vermisst_liste(account, collection, reparatur_grenze);
    if (!unfound) return store_fehler(unfound);
    std::vector<std::string> offen = *platzhalter;
    for (const auto& id : *liste) {
      if (std::ranges::find(*platzhalter, id) == platzhalter->end()) offen.push_back(id);
    }
    for (const auto& id : *unfound) {
      if (!vermisst_neu.contains(id) && std::ranges::find(offen, id) == offen.end()) offen.push_back(id);
    }
    const std::unordered_set<std::string> gesucht(unfound->begin(), unfound->end());
    // Moved on only once the server answered, and past the first `gefragt` of `offen`: a failed call asks for
    // the same rows again.
    const auto weiter = [&](std::size_t gefragt) {
      const std::unordered_set<std::string_view> davon(offen.begin(),
                                                       offen.begin() + static_cast<std::ptrdiff_t>(gefragt));
      const std::lock_guard sperre(reparatur.mutex);
      for (auto [ids_, ab] : {std::pair{&*platzhalter, &reparatur.ab}, std::pair{&*liste, &reparatur.nachhol_ab}}) {
        const auto letzte = std::ranges::find_if(ids_->rbegin(), ids_->rend(),
                                                 [&](const std::string& id) { return davon.contains(id); });
        if (ids_->empty()) {
          ab->erase(collection);
        } else if (letzte != ids_->rend()) {
          (*ab)[collection] = *letzte;
        }
      }
    };
    if (offen.empty()) {
      weiter(0);
      return {};
    }
    std::size_t gefragt = offen.size();
    std::unordered_set<std::string> gescheitert;    // asked for and failed: neither gone nor come
    std::optional<korbel_core::error::Error> halt;  // the server's failure that ended the asking early
    std::optional<Einzeln> einzeln;
    SyncErgebnis<std::vector<kb::Item>> geholt = std::vector<kb::Item>{};
    if (einzeln_faellig()) {
      // The joint fetch was held back call after call: one by one, the entries that come are not held back by
      // the one that does not.
      auto e = einzeln_versuchen(offen, true);
      if (!e) return std::unexpected(std::move(e.error()));
      einzeln = std::move(*e);
    } else if (geholt = holen(offen); !geholt) {
      // Entries failing call after call must not keep the others from their turn: after as many calls in a row as
      // a page waits, they are asked for one by one, and what fails stays outstanding. A server holding back is
      // asked one by one in the next call, not now.
      const auto* fehler = geholt.error().backend_fehler();
      if (fehler == nullptr) return std::unexpected(std::move(geholt.error()));
      const bool gehalten = zurueckgehalten(*fehler);
      if ((!gehalten && !einzeln_zu_versuchen(*fehler)) || reparatur_fehlrunde() < fehlrunden_grenze) {
        return std::unexpected(std::move(geholt.error()));
      }
      if (gehalten) {
        einzeln_vormerken();
        reparatur_fehlrunden_vergessen();
        return std::unexpected(std::move(geholt.error()));
      }
      auto e = einzeln_versuchen(offen);
      if (!e) return std::unexpected(std::move(e.error()));
      einzeln = std::move(*e);
    }
    // Asked for one by one now, or the joint fetch passed: its next failure waits its calls in a row again.
    reparatur_fehlrunden_vergessen();
    if (einzeln) {
      for (const auto& [id, f] : einzeln->offen) {
        // Gone here meanwhile (removed, or its folder emptied): it leaves the list, however the server answers.
        auto da = store.kopie(account, id);
        if (!da) return store_fehler(da);
        if (*da == korbel_store::Store::Kopie::keine && !gesucht.contains(id)) {
          if (auto r = nachgeholt(id); !r) return r;
          gescheitert.insert(id);
          continue;
        }
        ausstehend.insert(id);
        gescheitert.insert(id);
      }
      gefragt = einzeln->gefragt;
      halt = std::move(einzeln->halt);
      geholt = std::move(einzeln->items);
    }
    weiter(gefragt);
    // A server that throttled some of them asked to be left alone for a while: the call ends with its wait.
    if (const auto warten = gedrosselt_warten(*geholt); warten && !halt) {
      halt = korbel_core::error::Error::rate_limited(*warten);
    }
    // What was asked for from the retry list and neither came nor failed the server reports gone: it leaves the list.
    // An unfound one is counted, and leaves its list after as many calls in a row.
    {
      std::unordered_set<std::string_view> gekommen;
      for (const kb::Item& item : *geholt) gekommen.insert(kb::item_id_text(item));
      for (std::size_t i = 0; i < gefragt; ++i) {
        if (gekommen.contains(offen[i]) || gescheitert.contains(offen[i])) continue;
        if (gesucht.contains(offen[i])) {
          if (vermisst_neu.contains(offen[i])) continue;  // counted by its page
          if (auto r = nicht_gefunden(offen[i]); !r) return r;
          continue;
        }
        if (auto r = nachgeholt(offen[i]); !r) return r;
      }
    }
    for (kb::Item& item : *geholt) {
      auto* m = std::get_if<model::Message>(&item);
      if (m == nullptr) continue;
      std::string id = m->id.text();
      auto da = store.kopie(account, id);
      if (!da) return store_fehler(da);
      if (*da == korbel_store::Store::Kopie::keine && !gesucht.contains(id)) {
        // Gone here meanwhile (removed, or its folder emptied): not brought back.
        if (auto r = nachgeholt(id); !r) return r;
        continue;
      }
      if (!aufzunehmen(*m)) {
        // Older than the mail this account keeps: neither asked for again nor kept as what stands in for it.
        if (auto r = entfernen(id); !r) return r;
        if (auto r = nachgeholt(id); !r) return r;
        report.removed += 1;
        report.removed_ids.push_back(id);
        weitergeben();
        continue;
      }
      Zuspeichern z{std::move(*m), std::move(id)};
      z.m.account = ids::AccountId(account);
      auto nehmen = einordnen(z);
      if (!nehmen) return std::unexpected(std::move(nehmen.error()));
      if (!*nehmen) continue;  // still no more than its id, or no better than the stored copy
      if (z.m.folder.leer()) z.m.folder = ids::FolderId(collection);
      if (auto r = einzeln_speichern(z); !r) return r;
      report.fetched += 1;
      weitergeben();
    }
    if (halt) return std::unexpected(SyncError::backend(std::move(*halt)));
    return {};
  }

  // After a complete listing: what the listing did not name is asked for once more by id (a listing can miss an
  // item that moved during it) and deleted only when the server does not return it.
  SyncErgebnis<void> baseline_schliessen() {
    auto genannt = store.baseline_stand(account, collection);
    if (!genannt) return store_fehler(genannt);
    auto ungenannt = store.nicht_genannte(account, collection, *genannt);
    if (!ungenannt) return store_fehler(ungenannt);

    std::vector<std::string> geloescht;
    if (!ungenannt->empty()) {
      auto geholt = holen(*ungenannt);
      if (!geholt) return std::unexpected(std::move(geholt.error()));
      std::unordered_set<std::string_view> noch_da;
      for (const kb::Item& item : *geholt) {
        if (nachricht_oder_termin(item)) noch_da.insert(kb::item_id_text(item));
      }
      for (const std::string& id : *ungenannt) {
        if (noch_da.contains(id)) continue;
        if (auto r = entfernen(id); !r) {
          weitergeben();  // what was deleted stays deleted
          return r;
        }
        geloescht.push_back(id);
      }
    }
    weitergeben();
    if (auto r = store.baseline_abschliessen(account, collection); !r) return store_fehler(r);
    report.removed += geloescht.size();
    report.removed_ids.insert(report.removed_ids.end(), std::make_move_iterator(geloescht.begin()),
                              std::make_move_iterator(geloescht.end()));
    return {};
  }
};

SyncErgebnis<SyncReport> SyncEngine::sync_collection(const ids::CollectionId& collection,
                                                     std::optional<std::int64_t> since, std::int64_t now, bool embed) {
  return sync_collection(collection, since, now, embed, Indexfolger{});
}

SyncErgebnis<SyncReport> SyncEngine::sync_collection(const ids::CollectionId& collection,
                                                     std::optional<std::int64_t> since, std::int64_t now, bool embed,
                                                     const Indexfolger& folger) {
  if (!reparatur_) reparatur_ = std::make_unique<Reparaturstand>();  // an engine assigned anew after a move
  Lauf lauf{.backend = *backend_,
            .store = store_,
            .account = account_,
            .collection = collection.text(),
            .since = since,
            .now = now,
            .embed = embed,
            .folger = folger,
            .reparatur = *reparatur_};

  if (auto r = lauf.nachholliste_lesen(); !r) return std::unexpected(std::move(r.error()));
  auto gespeichert = store_.sync_state(account_, collection.text());
  if (!gespeichert) return store_fehler(gespeichert);
  std::optional<std::string> token = std::move(*gespeichert);  // none: the first page is asked without one
  auto offen = store_.baseline_offen(account_, collection.text());
  if (!offen) return store_fehler(offen);
  bool baseline_offen = *offen;

  // A page and the items of its placeholders, asked for in this order. The next one is asked for on another
  // thread while the last is stored; the backend still sees one call after the other.
  struct Abruf {
    kb::Ergebnis<kb::ChangeBatch> seite;
    kb::Ergebnis<std::vector<kb::Item>> geholt;
  };
  kb::Backend& backend = *backend_;
  const auto abrufen = [&backend, &collection, since](std::optional<std::string> stand) {
    const phasen::Messung mess(phasen::Phase::backend);
    Abruf a{backend.sync(collection, kb::SyncOptions{.since = since, .state = std::move(stand)}),
            std::vector<kb::Item>{}};
    if (!a.seite) return a;
    const std::vector<std::string> platzhalter = upsert_ids(a.seite->changes, true);
    if (!platzhalter.empty()) a.geholt = backend.fetch(als_item_ids(platzhalter));
    return a;
  };
  std::future<Abruf> naechste;  // waited for before the call returns

  // The tokens followed so far: a server whose page points back to one already read would otherwise be followed
  // round and round up to the page limit, every call, while the folder never moves on. A run of empty pages that
  // still link onward goes round as well, whatever its links look like.
  korbel_basis::Verweiskreis kreis;
  if (token) kreis.merken(*token, 1);
  std::uint32_t leer_in_folge = 0;
  const auto im_kreis = [](std::string grund) {
    return std::unexpected(SyncError::backend(korbel_core::error::Error::other(fmt::format(
        "Der Server verweist im Kreis: {}. Der nächste Abgleich setzt beim zuletzt gespeicherten Stand fort.",
        grund))));
  };

  bool vollstaendig = false;
  std::optional<korbel_core::error::Error> halt;  // the server's failure that ended asking item by item
  while (lauf.report.pages < seiten_grenze) {
    Abruf abruf = naechste.valid() ? naechste.get() : abrufen(token);
    auto& seite = abruf.seite;
    if (!seite) return backend_fehler(seite);
    lauf.report.pages += 1;
    const std::optional<std::size_t> zurueck =
        seite->more ? kreis.merken(seite->state, lauf.report.pages + 1) : std::nullopt;
    // With a cut-off a page of old mail alone is empty too; without one an empty page had nothing on it.
    leer_in_folge = seite->changes.empty() && !since ? leer_in_folge + 1 : 0;
    const bool leerlauf = seite->more && leer_in_folge >= leere_seiten_grenze;
    const bool kreist = zurueck.has_value() || leerlauf;

    if (seite->full) {
      if (auto r = store_.baseline_beginnen(account_, collection.text()); !r) return store_fehler(r);
      baseline_offen = true;
    }
    if (baseline_offen) {
      if (auto r = lauf.genannte_merken(*seite); !r) return std::unexpected(std::move(r.error()));
    }
    if (!abruf.geholt) {
      // The same page failing call after call: its items are asked for one by one, and what still fails stands
      // in, so that the folder moves on; the repair keeps asking for it.
      const std::uint32_t runden = lauf.fehlrunde(token);
      const bool zurueck_gehalten = zurueckgehalten(abruf.geholt.error());
      if (runden < fehlrunden_grenze || (!zurueck_gehalten && !einzeln_zu_versuchen(abruf.geholt.error()))) {
        return backend_fehler(abruf.geholt);
      }
      if (zurueck_gehalten) {
        // A server holding back is not asked item by item now: the page's items stand in unasked, the folder
        // moves on, and the next call's repair asks for them one by one.
        std::vector<kb::Item> statt;
        for (const auto& id : upsert_ids(seite->changes, true)) {
          statt.emplace_back(ersatz(id, lauf.account, runden, abruf.geholt.error()));
        }
        halt = std::move(abruf.geholt.error());
        abruf.geholt = std::move(statt);
        lauf.einzeln_vormerken();
      } else {
        auto einzeln = lauf.einzeln_holen(upsert_ids(seite->changes, true), runden);
        if (!einzeln) return std::unexpected(std::move(einzeln.error()));
        halt = std::move(einzeln->halt);
        abruf.geholt = std::move(einzeln->items);
      }
    } else {
      lauf.fehlrunden_vergessen();
      // What the server throttled stands in; the rest of the folder waits for the next call, as the server asked.
      if (const auto warten = gedrosselt_warten(*abruf.geholt)) halt = korbel_core::error::Error::rate_limited(*warten);
    }
    lauf.report.fetched += abruf.geholt->size();
    if (seite->more && !kreist && !halt && lauf.report.pages < seiten_grenze) {
      naechste = std::async(std::launch::async, abrufen, seite->state);
    }
    // The page itself is good; only where it points is not. The stored token stays where it was: the token is
    // good, only this turn of the server went astray, and listing the folder afresh would cost every round the
    // whole folder. (A token the server refuses is started afresh by the backend.)
    if (auto r = lauf.seite_speichern(*seite, *abruf.geholt, kreist); !r) {
      if (naechste.valid()) naechste.wait();
      return std::unexpected(std::move(r.error()));
    }
    // The page is stored with what stands in; the server that failed as a whole is left alone until the next call.
    if (halt) return std::unexpected(SyncError::backend(std::move(*halt)));
    if (zurueck) return im_kreis(fmt::format("Nach Seite {} käme wieder Seite {}", lauf.report.pages, *zurueck));
    if (leerlauf) return im_kreis(fmt::format("{} Seiten in Folge ohne einen Eintrag", leer_in_folge));
    token = std::move(seite->state);

    if (!seite->more) {
      vollstaendig = true;
      break;
    }
  }
  // Stopped at the page limit: repair and baseline wait for a call that completes the listing, and the caller is
  // told that the folder is not yet whole.
  if (!vollstaendig) {
    return std::unexpected(SyncError::backend(korbel_core::error::Error::other(
        fmt::format("Der Ordner ist nach {} Seiten noch nicht vollständig abgeglichen; der nächste Abgleich setzt "
                    "dort fort.",
                    tausender(seiten_grenze)))));
  }

  if (auto r = lauf.reparieren(); !r) return std::unexpected(std::move(r.error()));
  if (baseline_offen) {
    if (auto r = lauf.baseline_schliessen(); !r) return std::unexpected(std::move(r.error()));
  }
  lauf.report.ausstehend = lauf.ausstehend.size();
  return std::move(lauf.report);
}

SyncErgebnis<bool> SyncEngine::nachricht_nehmen(model::Message nachricht) {
  if (nur_kennung(nachricht)) return false;
  if (!reparatur_) reparatur_ = std::make_unique<Reparaturstand>();
  std::string id = nachricht.id.text();
  // Filed under the folder it is stored in, whose sync asks for it again; else the one the server names.
  auto da = store_.message_row(account_, id);
  if (!da) return store_fehler(da);
  const std::string collection = *da ? (*da)->folder : nachricht.folder.text();
  const Indexfolger ohne_folger;
  Lauf lauf{.backend = *backend_,
            .store = store_,
            .account = account_,
            .collection = collection,
            .since = std::nullopt,
            .now = 0,
            .embed = false,
            .folger = ohne_folger,
            .reparatur = *reparatur_};
  nachricht.account = ids::AccountId(account_);
  Lauf::Zuspeichern z{std::move(nachricht), std::move(id)};
  auto nehmen = lauf.einordnen(z);
  if (!nehmen || !*nehmen) return nehmen;
  if (auto r = lauf.einzeln_speichern(z); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace korbel_sync
