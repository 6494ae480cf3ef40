// A full-text index that had to be started afresh is fed every stored message again, in batches, with the
// remaining count in the status.
#include <gtest/gtest.h>
#include <xapian.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/api/lauf_testhilfe.hpp"
#include "search/schema.hpp"

namespace korbel_app::api {
namespace {

using namespace lauf_test;
using korbel_testing::FakeBackend;
using testhilfe::kern;
using testhilfe::Verzeichnis;
using Rolle = km::FolderRole;

constexpr std::int64_t jetzt = 1'700'000'000'000;
const std::string ich = "ich@firma.de";

TEST(Indexnachspeisen, BeschaedigterIndexWirdVollstaendigNachgespeist) {
  Verzeichnis dir;
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 3), ordner("pk", "Papierkorb", Rolle::trash, 1)});
  ablegen(*fake, "in",
          {nachricht("m1", "in", "Apfelkuchen"), nachricht("m2", "in", "Birnenkompott"),
           nachricht("m3", "in", "Kirschtorte")});
  ablegen(*fake, "pk", {nachricht("m4", "pk", "Pflaumenmus")});
  {
    Api api = kern(fake, ich, dir.pfad());
    ASSERT_TRUE(api.sync_now(jetzt));
    EXPECT_EQ(wert(api.index_nachspeisen_offen()), 0u);
  }
  // The full-text database is damaged beyond reading.
  const auto volltext = dir.pfad() / "index" / "volltext";
  std::filesystem::remove_all(volltext);
  std::ofstream(volltext) << "kaputt";

  {
    Api api = kern(fake, ich, dir.pfad());
    EXPECT_FALSE(im_index(api, ich, "m1", "Apfelkuchen"));
    EXPECT_EQ(wert(api.status()).volltextOffen, 4u);
    EXPECT_EQ(wert(api.index_nachspeisen(2)), 2u);
    EXPECT_EQ(wert(api.status()).volltextOffen, 2u);
  }
  // The mark survives a restart; the rest is fed by a background pass.
  Kern k(kern(fake, ich, dir.pfad()));
  std::jthread hintergrund([&](std::stop_token stop) { EXPECT_TRUE(index_nachspeisen(k, stop)); });
  hintergrund.join();
  auto z = k.sperren();
  ASSERT_TRUE(z);
  Api& api = **z;
  EXPECT_EQ(wert(api.index_nachspeisen_offen()), 0u);
  EXPECT_EQ(wert(api.status()).volltextOffen, 0u);
  EXPECT_EQ(api.index().doc_count(), 3u);
  for (const auto& [id, wort] : {std::pair{"m1", "Apfelkuchen"}, {"m2", "Birnenkompott"}, {"m3", "Kirschtorte"}}) {
    EXPECT_TRUE(im_index(api, ich, id, wort)) << id;
  }
  EXPECT_FALSE(im_index(api, ich, "m4", "Pflaumenmus"));  // the trash stays out
  EXPECT_EQ(wert(api.index_nachspeisen(2)), 0u);
}

