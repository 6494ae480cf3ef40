#include "app/api/indexschreiber.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/docs.hpp"

namespace korbel_app::api {
namespace {

namespace ki = korbel_core::ids;

korbel_sync::Indexschritt gespeichert(const std::string& id, const std::string& betreff) {
  korbel_store::Indexzeile z;
  z.id = id;
  z.subject = betreff;
  z.body_text = "Inhalt";
  z.from_label = "Anna";
  z.received_at = 1000;
  return {id, z};
}
korbel_sync::Indexschritt entfernt(const std::string& id) { return {id, std::nullopt}; }

std::vector<std::string> treffer(korbel_search::SearchIndex& index, const std::string& wort) {
  std::vector<std::string> keys;
  auto r = index.volltext_suchen(wort, 100);
  EXPECT_TRUE(r.has_value());
  if (r) {
    for (const auto& t : *r) keys.push_back(t.key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string key(const std::string& id) { return korbel_core::docs::doc_key(ki::AccountId("a"), ki::ItemId(id)); }

// Pieces are written in the order they were handed in, through a queue of one, and all of them are written once
// the writer ends, also when it ends by being dropped.
TEST(Indexschreiber, SchreibtStueckeInDerReihenfolgeIhrerUebergabe) {
  for (const bool fallen_lassen : {false, true}) {
    SCOPED_TRACE(fallen_lassen ? "fallen gelassen" : "beendet");
    auto index = korbel_search::SearchIndex::in_memory({});
    ASSERT_TRUE(index.has_value());
    {
      Indexschreiber schreiber(*index, "a", 1);
      const auto folger = schreiber.folger(true);
      folger({gespeichert("x", "Angebot"), gespeichert("y", "Angebot")});
      folger({entfernt("x")});
      // Trash and junk: a stored message leaves the index.
      schreiber.einreihen({gespeichert("z", "Angebot")}, true);
      schreiber.einreihen({gespeichert("z", "Angebot")}, false);
      for (int i = 0; i < 50; ++i) folger({gespeichert("w" + std::to_string(i), "Rechnung")});
      folger({gespeichert("x", "Vertrag")});
      if (!fallen_lassen) {
        ASSERT_TRUE(schreiber.beenden().has_value());
      }
    }
    ASSERT_TRUE(index->commit().has_value());
    EXPECT_EQ(treffer(*index, "Angebot"), std::vector<std::string>{key("y")});
    EXPECT_EQ(treffer(*index, "Vertrag"), std::vector<std::string>{key("x")});
    EXPECT_EQ(treffer(*index, "Rechnung").size(), 50u);
  }
}

// Every `schritt` documents the index is committed, and the writer tells up to which store row that holds; what
// came after the last step waits for the caller's commit.
TEST(Indexschreiber, FestschreibenInSchrittenMitStand) {
  auto index = korbel_search::SearchIndex::in_memory({});
  ASSERT_TRUE(index.has_value());
  Indexschreiber schreiber(*index, "a", 8, 2);
  schreiber.einreihen({gespeichert("a1", "Angebot")}, true, 10);
  schreiber.einreihen({gespeichert("a2", "Angebot")}, true, 20);
  schreiber.einreihen({gespeichert("a3", "Angebot"), gespeichert("a4", "Angebot")}, true, 30);
  schreiber.einreihen({gespeichert("a5", "Angebot")}, true, 40);
  ASSERT_TRUE(schreiber.beenden().has_value());

  EXPECT_EQ(schreiber.festgeschrieben(), 30);
  EXPECT_EQ(treffer(*index, "Angebot"), (std::vector<std::string>{key("a1"), key("a2"), key("a3"), key("a4")}));
  ASSERT_TRUE(index->commit().has_value());
  EXPECT_EQ(treffer(*index, "Angebot").size(), 5u);
}

}  // namespace
}  // namespace korbel_app::api
