// Outbox replay: each open row's mutation goes to the server on its own, and its outcome is written into the row.
// Backend failures are row outcomes and never end the pass; a store failure does, since the bookkeeping of the
// rows after it could not be trusted.
#include "sync/outbox.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/fehlerfolge.hpp"
#include "core/mutation_json.hpp"
#include "sync/engine.hpp"

namespace korbel_sync {

namespace kb = korbel_core::backend;

namespace {

// `wartet`: the server could not be reached or asked to wait; nothing was judged and nothing counted.
enum class Ausgang { applied, retry, failed, wartet };

// A failed try counts as retry only while the row has attempts left and the failure is worth repeating.
Ausgang nach_fehlschlag(bool wiederholbar, std::uint32_t versuche) {
  return wiederholbar && !korbel_core::error::versuche_aus(versuche) ? Ausgang::retry : Ausgang::failed;
}

void zaehlen(FlushReport& report, Ausgang a) {
  switch (a) {
    case Ausgang::applied: report.applied += 1; break;
    case Ausgang::retry: report.retry += 1; break;
    case Ausgang::failed: report.failed += 1; break;
    case Ausgang::wartet: report.wartet += 1; break;
  }
}

// The id of the message a Move takes away, or none for every other change.
std::optional<std::string> verschobene_kennung(const kb::Mutation& m) {
  if (const auto* v = std::get_if<kb::Mutation::Move>(&m.wert)) return v->id.text();
  return std::nullopt;
}

// Makes every other open row of the account that names the message `alt` name `neu` instead, in the store and in
// `rest`, the rows of this pass.
SyncErgebnis<void> kennung_nachziehen(korbel_store::Store& store, const korbel_store::OutboxAuftrag& zeile,
                                      std::span<korbel_store::OutboxAuftrag> rest, const std::string& alt,
                                      const std::string& neu) {
  auto offen = store.outbox_offen(zeile.account);
  if (!offen) return std::unexpected(SyncError::store(std::move(offen.error())));
  for (const korbel_store::OutboxEintrag& e : *offen) {
    if (e.client_token == zeile.client_token) continue;
    auto m = kb::mutation_aus_json(e.payload);
    if (!m) continue;  // unreadable rows are given up by their own replay
    const bool betroffen = std::visit(
        [&](auto& v) {
          if constexpr (requires { v.id; }) {
            if (v.id.text() != alt) return false;
            v.id = korbel_core::ids::ItemId(neu);
            return true;
          } else {
            return false;
          }
        },
        m->wert);
    if (!betroffen) continue;
    std::string payload = kb::mutation_json(*m);
    if (auto r = store.outbox_payload_setzen(e.client_token, payload); !r) {
      return std::unexpected(SyncError::store(std::move(r.error())));
    }
    for (korbel_store::OutboxAuftrag& spaeter : rest) {
      if (spaeter.client_token == e.client_token) spaeter.payload = payload;
    }
  }
  return {};
}

// The item a change names and its kind; none for drafts and sends, which name no existing item.
struct Gegenstand {
  std::string id;
  std::size_t art = 0;   // index of the change's kind
  bool zustand = false;  // sets a state that a later change of the same kind replaces entirely
};

std::optional<Gegenstand> gegenstand_von(const kb::Mutation& m) {
  return std::visit(
      [&](const auto& v) -> std::optional<Gegenstand> {
        using M = std::decay_t<decltype(v)>;
        if constexpr (requires { v.id; }) {
          constexpr bool zustand = std::is_same_v<M, kb::Mutation::MarkRead> || std::is_same_v<M, kb::Mutation::Flag> ||
                                   std::is_same_v<M, kb::Mutation::MarkAnswered> ||
                                   std::is_same_v<M, kb::Mutation::SetCategories>;
          return Gegenstand{v.id.text(), m.wert.index(), zustand};
        } else {
          return std::nullopt;
        }
      },
      m.wert);
}

// A delivery (a mail or a draft) may reach the server only from the moment the last byte of its delivering request
// leaves; the backend looks first whether an earlier attempt got through. So the row is marked tried then, not
// before that look nor during the upload: a process ended during either has sent no whole request and is not asked
// about later. A failed mark keeps the request back.
class Versuchsvermerk final : public kb::Absendemelder {
 public:
  Versuchsvermerk(korbel_store::Store& store, std::string client_token)
      : store_(store), client_token_(std::move(client_token)) {}

