#include <gtest/gtest.h>

#include <algorithm>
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

model::Task aufgabe(const char* id, std::optional<int64_t> faellig, bool erledigt = false,
                    std::optional<const char*> quelle = std::nullopt, const char* ordner = "") {
  model::Task t;
  t.id = TaskId(id);
  t.account = AccountId("a");
  t.title = std::string("Aufgabe ") + id;
  t.due_at = faellig;
  t.completed = erledigt;
  if (quelle) t.source_message = ItemId(*quelle);
  t.collection = CollectionId(ordner);
  return t;
}

model::Note notiz(const char* id, int64_t geaendert, const char* titel = "", const char* text = "",
                  const char* ordner = "") {
  model::Note n;
  n.id = ItemId(id);
  n.account = AccountId("a");
  n.collection = CollectionId(ordner);
  n.title = titel;
  n.body = text;
  n.created_at = 1;
  n.updated_at = geaendert;
  return n;
}

template <class T>
Ids ids_von(const std::vector<T>& liste) {
  Ids ids;
  for (const auto& x : liste) ids.push_back(x.id.text());
  return ids;
}

std::vector<OrdnerAnzahl> sortiert(std::vector<OrdnerAnzahl> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.ordner < b.ordner; });
  return v;
}

TEST(Aufgaben, SpeichernLesenUndOhneKennung) {
  Store s = speicher();
  model::Task t = aufgabe("t1", 500, true, "m7", "ordner");
  t.extensions = {{"graph.etag", "W/1"}};
  ok(s.aufgabe_merken(t));
  EXPECT_EQ(ok(s.aufgabe("a", "t1")), std::optional<model::Task>(t));
  t.title = "geändert";
  t.due_at.reset();
  t.source_message.reset();
  ok(s.aufgabe_merken(t));
  EXPECT_EQ(ok(s.aufgabe("a", "t1")), std::optional<model::Task>(t));
  EXPECT_EQ(ok(s.aufgabe("a", "fehlt")), std::nullopt);

  auto r = s.aufgabe_merken(aufgabe("", 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Beschädigter Datensatz: Aufgabe ohne Kennung");
  EXPECT_EQ(ok(s.notizen_und_aufgaben("a")), (NotizenUndAufgaben{0, 1}));

  ok(s.verbindung().ausfuehren("UPDATE aufgaben SET extensions = 'kaputt', erledigt = 7"));
  auto gelesen = ok(s.aufgabe("a", "t1"));
  ASSERT_TRUE(gelesen.has_value());
  EXPECT_TRUE(gelesen->extensions.empty());
  EXPECT_TRUE(gelesen->completed);
}

TEST(Aufgaben, ListenUndZaehler) {
  Store s = speicher();
  ok(s.aufgabe_merken(aufgabe("erledigt5", 5, true, "m1")));
  ok(s.aufgabe_merken(aufgabe("offen-ohne", std::nullopt, false, "m1")));
  ok(s.aufgabe_merken(aufgabe("offen9", 9)));
  ok(s.aufgabe_merken(aufgabe("offen3", 3, false, "m1")));
  EXPECT_EQ(ids_von(ok(s.aufgaben("a", 10))), (Ids{"offen3", "offen9", "offen-ohne", "erledigt5"}));
  EXPECT_EQ(ids_von(ok(s.aufgaben("a", 2))), (Ids{"offen3", "offen9"}));
  EXPECT_EQ(ids_von(ok(s.aufgaben_offen("a", 10))), (Ids{"offen3", "offen9", "offen-ohne"}));
  EXPECT_EQ(ids_von(ok(s.aufgaben_offen("a", 1))), (Ids{"offen3"}));
  EXPECT_EQ(ids_von(ok(s.aufgaben_zu_nachricht("a", "m1"))), (Ids{"offen3", "offen-ohne", "erledigt5"}));
  EXPECT_TRUE(ok(s.aufgaben_zu_nachricht("a", "m2")).empty());

  Store z = speicher();
  ok(z.aufgabe_merken(aufgabe("f99", 99)));
  ok(z.aufgabe_merken(aufgabe("f100", 100)));
  ok(z.aufgabe_merken(aufgabe("ohne", std::nullopt)));
  ok(z.aufgabe_merken(aufgabe("erledigt50", 50, true)));
  EXPECT_EQ(ok(z.aufgaben_zaehler("a", 100)), (AufgabenZaehler{3, 1}));
  EXPECT_EQ(ok(z.aufgaben_zaehler("b", 100)), (AufgabenZaehler{0, 0}));
}

// Equal due dates and undated tasks are ordered by id, on both sides of the done flag, and the limit cuts the
// ordered list wherever it falls.
TEST(Aufgaben, GleichstaendeUndGrenzen) {
  Store s = speicher();
  for (const auto& t : {aufgabe("b", 7), aufgabe("f", std::nullopt, true), aufgabe("d", std::nullopt), aufgabe("a", 7),
                        aufgabe("e", 2, true), aufgabe("c", std::nullopt), aufgabe("g", -5)}) {
    ok(s.aufgabe_merken(t));
  }
  struct Fall {
    bool nur_offene;
    uint32_t grenze;
    Ids ids;
  };
  const std::vector<Fall> faelle = {
      {false, 100, {"g", "a", "b", "c", "d", "e", "f"}},
      {false, 3, {"g", "a", "b"}},
      {false, 6, {"g", "a", "b", "c", "d", "e"}},
      {false, 0, {}},
      {true, 100, {"g", "a", "b", "c", "d"}},
      {true, 4, {"g", "a", "b", "c"}},
      {true, 0, {}},
  };
  for (const auto& f : faelle) {
    const auto liste = f.nur_offene ? s.aufgaben_offen("a", f.grenze) : s.aufgaben("a", f.grenze);
    EXPECT_EQ(ids_von(ok(liste)), f.ids) << f.nur_offene << " " << f.grenze;
  }
}

TEST(Aufgaben, AblegenUndJeOrdner) {
  Store s = speicher();
  ok(s.aufgabe_merken(aufgabe("t1", 1, false, std::nullopt, "x")));
  ok(s.aufgabe_merken(aufgabe("t2", 1, false, std::nullopt, "x")));
  ok(s.aufgabe_merken(aufgabe("t3", 1)));
  EXPECT_TRUE(ok(s.aufgabe_ablegen("a", "t3", "  y ")));
  EXPECT_EQ(ok(s.aufgabe("a", "t3"))->collection.text(), "y");
  EXPECT_TRUE(ok(s.aufgabe_ablegen("a", "t2", "  ")));
  EXPECT_FALSE(ok(s.aufgabe_ablegen("a", "fehlt", "y")));
  EXPECT_EQ(sortiert(ok(s.aufgaben_je_ordner("a"))), (std::vector<OrdnerAnzahl>{{"x", 1}, {"y", 1}}));
  EXPECT_EQ(ok(s.aufgaben_ohne_ordner("a")), 1);  // t2, filed under a blank id
  EXPECT_EQ(ok(s.aufgaben_ohne_ordner("b")), 0);
  EXPECT_TRUE(ok(s.aufgabe_loeschen("a", "t1")));
  EXPECT_FALSE(ok(s.aufgabe_loeschen("a", "t1")));
}

TEST(Notizen, ErstellzeitBleibt) {
  Store s = speicher();
  model::Note n = notiz("n1", 10, "Titel", "Text", "o1");
  n.html = "<p>Text</p>";
  n.created_at = 5;
  ok(s.notiz_merken(n));
  EXPECT_EQ(ok(s.notiz("a", "n1")), std::optional<model::Note>(n));

  model::Note spaeter = notiz("n1", 20, "Neu", "Neuer Text", "o2");
  spaeter.created_at = 15;
  spaeter.html = "<b>neu</b>";
  ok(s.notiz_merken(spaeter));
  model::Note erwartet = spaeter;
  erwartet.created_at = 5;
  EXPECT_EQ(ok(s.notiz("a", "n1")), std::optional<model::Note>(erwartet));

  auto r = s.notiz_merken(notiz("", 1, "Nur ein Titel"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Beschädigter Datensatz: Notiz ohne Kennung — ein Titel ist keine Kennung");
  EXPECT_EQ(ok(s.notiz_anzahl("a")), 1);
}

TEST(Notizen, ListeUndSuche) {
  Store s = speicher();
  ok(s.notiz_merken(notiz("n1", 30, "Einkauf", "Milch")));
  ok(s.notiz_merken(notiz("n2", 20, "Neue Küche", "Angebote")));
  model::Note html = notiz("n3", 20, "Plan", "nichts");
  html.html = "<p>Küche</p>";
  ok(s.notiz_merken(html));
  ok(s.notiz_merken(notiz("n4", 10, "Rezept", "die KÜCHENWAAGE")));
  EXPECT_EQ(ids_von(ok(s.notizen("a", 10))), (Ids{"n1", "n2", "n3", "n4"}));
  EXPECT_EQ(ids_von(ok(s.notizen("a", 2))), (Ids{"n1", "n2"}));

  struct Fall {
    const char* anfrage;
    uint32_t limit;
    Ids ids;
  };
  const std::vector<Fall> faelle = {
      {"KÜCHE", 10, {"n2", "n4"}},  // title or text, not the formatted text
      {" küche ", 1, {"n2"}},      {"   ", 3, {"n1", "n2", "n3"}}, {"milch", 0, {}}, {"fehlt", 10, {}},
  };
  for (const auto& f : faelle) EXPECT_EQ(ids_von(ok(s.notizen_suchen("a", f.anfrage, f.limit))), f.ids) << f.anfrage;
}

TEST(Notizen, AblegenZaehlenLoeschen) {
  Store s = speicher();
  ok(s.notiz_merken(notiz("n1", 1, "", "", "o")));
  ok(s.notiz_merken(notiz("n2", 1)));
  EXPECT_TRUE(ok(s.notiz_ablegen("a", "n2", " o ")));
  EXPECT_FALSE(ok(s.notiz_ablegen("a", "fehlt", "o")));
  EXPECT_EQ(ok(s.notizen_je_ordner("a")), (std::vector<OrdnerAnzahl>{{"o", 2}}));
  EXPECT_TRUE(ok(s.notiz_ablegen("a", "n1", "")));
  EXPECT_EQ(ok(s.notizen_je_ordner("a")), (std::vector<OrdnerAnzahl>{{"o", 1}}));
  EXPECT_EQ(ok(s.notizen_ohne_ordner("a")), 1);
  EXPECT_TRUE(ok(s.notiz_loeschen("a", "n1")));
  EXPECT_FALSE(ok(s.notiz_loeschen("a", "n1")));
  EXPECT_EQ(ok(s.notizen_und_aufgaben("a")), (NotizenUndAufgaben{1, 0}));
  EXPECT_EQ(ok(s.notizen_und_aufgaben("niemand")), (NotizenUndAufgaben{0, 0}));
}

TEST(Bestand, ZaehltAlles) {
  Store s = speicher();
  model::Contact k;
  k.id = ItemId("k1");
  k.account = AccountId("a");
  ok(s.kontakt_merken(k));
  model::CalendarEvent t;
  t.id = ItemId("t1");
  t.account = AccountId("a");
  ok(s.termin_merken(t));
  ok(s.aufgabe_merken(aufgabe("a1", 50)));
  ok(s.aufgabe_merken(aufgabe("a2", 150)));
  ok(s.aufgabe_merken(aufgabe("a3", 10, true)));
  ok(s.notiz_merken(notiz("n1", 1)));
  EXPECT_EQ(ok(s.bestand("a", 100)), (Bestand{1, 1, 2, 1, 1}));

  // The first failing count is the answer.
  ok(s.verbindung().skript("DROP TABLE kontakt_adressen; DROP TABLE kontakte;"));
  auto r = s.bestand("a", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ist_db());
}

}  // namespace
}  // namespace korbel_store
