#include "sync/engine.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sync/testhilfe.hpp"

namespace korbel_sync {
namespace {

using namespace testhilfe;
using korbel_store::testhilfe::ok;

const ids::CollectionId inbox("INBOX");

model::Message nachricht(const std::string& id, const std::string& ordner = "INBOX", std::int64_t empfangen = 1000) {
  model::Message m;
  m.id = ids::ItemId(id);
  m.folder = ids::FolderId(ordner);
  m.subject = "Betreff " + id;
  m.from = model::Address{.name = std::nullopt, .email = "absender@example.org"};
  m.received_at = empfangen;
  m.body_text = "Text " + id;
  return m;
}

// A row known only by id: no time, subject or sender.
model::Message unvollstaendig(const std::string& id, const std::string& ordner = "INBOX") {
  model::Message m;
  m.id = ids::ItemId(id);
  m.folder = ids::FolderId(ordner);
  return m;
}

kb::Change mit(model::Message m) {
  const ids::ItemId id = m.id;
  return kb::Change{kb::Change::Upsert{.id = id, .item = kb::Item(std::move(m))}};
}
kb::Change platzhalter(const std::string& id) { return kb::Change{kb::Change::Upsert{.id = ids::ItemId(id)}}; }
kb::Change weg(const std::string& id) { return kb::Change{kb::Change::Remove{.id = ids::ItemId(id)}}; }

kb::ChangeBatch seite(std::vector<kb::Change> changes, std::string state, bool more = false, bool full = false) {
  return kb::ChangeBatch{.changes = std::move(changes), .state = std::move(state), .more = more, .full = full};
}

std::vector<std::string> sortiert(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool gespeichert(korbel_store::Store& s, const std::string& id, const std::string& konto = "a") {
  return ok(s.message_row(konto, id)).has_value();
}

std::vector<std::string> gespeicherte(korbel_store::Store& s, const std::string& ordner = "INBOX") {
  std::vector<std::string> ids_;
  for (const auto& r : ok(s.liste_in_folder("a", ordner, 10000))) ids_.push_back(r.id);
  return sortiert(ids_);
}

class SyncEngineTest : public ::testing::Test {
 protected:
  void ablegen(const model::Message& m) {
    model::Message k = m;
    k.account = ids::AccountId("a");
    ok(a.store().upsert_message(k));
  }
  SyncReport synchronisieren(std::optional<std::int64_t> since = std::nullopt, bool embed = true) {
    auto r = a.engine.sync_collection(inbox, since, 5000, embed);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r ? *r : SyncReport{};
  }
  SyncError fehlschlag() {
    auto r = a.engine.sync_collection(inbox, std::nullopt, 5000, true);
    EXPECT_FALSE(r.has_value());
    return r ? SyncError::backend(Error::other("kein Fehler")) : r.error();
  }

  Aufbau a;
};

// A listing from scratch over three pages: every named id counts as present; of the rest, what the server no
// longer returns by id goes, what it still returns stays, and other folders are untouched.
TEST_F(SyncEngineTest, VolleListingUeberDreiSeitenSchliesstDieBaseline) {
  ablegen(nachricht("m1"));       // named again
  ablegen(nachricht("alt"));      // gone at the server
  ablegen(nachricht("verirrt"));  // not listed, but the server still has it
  ablegen(nachricht("fremd", "Archiv"));
  a.fake->item_setzen(nachricht("m2"));
  a.fake->item_setzen(nachricht("verirrt"));
  a.fake->seite_setzen(inbox, std::nullopt, seite({mit(nachricht("m1")), platzhalter("m2")}, "t1", true, true));
  a.fake->seite_setzen(inbox, "t1", seite({mit(nachricht("m3"))}, "t2", true));
  a.fake->seite_setzen(inbox, "t2", seite({mit(nachricht("m4"))}, "t3"));

  const SyncReport r = synchronisieren();

  EXPECT_EQ(r.pages, 3u);
  EXPECT_EQ(r.upserted_ids, (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  EXPECT_EQ(r.upserted, 4u);
  EXPECT_EQ(r.fetched, 1u);
  EXPECT_EQ(r.removed_ids, std::vector<std::string>{"alt"});
  EXPECT_EQ(r.removed, 1u);
  EXPECT_EQ(gespeicherte(a.store()), (std::vector<std::string>{"m1", "m2", "m3", "m4", "verirrt"}));
  EXPECT_TRUE(gespeichert(a.store(), "fremd"));
  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "t3");
  EXPECT_FALSE(ok(a.store().baseline_offen("a", "INBOX")));
  EXPECT_TRUE(ok(a.store().baseline_stand("a", "INBOX")).empty());
  EXPECT_EQ(a.fake->aufrufe(),
            (std::vector<std::string>{"sync(INBOX, state=-, since=-)", "fetch(m2)", "sync(INBOX, state=t1, since=-)",
                                      "sync(INBOX, state=t2, since=-)", "fetch(alt, verirrt)"}));
}

// The listing interrupted after its first page: the token of that page stays, the baseline stays open and keeps
// recording in the next call, whose completion deletes what neither call named.
TEST_F(SyncEngineTest, UnterbrochenesListingWirdImNaechstenAufrufFortgesetzt) {
  ablegen(nachricht("alt"));
  a.fake->seite_setzen(inbox, std::nullopt, seite({mit(nachricht("m1"))}, "t1", true, true));
  a.fake->seite_setzen(inbox, "t1", seite({mit(nachricht("m2"))}, "t2"));
  a.stoer->fehler_bei("sync", 2, Error::network("weg"));

  const SyncError e = fehlschlag();
  EXPECT_EQ(e.text(), "Adapter: Netzwerkfehler: weg");
  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "t1");
  EXPECT_TRUE(ok(a.store().baseline_offen("a", "INBOX")));
  EXPECT_EQ(ok(a.store().baseline_stand("a", "INBOX")), std::vector<std::string>{"m1"});
  EXPECT_TRUE(gespeichert(a.store(), "alt"));

  const SyncReport r = synchronisieren();
  EXPECT_EQ(r.pages, 1u);
  EXPECT_EQ(r.upserted_ids, std::vector<std::string>{"m2"});
  EXPECT_EQ(r.removed_ids, std::vector<std::string>{"alt"});
  EXPECT_EQ(gespeicherte(a.store()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_FALSE(ok(a.store().baseline_offen("a", "INBOX")));
}

// A token the server no longer accepts: it starts over with a full listing, which discards the ids an earlier,
// unfinished pass had recorded.
TEST_F(SyncEngineTest, VerworfenesTokenBeginntDieBaselineNeu) {
  ok(a.store().set_sync_state("a", "INBOX", "verfallen", 1));
  ok(a.store().baseline_beginnen("a", "INBOX"));
  const std::vector<std::string> frueher{"alt"};
  ok(a.store().baseline_merken("a", "INBOX", frueher));
  ablegen(nachricht("alt"));
  ablegen(nachricht("m1"));
  a.fake->seite_setzen(inbox, "verfallen", seite({mit(nachricht("m1"))}, "neu", false, true));

  const SyncReport r = synchronisieren();

  EXPECT_EQ(r.removed_ids, std::vector<std::string>{"alt"});
  EXPECT_EQ(gespeicherte(a.store()), std::vector<std::string>{"m1"});
  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "neu");
}

TEST_F(SyncEngineTest, LeeresVollesListingLoeschtWasDerServerNichtMehrKennt) {
  ablegen(nachricht("m1"));
  ablegen(nachricht("m2"));
  a.fake->item_setzen(nachricht("m2"));
  a.fake->seite_setzen(inbox, std::nullopt, seite({}, "t1", false, true));

  const SyncReport r = synchronisieren();

  EXPECT_EQ(r.removed_ids, std::vector<std::string>{"m1"});
  EXPECT_EQ(r.removed, 1u);
  EXPECT_EQ(gespeicherte(a.store()), std::vector<std::string>{"m2"});
}

// Only messages are stored: other kinds and placeholders the fetch does not return leave no trace, but while a
// baseline is open every upserted id counts as named.
TEST_F(SyncEngineTest, NurNachrichtenWerdenGespeichertAlleIdsGeltenAlsGenannt) {
  model::CalendarEvent termin;
  termin.id = ids::ItemId("t1");
  model::Contact kontakt;
  kontakt.id = ids::ItemId("k1");
  model::Task aufgabe;
  aufgabe.id = ids::TaskId("x1");
  a.fake->item_setzen(nachricht("p1"));
  a.fake->item_setzen(termin);
  for (const char* id : {"k1", "t1", "x1", "p2"}) ablegen(nachricht(id));  // all named, so none may go
  a.fake->seite_setzen(inbox, std::nullopt,
                       seite({platzhalter("p1"), platzhalter("p2"), platzhalter("t1"),
                              kb::Change{kb::Change::Upsert{.id = ids::ItemId("k1"), .item = kb::Item(kontakt)}},
                              kb::Change{kb::Change::Upsert{.id = ids::ItemId("x1"), .item = kb::Item(aufgabe)}}},
                             "s1", false, true));

  const SyncReport r = synchronisieren();

  EXPECT_EQ(r.upserted_ids, std::vector<std::string>{"p1"});
  EXPECT_EQ(r.fetched, 2u);  // p1 and the event; p2 was not returned
  EXPECT_TRUE(r.removed_ids.empty());
  EXPECT_EQ(gespeicherte(a.store()), (std::vector<std::string>{"k1", "p1", "p2", "t1", "x1"}));
}

TEST_F(SyncEngineTest, NachrichtenVorSinceWerdenNichtGespeichert) {
  const std::int64_t t = 1'700'000'000'000;
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0",
                       seite({mit(nachricht("vorher", "INBOX", t - 1)), mit(nachricht("ab", "INBOX", t))}, "s1"));

  const SyncReport r = synchronisieren(t);

  EXPECT_EQ(r.upserted_ids, std::vector<std::string>{"ab"});
  EXPECT_EQ(r.upserted, 1u);
  EXPECT_EQ(gespeicherte(a.store()), std::vector<std::string>{"ab"});
  EXPECT_FALSE(ok(a.store().embed_queued("a/vorher")));
  EXPECT_EQ(a.fake->aufrufe().front(), fmt::format("sync(INBOX, state=s0, since={})", t));
}

// A message the server hands out no more than the id of (it withholds the rest, or cannot read it) stands in the
// folder that listed it with its note, whatever `since` says, since its date is not known; the repair asks for it
// again every call, keeps the row while it is still no more than that, and stores the message once it comes. It
// never takes the place of a copy already stored.
TEST_F(SyncEngineTest, EineNurMitIhrerKennungGelieferteNachrichtStehtImOrdnerBisSieKommt) {
  const auto nur_kennung = [](const std::string& id) {
    model::Message m;
    m.id = ids::ItemId(id);
    m.extensions["gekuerzt"] = "Bekannt ist nur, dass es sie gibt.";
    return m;
  };
  ablegen(nachricht("gespeichert"));
  a.fake->item_setzen(nur_kennung("privat"));
  a.fake->item_setzen(nur_kennung("gespeichert"));
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({platzhalter("privat"), platzhalter("gespeichert")}, "s1"));

  const SyncReport erst = synchronisieren(1'700'000'000'000);
  EXPECT_EQ(erst.upserted_ids, std::vector<std::string>{"privat"});
  const auto zeile = ok(a.store().message_row("a", "privat"));
  ASSERT_TRUE(zeile);
  EXPECT_EQ(zeile->folder, "INBOX");
  EXPECT_EQ(zeile->unvollstaendig, "Bekannt ist nur, dass es sie gibt.");
  EXPECT_EQ(ok(a.store().message_row("a", "gespeichert"))->subject, "Betreff gespeichert");

  a.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
  EXPECT_EQ(synchronisieren().upserted, 0u);
  EXPECT_TRUE(gespeichert(a.store(), "privat"));

  a.fake->item_setzen(nachricht("privat"));
  EXPECT_EQ(synchronisieren().upserted_ids, std::vector<std::string>{"privat"});
  const auto voll = ok(a.store().message_row("a", "privat"));
  ASSERT_TRUE(voll);
  EXPECT_EQ(voll->subject, "Betreff privat");
  EXPECT_FALSE(voll->unvollstaendig);
}

// A change of a stored message that the server hands out only in part (no body) or as its id alone never replaces
// the whole copy, and is not passed by either: a copy in part brings its header over the whole copy, which keeps
// its body; the message goes on the folder's retry list, the call says that it left something out, and the repair
// asks for it until the changed message comes whole. A copy in part the server
// will never hand out whole is stored once and not asked for again; a stand-in the server dates before the cut-off
// goes.
TEST_F(SyncEngineTest, EinMinderesExemplarErsetztNieDasGanzeUndWirdNachgeholt) {
  ablegen(nachricht("m1"));
  ablegen(nachricht("m2"));
  model::Message ohne_inhalt = nachricht("m1");
  ohne_inhalt.subject = "Neu m1";
  ohne_inhalt.body_text.reset();
  ohne_inhalt.extensions["gekuerzt"] = "Inhalt fehlt.";
  a.fake->item_setzen(ohne_inhalt);
  a.fake->item_setzen(unvollstaendig("m2", ""));
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({platzhalter("m1"), platzhalter("m2")}, "s1"));

