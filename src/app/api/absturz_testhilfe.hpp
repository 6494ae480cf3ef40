#pragma once
// For the crash tests of the outbox: what the rounds queue and how the outcome is counted; the child processes
// are started and killed by `testing/absturz.hpp`.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/api.hpp"
#include "core/backend.hpp"
#include "core/mutation_json.hpp"
#include "store/store.hpp"
#include "testing/absturz.hpp"
#include "testing/durchreiche.hpp"

namespace korbel_app::api::absturz {

// The parts of a comma-separated list (as handed to the child in one variable).
inline std::vector<std::string> zerlegen(const std::string& text) {
  std::vector<std::string> r;
  std::size_t ab = 0;
  while (ab <= text.size()) {
    const auto komma = text.find(',', ab);
    r.push_back(text.substr(ab, komma == std::string::npos ? std::string::npos : komma - ab));
    if (komma == std::string::npos) break;
    ab = komma + 1;
  }
  return r;
}

namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;

// The messages whose marks the rounds change; after them the messages to move, then those to delete.
inline constexpr int nachrichten = 6;

// What round `r` queues, the same in every run: a mail, a draft, a flag and a read mark of message r % 6 (each
// set to a value that changes from round to round), and in some rounds a move or a deletion of a message of its
// own. `ids`: the six messages, then the messages to move and to delete.
struct Auftrag {
  std::string token;
  kb::Mutation mutation;
};
inline bool verschiebt(int r) { return r % 5 == 1; }
inline bool loescht(int r) { return r % 5 == 3; }
inline std::size_t verschoben_nr(int r) { return static_cast<std::size_t>(nachrichten + r / 5); }
inline std::size_t geloescht_nr(int r) { return static_cast<std::size_t>(nachrichten + 6 + r / 5); }

inline std::vector<Auftrag> auftraege(int r, const std::vector<std::string>& ids, const std::string& archiv) {
  const std::string n = std::to_string(r);
  const std::string& ziel = ids.at(static_cast<std::size_t>(r % nachrichten));
  std::vector<Auftrag> a{
      {"senden-" + n, kb::Mutation{kb::Mutation::Send{"senden-" + n, "Subject: Runde " + n + "\r\n\r\nText\r\n"}}},
      {"entwurf-" + n,
       kb::Mutation{kb::Mutation::SaveDraft{"entwurf-" + n, "Subject: Entwurf " + n + "\r\n\r\nText\r\n"}}},
      // Each mark twice, the first time the other way round: the last one queued decides.
      {"stern-" + n + "-1", kb::Mutation{kb::Mutation::Flag{ki::ItemId(ziel), (r / nachrichten) % 2 == 1}}},
      {"stern-" + n + "-2", kb::Mutation{kb::Mutation::Flag{ki::ItemId(ziel), (r / nachrichten) % 2 == 0}}},
      {"lesen-" + n + "-1", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(ziel), (r / nachrichten) % 2 == 0}}},
      {"lesen-" + n + "-2", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(ziel), (r / nachrichten) % 2 == 1}}},
  };
  if (verschiebt(r)) {
    a.push_back(
        {"ruecke-" + n, kb::Mutation{kb::Mutation::Move{ki::ItemId(ids.at(verschoben_nr(r))), ki::FolderId(archiv)}}});
  }
  if (loescht(r)) a.push_back({"weg-" + n, kb::Mutation{kb::Mutation::Delete{ki::ItemId(ids.at(geloescht_nr(r)))}}});
  return a;
}

// Queues everything up to round `r` (queuing again adds nothing: the tokens make it idempotent). The mails and
// drafts of odd rounds are queued as the compose window queues them, their MIME text beside the job; those of even
// rounds hold it in the payload, as rows of earlier versions do.
inline void einreihen(Api& api, const std::string& konto, int r, const std::vector<std::string>& ids,
                      const std::string& archiv) {
  std::int64_t folge = 0;
  for (int i = 0; i <= r; ++i) {
    for (const Auftrag& a : auftraege(i, ids, archiv)) {
      const auto* mail = std::get_if<kb::Mutation::Send>(&a.mutation.wert);
      const auto* entwurf = std::get_if<kb::Mutation::SaveDraft>(&a.mutation.wert);
      if (i % 2 == 1 && (mail != nullptr || entwurf != nullptr)) {
        const kb::Mutation ohne = mail != nullptr ? kb::Mutation{kb::Mutation::Send{a.token, {}}}
                                                  : kb::Mutation{kb::Mutation::SaveDraft{a.token, {}}};
        const std::string& mime = mail != nullptr ? mail->raw_mime : entwurf->raw_mime;
        ASSERT_TRUE(api.store().enqueue(a.token, konto, kb::mutation_json(ohne), ++folge, {mime, "", "", ""}));
        continue;
      }
      ASSERT_TRUE(api.store().enqueue(a.token, konto, kb::mutation_json(a.mutation), ++folge));
    }
  }
}

