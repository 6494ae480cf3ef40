// The synchronisation run over one mailbox and over all mailboxes of the core.
#include "app/api/abgleich.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/api/indexschreiber.hpp"
#include "app/api/intern.hpp"
#include "core/docs.hpp"
#include "store/aufbewahrung.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace queue = korbel_search::queue;
using korbel_core::docs::doc_key;

namespace {

// Texts queued per embedding pass, messages queued again at most per catch-up, outbox rows per run.
constexpr std::uint32_t einbett_stapel = 64;
constexpr std::uint32_t nachtrag_grenze = 10'000;
constexpr std::uint32_t postausgang_grenze = 50;
// The folder a run starts with after the server throttled the last one (see konto_abgleichen).
constexpr std::string_view weiter_schluessel = "abgleich_weiter_bei";

bool ohne_index(km::FolderRole rolle) { return rolle == km::FolderRole::trash || rolle == km::FolderRole::junk; }

std::uint64_t anzahl(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// Fills `total` and `unread` from the local copy when the server gave no count for any folder, and estimates the
// folders never synchronised; one estimate at a time.
ApiErgebnis<void> zaehlen(korbel_sync::SyncEngine& engine, std::string_view konto, std::vector<km::Folder>& liste,
                          std::optional<std::int64_t> grenze) {
  for (const auto& f : liste) {
    if (f.total != 0) return {};
  }
  auto& store = engine.store();
  // The grouped count reads no message rows; it agrees with counting the newest 100,000 messages up to that size.
  auto lokal = store.ordner_zaehler(konto);
  if (!lokal) return std::unexpected(ApiError(std::move(lokal.error())));
  for (auto& f : liste) {
    if (auto it = lokal->find(f.id.text()); it != lokal->end()) {
      f.total = it->second.anzahl;
      f.unread = it->second.ungelesen;
    }
    if (f.total != 0) continue;
    auto stand = store.sync_state(konto, f.id.text());
    if (!stand) return std::unexpected(ApiError(std::move(stand.error())));
    if (stand->has_value()) continue;  // synchronised before (even to an empty token): no estimate
    korbel_core::backend::SyncOptions anfrage;
    anfrage.since = grenze;
    if (auto n = engine.backend().estimate(ki::CollectionId(f.id.text()), anfrage)) {
      f.total = static_cast<std::uint32_t>(*n);  // the count column holds 32 bits
    }
  }
  return {};
}

// The run's clock and the reports built from it.
class Laufuhr {
 public:
  explicit Laufuhr(std::uint64_t erwartet, std::uint64_t vorher) : erwartet_(erwartet), vorher_(vorher) {}

  dto::FortschrittDto bericht(std::string ordner, std::uint64_t fertig, std::uint64_t gesamt,
                              std::uint64_t geholt) const {
    const auto vergangen = std::chrono::steady_clock::now() - start_;
    const std::int64_t dauer = std::chrono::duration_cast<std::chrono::milliseconds>(vergangen).count();
    const std::uint64_t neu = geholt > vorher_ ? geholt - vorher_ : 0;
    return dto::FortschrittDto{true,   std::move(ordner), fertig, gesamt,
                               geholt, erwartet_,         dauer,  rest_ms(neu, dauer, erwartet_, geholt)};
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::uint64_t erwartet_;
  std::uint64_t vorher_;
};

ApiErgebnis<std::uint64_t> geholt(korbel_store::Store& store, std::string_view konto) {
  auto n = store.message_count(konto);
  if (!n) return std::unexpected(ApiError(std::move(n.error())));
  return anzahl(*n);
}

}  // namespace

std::optional<std::uint32_t> aufbewahrung_aus_text(const std::optional<std::string>& wert) {
  if (!wert) return std::nullopt;
  auto tage = intern::dezimal<std::uint32_t>(*wert);
  if (!tage || *tage == 0) return std::nullopt;
  return tage;
}

std::optional<std::int64_t> rest_ms(std::uint64_t neu, std::int64_t dauer_ms, std::uint64_t erwartet,
                                    std::uint64_t geholt) {
  if (neu < 20 || dauer_ms < 501 || erwartet <= geholt) return std::nullopt;
  const double rest =
      (static_cast<double>(dauer_ms) / static_cast<double>(neu)) * static_cast<double>(erwartet - geholt);
  return static_cast<std::int64_t>(std::trunc(rest));
}

ApiErgebnis<void> index_nachziehen(korbel_store::Store& store, korbel_search::SearchIndex& index,
                                   std::string_view konto, std::span<const std::string> ids, bool embed) {
  if (ids.empty()) return {};
  const ki::AccountId konto_id{konto};
  if (!embed) {
    for (const auto& id : ids) {
      const std::string key = doc_key(konto_id, ki::ItemId(id));
      index.remove(key);
      if (auto r = store.embed_cancel(key); !r) return std::unexpected(ApiError(std::move(r.error())));
    }
    return {};
  }
  constexpr std::size_t stueck = 500;  // ids per store read
  for (std::size_t ab = 0; ab < ids.size(); ab += stueck) {
    auto zeilen = store.indexzeilen(konto, ids.subspan(ab, std::min(stueck, ids.size() - ab)));
    if (!zeilen) return std::unexpected(ApiError(std::move(zeilen.error())));
    for (auto& z : *zeilen) {
      if (auto r = index.upsert(korbel_search::dokument(konto, std::move(z))); !r) {
        return std::unexpected(ApiError(std::move(r.error())));
      }
    }
  }
  return {};
}

ApiErgebnis<dto::SyncResultDto> konto_abgleichen(korbel_sync::SyncEngine& engine, korbel_search::SearchIndex& index,
                                                 queue::Embedder& einbetter, std::string_view konto,
                                                 std::string_view praefix, const Api::Meldung& meldung,
                                                 std::int64_t now, bool nachtrag) {
  auto& store = engine.store();
  const ki::AccountId konto_id{konto};

  auto ordner = engine.backend().folders();
  if (!ordner) {
    // The outbox meets the same absent server: its changes wait for it.
    engine.server_nicht_erreicht(ordner.error());
    return std::unexpected(ApiError::sync_backend(std::move(ordner.error())));
  }
  engine.server_antwortete();
  std::vector<km::Folder>& liste = *ordner;

  auto tage_text = store.konto_wert(konto, "aufbewahrung_tage");
  if (!tage_text) return std::unexpected(ApiError(std::move(tage_text.error())));
  std::optional<std::int64_t> grenze;
  if (auto tage = aufbewahrung_aus_text(*tage_text)) grenze = aufbewahrung_grenze(now, *tage);

  if (auto r = zaehlen(engine, konto, liste, grenze); !r) return std::unexpected(std::move(r.error()));
  if (auto r = store.set_folders(konto, liste); !r) return std::unexpected(ApiError(std::move(r.error())));
  std::uint64_t erwartet = 0;
  for (const auto& f : liste) erwartet += f.total;
  auto vorher = geholt(store, konto);
  if (!vorher) return std::unexpected(std::move(vorher.error()));
  const Laufuhr uhr(erwartet, *vorher);
  const std::uint64_t gesamt = liste.size();

  dto::SyncResultDto ergebnis;
  std::int64_t journal_anfang = 0;
  std::vector<std::string> gescheitert;     // "„name“: reason" of each folder whose pass failed
  std::vector<std::string> unvollstaendig;  // "„name“: n Nachrichten" of each folder whose pass left mail out
  std::vector<std::string> aufgegeben;      // the same of each folder whose pass gave up new mail never found
  {
    // The index follows each page as soon as it is stored, on its own thread; it is finished (also when the run
    // ends early) before anything else touches the index.
    // Every change the index follows is journaled with the store row; the entries made during this run are
    // dropped as the writer's commits cover them. What a run killed halfway leaves is caught up from the journal.
    auto anfang = store.index_journal_stand();
    if (!anfang) return std::unexpected(ApiError(std::move(anfang.error())));
    journal_anfang = *anfang;
    // A folder the server no longer lists is gone there, and its mail with it: kept, it would stay findable for
    // good. Journaled like every removal, so that a run killed before the index is written catches up.
    {
      std::vector<std::string> ordner_ids;
      ordner_ids.reserve(liste.size());
      for (const auto& f : liste) ordner_ids.push_back(f.id.text());
      auto weg = store.ausser_ordnern_entfernen(konto, ordner_ids);
      if (!weg) return std::unexpected(ApiError(std::move(weg.error())));
      for (const auto& id : *weg) {
        const std::string key = doc_key(konto_id, ki::ItemId(id));
        index.remove(key);
        if (auto r = store.embed_cancel(key); !r) return std::unexpected(ApiError(std::move(r.error())));
      }
      ergebnis.deleted += weg->size();
    }
    Indexschreiber schreiber(index, std::string(konto));
    std::int64_t vermerkt = journal_anfang;
    const auto folger = [&](bool aufnehmen) -> korbel_sync::Indexfolger {
      return [&, aufnehmen](std::vector<korbel_sync::Indexschritt> schritte) {
        // A journal the store cannot read only holds the dropping back.
        schreiber.einreihen(std::move(schritte), aufnehmen, store.index_journal_stand().value_or(0));
        if (const std::int64_t fest = schreiber.festgeschrieben(); fest > vermerkt) {
          if (store.index_journal_leeren(journal_anfang, fest)) vermerkt = fest;
        }
      };
    };
    // After a run the server throttled, the next one starts with the first folder it left waiting, so that no
    // folder waits behind a throttled one run after run.
    auto weiter_bei = store.konto_wert(konto, weiter_schluessel);
    if (!weiter_bei) return std::unexpected(ApiError(std::move(weiter_bei.error())));
    std::size_t start = 0;
    for (std::size_t j = 0; *weiter_bei && j < liste.size(); ++j) {
      if (liste[j].id.text() == **weiter_bei) start = j;
    }
    std::string gedrosselt_vor;  // the first folder left waiting in this run
    for (std::size_t i = 0; i < liste.size(); ++i) {
      const km::Folder& f = liste[(start + i) % liste.size()];
      auto stand = geholt(store, konto);
      if (!stand) return std::unexpected(std::move(stand.error()));
      if (meldung) meldung(uhr.bericht(std::string(praefix) + f.name, i, gesamt, *stand));

      const bool embed = !ohne_index(f.role);
      auto pass = engine.sync_collection(ki::CollectionId(f.id.text()), grenze, now, embed, folger(embed));
      if (!pass) {
        // One folder the server will not give (access withdrawn, a state it no longer reads) must not keep the
        // other folders and the outbox from their turn; the local store failing ends the run as before.
        if (pass.error().ist_store()) return std::unexpected(ApiError(std::move(pass.error())));
        const auto* b = pass.error().backend_fehler();
        const bool gedrosselt = b != nullptr && b->ist<korbel_core::error::RateLimited>();
        gescheitert.push_back(fmt::format("„{}“: {}", f.name, ApiError(std::move(pass.error())).text()));
        // A server that asks the mailbox to wait is not asked for the next folders in this run either.
        if (gedrosselt && i + 1 < liste.size()) {
          gescheitert.push_back(fmt::format("{} weitere {} bis zum nächsten Abgleich", liste.size() - i - 1,
                                            liste.size() - i - 1 == 1 ? "Ordner wartet" : "Ordner warten"));
          gedrosselt_vor = liste[(start + i + 1) % liste.size()].id.text();
          break;
        }
        continue;
      }
      if (!embed) {
        // Trash and junk: what was stored there leaves the embedding queue too.
        for (const auto& id : pass->upserted_ids) {
          if (auto r = store.embed_cancel(doc_key(konto_id, ki::ItemId(id))); !r) {
            return std::unexpected(ApiError(std::move(r.error())));
          }
        }
      }
      ergebnis.upserted += pass->upserted;
      ergebnis.deleted += pass->removed;
      if (pass->ausstehend > 0) {
        unvollstaendig.push_back(
            fmt::format("„{}“: {} {}", f.name, pass->ausstehend, pass->ausstehend == 1 ? "Nachricht" : "Nachrichten"));
      }
      if (pass->aufgegeben > 0) {
        aufgegeben.push_back(
            fmt::format("„{}“: {} {}", f.name, pass->aufgegeben, pass->aufgegeben == 1 ? "Nachricht" : "Nachrichten"));
      }
    }
    if (auto r = schreiber.beenden(); !r) return std::unexpected(std::move(r.error()));
    if (gedrosselt_vor != weiter_bei->value_or("")) {
      if (auto r = store.set_konto_wert(konto, weiter_schluessel, gedrosselt_vor); !r) {
        return std::unexpected(ApiError(std::move(r.error())));
      }
    }
  }
  auto stand = geholt(store, konto);
  if (!stand) return std::unexpected(std::move(stand.error()));
  if (meldung) meldung(uhr.bericht(std::string(praefix), gesamt, gesamt, *stand));

  if (grenze) {
    auto weg = korbel_store::aufbewahrung::veraltete_loeschen(store, konto, *grenze);
    if (!weg) return std::unexpected(ApiError(std::move(weg.error())));
    for (const auto& id : *weg) {
      const std::string key = doc_key(konto_id, ki::ItemId(id));
      index.remove(key);
      if (auto r = store.embed_cancel(key); !r) return std::unexpected(ApiError(std::move(r.error())));
      ++ergebnis.deleted;
    }
  }

  std::set<std::string> ohne;
  for (const auto& f : liste) {
    if (ohne_index(f.role)) ohne.insert(f.id.text());
  }
  auto journal_ende = store.index_journal_stand();
  if (!journal_ende) return std::unexpected(ApiError(std::move(journal_ende.error())));
  if (auto r = index.commit(); !r) return std::unexpected(ApiError(std::move(r.error())));
  if (auto r = store.index_journal_leeren(journal_anfang, *journal_ende); !r) {
    return std::unexpected(ApiError(std::move(r.error())));
  }

  if (nachtrag) {
    if (auto r = queue::autoantworten_austragen(store); !r) return std::unexpected(ApiError(std::move(r.error())));
    auto n = queue::nachtragen(store, index, konto, nachtrag_grenze, now, ohne);
    if (!n) return std::unexpected(ApiError(std::move(n.error())));
    ergebnis.restored = *n;
  }

  auto lauf = queue::run_once(store, index, einbetter, einbett_stapel);
  if (!lauf) return std::unexpected(ApiError(std::move(lauf.error())));
  ergebnis.embedded = lauf->embedded;
  ergebnis.embedBacklog = lauf->backlog;

  auto flush = engine.flush_outbox(now, postausgang_grenze);
  if (!flush) return std::unexpected(ApiError(std::move(flush.error())));
  ergebnis.versandt = flush->applied;
  std::vector<std::string> saetze;
  if (!gescheitert.empty()) saetze.push_back(fmt::format("Ordner nicht abgeglichen: {}", fmt::join(gescheitert, "; ")));
  if (!unvollstaendig.empty()) {
    saetze.push_back(fmt::format("Noch nicht vollständig geholt: {}. Jeder Abgleich fragt sie wieder an",
                                 fmt::join(unvollstaendig, "; ")));
  }
  static_assert(korbel_sync::vermisst_grenze == 3, "the note says three times");
  if (!aufgegeben.empty()) {
    saetze.push_back(fmt::format("Neue Post, die der Server dreimal in Folge nicht fand, wird nicht mehr angefragt: {}",
                                 fmt::join(aufgegeben, "; ")));
  }
  if (!saetze.empty()) ergebnis.teilFehler = fmt::format("{}", fmt::join(saetze, ". "));
  return ergebnis;
}

// ---- the core ----

ApiErgebnis<dto::SyncResultDto> Api::sync_now_mit_meldung(const Meldung& meldung, std::int64_t now) {
  if (hauptkonto_.empty()) return dto::SyncResultDto{};
  // A run builds the pages and index documents of thousands of messages and frees them again; the allocator would
  // keep most of that memory for the rest of the session. Handed back once the run is over, however it ended.
  struct Zurueckgeben {
    ~Zurueckgeben() { ::malloc_trim(0); }
  } zurueckgeben;

  const bool nachtrag = nachtrag_faellig_;
  auto summe = konto_abgleichen(engine_, index_, einbetter_, hauptkonto_, "", meldung, now, nachtrag);
  if (!summe) return summe;

  for (auto& teil : teilkonten_) {
    auto r = konto_abgleichen(teil.engine, index_, einbetter_, teil.name, teil.name + " · ", meldung, now, nachtrag);
    // Each mailbox's note stands on a line of its own, named after its mailbox, beside the main mailbox's note.
    if (!r || r->teilFehler) {
      const std::string zeile =
          fmt::format("Freigegebenes Postfach {}: {}", teil.name, r ? *r->teilFehler : r.error().text());
      summe->teilFehler = summe->teilFehler ? fmt::format("{}\n{}", *summe->teilFehler, zeile) : zeile;
      if (!r) continue;
    }
    summe->upserted += r->upserted;
    summe->deleted += r->deleted;
    summe->embedded += r->embedded;
    // Every pass counts the whole queue of all accounts; the last one tells what is still waiting.
    summe->embedBacklog = r->embedBacklog;
    summe->restored += r->restored;
    summe->versandt += r->versandt;
  }
  nachtrag_faellig_ = false;

  einbettverbrauch_buchen(now);
  if (auto r = vektoren_sichern(); !r) {
    std::fputs(fmt::format("Vektoren nicht sicherbar: {}\n", r.error().text()).c_str(), stderr);
  }

  // A full-text index that lacks messages (re-fed after damage, or left behind by a killed run) catches up in
  // full, batch by batch, even when no background job runs.
  if (auto r = index_nachspeisen_ganz(nachspeisen_stapel); !r) {
    std::fputs(fmt::format("Suchindex nicht nachgespeist: {}\n", r.error().text()).c_str(), stderr);
  }

  // The server answers again: what editors could not save meanwhile goes to it now.
  if (auto r = entwuerfe_nachtragen(now); !r) {
    std::fputs(fmt::format("Ungespeicherte Eingaben nicht nachgetragen: {}\n", r.error().text()).c_str(), stderr);
  }

  auto stand = store().outbox_stand(korbel_store::versuche_grenze);
  if (!stand) return std::unexpected(ApiError(std::move(stand.error())));
  summe->haengtImPostausgang = stand->aufgegeben;
  return summe;
}

ApiErgebnis<std::uint64_t> Api::postausgang_leeren(std::int64_t now) {
  auto haupt = engine_.flush_outbox(now, postausgang_grenze);
  if (!haupt) return std::unexpected(ApiError(std::move(haupt.error())));
  std::uint64_t gesamt = haupt->applied;
  for (auto& teil : teilkonten_) {
    auto r = teil.engine.flush_outbox(now, postausgang_grenze);
    if (!r) return std::unexpected(ApiError(std::move(r.error())));
    gesamt += r->applied;
  }
  return gesamt;
}

std::optional<std::uint64_t> Api::postausgang_wartet() const {
  std::optional<std::uint64_t> pause = engine_.wartet_auf_server();
  for (const auto& teil : teilkonten_) {
    if (auto p = teil.engine.wartet_auf_server()) pause = std::max(pause.value_or(0), *p);
  }
  return pause;
}

ApiErgebnis<dto::SyncResultDto> Api::sync_now(std::int64_t now) {
  return sync_now_mit_meldung([](const dto::FortschrittDto&) {}, now);
}

}  // namespace korbel_app::api
