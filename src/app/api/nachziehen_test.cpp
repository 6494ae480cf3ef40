#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/api/abgleich.hpp"
#include "app/api/lauf_testhilfe.hpp"

namespace korbel_app::api {
namespace {

using namespace lauf_test;
using korbel_testing::FakeBackend;
using testhilfe::kern;
using testhilfe::Verzeichnis;
using Rolle = km::FolderRole;

constexpr std::int64_t jetzt = 400 * tag_ms;

// A core on disk with an attached mailbox "b@x.de"; both list an inbox and a junk folder.
struct Aufbau {
  Verzeichnis dir;
  std::shared_ptr<FakeBackend> haupt = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeBackend> teil = std::make_shared<FakeBackend>();
  Api api = bauen();

  Api bauen() {
    for (auto* f : {haupt.get(), teil.get()}) {
      f->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 1), ordner("sp", "Werbung", Rolle::junk)});
    }
    Api a = kern(haupt, "ich@firma.de", dir.pfad());
    EXPECT_TRUE(a.geteilt_anbinden("b@x.de", testhilfe::geteilt(teil)));
    return a;
  }
};

TEST(Ordnerabgleich, NurBekannteKontenUndOrdner) {
  Aufbau a;
  wert(a.api.sync_now(jetzt));  // stores both folder lists
  struct Fall {
    std::string konto, ordner;
  };
  const std::vector<Fall> faelle{{"", "in"},
                                 {" b@x.de", "in"},
                                 {"b@x.de ", "in"},
                                 {"B@x.de", "in"},
                                 {"fremd@x.de", "in"},
                                 {"b@x.de", "gibtsnicht"},
                                 {"ich@firma.de", "gibtsnicht"}};
  const auto vorher = a.haupt->anzahl("sync") + a.teil->anzahl("sync");
  for (const auto& f : faelle) {
    EXPECT_EQ(wert(a.api.sync_ordner_von(f.konto, f.ordner, jetzt)), 0u) << "'" << f.konto << "' " << f.ordner;
  }
  EXPECT_EQ(a.haupt->anzahl("sync") + a.teil->anzahl("sync"), vorher);
}

TEST(Ordnerabgleich, AngebundenesPostfachSpeichertIndiziertUndBettetEin) {
  Aufbau a;
  wert(a.api.sync_now(jetzt));
  kb::ChangeBatch neu = listing({nachricht("n1", "in", "Nachschub")}, "t2");
  neu.full = false;
  a.teil->seite_setzen(ki::CollectionId("in"), "", neu);  // the first run left the fake's empty token

  EXPECT_EQ(wert(a.api.sync_ordner_von("b@x.de", "in", jetzt)), 1u);
  EXPECT_TRUE(im_index(a.api, "b@x.de", "n1", "Nachschub"));
  EXPECT_EQ(a.api.index().vector_count(), 1u);
  EXPECT_EQ(a.api.store().message_row("b@x.de", "n1").value()->subject, "Nachschub");
}

TEST(Ordnerabgleich, WerbungKommtAusIndexUndWarteschlange) {
  Aufbau a;
  a.haupt->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 2), ordner("sp", "Werbung", Rolle::junk)});
  ablegen(*a.haupt, "in", {nachricht("w1", "in", "Sonderangebot"), nachricht("w2", "in", "Sonderangebot")});
  wert(a.api.sync_now(jetzt));
  ASSERT_TRUE(im_index(a.api, "ich@firma.de", "w1", "Sonderangebot"));
  // Both move to junk; the queue still holds a text of w1 (as after a failed embedding).
  ASSERT_TRUE(a.api.store().enqueue_embedding(schluessel("ich@firma.de", "w1"), "ich@firma.de", "x", jetzt));
  kb::ChangeBatch werbung = listing({nachricht("w1", "sp", "Sonderangebot"), nachricht("w2", "sp", "Sonderangebot")});
  a.haupt->seite_setzen(ki::CollectionId("sp"), "", werbung);

  EXPECT_EQ(wert(a.api.sync_ordner_von("ich@firma.de", "sp", jetzt)), 2u);
  EXPECT_FALSE(im_index(a.api, "ich@firma.de", "w1", "Sonderangebot"));
  EXPECT_FALSE(im_index(a.api, "ich@firma.de", "w2", "Sonderangebot"));
  EXPECT_FALSE(a.api.store().embed_queued(schluessel("ich@firma.de", "w1")).value());
  EXPECT_EQ(a.api.index().vector_count(), 0u);
}

