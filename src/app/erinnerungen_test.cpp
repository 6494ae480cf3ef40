#include "app/erinnerungen.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

namespace korbel_app::erinnerungen {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t stunde = 60 * minute;
constexpr std::int64_t tag = 24 * stunde;

// Epoch milliseconds of a UTC date and time.
std::int64_t utc(int j, unsigned m, unsigned t, int h = 0, int min = 0) {
  using namespace std::chrono;
  auto tage = date::sys_days(date::year(j) / date::month(m) / date::day(t));
  return duration_cast<milliseconds>(tage.time_since_epoch()).count() + h * stunde + min * minute;
}

km::CalendarEvent termin(std::string id, std::int64_t beginn, std::int64_t ende, bool ganztaegig = false,
                         std::string konto = "ich@firma.de") {
  km::CalendarEvent t;
  t.id = ki::ItemId(id);
  t.account = ki::AccountId(konto);
  t.titel = "Termin " + id;
  t.beginn_ms = beginn;
  t.ende_ms = ende;
  t.ganztaegig = ganztaegig;
  return t;
}

const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

korbel_store::Store store() {
  auto s = korbel_store::Store::open_in_memory();
  EXPECT_TRUE(s);
  EXPECT_TRUE(s->ensure_account("ich@firma.de", "Ich", "ich@firma.de", "ews"));
  return std::move(*s);
}

TEST(Erinnerungen, LesenOhneWertGibtVorgabeUndSchreibtNichts) {
  auto s = store();
  for (bool vorgabe : {true, false}) {
    auto sp = Speicher::lesen(s, "ich@firma.de", vorgabe);
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->minuten, vorgabe ? 15 : -1);
    EXPECT_TRUE(sp->quittungen.empty());
  }
  EXPECT_EQ(*s.konto_wert("ich@firma.de", schluessel_einstellungen), std::nullopt);
}

TEST(Erinnerungen, GespeicherteFormUndRueckweg) {
  auto s = store();
  Speicher sp;
  sp.minuten = 30;
  sp.quittungen["[\"b\",\"x\",5]"] = Quittung{7, 3, true, false};
  sp.quittungen["[\"a\",\"ä\",-1]"] = Quittung{0, 9, false, true};
  ASSERT_TRUE(sp.speichern(s, "ich@firma.de"));
  EXPECT_EQ(**s.konto_wert("ich@firma.de", schluessel_einstellungen),
            R"({"minuten":30,"quittungen":{"[\"a\",\"ä\",-1]":{"erledigt":false,"bisMs":0,"gemeldet":true,)"
            R"("zuletztMs":9},"[\"b\",\"x\",5]":{"erledigt":true,"bisMs":7,"gemeldet":false,"zuletztMs":3}}})");
  auto zurueck = Speicher::lesen(s, "ich@firma.de", false);
  ASSERT_TRUE(zurueck) << zurueck.error();
  EXPECT_EQ(*zurueck, sp);
}

TEST(Erinnerungen, UnlesbareWerteWerdenGemeldet) {
  const char* faelle[] = {
      "kein json",
      R"({"minuten":5})",
      R"({"minuten":5,"quittungen":{"k":{"erledigt":false,"bisMs":0,"gemeldet":false}}})",
      R"({"minuten":5,"quittungen":{"k":{"erledigt":false,"bisMs":0,"gemeldet":false,"zuletztMs":1},)"
      R"("k":{"erledigt":false,"bisMs":0,"gemeldet":false,"zuletztMs":1}}})",
  };
  for (const char* text : faelle) {
    auto s = store();
    ASSERT_TRUE(s.set_konto_wert("ich@firma.de", schluessel_einstellungen, text));
    auto sp = Speicher::lesen(s, "ich@firma.de", true);
    ASSERT_FALSE(sp) << text;
    EXPECT_TRUE(sp.error().starts_with("Kalendererinnerungen nicht lesbar: ")) << sp.error();
  }
  // Unknown members and another order are accepted.
  auto s = store();
  ASSERT_TRUE(
      s.set_konto_wert("ich@firma.de", schluessel_einstellungen, R"({"neu":[1],"quittungen":{},"minuten":2000})"));
  EXPECT_EQ(Speicher::lesen(s, "ich@firma.de", true)->minuten, 2000);
}