  const SyncReport erst = synchronisieren();
  EXPECT_EQ(erst.upserted_ids, std::vector<std::string>{"m1"});
  EXPECT_EQ(erst.ausstehend, 2u);
  EXPECT_EQ(ok(a.store().message_row("a", "m1"))->body_text, "Text m1");
  EXPECT_EQ(ok(a.store().message_row("a", "m1"))->subject, "Neu m1");
  EXPECT_FALSE(ok(a.store().message_row("a", "m1"))->unvollstaendig);
  EXPECT_EQ(ok(a.store().message_row("a", "m2"))->subject, "Betreff m2");
  EXPECT_EQ(sortiert(ok(a.store().nachholen_liste("a", "INBOX", 10))), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "s1");

  // Still in part: asked for again, still kept.
  a.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
  const SyncReport zweit = synchronisieren();
  EXPECT_EQ(zweit.ausstehend, 2u);
  EXPECT_TRUE(zweit.upserted_ids.empty());  // nothing changed since
  EXPECT_EQ(ok(a.store().message_row("a", "m1"))->body_text, "Text m1");

  model::Message neu = nachricht("m1");
  neu.subject = "Neu m1";
  a.fake->item_setzen(neu);
  a.fake->item_setzen(nachricht("m2"));
  const SyncReport dritt = synchronisieren();
  EXPECT_EQ(dritt.ausstehend, 0u);
  EXPECT_EQ(sortiert(dritt.upserted_ids), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(ok(a.store().message_row("a", "m1"))->subject, "Neu m1");
  EXPECT_TRUE(ok(a.store().nachholen_liste("a", "INBOX", 10)).empty());

  // A copy in part that is final: stored over a stand-in, and no longer asked for.
  model::Message gross = nachricht("m3");
  gross.body_text = "Anfang";
  gross.extensions["gekuerzt"] = "Zu groß.";
  gross.extensions["gekuerzt_endgueltig"] = "1";
  a.fake->item_setzen(gross);
  a.fake->seite_setzen(inbox, "s1", seite({platzhalter("m3")}, "s2"));
  a.fake->seite_setzen(inbox, "s2", seite({}, "s2"));
  EXPECT_EQ(synchronisieren().ausstehend, 0u);
  const auto m3 = ok(a.store().message_row("a", "m3"));
  ASSERT_TRUE(m3);
  EXPECT_EQ(m3->unvollstaendig, "Zu groß.");
  EXPECT_TRUE(ok(a.store().nachholen_liste("a", "INBOX", 10)).empty());

  // A stand-in whose message turns out older than the cut-off is removed, not asked for for ever.
  ablegen(unvollstaendig("alt"));
  a.fake->item_setzen(nachricht("alt", "INBOX", 10));
  const SyncReport alt = synchronisieren(1000);
  EXPECT_EQ(alt.removed_ids, std::vector<std::string>{"alt"});
  EXPECT_FALSE(gespeichert(a.store(), "alt"));
}

// A server that asks to wait (throttling) is waited for: neither the repair nor a page that failed a few calls in a
// row asks it for the entries one by one meanwhile, and the call ends with the server's request to wait.
TEST_F(SyncEngineTest, EinServerDerZuWartenBittetWirdNichtEinzelnBestuermt) {
  struct Fall {
    const char* name;
    bool reparatur;  // placeholders stored before (repair) or named by a page (fetch after failed calls)
  };
  for (const Fall f : {Fall{"Reparatur", true}, Fall{"Seite", false}}) {
    SCOPED_TRACE(f.name);
    Aufbau b;
    std::vector<kb::Change> genannt;
    for (int i = 0; i < 40; ++i) {
      const std::string id = fmt::format("p{:02}", i);
      if (f.reparatur) {
        model::Message m = unvollstaendig(id);
        m.account = ids::AccountId("a");
        ok(b.store().upsert_message(m));
      } else {
        genannt.push_back(platzhalter(id));
      }
      b.fake->item_setzen(nachricht(id));
    }
    ok(b.store().set_sync_state("a", "INBOX", "s0", 1));
    b.fake->seite_setzen(inbox, "s0", seite(genannt, "s1"));
    b.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
    for (int n = 1; n <= 200; ++n) b.stoer->fehler_bei("fetch", n, Error::rate_limited(30));
    int aufrufe = 0;
    for (int runde = 0; runde < 3; ++runde) {
      auto r = b.engine.sync_collection(inbox, std::nullopt, 5000, true);
      EXPECT_FALSE(r.has_value()) << "Runde " << runde << " meldete Erfolg trotz Bitte zu warten";
      if (!r) {
        EXPECT_NE(r.error().backend_fehler(), nullptr);
      }
    }
    // Count the fetches made: the failing ones never reach the fake, so count via a marker fetch.
    for (int n = 1; n <= 200; ++n) {
      auto r = b.stoer->fetch(std::vector<ids::ItemId>{ids::ItemId("x")});
      if (r) {
        aufrufe = 201 - n;
        break;
      }
    }
    // One fetch per call that met the request to wait: three calls, three fetches.
    EXPECT_LE(aufrufe, 3);
  }
}

// A message the backend could not fetch because the server throttled it stands in, marked with the server's wait:
// the page (or the repair) stores what came and the stand-in, a whole stored copy stays, the rest of the folder is
// not asked for, and the call ends with the wait; the next call goes on and brings the throttled message.
TEST_F(SyncEngineTest, EineGedrosselteNachrichtStehtEinUndDerAufrufEndetMitDerPause) {
  const auto gedrosselt = [](const std::string& id) {
    model::Message m;
    m.id = ids::ItemId(id);
    m.extensions["gekuerzt"] = "Der Server hat die Nachricht wegen zu vieler Anfragen noch nicht herausgegeben.";
    m.extensions[std::string(model::warten_erweiterung)] = "120";
    return m;
  };
  for (const bool reparatur : {false, true}) {
    SCOPED_TRACE(reparatur ? "Reparatur" : "Seite");
    Aufbau b;
    const auto ablegen_in = [&](model::Message m) {
      m.account = ids::AccountId("a");
      ok(b.store().upsert_message(m));
    };
    ablegen_in(nachricht("alt"));
    if (reparatur) ablegen_in(unvollstaendig("g"));
    b.fake->item_setzen(nachricht("h"));
    b.fake->item_setzen(gedrosselt("g"));
    b.fake->item_setzen(gedrosselt("alt"));
    ok(b.store().set_sync_state("a", "INBOX", "s0", 1));
    std::vector<kb::Change> genannt{platzhalter("h"), platzhalter("alt")};
    if (!reparatur) genannt.push_back(platzhalter("g"));
    b.fake->seite_setzen(inbox, "s0", seite(genannt, "s1", !reparatur));
    b.fake->seite_setzen(inbox, "s1", seite({mit(nachricht("k"))}, "s2"));

    auto r = b.engine.sync_collection(inbox, std::nullopt, 5000, true);
    ASSERT_FALSE(r.has_value()) << "meldete Erfolg, obwohl der Server zu warten bat";
    const auto* fehler = r.error().backend_fehler();
    ASSERT_NE(fehler, nullptr) << r.error().text();
    const auto* warten = fehler->als<korbel_core::error::RateLimited>();
    ASSERT_NE(warten, nullptr) << r.error().text();
    EXPECT_EQ(warten->retry_after_secs, 120u);
    EXPECT_EQ(ok(b.store().message_row("a", "h"))->subject, "Betreff h");
    const auto alt = ok(b.store().message_row("a", "alt"));
    EXPECT_EQ(alt->subject, "Betreff alt");
    EXPECT_FALSE(alt->unvollstaendig);
    const auto g = ok(b.store().message_row("a", "g"));
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->subject.empty());
    EXPECT_FALSE(gespeichert(b.store(), "k")) << "nach der Bitte zu warten weiter gefragt";

    b.fake->item_setzen(nachricht("g"));
    b.fake->item_setzen(nachricht("alt"));
    auto weiter = b.engine.sync_collection(inbox, std::nullopt, 5000, true);
    ASSERT_TRUE(weiter.has_value()) << weiter.error().text();
    EXPECT_EQ(ok(b.store().message_row("a", "g"))->subject, "Betreff g");
    EXPECT_FALSE(ok(b.store().message_row("a", "g"))->unvollstaendig);
    if (!reparatur) {
      EXPECT_TRUE(gespeichert(b.store(), "k"));
    }
  }
}

// A message on the folder's retry list that the server then removes leaves the list with it: it is not asked for
// in every later call for ever.
TEST_F(SyncEngineTest, EineEntfernteNachrichtVerlaesstDieNachholliste) {
  ablegen(nachricht("m1"));
  model::Message ohne_inhalt = nachricht("m1");
  ohne_inhalt.body_text.reset();
  ohne_inhalt.extensions["gekuerzt"] = "Inhalt fehlt.";
  a.fake->item_setzen(ohne_inhalt);
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({platzhalter("m1")}, "s1"));
  synchronisieren();
  ASSERT_EQ(ok(a.store().nachholen_liste("a", "INBOX", 10)), std::vector<std::string>{"m1"});

