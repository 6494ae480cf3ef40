// Delta and baseline sync of one collection. Each page is stored in one transaction with its token: a call that
// stops early (error, page limit) leaves the pages it applied, and the next call goes on from the last stored
// token, repeating at most one page, which is harmless since rows are stored and deleted by id.
#include "sync/engine.hpp"

#include <algorithm>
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
  std::vector<Indexschritt> schritte{};  // of the work not yet committed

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

  // Stores a page and its token in one transaction, then hands its steps on; with `token_behalten`, the stored
  // token stays as it is.
  SyncErgebnis<void> seite_speichern(const kb::ChangeBatch& seite, const std::vector<kb::Item>& geholt,
                                     bool token_behalten) {
    // The first message or calendar entry returned for each id.
    std::unordered_map<std::string_view, const kb::Item*> nach_id;
    for (const kb::Item& item : geholt) {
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
      }
      if (m == nullptr || !aufzunehmen(*m)) continue;  // another kind of item, gone from the server, or too old
      Zuspeichern z{*m, u.id.text()};
      z.m.account = ids::AccountId(account);
      if (nur_kennung(z.m)) {
        // The server handed out no more than the id: it stands in for the message in the folder that listed it,
        // but never over a copy already stored.
        auto da = store.message_row(account, z.id);
        if (!da) return abbrechen(SyncError::store(std::move(da.error())));
        if (*da) continue;
        z.m.folder = ids::FolderId(collection);
      }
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

  // Rows known only by id (a placeholder stored without content) get their content, in id order from after the
  // last one the previous call asked for and from the first again past the end, so that rows the server keeps
  // handing out as their id alone do not hold back the others.
  SyncErgebnis<void> reparieren() {
    std::string reparatur_ab;
    {
      const std::lock_guard sperre(reparatur.mutex);
      if (auto it = reparatur.ab.find(collection); it != reparatur.ab.end()) reparatur_ab = it->second;
    }
    auto offen = store.unvollstaendige_nachrichten(account, collection, reparatur_grenze, reparatur_ab);
    if (!offen) return store_fehler(offen);
    if (offen->size() < reparatur_grenze && !reparatur_ab.empty()) {
      auto vorn = store.unvollstaendige_nachrichten(account, collection,
                                                    reparatur_grenze - static_cast<std::uint32_t>(offen->size()));
      if (!vorn) return store_fehler(vorn);
      for (auto& id : *vorn) {
        if (id > reparatur_ab) break;  // asked for above already
        offen->push_back(std::move(id));
      }
    }
    // Moved on only once the server answered: a failed call asks for the same rows again.
    const auto weiter = [&] {
      const std::lock_guard sperre(reparatur.mutex);
      if (offen->empty()) {
        reparatur.ab.erase(collection);
      } else {
        reparatur.ab[collection] = offen->back();
      }
    };
    if (offen->empty()) {
      weiter();
      return {};
    }
    auto geholt = holen(*offen);
    if (!geholt) return std::unexpected(std::move(geholt.error()));
    weiter();
    for (kb::Item& item : *geholt) {
      auto* m = std::get_if<model::Message>(&item);
      if (m == nullptr) continue;
      if (!aufzunehmen(*m)) continue;
      if (nur_kennung(*m)) continue;  // still no more than its id: the row stays as it is
      std::string id = m->id.text();
      Zuspeichern z{std::move(*m), std::move(id)};
      z.m.account = ids::AccountId(account);
      if (auto r = einzeln_speichern(z); !r) return r;
      report.fetched += 1;
      weitergeben();
    }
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
    if (!abruf.geholt) return backend_fehler(abruf.geholt);
    lauf.report.fetched += abruf.geholt->size();
    if (seite->more && !kreist && lauf.report.pages < seiten_grenze) {
      naechste = std::async(std::launch::async, abrufen, seite->state);
    }
    // The page itself is good; only where it points is not. The stored token stays where it was: the token is
    // good, only this turn of the server went astray, and listing the folder afresh would cost every round the
    // whole folder. (A token the server refuses is started afresh by the backend.)
    if (auto r = lauf.seite_speichern(*seite, *abruf.geholt, kreist); !r) {
      if (naechste.valid()) naechste.wait();
      return std::unexpected(std::move(r.error()));
    }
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
  return std::move(lauf.report);
}

}  // namespace korbel_sync