// Queues only the mail of `token` (subject "Probe " and the token), as the compose window queues it; with
// `groesse`, its text has that many bytes.
inline void nur_senden(Api& api, const std::string& konto, const std::string& token, std::size_t groesse = 0) {
  const kb::Mutation ohne{kb::Mutation::Send{token, {}}};
  std::string text = "Text\r\n";
  while (text.size() < groesse) text += std::string(76, static_cast<char>('a' + text.size() % 26)) + "\r\n";
  ASSERT_TRUE(api.store().enqueue(token, konto, kb::mutation_json(ohne), 1'000,
                                  {"Subject: Probe " + token + "\r\n\r\n" + text, "", "", ""}));
}

// Kills `kind` (a test of this program that sends the mail of the token in its environment) at random points of
// that mail's upload, which goes through `durch`, for `runden` rounds with the tokens "gross-0", "gross-1", …: past
// a random number of the request's (at least `anfrage`) bytes, each round in its own stretch of the upload. After
// each kill, `versucht` tells whether the mail's job is marked as possibly sent: it must not be while the request's
// last piece cannot have left the child. Answers how many rounds were killed that early.
inline int im_hochladen_toeten(korbel_testing::Durchreiche& durch, std::size_t anfrage, int runden,
                               std::mt19937& zufall, const std::string& kind,
                               const std::function<std::vector<std::string>(const std::string&)>& umgebung,
                               const std::function<bool(const std::string&)>& versucht) {
  const std::size_t sicher = durch.vor_dem_letzten_stueck(anfrage);
  EXPECT_GT(sicher, 1'000'000u);
  int frueh = 0;
  for (int runde = 0; runde < runden; ++runde) {
    const std::string token = "gross-" + std::to_string(runde);
    const auto strecke = static_cast<double>(anfrage - 320 * 1024) / runden;
    const auto schwelle = static_cast<std::uint64_t>(256 * 1024 + strecke * (runde + (zufall() % 1000) / 1000.0));
    const std::uint64_t vorher = durch.hin();
    std::uint64_t beim_toeten = 0;
    EXPECT_TRUE(korbel_testing::absturz::starten_und_toeten_bei(kind, umgebung(token), "KORBEL_ABSTURZ_FD", [&] {
      beim_toeten = durch.hin() - vorher;
      return beim_toeten >= schwelle;
    })) << token;
    if (beim_toeten < sicher) {
      ++frueh;
      EXPECT_FALSE(versucht(token)) << token << " nach " << beim_toeten << " Bytes";
    }
  }
  return frueh;
}

// Replays the outbox of `konto` as a user would, without synchronising folders: a mail that asks whether it went
// out is sent again, a row given up is tried anew. What is still open afterwards fails the test.
inline void nur_ausgang_leeren(Api& api, const std::string& konto, std::int64_t jetzt) {
  for (int i = 0; i < 6 && !api.store().outbox_offen(konto).value().empty(); ++i) {
    (void)api.postausgang_leeren(jetzt + i);
    const auto offen = api.store().outbox_offen(konto).value();
    for (const auto& e : offen) {
      if (e.last_error == std::string(korbel_core::backend::rueckfrage_senden) ||
          e.attempts >= korbel_store::versuche_grenze) {
        EXPECT_TRUE(api.store().outbox_zuruecksetzen(e.client_token));
      }
    }
  }
  const auto uebrig = api.store().outbox_offen(konto).value();
  for (const auto& e : uebrig) ADD_FAILURE() << "offen: " << e.client_token << ": " << e.last_error.value_or("");
}