TEST(Erinnerungen, SpeichernSchreibtNurGeaendertenText) {
  auto s = store();
  Speicher sp;
  sp.minuten = 10;
  ASSERT_TRUE(sp.speichern(s, "ich@firma.de"));
  // From now on every write fails: an unchanged text must not try one.
  ASSERT_TRUE(s.verbindung().skript(
      "CREATE TRIGGER sperre BEFORE UPDATE ON account_settings BEGIN SELECT RAISE(FAIL, 'gesperrt'); END;"
      "CREATE TRIGGER sperre2 BEFORE INSERT ON account_settings BEGIN SELECT RAISE(FAIL, 'gesperrt'); END;"));
  EXPECT_TRUE(sp.speichern(s, "ich@firma.de"));
  sp.minuten = 11;
  auto r = sp.speichern(s, "ich@firma.de");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Datenbankfehler: ")) << r.error();
}

TEST(Erinnerungen, VorlaufUndSchlummerGrenzen) {
  const std::string vorlauf_text = "Der Vorlauf muss zwischen 0 und 1440 Minuten liegen (-1 schaltet aus).";
  for (auto [minuten, gut] :
       std::vector<std::pair<int, bool>>{{-1, true}, {0, true}, {1440, true}, {-2, false}, {1441, false}}) {
    Speicher sp;
    sp.minuten = 7;
    auto r = sp.einstellen(minuten);
    EXPECT_EQ(r.has_value(), gut) << minuten;
    EXPECT_EQ(sp.minuten, gut ? minuten : 7);
    if (!gut) {
      EXPECT_EQ(r.error(), vorlauf_text);
    }
  }

  const std::int64_t jetzt = 1'000'000;
  Speicher sp;
  sp.quittungen["k"] = Quittung{0, 5, false, true};
  for (std::uint32_t falsch : {0u, 1441u}) {
    auto r = sp.quittieren("k", falsch, jetzt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Schlummerzeit muss zwischen 1 und 1440 Minuten liegen.");
  }
  EXPECT_EQ(sp.quittieren("unbekannt", std::nullopt, jetzt).error(), "Diese Erinnerung ist nicht mehr verfügbar.");
  ASSERT_TRUE(sp.quittieren("k", 1u, jetzt));
  EXPECT_EQ(sp.quittungen["k"], (Quittung{jetzt + minute, 5, false, false}));
  sp.gemeldet("k");
  ASSERT_TRUE(sp.quittieren("k", std::nullopt, jetzt));
  EXPECT_EQ(sp.quittungen["k"], (Quittung{jetzt, 5, true, false}));
}

TEST(Erinnerungen, FaelligkeitsfensterEinesTermins) {
  const std::int64_t zehn = utc(2026, 6, 10, 10);
  struct Fall {
    std::int32_t vorlauf;
    std::int64_t beginn, ende, jetzt;
    bool faellig;
  };
  const Fall faelle[] = {
      {15, zehn, zehn + stunde, zehn - 15 * minute - 1, false},
      {15, zehn, zehn + stunde, zehn - 15 * minute, true},
      {15, zehn, zehn + stunde, zehn + stunde - 1, true},
      {15, zehn, zehn + stunde, zehn + stunde, false},
      {0, zehn, zehn + stunde, zehn - 1, false},
      {0, zehn, zehn + stunde, zehn, true},
      // An event that does not end after its start lasts one minute.
      {0, zehn, zehn, zehn + minute - 1, true},
      {0, zehn, zehn - stunde, zehn + minute, false},
      // Started more than 24 hours ago: no longer due, even while it lasts.
      {15, zehn, zehn + 3 * tag, zehn + tag, true},
      {15, zehn, zehn + 3 * tag, zehn + tag + 1, false},
      // The lead time in 64 bits: a whole day ahead.
      {1440, zehn, zehn + stunde, zehn - tag, true},
      {1440, zehn, zehn + stunde, zehn - tag - 1, false},
  };
  for (const auto& f : faelle) {
    Speicher sp;
    sp.minuten = f.vorlauf;
    auto t = termin("t1", f.beginn, f.ende);
    auto liste = sp.faellig(std::span(&t, 1), f.jetzt, zone("UTC"));
    EXPECT_EQ(liste.size(), f.faellig ? 1u : 0u) << f.vorlauf << " " << f.jetzt - f.beginn;
  }
}

TEST(Erinnerungen, GanztaegigeTermineAnOrtsMitternacht) {
  struct Fall {
    const char* zone;
    std::int64_t beginn, ende;  // as stored
    std::int64_t ortsbeginn;    // local midnight of the first day, in UTC
  };
  const Fall faelle[] = {
      // East of UTC in summer time: 10 June begins at 22:00 UTC on 9 June.
      {"Europe/Berlin", utc(2026, 6, 10), utc(2026, 6, 11), utc(2026, 6, 9, 22)},
      // The same day stored as local midnight expressed in UTC.
      {"Europe/Berlin", utc(2026, 6, 9, 22), utc(2026, 6, 10, 22), utc(2026, 6, 9, 22)},
      // The night the clocks go forward (29 March): the day begins in winter time.
      {"Europe/Berlin", utc(2026, 3, 29), utc(2026, 3, 30), utc(2026, 3, 28, 23)},
      // West of UTC, the night the clocks go forward (8 March) and the night they go back (1 November).
      {"America/New_York", utc(2026, 3, 8), utc(2026, 3, 9), utc(2026, 3, 8, 5)},
      {"America/New_York", utc(2026, 11, 1), utc(2026, 11, 2), utc(2026, 11, 1, 4)},
      {"America/New_York", utc(2026, 11, 1, 4), utc(2026, 11, 2, 5), utc(2026, 11, 1, 4)},
  };
  for (const auto& f : faelle) {
    auto z = zone(f.zone);
    EXPECT_EQ(ortsdatum(f.beginn, z), f.ortsbeginn) << f.zone;
    Speicher sp;
    sp.minuten = 15;
    auto t = termin("g", f.beginn, f.ende, true);
    EXPECT_TRUE(sp.faellig(std::span(&t, 1), f.ortsbeginn - 15 * minute - 1, z).empty()) << f.zone;
    auto liste = sp.faellig(std::span(&t, 1), f.ortsbeginn - 15 * minute, z);
    ASSERT_EQ(liste.size(), 1u) << f.zone;
    EXPECT_EQ(liste[0].beginnMs, f.ortsbeginn);
    EXPECT_TRUE(liste[0].ganztaegig);
    // The key keeps the stored start.
    EXPECT_EQ(liste[0].schluessel, schluessel("ich@firma.de", "g", f.beginn));
    // Due until local midnight after the day, but no longer than 24 hours after its start (a 25-hour day).
    const std::int64_t ortsende = ortsdatum(f.ende, z);
    EXPECT_EQ(sp.faellig(std::span(&t, 1), std::min(ortsende, f.ortsbeginn + tag) - 1, z).size(), 1u) << f.zone;
    EXPECT_TRUE(sp.faellig(std::span(&t, 1), ortsende, z).empty()) << f.zone;
  }
  // A midnight the clock skips (São Paulo, 4 November 2018) leaves the stored instant as it is.
  EXPECT_EQ(ortsdatum(utc(2018, 11, 4), zone("America/Sao_Paulo")), utc(2018, 11, 4));
}

TEST(Erinnerungen, QuittungenLebenSiebenTage) {
  const std::int64_t jetzt = utc(2026, 6, 10, 12);
  for (std::int32_t vorlauf : {15, -1}) {
    Speicher sp;
    sp.minuten = vorlauf;
    sp.quittungen["bleibt"] = Quittung{0, jetzt - 7 * tag, true, false};
    sp.quittungen["geht"] = Quittung{0, jetzt - 7 * tag - 1, true, false};
    EXPECT_TRUE(sp.faellig({}, jetzt, zone("UTC")).empty());
    EXPECT_TRUE(sp.quittungen.contains("bleibt"));
    EXPECT_FALSE(sp.quittungen.contains("geht"));
  }
}

TEST(Erinnerungen, LebenslaufEinerErinnerung) {
  const std::int64_t zehn = utc(2026, 6, 10, 10);
  Speicher sp;
  sp.minuten = 15;
  auto t = termin("t", zehn, zehn + stunde);
  auto z = zone("UTC");
  std::int64_t jetzt = zehn - 10 * minute;

  auto liste = sp.faellig(std::span(&t, 1), jetzt, z);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_FALSE(liste[0].gemeldet);
  EXPECT_EQ(sp.quittungen[liste[0].schluessel].zuletztMs, jetzt);
  sp.gemeldet(liste[0].schluessel);
  EXPECT_TRUE(sp.faellig(std::span(&t, 1), jetzt + 1, z)[0].gemeldet);
  EXPECT_EQ(sp.quittungen[liste[0].schluessel].zuletztMs, jetzt);  // set once

  // Snoozed: gone until the snooze time, then due and not notified again.
  ASSERT_TRUE(sp.quittieren(liste[0].schluessel, 5u, jetzt));
  EXPECT_TRUE(sp.faellig(std::span(&t, 1), jetzt + 5 * minute - 1, z).empty());
  auto wieder = sp.faellig(std::span(&t, 1), jetzt + 5 * minute, z);
  ASSERT_EQ(wieder.size(), 1u);
  EXPECT_FALSE(wieder[0].gemeldet);

  ASSERT_TRUE(sp.quittieren(liste[0].schluessel, std::nullopt, jetzt + 6 * minute));
  EXPECT_TRUE(sp.faellig(std::span(&t, 1), jetzt + 7 * minute, z).empty());
}

TEST(Erinnerungen, LadenLiestTermineDesKontosUndSortiert) {
  auto s = store();
  ASSERT_TRUE(s.ensure_account("du@firma.de", "Du", "du@firma.de", "ews"));
  const std::int64_t zehn = utc(2026, 6, 10, 10);
  for (auto t : {termin("b", zehn, zehn + stunde), termin("a", zehn, zehn + stunde),
                 termin("c", zehn - 5 * minute, zehn), termin("fern", zehn + 3 * tag, zehn + 3 * tag + stunde),
                 termin("x", zehn, zehn + stunde, false, "du@firma.de")}) {
    ASSERT_TRUE(s.termin_merken(t));
  }
  auto g = laden(s, "ich@firma.de", true, zehn - 10 * minute, zone("UTC"));
  ASSERT_TRUE(g) << g.error();
  std::vector<std::string> ids;
  for (const auto& e : g->faellig) ids.push_back(e.schluessel);
  EXPECT_EQ(ids,
            (std::vector<std::string>{schluessel("ich@firma.de", "c", zehn - 5 * minute),
                                      schluessel("ich@firma.de", "a", zehn), schluessel("ich@firma.de", "b", zehn)}));
  // Nothing is written by laden.
  EXPECT_EQ(*s.konto_wert("ich@firma.de", schluessel_einstellungen), std::nullopt);
  EXPECT_EQ(erinnerung_json(g->faellig[1]), R"({"schluessel":"[\"ich@firma.de\",\"a\",)" + std::to_string(zehn) +
                                                R"(]","konto":"ich@firma.de","titel":"Termin a","beginnMs":)" +
                                                std::to_string(zehn) +
                                                R"(,"ganztaegig":false,"ort":null,"gemeldet":false})");
}

}  // namespace
}  // namespace korbel_app::erinnerungen