// An index an earlier version filled holds no sender addresses where the sender has a name: the next start feeds
// every message again, the old documents answering meanwhile, and a later start finds nothing left to do.
TEST(Indexnachspeisen, IndexEinerFrueherenFassungWirdNeuGespeist) {
  Verzeichnis dir;
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 2)});
  auto m1 = nachricht("m1", "in", "Apfelkuchen");
  m1.from = km::Address{.name = "Anna Berg", .email = "anna.berg@example.org"};
  ablegen(*fake, "in", {m1, nachricht("m2", "in", "Birnenkompott")});
  {
    Api api = kern(fake, ich, dir.pfad());
    ASSERT_TRUE(api.sync_now(jetzt));
    EXPECT_TRUE(im_index(api, ich, "m1", "anna.berg@example.org"));
  }
  {
    // What the earlier version wrote: the name alone as the sender, and no mark of the filling.
    auto index = korbel_search::SearchIndex::open(dir.pfad() / "index", {});
    ASSERT_TRUE(index) << index.error().text();
    korbel_search::Document alt;
    alt.key = schluessel(ich, "m1");
    alt.account = ich;
    alt.subject = "Apfelkuchen";
    alt.sender = "Anna Berg";
    ASSERT_TRUE(index->upsert(alt));
    ASSERT_TRUE(index->commit());
  }
  {
    Xapian::WritableDatabase db((dir.pfad() / "index" / korbel_search::volltext_ordner).string(), Xapian::DB_OPEN);
    db.set_metadata(std::string(korbel_search::schema::fassung_schluessel), "");
    db.commit();
  }
  {
    Api api = kern(fake, ich, dir.pfad());
    EXPECT_FALSE(im_index(api, ich, "m1", "anna.berg@example.org"));
    EXPECT_EQ(wert(api.status()).volltextOffen, 2u);
  }
  {
    // A restart before the feeding keeps the mark.
    Api api = kern(fake, ich, dir.pfad());
    EXPECT_EQ(wert(api.status()).volltextOffen, 2u);
    EXPECT_EQ(wert(api.index_nachspeisen(500)), 0u);
    EXPECT_EQ(api.index().doc_count(), 2u);
    EXPECT_TRUE(im_index(api, ich, "m1", "anna.berg@example.org"));
    EXPECT_TRUE(im_index(api, ich, "m2", "Birnenkompott"));
  }
  Api api = kern(fake, ich, dir.pfad());
  EXPECT_EQ(api.index().volltextstand(), korbel_search::Volltextstand::Geladen);
  EXPECT_EQ(wert(api.status()).volltextOffen, 0u);
}

// A run of an earlier version killed after storing pages whose index step was not committed yet left its mark: the
// next start feeds the rows after the committed step. Without a mark, an index holding fewer documents than the
// store holds messages is fed from the start.
TEST(Indexnachspeisen, AbgebrochenerLaufUndFehlendeDokumenteWerdenNachgeholt) {
  Verzeichnis dir;
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 3)});
  ablegen(*fake, "in",
          {nachricht("m1", "in", "Apfelkuchen"), nachricht("m2", "in", "Birnenkompott"),
           nachricht("m3", "in", "Kirschtorte")});
  {
    Api api = kern(fake, ich, dir.pfad());
    ASSERT_TRUE(api.sync_now(jetzt));
    EXPECT_FALSE(api.store().meta(index_lauf_marke).value().has_value());  // a clean end leaves no mark
    // What a killed run leaves behind: rows stored after the last committed index step, and the mark.
    const std::int64_t fest = api.store().nachrichten_hoechste_zeile().value();
    ASSERT_TRUE(api.store().set_meta(index_lauf_marke, std::to_string(fest)));
    for (auto m : {nachricht("m5", "in", "Quittengelee"), nachricht("m6", "in", "Zwetschgenröster")}) {
      m.account = ki::AccountId(ich);
      m.thread = m.id.text();
      ASSERT_TRUE(api.store().upsert_message(m));
    }
  }
  {
    Api api = kern(fake, ich, dir.pfad());
    EXPECT_EQ(wert(api.status()).volltextOffen, 2u);
    EXPECT_FALSE(api.store().meta(index_lauf_marke).value().has_value());
    EXPECT_EQ(wert(api.index_nachspeisen(500)), 0u);
    EXPECT_EQ(api.index().doc_count(), 5u);
    EXPECT_TRUE(im_index(api, ich, "m6", "Zwetschgenröster"));

    // An index that lost documents some other way.
    api.index().remove(schluessel(ich, "m2"));
    ASSERT_TRUE(api.index().commit());
  }
  {
    Api api = kern(fake, ich, dir.pfad());
    EXPECT_EQ(wert(api.status()).volltextOffen, 5u);
    EXPECT_EQ(wert(api.index_nachspeisen(500)), 0u);
    EXPECT_EQ(api.index().doc_count(), 5u);
    EXPECT_TRUE(im_index(api, ich, "m2", "Birnenkompott"));
  }
  // Complete again: the next start feeds nothing.
  Api api = kern(fake, ich, dir.pfad());
  EXPECT_EQ(wert(api.status()).volltextOffen, 0u);
}