  a.fake->item_entfernen(ids::ItemId("m1"));
  a.fake->seite_setzen(inbox, "s1", seite({weg("m1")}, "s2"));
  a.fake->seite_setzen(inbox, "s2", seite({}, "s2"));
  synchronisieren();
  synchronisieren();
  EXPECT_FALSE(gespeichert(a.store(), "m1"));
  EXPECT_TRUE(ok(a.store().nachholen_liste("a", "INBOX", 10)).empty());
}

// A server failing as a whole with errors of its own (5xx) is asked one by one for a few entries at most: then the
// page is stored with every entry standing in, so that the folder moves on, and the call ends with the failure.
TEST_F(SyncEngineTest, EinGanzScheiternderServerWirdNurFuerWenigeEinzelnGefragt) {
  std::vector<kb::Change> genannt;
  for (int i = 0; i < 20; ++i) {
    genannt.push_back(platzhalter(fmt::format("p{:02}", i)));
    a.fake->item_setzen(nachricht(fmt::format("p{:02}", i)));
  }
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite(genannt, "s1"));
  a.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
  for (int n = 1; n <= 200; ++n) a.stoer->fehler_bei("fetch", n, Error::server(503, "Dienst nicht verfügbar"));
  for (int runde = 0; runde < 3; ++runde) {
    EXPECT_FALSE(a.engine.sync_collection(inbox, std::nullopt, 5000, true).has_value()) << "Runde " << runde;
  }
  int gefragt = 0;
  while (!a.stoer->fetch(std::vector<ids::ItemId>{ids::ItemId("x")}) && gefragt < 200) ++gefragt;
  // Three joint fetches and three single ones; the marker fetches count the rest.
  EXPECT_EQ(200 - gefragt, 6);
  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "s1");
  const auto p19 = ok(a.store().message_row("a", "p19"));
  ASSERT_TRUE(p19);
  EXPECT_TRUE(p19->unvollstaendig);
}

