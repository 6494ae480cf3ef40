#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

namespace model = korbel_core::model;
using korbel_core::ids::AccountId;
using korbel_core::ids::CollectionId;
using korbel_core::ids::ItemId;
using korbel_core::ids::TaskId;
using testhilfe::ok;
using testhilfe::speicher;
using Ids = std::vector<std::string>;

model::Sammelordner ordner(const char* id, const char* name, bool standard = false, const char* konto = "a") {
  return model::Sammelordner{id, AccountId(konto), name, standard};
}

Ids ids_von(const std::vector<model::Sammelordner>& liste) {
  Ids ids;
  for (const auto& o : liste) ids.push_back(o.id);
  return ids;
}

// The three folder kinds behave alike; only their table and their refusal text differ.
struct Art {
  const char* name;
  const char* ohne_kennung;
  Ergebnis<void> (*merken)(Store&, const model::Sammelordner&);
  Ergebnis<std::vector<model::Sammelordner>> (*lesen)(Store&, std::string_view);
  Ergebnis<void> (*rang)(Store&, std::string_view, std::span<const std::string>);
  Ergebnis<uint64_t> (*ausser)(Store&, std::string_view, std::span<const std::string>);
};

const std::vector<Art> arten = {
    {"kontaktordner", "Beschädigter Datensatz: Kontaktordner ohne Kennung",
     [](Store& s, const model::Sammelordner& o) { return s.kontaktordner_merken(o); },
     [](Store& s, std::string_view k) { return s.kontaktordner(k); },
     [](Store& s, std::string_view k, std::span<const std::string> i) { return s.kontaktordner_rang(k, i); },
     [](Store& s, std::string_view k, std::span<const std::string> i) { return s.kontaktordner_ausser(k, i); }},
    {"aufgabenordner", "Beschädigter Datensatz: aufgabenordner ohne Kennung",
     [](Store& s, const model::Sammelordner& o) { return s.aufgabenordner_merken(o); },
     [](Store& s, std::string_view k) { return s.aufgabenordner(k); },
     [](Store& s, std::string_view k, std::span<const std::string> i) { return s.aufgabenordner_rang(k, i); },
     [](Store& s, std::string_view k, std::span<const std::string> i) { return s.aufgabenordner_ausser(k, i); }},
    {"notizordner", "Beschädigter Datensatz: notizordner ohne Kennung",
     [](Store& s, const model::Sammelordner& o) { return s.notizordner_merken(o); },
     [](Store& s, std::string_view k) { return s.notizordner(k); },
     [](Store& s, std::string_view k, std::span<const std::string> i) { return s.notizordner_rang(k, i); },
     [](Store& s, std::string_view k, std::span<const std::string> i) { return s.notizordner_ausser(k, i); }},
};

TEST(Sammelordner, ReihenfolgeRangUndBeschneiden) {
  for (const Art& art : arten) {
    SCOPED_TRACE(art.name);
    Store s = speicher({"a", "b"});
    auto ohne = art.merken(s, ordner("", "Leer"));
    ASSERT_FALSE(ohne.has_value());
    EXPECT_EQ(ohne.error().text(), art.ohne_kennung);

    for (const auto& o : {ordner("A", "Alpha"), ordner("B", "Beta", true), ordner("C", "Gamma"), ordner("AB", "Beta"),
                          ordner("X", "Fremd", false, "b")}) {
      ok(art.merken(s, o));
    }
    ok(s.verbindung().skript((std::string("UPDATE ") + art.name + " SET rang = 1 WHERE id = 'A';" + "UPDATE " +
                              art.name + " SET rang = 0 WHERE id = 'C';")
                                 .c_str()));
    // Ranked first by rank, then unranked by name and id.
    EXPECT_EQ(ids_von(ok(art.lesen(s, "a"))), (Ids{"C", "A", "AB", "B"}));
    EXPECT_EQ(ok(art.lesen(s, "a"))[3], ordner("B", "Beta", true));

    // Stored again: new name and flag, same place.
    ok(art.merken(s, ordner("A", "Zulu", true)));
    EXPECT_EQ(ids_von(ok(art.lesen(s, "a"))), (Ids{"C", "A", "AB", "B"}));
    EXPECT_TRUE(ok(art.lesen(s, "a"))[1].standard);

    // B, A get ranks 0, 1; C keeps 0 (ties by name: Beta < Gamma); unknown ids are ignored.
    ok(art.rang(s, "a", Ids{"B", "fehlt", "A"}));
    EXPECT_EQ(ids_von(ok(art.lesen(s, "a"))), (Ids{"B", "C", "A", "AB"}));

    EXPECT_EQ(ok(art.ausser(s, "a", Ids{})), 0u);
    EXPECT_EQ(ok(art.lesen(s, "a")).size(), 4u);
    EXPECT_EQ(ok(art.ausser(s, "a", Ids{"A", "C", "nie"})), 2u);
    EXPECT_EQ(ids_von(ok(art.lesen(s, "a"))), (Ids{"C", "A"}));
    EXPECT_EQ(ids_von(ok(art.lesen(s, "b"))), (Ids{"X"}));
  }
}