TEST(Ordnerabgleich, NurEntfernteBleibenBisZumNaechstenCommitFindbar) {
  Aufbau a;
  ablegen(*a.haupt, "in", {nachricht("r1", "in", "Rundschreiben")});
  wert(a.api.sync_now(jetzt));
  // A new complete listing that no longer names r1: the baseline close deletes it.
  kb::ChangeBatch weg = listing({}, "t2");
  a.haupt->seite_setzen(ki::CollectionId("in"), "t1", weg);

  EXPECT_EQ(wert(a.api.sync_ordner("in", jetzt)), 0u);
  EXPECT_FALSE(a.api.store().message_row("ich@firma.de", "r1").value().has_value());
  EXPECT_TRUE(im_index(a.api, "ich@firma.de", "r1", "Rundschreiben"));
  ASSERT_TRUE(a.api.index().commit());
  EXPECT_FALSE(im_index(a.api, "ich@firma.de", "r1", "Rundschreiben"));
}

TEST(Ordnerabgleich, AufbewahrungGiltAuchFuerDenEinzelnenOrdner) {
  Aufbau a;
  wert(a.api.sync_now(jetzt));
  ASSERT_TRUE(a.api.store().set_konto_wert("ich@firma.de", "aufbewahrung_tage", "+7"));
  wert(a.api.sync_ordner("in", jetzt));
  EXPECT_EQ(a.haupt->aufrufe().back(), fmt::format("sync(in, state=, since={})", jetzt - 7 * tag_ms));
}

TEST(NachrichtAuffrischen, HoltGenauEineNachrichtUndSpeichertSieUnterDemKonto) {
  Aufbau a;
  auto frisch = nachricht("f1", "in", "Aufgefrischt");
  frisch.account = ki::AccountId("jemand@anders.de");
  a.haupt->item_setzen(frisch);
  a.teil->item_setzen(nachricht("f2", "in", "Geteilt"));
  km::CalendarEvent termin;
  termin.id = ki::ItemId("t1");
  a.haupt->item_setzen(termin);

  struct Fall {
    std::string id;
    std::optional<std::string> konto;
    bool erwartet;
    std::string gespeichert_unter;  // empty: nothing stored
  };
  const std::vector<Fall> faelle{
      {"f1", "   ", true, "ich@firma.de"}, {"f2", " b@x.de ", true, "b@x.de"}, {"fehlt", std::nullopt, false, ""},
      {"t1", std::nullopt, false, ""},     {"f1", "fremd@x.de", false, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.id + " " + f.konto.value_or("-"));
    EXPECT_EQ(wert(a.api.nachricht_auffrischen(f.id, f.konto)), f.erwartet);
    if (!f.gespeichert_unter.empty()) {
      EXPECT_TRUE(a.api.store().message_row(f.gespeichert_unter, f.id).value().has_value());
    }
  }
  EXPECT_FALSE(a.api.store().message_row("jemand@anders.de", "f1").value().has_value());
  EXPECT_FALSE(a.api.store().message_row("ich@firma.de", "t1").value().has_value());

  a.haupt->fehler_einreihen("fetch", korbel_core::error::Error::timeout(5));
  EXPECT_EQ(testhilfe::fehlertext(a.api.nachricht_auffrischen("f1", std::nullopt)),
            "Synchronisierung: Adapter: Zeitüberschreitung nach 5 ms");

  auto leer = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(leer);
  EXPECT_FALSE(wert(leer->nachricht_auffrischen("f1", std::nullopt)));
}

// Opening a message asks the server for it again; a copy the server hands out only in part this time (its content
// could not be read just now) never replaces the whole stored one, and the note's final mark is not stored.
TEST(NachrichtAuffrischen, EinMinderesExemplarErsetztNieDasGespeicherteGanze) {
  Aufbau a;
  auto ganz = nachricht("f1", "in", "Ganz");
  ganz.account = ki::AccountId("ich@firma.de");
  ASSERT_TRUE(a.api.store().upsert_message(ganz));
  auto minder = nachricht("f1", "in", "Ganz");
  minder.body_text.reset();
  minder.extensions["gekuerzt"] = "Die Nachricht ließ sich am Server nicht ganz lesen — Inhalt und Anhänge fehlen.";
  a.haupt->item_setzen(minder);
  (void)a.api.nachricht_auffrischen("f1", std::nullopt);
  const auto da = a.api.store().message_row("ich@firma.de", "f1").value();
  ASSERT_TRUE(da.has_value());
  EXPECT_EQ(da->body_text, "Inhalt zu Ganz");
  EXPECT_FALSE(da->unvollstaendig);
  // The next sync of its folder asks for it again.
  EXPECT_EQ(a.api.store().nachholen_liste("ich@firma.de", "in", 10).value(), std::vector<std::string>{"f1"});
}

}  // namespace
}  // namespace korbel_app::api