// A message the listing names, new or changed, that the server does not find when asked for it (as it answers for a
// moment while the message moves) is neither lost nor its change: the call says it left it out, and later calls ask
// for it until it comes. The listing reporting it deleted ends the asking, and so do `vermisst_grenze` calls that
// did not find it.
TEST_F(SyncEngineTest, EineGenannteNichtGefundeneNachrichtWirdWiederGefragt) {
  enum class Ende { kommt, geloescht, nie };
  for (const bool neu : {true, false}) {
    for (const Ende ende : {Ende::kommt, Ende::geloescht, Ende::nie}) {
      SCOPED_TRACE(fmt::format("{} {}", neu ? "neu" : "geändert", static_cast<int>(ende)));
      Aufbau b;
      if (!neu) {
        model::Message alt = nachricht("m1");
        alt.account = ids::AccountId("a");
        ok(b.store().upsert_message(alt));
      }
      ok(b.store().set_sync_state("a", "INBOX", "s0", 1));
      b.fake->seite_setzen(inbox, "s0", seite({platzhalter("m1")}, "s1"));
      b.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
      const auto lauf = [&] {
        auto r = b.engine.sync_collection(inbox, std::nullopt, 5000, true);
        EXPECT_TRUE(r.has_value()) << r.error().text();
        return r ? *r : SyncReport{};
      };
      EXPECT_EQ(lauf().ausstehend, 1u);
      EXPECT_EQ(gespeichert(b.store(), "m1"), !neu);

      model::Message geaendert = nachricht("m1");
      geaendert.is_read = true;
      if (ende == Ende::kommt) b.fake->item_setzen(geaendert);
      if (ende == Ende::geloescht) {
        b.fake->seite_setzen(inbox, "s1", seite({weg("m1")}, "s2"));
        b.fake->seite_setzen(inbox, "s2", seite({}, "s2"));
      }
      const SyncReport zweit = lauf();
      if (ende == Ende::kommt) {
        EXPECT_EQ(zweit.ausstehend, 0u);
        EXPECT_EQ(zweit.upserted_ids, std::vector<std::string>{"m1"});
        const auto zeile = ok(b.store().message_row("a", "m1"));
        ASSERT_TRUE(zeile);
        EXPECT_TRUE(zeile->is_read);
        EXPECT_EQ(zeile->subject, "Betreff m1");
      } else if (ende == Ende::geloescht) {
        EXPECT_EQ(zweit.ausstehend, 0u);
        EXPECT_FALSE(gespeichert(b.store(), "m1"));
      } else {
        EXPECT_EQ(zweit.ausstehend, 1u);
        EXPECT_EQ(zweit.aufgegeben, 0u);
        // The third call that did not find it gives it up and says so when no stored copy stands for it.
        const SyncReport dritt = lauf();
        EXPECT_EQ(dritt.ausstehend, 0u);
        EXPECT_EQ(dritt.aufgegeben, neu ? 1u : 0u);
        EXPECT_EQ(gespeichert(b.store(), "m1"), !neu);
      }
      EXPECT_TRUE(ok(b.store().vermisst_liste("a", "INBOX", 10)).empty());
      // Nothing more is asked for.
      const auto vorher = b.fake->aufrufe().size();
      const SyncReport danach = lauf();
      EXPECT_EQ(danach.ausstehend, 0u);
      EXPECT_EQ(danach.aufgegeben, 0u);
      const auto aufrufe = b.fake->aufrufe();
      EXPECT_TRUE(std::none_of(aufrufe.begin() + static_cast<std::ptrdiff_t>(vorher), aufrufe.end(),
                               [](const std::string& a) { return a.starts_with("fetch"); }));
    }
  }
}