// Whether the outbox job of `token` is marked as possibly carried out at the server.
inline bool versucht(Api& api, const std::string& konto, const std::string& token) {
  const auto offen = api.store().pending(konto, 1'000, 1'000).value();
  for (const auto& a : offen) {
    if (a.client_token == token) return a.versucht;
  }
  ADD_FAILURE() << token << " steht nicht mehr aus";
  return false;
}

// The marks message `i` must end with after `runden` rounds: flagged, read.
inline std::pair<bool, bool> letzte_marken(int i, int runden) {
  int letzte = i;
  while (letzte + nachrichten < runden) letzte += nachrichten;
  return {(letzte / nachrichten) % 2 == 0, (letzte / nachrichten) % 2 == 1};
}

// Counts the mails and drafts of `runden` rounds beyond one (doppelt) and missing (verloren), by subject.
inline void post_zaehlen(std::map<std::string, int> gesendet, std::map<std::string, int> entwuerfe, int runden,
                         int& doppelt, int& verloren) {
  for (int r = 0; r < runden; ++r) {
    for (const auto& [zaehler, betreff] :
         {std::pair{&gesendet, "Runde " + std::to_string(r)}, std::pair{&entwuerfe, "Entwurf " + std::to_string(r)}}) {
      const int n = (*zaehler)[betreff];
      if (n > 1) ADD_FAILURE() << betreff << " " << n << "-mal";
      if (n == 0) ADD_FAILURE() << betreff << " fehlt";
      doppelt += n > 1 ? n - 1 : 0;
      verloren += n == 0 ? 1 : 0;
    }
  }
}

// The mails that ask the user whether they went out although no request to send them ever reached the server
// (`angekommen` tells, by client token, whether one did): each counted once in `grundlos`.
inline void grundlose_rueckfragen(Api& api, const std::string& konto,
                                  const std::function<bool(const std::string&)>& angekommen,
                                  std::set<std::string>& grundlos) {
  const auto offen = api.store().outbox_offen(konto).value();
  for (const auto& e : offen) {
    if (e.last_error != std::string(korbel_core::backend::rueckfrage_senden) || angekommen(e.client_token)) continue;
    if (grundlos.insert(e.client_token).second) ADD_FAILURE() << e.client_token << " fragt, ging aber nie hinaus";
  }
}

// Drains the outbox of `konto` as a user would: a mail that asks whether it went out is sent again, a row given up
// is tried anew. What is still open afterwards fails the test, and so does a full-text index that differs from the
// store. Answers how many mails asked whether they went out though no send request of theirs had reached the
// server (see `angekommen`), before or while draining.
inline std::size_t ausschoepfen(Api& api, const std::string& konto, std::int64_t jetzt,
                                const std::function<bool(const std::string&)>& angekommen) {
  std::set<std::string> grundlos;
  grundlose_rueckfragen(api, konto, angekommen, grundlos);
  // A server that asks to wait ends a pass of the outbox: as the program's own back-off would, further passes follow
  // while anything is open, past the eight that let the sync catch up.
  for (int i = 0; i < 40 && (i < 8 || !api.store().outbox_offen(konto).value().empty()); ++i) {
    const auto lauf = api.sync_now(jetzt + i);
    EXPECT_TRUE(lauf) << lauf.error().text();
    if (!lauf) return grundlos.size();
    grundlose_rueckfragen(api, konto, angekommen, grundlos);
    const auto offen = api.store().outbox_offen(konto).value();
    for (const auto& e : offen) {
      if (e.last_error == std::string(korbel_core::backend::rueckfrage_senden) ||
          e.attempts >= korbel_store::versuche_grenze) {
        auto r = api.store().outbox_zuruecksetzen(e.client_token);
        EXPECT_TRUE(r) << r.error().text();
      }
    }
  }
  const auto uebrig = api.store().outbox_offen(konto).value();
  for (const auto& e : uebrig) {
    ADD_FAILURE() << "offen: " << e.client_token << ": " << e.last_error.value_or("");
  }
  // The full-text index caught up with what the store holds, however the runs before ended.
  EXPECT_EQ(api.store().index_journal_offen().value(), 0u);
  EXPECT_EQ(api.index().doc_count(), api.store().indexierbare_nachrichten().value());
  return grundlos.size();
}

using korbel_testing::absturz::bereit_melden;
using korbel_testing::absturz::starten_und_toeten;
using korbel_testing::absturz::starten_und_toeten_bei;

}  // namespace korbel_app::api::absturz
