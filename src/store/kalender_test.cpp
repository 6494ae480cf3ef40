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
using testhilfe::ok;
using testhilfe::speicher;
using Ids = std::vector<std::string>;

constexpr int64_t stunde = 3'600'000;

model::CalendarEvent termin(const char* id, int64_t beginn, int64_t ende) {
  model::CalendarEvent t;
  t.id = ItemId(id);
  t.account = AccountId("a");
  t.titel = std::string("Termin ") + id;
  t.beginn_ms = beginn;
  t.ende_ms = ende;
  return t;
}

Ids ids_von(const std::vector<model::CalendarEvent>& liste) {
  Ids ids;
  for (const auto& t : liste) ids.push_back(t.id.text());
  return ids;
}

TEST(Kalender, SpeichernUndLesen) {
  Store s = speicher();
  model::CalendarEvent t = termin("t1", 10 * stunde, 11 * stunde);
  t.collection = CollectionId("kal");
  t.ganztaegig = true;
  t.ort = "Raum 3";
  t.organisator = model::Address{std::nullopt, "chef@x.de"};
  t.teilnehmer = {{"Anna", "anna@x.de"}, {std::nullopt, "bob@x.de"}};
  t.wiederholung = "FREQ=WEEKLY;BYDAY=XX;kein gültiges RRULE";
  t.extensions = {{"ews.serientermin", "1"}};
  t.nachricht = "Tagesordnung:\n1. Zahlen";
  ok(s.termin_merken(t));
  EXPECT_EQ(ok(s.termin("a", "t1")), std::optional<model::CalendarEvent>(t));
  auto json = ok(s.verbindung().erste("SELECT organisator || '|' || teilnehmer FROM termine",
                                      [](sqlite::Anweisung& st) { return st.text(0); }));
  EXPECT_EQ(json,
            std::optional<std::string>(R"({"name":null,"email":"chef@x.de"}|)"
                                       R"([{"name":"Anna","email":"anna@x.de"},{"name":null,"email":"bob@x.de"}])"));

  // Without organiser, place and text: NULL columns, read back as absent.
  model::CalendarEvent schlicht = termin("t1", 1, 2);
  ok(s.termin_merken(schlicht));
  EXPECT_EQ(ok(s.termin("a", "t1")), std::optional<model::CalendarEvent>(schlicht));
  auto nulls = ok(s.verbindung().erste(
      "SELECT organisator IS NULL AND ort IS NULL AND nachricht IS NULL AND wiederholung IS NULL FROM termine",
      [](sqlite::Anweisung& st) { return st.wahr(0); }));
  EXPECT_EQ(nulls, std::optional<bool>(true));
  EXPECT_EQ(ok(s.termin("a", "fehlt")), std::nullopt);
}

TEST(Kalender, OhneKennungUndEndeVorBeginn) {
  Store s = speicher();
  auto r = s.termin_merken(termin("", 1, 2));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Beschädigter Datensatz: Termin ohne Kennung");
  EXPECT_EQ(ok(s.termin_anzahl("a")), 0);

  ok(s.termin_merken(termin("rueckwaerts", 5 * stunde, 4 * stunde)));
  auto t = ok(s.termin("a", "rueckwaerts"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->ende_ms, 5 * stunde);
  auto wirksam = ok(s.verbindung().erste("SELECT ende_wirksam FROM termine WHERE id = 'rueckwaerts'",
                                         [](sqlite::Anweisung& st) { return st.ganzzahl(0); }));
  EXPECT_EQ(wirksam, std::optional<int64_t>(5 * stunde + 1));
}

TEST(Kalender, Zeitfenster) {
  Store s = speicher({"a", "b"});
  ok(s.termin_merken(termin("zehn", 10 * stunde, 11 * stunde)));
  ok(s.termin_merken(termin("punkt", 10 * stunde, 10 * stunde)));
  ok(s.termin_merken(termin("b-gleich", 9 * stunde, 12 * stunde)));
  ok(s.termin_merken(termin("a-gleich", 9 * stunde, 9 * stunde + 1)));
  model::CalendarEvent fremd = termin("fremd", 10 * stunde, 11 * stunde);
  fremd.account = AccountId("b");
  ok(s.termin_merken(fremd));

  struct Fall {
    int64_t von, bis;
    Ids ids;
  };
  const std::vector<Fall> faelle = {
      {10 * stunde + stunde / 2, 12 * stunde, {"b-gleich", "zehn"}},
      {11 * stunde, 12 * stunde, {"b-gleich"}},                            // ends exactly at the start
      {9 * stunde + 1, 10 * stunde, {"b-gleich"}},                         // starts exactly at the end
      {10 * stunde, 10 * stunde + 60'000, {"b-gleich", "punkt", "zehn"}},  // zero length at its instant
      {9 * stunde, 10 * stunde, {"a-gleich", "b-gleich"}},                 // same start: by id
  };
  for (const auto& f : faelle) EXPECT_EQ(ids_von(ok(s.termine_zwischen("a", f.von, f.bis))), f.ids) << f.von;
  EXPECT_EQ(ok(s.termin_anzahl("a")), 4);
}

TEST(Kalender, UnlesbaresUndLoeschen) {
  Store s = speicher();
  ok(s.termin_merken(termin("t1", 1, 2)));
  ok(
      s.verbindung().ausfuehren("UPDATE termine SET teilnehmer = '{\"x\":1}', organisator = 'kaputt',"
                                " extensions = '{\"a\":1}', ganztaegig = 2"));
  auto t = ok(s.termin("a", "t1"));
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->teilnehmer.empty());
  EXPECT_EQ(t->organisator, std::nullopt);
  EXPECT_TRUE(t->extensions.empty());
  EXPECT_TRUE(t->ganztaegig);
  EXPECT_FALSE(ok(s.termin_loeschen("a", "fehlt")));
  EXPECT_TRUE(ok(s.termin_loeschen("a", "t1")));
  EXPECT_EQ(ok(s.termin_anzahl("a")), 0);
}

}  // namespace
}  // namespace korbel_store
