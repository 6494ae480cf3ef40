#include "testing/fake_backend.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korbel_testing {
namespace {

namespace ids = korbel_core::ids;
namespace kb = korbel_core::backend;
namespace model = korbel_core::model;

TEST(FakeBackend, SeitenJeZustandUndFetch) {
  FakeBackend b;
  const ids::CollectionId inbox("INBOX");
  b.seite_setzen(
      inbox, std::nullopt,
      {.changes = {{kb::Change::Upsert{ids::ItemId("m1"), std::nullopt}}}, .state = "s1", .more = true, .full = true});
  b.seite_setzen(inbox, "s1", {.changes = {{kb::Change::Remove{ids::ItemId("m0")}}}, .state = "s2"});
  b.item_setzen(model::Message{.id = ids::ItemId("m1"), .subject = "Hallo"});

  const auto erste = b.sync(inbox, {}).value();
  EXPECT_TRUE(erste.full);
  EXPECT_EQ(erste.state, "s1");
  const auto zweite = b.sync(inbox, {.since = 5, .state = "s1"}).value();
  EXPECT_EQ(zweite.state, "s2");
  const auto ungeskriptet = b.sync(inbox, {.state = "s2"}).value();
  EXPECT_TRUE(ungeskriptet.changes.empty());
  EXPECT_EQ(ungeskriptet.state, "s2");
  EXPECT_FALSE(ungeskriptet.full);

  const std::vector<ids::ItemId> gesucht{ids::ItemId("m1"), ids::ItemId("fehlt")};
  const auto items = b.fetch(gesucht).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<model::Message>(items[0]).subject, "Hallo");

  EXPECT_EQ(b.aufrufe(), (std::vector<std::string>{"sync(INBOX, state=-, since=-)", "sync(INBOX, state=s1, since=5)",
                                                   "sync(INBOX, state=s2, since=-)", "fetch(m1, fehlt)"}));
  EXPECT_EQ(b.anzahl("sync"), 3u);
}

TEST(FakeBackend, ApplyErgebnisseUndFehlerInDerReihe) {
  FakeBackend b;
  b.fehler_einreihen("apply", korbel_core::error::Error::network("weg"));
  b.apply_einreihen({{kb::MutationResult::Failed{"nein", true}}});
  const std::vector<kb::Mutation> eine{{kb::Mutation::Delete{ids::ItemId("x")}}};

  EXPECT_EQ(b.apply(eine).error().text(), "Netzwerkfehler: weg");
  EXPECT_EQ(b.apply(eine).value()[0], (kb::MutationResult{kb::MutationResult::Failed{"nein", true}}));
  EXPECT_EQ(b.apply(eine).value()[0], (kb::MutationResult{kb::MutationResult::Applied{}}));
  EXPECT_EQ(b.angewandt().size(), 2u);  // the failed call carried nothing out
  EXPECT_EQ(b.estimate(ids::CollectionId("c"), {}), std::nullopt);
}

TEST(FakeBackend, PimSpeichernVergibtKennungenUndVerschiebt) {
  FakeBackend b;
  b.id_einreihen("task_save", "T-Server");
  const auto id = b.task_save({.title = "Neu"}).value();
  EXPECT_EQ(id, ids::TaskId("T-Server"));
  const auto neu = b.task_move(b.aufgaben().at(0), ids::CollectionId("Liste2")).value();
  EXPECT_EQ(b.aufgaben().at(0).id, neu);
  EXPECT_EQ(b.aufgaben().at(0).collection, ids::CollectionId("Liste2"));
  const auto kontakt = b.contact_save({.display_name = "Anna"}).value();
  EXPECT_FALSE(kontakt.leer());
  EXPECT_TRUE(b.contact_delete(kontakt, ids::CollectionId()).has_value());
  EXPECT_TRUE(b.kontakte().empty());
}

TEST(FakeBackend, ProtokollIstThreadsicher) {
  FakeBackend b;
  std::vector<std::jthread> faeden;
  for (int i = 0; i < 4; ++i) {
    faeden.emplace_back([&b] {
      for (int j = 0; j < 100; ++j) (void)b.folders();
    });
  }
  faeden.clear();
  EXPECT_EQ(b.anzahl("folders"), 400u);
}

}  // namespace
}  // namespace korbel_testing