// Killed between the store's commit and the index's: new, changed, moved and removed messages alike are caught up
// at the next start from the journal the store kept with its changes, and the journal is empty again.
TEST(Indexnachspeisen, AenderungenOhneIndexcommitWerdenNachgeholt) {
  Verzeichnis dir;
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 3), ordner("pk", "Papierkorb", Rolle::trash, 0)});
  ablegen(*fake, "in",
          {nachricht("m1", "in", "Apfelkuchen"), nachricht("m2", "in", "Birnenkompott"),
           nachricht("m3", "in", "Kirschtorte")});
  {
    Api api = kern(fake, ich, dir.pfad());
    ASSERT_TRUE(api.sync_now(jetzt));
    EXPECT_EQ(api.store().index_journal_offen().value(), 0u);  // a clean run leaves nothing behind
    EXPECT_EQ(api.index().doc_count(), 3u);
    // What the store committed before the process died, with the index never told.
    const auto speichern = [&](km::Message m) {
      m.account = ki::AccountId(ich);
      m.thread = m.id.text();
      ASSERT_TRUE(api.store().upsert_message(m));
    };
    speichern(nachricht("m1", "in", "Apfelstrudel"));
    speichern(nachricht("m3", "pk", "Kirschtorte"));
    speichern(nachricht("m4", "in", "Quittengelee"));
    ASSERT_TRUE(api.store().delete_message(ich, "m2"));
  }
  Api api = kern(fake, ich, dir.pfad());
  EXPECT_GT(api.store().index_journal_offen().value(), 0u);
  EXPECT_EQ(wert(api.index_nachspeisen(2)), 2u);  // in batches
  EXPECT_EQ(wert(api.index_nachspeisen(2)), 0u);
  EXPECT_TRUE(im_index(api, ich, "m1", "Apfelstrudel"));
  EXPECT_FALSE(im_index(api, ich, "m1", "Apfelkuchen"));
  EXPECT_FALSE(im_index(api, ich, "m2", "Birnenkompott"));
  EXPECT_FALSE(im_index(api, ich, "m3", "Kirschtorte"));
  EXPECT_TRUE(im_index(api, ich, "m4", "Quittengelee"));
  EXPECT_EQ(api.index().doc_count(), 2u);
  EXPECT_EQ(api.store().index_journal_offen().value(), 0u);
}

// Far more than one batch missing from the index — left in the journal by a run killed after storing many pages, or
// every row of an index that had to be started afresh: the next account run catches all of it up, committing batch
// by batch.
TEST(Indexnachspeisen, EinLaufHoltDenGanzenRueckstandNach) {
  constexpr std::uint64_t n = 2 * nachspeisen_stapel + 201;
  for (const bool beschaedigt : {false, true}) {
    SCOPED_TRACE(beschaedigt ? "Index neu angelegt" : "Journal eines abgebrochenen Laufs");
    Verzeichnis dir;
    auto fake = std::make_shared<FakeBackend>();
    fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 1)});
    ablegen(*fake, "in", {nachricht("m0", "in", "Anfang")});
    {
      Api api = kern(fake, ich, dir.pfad());
      ASSERT_TRUE(api.sync_now(jetzt));
      ASSERT_TRUE(api.store().verbindung().skript("BEGIN"));
      for (std::uint64_t i = 1; i < n; ++i) {
        auto m = nachricht("m" + std::to_string(i), "in", i + 1 == n ? "Schlusslicht" : "Brief");
        m.account = ki::AccountId(ich);
        m.thread = m.id.text();
        ASSERT_TRUE(api.store().upsert_message(m));
      }
      ASSERT_TRUE(api.store().verbindung().skript("COMMIT"));
    }
    if (beschaedigt) {
      const auto volltext = dir.pfad() / "index" / "volltext";
      std::filesystem::remove_all(volltext);
      std::ofstream(volltext) << "kaputt";
    }
    Api api = kern(fake, ich, dir.pfad());
    EXPECT_LT(api.index().doc_count(), n - nachspeisen_stapel);
    ASSERT_TRUE(api.sync_now(jetzt + 1));
    EXPECT_EQ(api.index().doc_count(), n);
    EXPECT_EQ(api.store().index_journal_offen().value(), 0u);
    EXPECT_EQ(wert(api.index_nachspeisen_offen()), 0u);
    EXPECT_TRUE(im_index(api, ich, "m" + std::to_string(n - 1), "Schlusslicht"));
  }
}

}  // namespace
}  // namespace korbel_app::api