// One mail the server holds back whenever it is asked for — it asks to wait, or stops answering — keeps
// neither its folder nor the mails beside it from arriving: after `fehlrunden_grenze` calls the page's mails stand
// in and the folder moves on, the next call asks for them one by one, and every other mail is stored whole while
// that one stays a stand-in with its note. Once the server hands it out, it arrives.
TEST_F(SyncEngineTest, EineStetsZurueckgehalteneNachrichtHaeltWederOrdnerNochNachbarnAuf) {
  for (const Error& fehler : {Error::rate_limited(30), Error::timeout(60'000),
                              Error::network("Nachholen (GetItem): Der Server antwortet nicht mehr.")}) {
    SCOPED_TRACE(fehler.text());
    Aufbau b;
    std::vector<kb::Change> genannt;
    for (int i = 0; i < 10; ++i) {
      const std::string id = fmt::format("p{:02}", i);
      genannt.push_back(platzhalter(id));
      b.fake->item_setzen(nachricht(id));
    }
    ok(b.store().set_sync_state("a", "INBOX", "s0", 1));
    b.fake->seite_setzen(inbox, "s0", seite(genannt, "s1"));
    b.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
    b.stoer->fehler_fuer("p03", fehler);
    const auto ganz = [&](const std::string& id) {
      const auto zeile = ok(b.store().message_row("a", id));
      return zeile && !zeile->unvollstaendig && zeile->subject == "Betreff " + id;
    };
    for (std::uint32_t runde = 1; runde <= fehlrunden_grenze; ++runde) {
      EXPECT_FALSE(b.engine.sync_collection(inbox, std::nullopt, 5000, true).has_value()) << runde;
    }
    auto einzeln = b.engine.sync_collection(inbox, std::nullopt, 5000, true);
    ASSERT_TRUE(einzeln.has_value()) << einzeln.error().text();
    EXPECT_EQ(einzeln->ausstehend, 1u);
    EXPECT_EQ(ok(b.store().sync_state("a", "INBOX")), "s1");
    for (int i = 0; i < 10; ++i) {
      const std::string id = fmt::format("p{:02}", i);
      EXPECT_EQ(ganz(id), i != 3) << id;
    }
    const auto gehalten = ok(b.store().message_row("a", "p03"));
    ASSERT_TRUE(gehalten);
    ASSERT_TRUE(gehalten->unvollstaendig);
    EXPECT_NE(gehalten->unvollstaendig->find(fehler.text()), std::string::npos) << *gehalten->unvollstaendig;

    b.stoer->fehler_aufheben("p03");
    for (int runde = 0; runde < 2 && !ganz("p03"); ++runde) {
      EXPECT_TRUE(b.engine.sync_collection(inbox, std::nullopt, 5000, true).has_value());
    }
    EXPECT_TRUE(ganz("p03"));
  }
}

// An entry of the retry list that the server reports gone when the repair asks for it leaves the list.
TEST_F(SyncEngineTest, EinAlsWegGemeldeterEintragVerlaesstDieNachholliste) {
  ablegen(nachricht("m1"));
  const std::vector<std::string> liste{"m1"};
  ok(a.store().nachholen_merken("a", "INBOX", liste));
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({}, "s0"));
  synchronisieren();
  EXPECT_TRUE(ok(a.store().nachholen_liste("a", "INBOX", 10)).empty());
}

// One message the server fails to hand out call after call, alone in the folder's repair, neither fails every later
// call nor keeps a full listing from closing: what the server no longer holds goes, and the call says it left the
// message out.
TEST_F(SyncEngineTest, EineEinzelneStetsScheiterndeNachrichtHaeltDenOrdnerNichtAuf) {
  ablegen(nachricht("alt"));  // no longer on the server
  a.fake->seite_setzen(inbox, std::nullopt, seite({platzhalter("p1")}, "s1", false, true));
  a.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
  a.stoer->fehler_fuer("p1", Error::server(500, "ErrorInternalServerTransientError"));
  std::vector<bool> erfolg;
  for (int runde = 0; runde < 8; ++runde)
    erfolg.push_back(a.engine.sync_collection(inbox, std::nullopt, 5000, true).has_value());
  EXPECT_TRUE(erfolg.back()) << "jeder Abgleich scheitert an der einen Nachricht";
  EXPECT_TRUE(gespeichert(a.store(), "p1"));
  EXPECT_FALSE(ok(a.store().baseline_offen("a", "INBOX")));
  EXPECT_FALSE(gespeichert(a.store(), "alt"));
}

// A message that comes whole leaves the folder's retry list however long the list is.
TEST_F(SyncEngineTest, EineGanzGekommeneNachrichtVerlaesstAuchEineLangeNachholliste) {
  std::vector<std::string> lang;
  for (int i = 0; i < 10'000; ++i) lang.push_back(fmt::format("a{:05}", i));
  lang.emplace_back("zzz");
  ok(a.store().nachholen_merken("a", "INBOX", lang));
  ablegen(nachricht("zzz"));
  a.fake->item_setzen(nachricht("zzz"));
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({platzhalter("zzz")}, "s1"));
  synchronisieren();
  EXPECT_TRUE(ok(a.store().nachholen_liste("a", "INBOX", 10, "a09999")).empty());
}

// A change to a stored whole message that the server now hands out only cut for good (it grew too large) is not
// dropped without a word: the call says it left something out, or the change reaches the stored copy.
TEST_F(SyncEngineTest, EineAenderungAnEinerZuGrossGewordenenNachrichtGehtNichtStillVerloren) {
  ablegen(nachricht("m1"));
  model::Message gross = nachricht("m1");
  gross.subject = "Neu m1";
  gross.is_read = true;
  gross.body_text = "Anfang";
  gross.extensions["gekuerzt"] = "Zu groß.";
  gross.extensions["gekuerzt_endgueltig"] = "1";
  a.fake->item_setzen(gross);
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({platzhalter("m1")}, "s1"));
  a.fake->seite_setzen(inbox, "s1", seite({}, "s1"));
  const SyncReport r = synchronisieren();
  const auto m1 = ok(a.store().message_row("a", "m1"));
  ASSERT_TRUE(m1);
  EXPECT_TRUE(r.ausstehend > 0 || m1->subject == "Neu m1")
      << "die Änderung ist still verworfen: Betreff " << m1->subject << ", ausstehend " << r.ausstehend;
}