TEST(Sammelordner, BeschneidenMitVielenBehaltenen) {
  // More kept ids than SQLite takes as bound parameters.
  Store s = speicher();
  Ids behalten;
  for (int i = 0; i < 40000; ++i) behalten.push_back("o" + std::to_string(i));
  ok(s.notizordner_merken(ordner("o39999", "bleibt")));
  ok(s.notizordner_merken(ordner("weg", "geht")));
  EXPECT_EQ(ok(s.notizordner_ausser("a", behalten)), 1u);
  EXPECT_EQ(ids_von(ok(s.notizordner("a"))), (Ids{"o39999"}));
}

TEST(Sammelordner, KontaktordnerNehmenIhreKontakteMit) {
  Store s = speicher();
  ok(s.kontaktordner_merken(ordner("A", "A")));
  ok(s.kontaktordner_merken(ordner("B", "B", true)));
  for (const auto& [id, ordner_id] : {std::pair{"k1", "A"}, std::pair{"k2", "B"}, std::pair{"k3", ""}}) {
    model::Contact k;
    k.id = ItemId(id);
    k.account = AccountId("a");
    k.collection = CollectionId(ordner_id);
    k.emails = {std::string(id) + "@x.de"};
    ok(s.kontakt_merken(k));
  }
  // B goes with its contact; the contact without folder id stays even though B was the standard folder.
  EXPECT_EQ(ok(s.kontaktordner_ausser("a", Ids{"A"})), 1u);
  Ids kontakte;
  for (const auto& k : ok(s.kontakte_in("a", std::nullopt))) kontakte.push_back(k.id.text());
  EXPECT_EQ(kontakte, (Ids{"k1", "k3"}));
  EXPECT_EQ(ok(s.verbindung().erste("SELECT COUNT(*) FROM kontakt_adressen",
                                    [](sqlite::Anweisung& st) { return st.ganzzahl(0); })),
            std::optional<int64_t>(2));
}

TEST(Sammelordner, AufgabenUndNotizenBleibenBeimEntfernen) {
  Store s = speicher();
  ok(s.aufgabenordner_merken(ordner("A", "A")));
  ok(s.aufgabenordner_merken(ordner("B", "B")));
  ok(s.notizordner_merken(ordner("N", "N")));
  model::Task t;
  t.id = TaskId("t1");
  t.account = AccountId("a");
  t.collection = CollectionId("B");
  ok(s.aufgabe_merken(t));

  EXPECT_EQ(ok(s.aufgabenordner_ausser("a", Ids{"A"})), 1u);
  EXPECT_EQ(ok(s.aufgabe("a", "t1"))->collection.text(), "B");
  EXPECT_TRUE(ok(s.aufgabenordner_entfernen("a", "A")));
  EXPECT_FALSE(ok(s.aufgabenordner_entfernen("a", "A")));
  EXPECT_FALSE(ok(s.notizordner_entfernen("a", "A")));
  EXPECT_TRUE(ok(s.notizordner_entfernen("a", "N")));
  EXPECT_TRUE(ok(s.ablage_lesen(Ablage::aufgabenordner, "a")).empty());
}

}  // namespace
}  // namespace korbel_store