  bool vor_dem_absenden() override {
    if (vermerkt_) return true;
    if (auto r = store_.mark_versucht(client_token_); !r) {
      fehler_ = std::move(r.error());
      return false;
    }
    vermerkt_ = true;
    return true;
  }
  const std::optional<korbel_store::StoreError>& fehler() const { return fehler_; }
  bool abgesandt() const { return vermerkt_; }

 private:
  korbel_store::Store& store_;
  std::string client_token_;
  bool vermerkt_ = false;
  std::optional<korbel_store::StoreError> fehler_;
};

// The server took the request and never answered it: it may have carried the change out, and it may do so each time
// without an answer. Such a silence counts as an attempt, so that a change that meets it again and again ends before
// the user (to try again or discard it), kept, instead of being sent blindly for ever.
bool verstummt(const korbel_core::error::Error& e) {
  const auto* netz = e.als<korbel_core::error::Network>();
  return netz != nullptr && netz->stillstand;
}

bool ist_zustellung(const kb::Mutation& m) {
  return std::holds_alternative<kb::Mutation::Send>(m.wert) || std::holds_alternative<kb::Mutation::SaveDraft>(m.wert);
}

// What a row's replay found beside its outcome.
struct Befund {
  std::uint64_t pause_s = 0;  // the pause the server asked for
  bool warten = false;        // the server asked to wait (not merely gave no answer)
  bool aufgegeben = false;    // the row was given up now
  bool beantwortet = false;   // the server answered the request: it carried the change out or refused it
  std::string grund;          // with `warten`: the server's words
};

SyncErgebnis<Ausgang> zeile_abspielen(kb::Backend& backend, korbel_store::Store& store,
                                      const korbel_store::OutboxAuftrag& zeile, kb::Mutation mutation,
                                      std::span<korbel_store::OutboxAuftrag> rest, std::int64_t now, Befund& befund) {
  // A mail whose earlier attempt may have reached the server is only looked for from then on: a backend never
  // sends it again without the user's word. So a failure now is a failed look, not an attempt; the job keeps its
  // count, and its question when it waits with one, and is looked for again.
  const bool nur_suche = zeile.versucht && std::holds_alternative<kb::Mutation::Send>(mutation.wert);
  const bool wartet_auf_antwort = zeile.last_error && kb::ist_rueckfrage(*zeile.last_error);
  // A failure of a call that sent nothing: its text is shown, no attempt is counted. A mail whose copy the server
  // will not look for (a refusal that does not pass) would wait for an answer that never comes: it waits for the
  // user's word instead, with the reason and what they can do, and is still looked for (a look counts nothing).
  auto ohne_versuch = [&](std::string_view text, bool wiederholbar) -> SyncErgebnis<Ausgang> {
    if (nur_suche && !wiederholbar) {
      const std::string frage = fmt::format(
          "{}\nDer Server lässt sich nicht fragen, ob sie schon hinausging ({}). Sieh in „Gesendete Elemente“ oder "
          "beim Empfänger nach: Ist sie angekommen, verwirf den Auftrag, sonst sende sie erneut.",
          kb::rueckfrage_senden, text);
      if (auto r = store.mark_fehltext(zeile.client_token, frage); !r)
        return std::unexpected(SyncError::store(std::move(r.error())));
      return Ausgang::failed;
    }
    if (!wartet_auf_antwort) {
      if (auto r = store.mark_fehltext(zeile.client_token, text); !r)
        return std::unexpected(SyncError::store(std::move(r.error())));
    }
    return Ausgang::retry;
  };
  auto fehlschlag = [&](std::string_view text, bool wiederholbar) -> SyncErgebnis<Ausgang> {
    if (nur_suche) return ohne_versuch(text, true);
    auto n = store.mark_failed(zeile.client_token, text);
    if (!n) return std::unexpected(SyncError::store(std::move(n.error())));
    befund.aufgegeben = korbel_core::error::versuche_aus(*n);
    return nach_fehlschlag(wiederholbar, *n);
  };
  // A server that cannot be reached, or asks to wait, judged nothing: the change waits for it however long that
  // takes, and spends no attempt.
  auto auf_den_server_warten = [&](const korbel_core::error::Error& e) -> SyncErgebnis<Ausgang> {
    befund.warten = korbel_core::bittet_zu_warten(e);
    befund.grund = e.text();
    if (const auto* g = e.als<korbel_core::error::RateLimited>()) {
      befund.pause_s = std::max(befund.pause_s, g->retry_after_secs);
    }
    auto r = ohne_versuch(e.text(), true);
    if (!r) return r;
    return Ausgang::wartet;
  };
  // The server answered and did not carry the change out: whether an earlier attempt may have is as before.
  auto klar_abgelehnt = [&]() -> SyncErgebnis<void> {
    if (auto r = store.versucht_zuruecksetzen(zeile.client_token, zeile.versucht, zeile.vermittelt); !r)
      return std::unexpected(SyncError::store(std::move(r.error())));
    return {};
  };

  // Recorded before the change can reach the server: should the answer be lost or the process end meanwhile, the
  // next replay knows that the server may already have carried it out, and the backend answers "not there"
  // accordingly. A delivery is marked by the backend's word right before its request leaves (Versuchsvermerk).
  std::shared_ptr<Versuchsvermerk> vermerk;
  if (ist_zustellung(mutation)) {
    vermerk = std::make_shared<Versuchsvermerk>(store, zeile.client_token);
    mutation.absendemelder = vermerk;
  } else if (auto r = store.mark_versucht(zeile.client_token); !r) {
    return std::unexpected(SyncError::store(std::move(r.error())));
  }
  mutation.frueher_versucht = zeile.versucht;
  mutation.frueher_vermittelt = zeile.vermittelt;
  const std::optional<std::string> verschoben = verschobene_kennung(mutation);

  std::vector<kb::Mutation> auftrag;
  auftrag.push_back(std::move(mutation));
  auto antwort = backend.apply(std::move(auftrag));
  if (vermerk && vermerk->fehler()) return std::unexpected(SyncError::store(*vermerk->fehler()));
  if (!antwort) {
    const auto& e = antwort.error();
    const bool abgesandt = vermerk && vermerk->abgesandt();
    // A server that failed (500) or a gateway that gave up waiting for it (504) after the request left says nothing
    // about whether the server carried it out: as after a lost answer, a delivery is only looked for from now on, and
    // any other change counts as perhaps done when the server no longer finds what it names. The kept edits decide
    // by the same rule.
    const bool ungewiss = e.ausgang_ungewiss() || (korbel_core::error::antwort_verloren(e) && (abgesandt || !vermerk));
    if (!ungewiss) {
      // A gateway that answered for the server (502, 503) after a delivery's request left may have passed it on
      // before it gave up: the next try looks for it first and delivers it only when no copy turns up. Kept in the
      // same write as the mark's reset, so that no end of the process between them forgets it. Waiting for the
      // server spends no attempt all the same.
      const bool vermittelt = abgesandt && e.nicht_erreicht() && !e.ist<korbel_core::error::RateLimited>();
      if (auto r = store.versucht_zuruecksetzen(zeile.client_token, zeile.versucht, zeile.vermittelt || vermittelt);
          !r) {
        return std::unexpected(SyncError::store(std::move(r.error())));
      }
    }
    // A server that cannot be reached, or asks to wait, judged nothing: the change waits for it however long that
    // takes, and spends no attempt; nor does a lapsed sign-in, which waits for signing in to work again, its reason
    // shown. Only an answer counts, a silence after the server took the request, and a delivery whose request left
    // without a clear answer, since from then on it is only looked for. The kept entries count by the same rule.
    befund.beantwortet = korbel_core::error::beantwortet(e);
    if (!korbel_core::error::versuch_zaehlt(e) && !(abgesandt && ungewiss)) {
      if (korbel_core::error::folge(e) == korbel_core::error::Folge::anmelden) return ohne_versuch(e.text(), true);
      return auf_den_server_warten(e);
    }
    if (nur_suche) return ohne_versuch(e.text(), !korbel_core::error::suche_endgueltig(e));
    return fehlschlag(verstummt(e) ? fmt::format("{} ({})", verstummt_text, e.text()) : e.text(),
                      e.ist_voruebergehend());
  }
  if (antwort->empty()) return fehlschlag(kein_ergebnis_text, false);
  const auto* gescheitert = std::get_if<kb::MutationResult::Failed>(&antwort->front().wert);
  // A look for an earlier copy that met no server is waited for like any request it did not take: the delivery
  // goes as soon as the server answers again, not with the next synchronisation.
  if (gescheitert && gescheitert->nur_gesucht && gescheitert->ursache &&
      korbel_core::error::folge(*gescheitert->ursache) == korbel_core::error::Folge::warten) {
    return auf_den_server_warten(*gescheitert->ursache);
  }
  befund.beantwortet = !gescheitert || !gescheitert->ursache || korbel_core::error::beantwortet(*gescheitert->ursache);

  const kb::MutationResult& erstes = antwort->front();
  if (const auto* ok = std::get_if<kb::MutationResult::Applied>(&erstes.wert)) {
    std::optional<std::string_view> neu;
    if (ok->new_id) neu = *ok->new_id;
    // Later changes of a moved message still name its old id; they follow it before the move counts as done,
    // so that a crash in between leaves the move to be confirmed again, never a change given up as unknown.
    if (verschoben && ok->new_id && *ok->new_id != *verschoben) {
      if (auto r = kennung_nachziehen(store, zeile, rest, *verschoben, *ok->new_id); !r)
        return std::unexpected(std::move(r.error()));
      // The message shown in its new folder since the move was made here takes the id the server's lists name.
      if (auto r = store.nachricht_umbenennen(zeile.account, *verschoben, *ok->new_id); !r)
        return std::unexpected(SyncError::store(std::move(r.error())));
    }
    if (auto r = store.mark_done_mit_kennung(zeile.client_token, now, neu); !r) {
      return std::unexpected(SyncError::store(std::move(r.error())));
    }
    return Ausgang::applied;
  }
  const auto& f = std::get<kb::MutationResult::Failed>(erstes.wert);
  if (auto r = klar_abgelehnt(); !r) return std::unexpected(std::move(r.error()));
  if (f.rueckfrage) {
    // Only the user can tell whether it went out: the row waits for their word. It is looked for again meanwhile
    // (looking sends nothing), so that a copy that turns up late ends the question.
    if (auto r = store.mark_rueckfrage(zeile.client_token, f.message); !r)
      return std::unexpected(SyncError::store(std::move(r.error())));
    return Ausgang::failed;
  }
  // Only the look for an earlier copy failed: the delivery was not tried, whatever kind of entry it is.
  if (f.nur_gesucht) return ohne_versuch(f.message, f.retryable);
  return fehlschlag(f.message, f.retryable);
}

// Items whose open changes hold back the later ones: given-up rows of the account, with their queue position.
SyncErgebnis<std::vector<std::pair<std::int64_t, std::string>>> aufgegebene_gegenstaende(korbel_store::Store& store,
                                                                                         const std::string& account) {
  auto offen = store.outbox_offen(account);
  if (!offen) return std::unexpected(SyncError::store(std::move(offen.error())));
  std::vector<std::pair<std::int64_t, std::string>> r;
  for (const korbel_store::OutboxEintrag& e : *offen) {
    if (e.attempts < korbel_store::versuche_grenze) continue;
    auto m = kb::mutation_aus_json(e.payload);
    if (!m) continue;
    if (auto g = gegenstand_von(*m)) r.emplace_back(e.created_at, std::move(g->id));
  }
  return r;
}

// A mail queued with its MIME text stored beside the job gets it now, job by job, so that a pass holds one large
// mail at a time. False for a mail without any MIME text (its job was discarded meanwhile): sent, it would be empty.
SyncErgebnis<bool> mime_einsetzen(korbel_store::Store& store, const std::string& client_token, kb::Mutation& m) {
  std::string* ziel = nullptr;
  if (auto* v = std::get_if<kb::Mutation::Send>(&m.wert)) ziel = &v->raw_mime;
  if (auto* v = std::get_if<kb::Mutation::SaveDraft>(&m.wert)) ziel = &v->raw_mime;
  if (ziel == nullptr || !ziel->empty()) return true;
  auto mime = store.outbox_mime(client_token);
  if (!mime) return std::unexpected(SyncError::store(std::move(mime.error())));
  if (!*mime || (*mime)->empty()) return false;
  *ziel = std::move(**mime);
  return true;
}

}  // namespace

void SyncEngine::server_nicht_erreicht(const korbel_core::error::Error& e) {
  if (!e.nicht_erreicht()) return;
  const auto* g = e.als<korbel_core::error::RateLimited>();
  wartet_auf_server_ = std::max(wartet_auf_server_.value_or(0), g != nullptr ? g->retry_after_secs : 0);
}

SyncErgebnis<FlushReport> SyncEngine::flush_outbox(std::int64_t now, std::uint32_t limit) {
  auto report = outbox_abspielen(now, limit);
  if (report) {
    wartet_auf_server_.reset();
    if (report->wartet > 0) wartet_auf_server_ = report->pause_s;
  }
  return report;
}

SyncErgebnis<FlushReport> SyncEngine::outbox_abspielen(std::int64_t now, std::uint32_t limit) {
  // Read once: rows queued meanwhile wait for the next flush.
  auto zeilen = store_.pending(account_, limit);
  if (!zeilen) return std::unexpected(SyncError::store(std::move(zeilen.error())));
  // Rows done, discarded or given up meanwhile are forgotten; with a full batch a row past it may still be open.
  if (zeilen->size() < limit) {
    zurueckgestellt_.nur_behalten([&](std::string_view marke) {
      return std::any_of(zeilen->begin(), zeilen->end(),
                         [&](const korbel_store::OutboxAuftrag& a) { return a.client_token == marke; });
    });
  }
  FlushReport report;
  if (zeilen->empty()) return report;
  auto aufgegeben = aufgegebene_gegenstaende(store_, account_);
  if (!aufgegeben) return std::unexpected(std::move(aufgegeben.error()));

  // The item of every row, read once; a move that gives its message a new id rewrites the later rows, whose
  // items are read again then.
  std::vector<std::optional<Gegenstand>> gegenstaende(zeilen->size());
  const auto gegenstaende_lesen = [&] {
    for (std::size_t j = 0; j < zeilen->size(); ++j) {
      auto m = kb::mutation_aus_json((*zeilen)[j].payload);
      gegenstaende[j] = m ? gegenstand_von(*m) : std::nullopt;
    }
  };
  gegenstaende_lesen();

  // A row the server asked to wait for goes after the rows that do not depend on it, together with the later
  // changes of its item, which keep their order behind it: one change the server keeps putting off holds back no
  // other, and the pass still ends at the first request the server asks to wait for. Among such rows the one put
  // off longest ago goes first, so that each comes in turn.
  std::vector<korbel_core::Zurueckstellung::Zeile> zeilen_sicht;
  zeilen_sicht.reserve(zeilen->size());
  for (std::size_t i = 0; i < zeilen->size(); ++i) {
    const std::optional<Gegenstand>& g = gegenstaende[i];
    zeilen_sicht.push_back({(*zeilen)[i].client_token, g ? std::optional<std::string_view>(g->id) : std::nullopt});
  }
  const std::vector<std::size_t> reihenfolge = zurueckgestellt_.reihenfolge(zeilen_sicht);
  const std::uint64_t antworten_zu_beginn = antworten_;

  // Items with a change of this pass that did not reach the server.
  std::set<std::string, std::less<>> aufgehalten;
  const std::span<korbel_store::OutboxAuftrag> alle(zeilen->data(), zeilen->size());
  for (std::size_t k = 0; k < reihenfolge.size(); ++k) {
    const std::size_t i = reihenfolge[k];
    const korbel_store::OutboxAuftrag& zeile = (*zeilen)[i];
    // The store does not hand out given-up rows (they would fill every batch); should one come anyway, it is left
    // for the user to retry or discard.
    if (zeile.attempts >= korbel_store::versuche_grenze) {
      report.failed += 1;
      continue;
    }
    auto mutation = kb::mutation_aus_json(zeile.payload);
    std::optional<std::string> unlesbar;
    if (!mutation) {
      unlesbar = mutation.error().text();
    } else {
      auto gelesen = mime_einsetzen(store_, zeile.client_token, *mutation);
      if (!gelesen) return std::unexpected(std::move(gelesen.error()));
      if (!*gelesen) unlesbar = "die Nachricht fehlt";
    }
    if (unlesbar) {
      // Unreadable now means unreadable forever: give up at once instead of spending five attempts.
      if (auto r =
              store_.mark_dead(zeile.client_token, "Auftrag unlesbar: " + *unlesbar, korbel_store::versuche_grenze);
          !r) {
        return std::unexpected(SyncError::store(std::move(r.error())));
      }
      report.failed += 1;
      continue;
    }
    const std::optional<Gegenstand> gegenstand = gegenstaende[i];
    if (gegenstand && gegenstand->zustand &&
        std::any_of(gegenstaende.begin() + static_cast<std::ptrdiff_t>(i) + 1, gegenstaende.end(),
                    [&](const std::optional<Gegenstand>& g) {
                      return g && g->id == gegenstand->id && g->art == gegenstand->art;
                    })) {
      if (auto r = store_.mark_done_mit_kennung(zeile.client_token, now, std::nullopt); !r)
        return std::unexpected(SyncError::store(std::move(r.error())));
      zurueckgestellt_.vergessen(zeile.client_token);
      report.applied += 1;
      continue;
    }
    if (gegenstand && (aufgehalten.contains(gegenstand->id) ||
                       std::any_of(aufgegeben->begin(), aufgegeben->end(), [&](const auto& a) {
                         return a.second == gegenstand->id && a.first <= zeile.created_at;
                       }))) {
      aufgehalten.insert(gegenstand->id);
      report.held += 1;
      continue;
    }
    const bool verschiebung = verschobene_kennung(*mutation).has_value();
    Befund befund;
    auto ausgang = zeile_abspielen(*backend_, store_, zeile, std::move(*mutation), alle, now, befund);
    if (!ausgang) return std::unexpected(std::move(ausgang.error()));
    if (befund.beantwortet) antworten_ += 1;
    const bool bittet_zu_warten = *ausgang == Ausgang::wartet && befund.warten;
    if (bittet_zu_warten) {
      if (zurueckgestellt_.zurueckgestellt(zeile.client_token, antworten_zu_beginn, antworten_)) {
        if (auto r = store_.mark_dead(zeile.client_token, fmt::format("{}\n{}", zurueckgestellt_text, befund.grund),
                                      korbel_store::versuche_grenze);
            !r) {
          return std::unexpected(SyncError::store(std::move(r.error())));
        }
        befund.aufgegeben = true;
        *ausgang = Ausgang::failed;
      }
    } else if (*ausgang != Ausgang::wartet) {
      zurueckgestellt_.vergessen(zeile.client_token);
    }
    zaehlen(report, *ausgang);
    report.pause_s = std::max(report.pause_s, befund.pause_s);
    // A mark the server refused for good shows here as carried out: the message is taken as the server has it, so
    // that the list no longer shows a change that never happened. Failing that, the next sync brings it.
    if (befund.aufgegeben && gegenstand && gegenstand->zustand) {
      const korbel_core::ids::ItemId id(gegenstand->id);
      auto items = backend_->fetch(std::span<const korbel_core::ids::ItemId>(&id, 1));
      if (items && !items->empty()) {
        if (auto* nachricht = std::get_if<korbel_core::model::Message>(&items->front());
            nachricht != nullptr && !nachricht->folder.text().empty()) {
          if (auto r = nachricht_nehmen(std::move(*nachricht)); !r) return std::unexpected(std::move(r.error()));
        }
      }
    }
    if (bittet_zu_warten) {
      // A server that asks to wait asks it of every later row too: they wait for the next pass, which comes after
      // the pause (the caller's back-off). A missing answer may concern this request alone (lost on the way), so
      // the pass goes on then.
      report.wartet += reihenfolge.size() - k - 1;
      break;
    }
    if (gegenstand && *ausgang != Ausgang::applied) aufgehalten.insert(gegenstand->id);
    if (verschiebung && *ausgang == Ausgang::applied) gegenstaende_lesen();
  }
  return report;
}

}  // namespace korbel_sync