// Stored messages queue their text only with `embed`; a removal cancels a queued text either way.
TEST_F(SyncEngineTest, EinbettenNurMitFlagEntfernenImmer) {
  for (const bool embed : {true, false}) {
    SCOPED_TRACE(embed);
    Aufbau b;
    ok(b.store().enqueue_embedding("a/alt", "a", "Betreff alt", 1));
    ok(b.store().set_sync_state("a", "INBOX", "s0", 1));
    b.fake->seite_setzen(inbox, "s0", seite({mit(nachricht("neu")), weg("alt")}, "s1"));

    auto r = b.engine.sync_collection(inbox, std::nullopt, 5000, embed);
    ASSERT_TRUE(r.has_value()) << r.error().text();

    EXPECT_EQ(r->removed, 1u);
    EXPECT_FALSE(ok(b.store().embed_queued("a/alt")));
    EXPECT_EQ(ok(b.store().embed_queued("a/neu")), embed);
    if (embed) {
      const auto koepfe = ok(b.store().embed_koepfe("", 10));
      ASSERT_EQ(koepfe.size(), 1u);
      EXPECT_EQ(koepfe[0].doc_key, "a/neu");
      EXPECT_EQ(koepfe[0].erste_zeile, "Betreff neu");
    }
  }
}

TEST_F(SyncEngineTest, EntfernenTrifftDieZeileAuchInEinemAnderenOrdner) {
  ablegen(nachricht("m1", "Archiv"));
  ablegen(nachricht("m1b", "Archiv", 7));
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({weg("m1"), weg("nie-gespeichert")}, "s1"));

  const SyncReport r = synchronisieren();

  EXPECT_EQ(r.removed, 2u);
  // Page removals are listed so the indexes drop them too.
  EXPECT_EQ(r.removed_ids, (std::vector<std::string>{"m1", "nie-gespeichert"}));
  EXPECT_FALSE(gespeichert(a.store(), "m1"));
  EXPECT_TRUE(gespeichert(a.store(), "m1b"));
}

// A server that always has more: the call stops after 1000 pages, leaves repair and baseline to a later call,
// and that call goes on from the stored token.
// A call that reaches the page limit fails saying so, with every page it read stored; the next call goes on from
// there and completes the listing.
TEST_F(SyncEngineTest, NachTausendSeitenEndetDerAufrufUnvollstaendig) {
  ablegen(unvollstaendig("r1"));
  ablegen(nachricht("alt"));
  a.fake->seite_setzen(inbox, std::nullopt, seite({weg("w0")}, "x1", true, true));
  for (int i = 1; i < 1000; ++i) {
    a.fake->seite_setzen(inbox, fmt::format("x{}", i),
                         seite({weg(fmt::format("w{}", i))}, fmt::format("x{}", i + 1), true));
  }

  EXPECT_EQ(fehlschlag().text(),
            "Adapter: Der Ordner ist nach 1.000 Seiten noch nicht vollständig abgeglichen; der nächste Abgleich setzt "
            "dort fort.");

  EXPECT_EQ(a.fake->anzahl("sync"), 1000u);
  EXPECT_EQ(a.fake->anzahl("fetch"), 0u);
  EXPECT_TRUE(ok(a.store().baseline_offen("a", "INBOX")));
  EXPECT_TRUE(gespeichert(a.store(), "alt"));

  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "x1000");
  a.fake->seite_setzen(inbox, "x1000", seite({}, "y"));
  a.fake->item_setzen(nachricht("r1"));
  const SyncReport weiter = synchronisieren();
  EXPECT_EQ(weiter.pages, 1u);
  EXPECT_EQ(weiter.upserted_ids, std::vector<std::string>{"r1"});
  EXPECT_EQ(weiter.removed_ids, std::vector<std::string>{"alt"});
  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "y");
}

// A page whose token leads back to a page this call read, also one that only changes a parameter beside its
// paging token, or the last of a run of empty pages that still go on: the call fails naming the circle, the pages'
// changes are stored and the token stays where it stood before that page; the next call goes on from there.
TEST_F(SyncEngineTest, ImKreisBleibtDerStand) {
  struct Fall {
    std::string name;
    std::vector<std::pair<std::string, kb::ChangeBatch>> seiten;  // token asked with -> page
    std::string grund;
    std::string stand;
  };
  const std::string l = "https://graph.example/v1.0/delta?$select=id&";
  std::vector<std::pair<std::string, kb::ChangeBatch>> leer{{"t0", seite({}, "e1", true)}};
  for (int i = 1; i < 40; ++i) leer.emplace_back(fmt::format("e{}", i), seite({}, fmt::format("e{}", i + 1), true));
  const std::vector<Fall> faelle = {
      {"auf sich selbst",
       {{"t0", seite({mit(nachricht("m1"))}, "t1", true)}, {"t1", seite({mit(nachricht("m2"))}, "t1", true)}},
       "Nach Seite 2 käme wieder Seite 2",
       "t1"},
      {"mit wechselndem Zusatz",
       {{"t0", seite({mit(nachricht("m1"))}, l + "$skiptoken=k&z=1", true)},
        {l + "$skiptoken=k&z=1", seite({mit(nachricht("m2"))}, l + "$skiptoken=k&z=2", true)}},
       "Nach Seite 2 käme wieder Seite 2",
       l + "$skiptoken=k&z=1"},
      {"leere Seiten ohne Ende", leer, "20 Seiten in Folge ohne einen Eintrag", "e19"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Aufbau b;
    ok(b.store().set_sync_state("a", "INBOX", "t0", 1));
    for (const auto& [token, s] : f.seiten) b.fake->seite_setzen(inbox, token, s);

    auto r = b.engine.sync_collection(inbox, std::nullopt, 5000, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Adapter: Der Server verweist im Kreis: " + f.grund +
                                    ". Der nächste Abgleich setzt beim zuletzt gespeicherten Stand fort.");
    EXPECT_LE(b.fake->anzahl("sync"), 20u);
    EXPECT_EQ(ok(b.store().sync_state("a", "INBOX")), f.stand);
    if (f.seiten.size() == 2) {
      EXPECT_TRUE(gespeichert(b.store(), "m1"));
      EXPECT_TRUE(gespeichert(b.store(), "m2"));
    }

    b.fake->seite_setzen(inbox, f.stand, seite({mit(nachricht("danach"))}, "ende"));
    auto weiter = b.engine.sync_collection(inbox, std::nullopt, 5000, true);
    ASSERT_TRUE(weiter) << weiter.error().text();
    EXPECT_TRUE(gespeichert(b.store(), "danach"));
    EXPECT_EQ(ok(b.store().sync_state("a", "INBOX")), "ende");
  }
}

TEST_F(SyncEngineTest, UnvollstaendigeZeilenWerdenHundertweiseRepariert) {
  ok(a.store().set_sync_state("a", "INBOX", "s", 1));
  for (int i = 249; i >= 0; --i) {
    const std::string id = fmt::format("r{:03}", i);
    ablegen(unvollstaendig(id));
    a.fake->item_setzen(nachricht(id));
  }

  std::vector<std::string> alle;
  for (const std::size_t erwartet : {100u, 100u, 50u}) {
    const SyncReport r = synchronisieren();
    EXPECT_EQ(r.upserted, erwartet);
    EXPECT_EQ(r.fetched, erwartet);
    alle.insert(alle.end(), r.upserted_ids.begin(), r.upserted_ids.end());
  }
  ASSERT_EQ(alle.size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(alle[static_cast<std::size_t>(i)], fmt::format("r{:03}", i));
  EXPECT_TRUE(ok(a.store().unvollstaendige_nachrichten("a", "INBOX", 1000)).empty());
}

// Rows the server keeps handing out as no more than their id do not hold back the others: each call repairs the
// hundred after the last one it asked for (once the server answered), from the start again once past the end.
TEST_F(SyncEngineTest, DauerhafteKennungenHaltenDieReparaturNichtAuf) {
  ok(a.store().set_sync_state("a", "INBOX", "s", 1));
  for (int i = 0; i < 150; ++i) {
    const std::string id = fmt::format("p{:03}", i);
    ablegen(unvollstaendig(id));
    model::Message nur;
    nur.id = ids::ItemId(id);
    nur.extensions["gekuerzt"] = "Bekannt ist nur, dass es sie gibt.";
    a.fake->item_setzen(nur);
  }
  a.fake->item_setzen(nachricht("p149"));
  a.fake->item_setzen(nachricht("p010"));

  // A repair the server does not answer asks for the same rows in the next call.
  a.stoer->fehler_bei("fetch", 1, Error::timeout(60000));
  fehlschlag();
  EXPECT_EQ(synchronisieren().upserted_ids, std::vector<std::string>{"p010"});
  EXPECT_EQ(synchronisieren().upserted_ids, std::vector<std::string>{"p149"});
  // Past the end it starts again at the first: a change the server has now comes within two calls.
  a.fake->item_setzen(nachricht("p120"));
  a.fake->item_setzen(nachricht("p005"));
  std::vector<std::string> danach;
  for (int i = 0; i < 2; ++i) {
    for (const auto& id : synchronisieren().upserted_ids) danach.push_back(id);
  }
  EXPECT_EQ(sortiert(danach), (std::vector<std::string>{"p005", "p120"}));
  EXPECT_EQ(ok(a.store().unvollstaendige_nachrichten("a", "INBOX", 1000)).size(), 146u);
}

// A repair whose fetch fails, then fails again for each id alone, keeps every stored row as it is and on the retry
// list, and says it left them out; a row deleted here meanwhile leaves the list instead of being asked for for ever.
TEST_F(SyncEngineTest, EineScheiterndeReparaturBehaeltIhreZeilenUndVergisstGeloeschte) {
  ok(a.store().set_sync_state("a", "INBOX", "s", 1));
  a.fake->seite_setzen(inbox, "s", seite({}, "s"));
  ablegen(nachricht("m1"));
  const std::string liste[] = {"m1", "m2"};
  ok(a.store().nachholen_merken("a", "INBOX", liste));
  // The joint fetch fails three calls in a row, then both entries fail one by one as well.
  for (int n = 1; n <= 5; ++n) a.stoer->fehler_bei("fetch", n, Error::server(500, "kaputt"));
  (void)fehlschlag();
  (void)fehlschlag();
  const SyncReport r = synchronisieren();
  EXPECT_EQ(r.ausstehend, 1u);
  EXPECT_EQ(ok(a.store().message_row("a", "m1"))->body_text, "Text m1");
  EXPECT_FALSE(gespeichert(a.store(), "m2"));
  EXPECT_EQ(ok(a.store().nachholen_liste("a", "INBOX", 10)), std::vector<std::string>{"m1"});
}

// Each failing fetch leaves the store as far as the call got: the placeholder page is neither applied nor its
// token stored (its ids are recorded), and a failing repair or baseline close keeps the baseline open.
TEST_F(SyncEngineTest, FehlschlagEinesAbrufsLaesstDenStandDavor) {
  struct Fall {
    int fetch_nr;  // 0: none fails
    std::optional<std::string> token;
    bool p1_da;
    bool r1_repariert;
    bool u1_da;
    bool baseline_offen;
  };
  const std::vector<Fall> faelle{
      {1, std::nullopt, false, false, true, true},  // the page's placeholder
      {2, "t1", true, false, true, true},           // the repair
      {3, "t1", true, true, true, true},            // the baseline close
      {0, "t1", true, true, false, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.fetch_nr);
    Aufbau b;
    model::Message r1 = unvollstaendig("r1");
    r1.account = ids::AccountId("a");
    ok(b.store().upsert_message(r1));
    model::Message u1 = nachricht("u1");
    u1.account = ids::AccountId("a");
    ok(b.store().upsert_message(u1));
    b.fake->item_setzen(nachricht("p1"));
    b.fake->item_setzen(nachricht("r1"));
    b.fake->seite_setzen(inbox, std::nullopt, seite({platzhalter("p1")}, "t1", false, true));
    if (f.fetch_nr > 0) b.stoer->fehler_bei("fetch", f.fetch_nr, Error::timeout(60000));

    auto r = b.engine.sync_collection(inbox, std::nullopt, 5000, true);

    EXPECT_EQ(r.has_value(), f.fetch_nr == 0);
    if (!r) {
      EXPECT_EQ(r.error().text(), "Adapter: Zeitüberschreitung nach 60000 ms");
    }
    EXPECT_EQ(ok(b.store().sync_state("a", "INBOX")), f.token);
    EXPECT_EQ(gespeichert(b.store(), "p1"), f.p1_da);
    EXPECT_EQ(ok(b.store().message_row("a", "r1"))->subject == "Betreff r1", f.r1_repariert);
    EXPECT_EQ(gespeichert(b.store(), "u1"), f.u1_da);
    EXPECT_EQ(ok(b.store().baseline_offen("a", "INBOX")), f.baseline_offen);
    if (f.baseline_offen) {
      EXPECT_EQ(ok(b.store().baseline_stand("a", "INBOX")), std::vector<std::string>{"p1"});
    }
  }
}

// A store failure in the middle of a page keeps what was applied before it and does not store the page's token.
TEST_F(SyncEngineTest, SpeicherfehlerBeendetDenAufrufOhneToken) {
  ok(a.store().set_sync_state("a", "INBOX", "s0", 1));
  a.fake->seite_setzen(inbox, "s0", seite({mit(nachricht("m1")), weg("m2")}, "s1"));
  ablegen(nachricht("m2"));
  ok(a.store().verbindung().skript("DROP TABLE embed_queue"));

  const SyncError e = fehlschlag();

  ASSERT_TRUE(e.ist_store());
  EXPECT_TRUE(e.text().starts_with("Speicher: Datenbankfehler: ")) << e.text();
  EXPECT_TRUE(e.debug().starts_with("Store(Db(\"")) << e.debug();
  EXPECT_EQ(ok(a.store().sync_state("a", "INBOX")), "s0");
  EXPECT_TRUE(gespeichert(a.store(), "m1"));  // stored before its text could be queued
  EXPECT_TRUE(gespeichert(a.store(), "m2"));  // the removal after it never ran
}

// ---- the follower of committed work ----

// What the follower was handed: each piece as "+id" for a stored message and "-id" for a removal.
struct Mitschrift {
  std::vector<std::vector<std::string>> stuecke;
  std::vector<korbel_store::Indexzeile> zeilen;
  Indexfolger folger() {
    return [this](std::vector<Indexschritt> schritte) {
      std::vector<std::string> stueck;
      for (auto& s : schritte) {
        stueck.push_back((s.zeile ? "+" : "-") + s.id);
        if (s.zeile) zeilen.push_back(*s.zeile);
      }
      stuecke.push_back(std::move(stueck));
    };
  }
};

// Every page, the repair and the baseline close hand on what they committed, in store order, and each stored
// message's extract is what the store gives back for it.
TEST_F(SyncEngineTest, FolgerErhaeltJedeFestgeschriebeneSeiteInDerReihenfolgeDesSpeichers) {
  ablegen(nachricht("alt"));
  ablegen(unvollstaendig("leer"));
  model::Message m2 = nachricht("m2");
  m2.from = model::Address{.name = "Anna Müller", .email = "anna@example.org"};
  m2.body_text = std::nullopt;
  a.fake->item_setzen(m2);
  a.fake->item_setzen(nachricht("leer"));
  a.fake->seite_setzen(inbox, std::nullopt, seite({mit(nachricht("m1")), platzhalter("m2")}, "t1", true, true));
  a.fake->seite_setzen(inbox, "t1", seite({weg("m1"), mit(nachricht("m3")), platzhalter("leer")}, "t2"));

  Mitschrift mit_;
  auto r = a.engine.sync_collection(inbox, std::nullopt, 5000, true, mit_.folger());
  ASSERT_TRUE(r.has_value()) << r.error().text();

  EXPECT_EQ(mit_.stuecke, (std::vector<std::vector<std::string>>{{"+m1", "+m2"}, {"-m1", "+m3", "+leer"}, {"-alt"}}));
  for (const auto& z : mit_.zeilen) {
    if (z.id == "m1") continue;  // removed again
    const std::string id = z.id;
    const auto gelesen = ok(a.store().indexzeilen("a", std::span<const std::string>(&id, 1)));
    ASSERT_EQ(gelesen.size(), 1u) << id;
    EXPECT_EQ(z, gelesen.front()) << id;
  }
  // The same call without a follower stores the same.
  EXPECT_EQ(gespeicherte(a.store()), (std::vector<std::string>{"leer", "m2", "m3"}));
}

// A failure part-way keeps what was committed before it and hands exactly that on; the next call resumes from
// the last stored token and hands on the rest.
TEST_F(SyncEngineTest, FehlerMittenImLaufVerliertNichtsUndDerNaechsteAufrufSetztFort) {
  struct Fall {
    const char* name;
    std::function<void(Aufbau&)> stoeren;
    std::vector<std::vector<std::string>> erster_lauf;
    std::optional<std::string> token;
    std::vector<std::vector<std::string>> zweiter_lauf;
  };
  const std::vector<Fall> faelle = {
      {"Abruf der zweiten Seite scheitert",
       [](Aufbau& x) { x.stoer->fehler_bei("fetch", 2, Error::network("weg")); },
       {{"+m1", "+m2"}},
       "t1",
       {{"+m3", "+m4"}}},
      {"zweite Seite wird nicht geliefert",
       [](Aufbau& x) { x.stoer->fehler_bei("sync", 2, Error::timeout(30000)); },
       {{"+m1", "+m2"}},
       "t1",
       {{"+m3", "+m4"}}},
      {"Speicher scheitert mitten in der ersten Seite",
       [](Aufbau& x) { ok(x.store().verbindung().skript("DROP TABLE embed_queue")); },
       {{"+m1"}},
       std::nullopt,
       {}},
      // The page's messages are written together; the one the store refuses must not take the one before with it.
      {"Speicher weist die zweite Nachricht der Seite ab",
       [](Aufbau& x) {
         ok(
             x.store().verbindung().skript("CREATE TEMP TRIGGER stoerer BEFORE INSERT ON main.messages\n"
                                           "WHEN new.id = 'm2' BEGIN SELECT RAISE(ABORT, 'kaputt'); END"));
       },
       {{"+m1"}},
       std::nullopt,
       {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Aufbau x;
    x.fake->item_setzen(nachricht("m2"));
    x.fake->item_setzen(nachricht("m4"));
    x.fake->seite_setzen(inbox, std::nullopt, seite({mit(nachricht("m1")), platzhalter("m2")}, "t1", true, true));
    x.fake->seite_setzen(inbox, "t1", seite({mit(nachricht("m3")), platzhalter("m4")}, "t2"));
    f.stoeren(x);

    Mitschrift erster;
    ASSERT_FALSE(x.engine.sync_collection(inbox, std::nullopt, 5000, true, erster.folger()).has_value());
    EXPECT_EQ(erster.stuecke, f.erster_lauf);
    EXPECT_EQ(ok(x.store().sync_state("a", "INBOX")), f.token);
    for (const auto& stueck : erster.stuecke) {
      for (const auto& s : stueck) EXPECT_TRUE(gespeichert(x.store(), s.substr(1))) << s;
    }
    if (!f.token) continue;  // the store stays broken

    Mitschrift zweiter;
    ASSERT_TRUE(x.engine.sync_collection(inbox, std::nullopt, 5000, true, zweiter.folger()).has_value());
    EXPECT_EQ(zweiter.stuecke, f.zweiter_lauf);
    EXPECT_EQ(ok(x.store().sync_state("a", "INBOX")), "t2");
    EXPECT_EQ(gespeicherte(x.store()), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  }
}

TEST(SyncErrorTest, TexteUndDebugform) {
  const SyncError b = SyncError::backend(Error::server(503, "Wartung"));
  EXPECT_TRUE(b.ist_backend());
  EXPECT_EQ(b.text(), "Adapter: Der Server meldet einen Fehler (503): Wartung");
  EXPECT_EQ(b.debug(), "Backend(" + Error::server(503, "Wartung").debug() + ")");
  const SyncError s = SyncError::store(korbel_store::StoreError::db("kaputt"));
  EXPECT_EQ(s.text(), "Speicher: Datenbankfehler: kaputt");
  EXPECT_EQ(s.debug(), "Store(Db(\"kaputt\"))");
}

}  // namespace
}  // namespace korbel_sync
