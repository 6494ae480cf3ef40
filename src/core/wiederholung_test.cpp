#include "core/wiederholung.hpp"

#include "core/zeit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korbel_core::wiederholung;
using W = Wochentag;

Wiederholung regel(Frequenz f, uint32_t intervall = 1, std::vector<Wochentag> tage = {}, Serienende ende = Offen{}) {
  return Wiederholung{f, intervall, std::move(tage), ende};
}

std::string beschreiben(const std::optional<Wiederholung>& r) {
  return r ? r->rrule() + " (" + std::to_string(r->tage.size()) + " Tage)" : "(keine)";
}

TEST(Wiederholung, RruleSchreibtDieTeileInFesterReihenfolge) {
  struct Fall {
    Wiederholung regel;
    std::string erwartet;
  };
  const int64_t letzte_ms_des_tages = 1'704'153'599'999;  // 2024-01-01T23:59:59.999Z
  const std::vector<Fall> faelle{
      {regel(Frequenz::Woechentlich, 2, {W::Mittwoch, W::Montag}, NachAnzahl{10}),
       "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10"},
      {regel(Frequenz::Monatlich, 1, {W::Montag}), "FREQ=MONTHLY"},
      {regel(Frequenz::Woechentlich, 1, {W::Samstag, W::Montag, W::Montag}), "FREQ=WEEKLY;BYDAY=MO,SA"},
      {regel(Frequenz::Woechentlich, 1, {W::Samstag, W::Sonntag}), "FREQ=WEEKLY;BYDAY=SU,SA"},
      {regel(Frequenz::Woechentlich), "FREQ=WEEKLY"},
      {regel(Frequenz::Taeglich, 0), "FREQ=DAILY"},
      {regel(Frequenz::Jaehrlich, 4'294'967'295u), "FREQ=YEARLY;INTERVAL=4294967295"},
      {regel(Frequenz::Taeglich, 1, {}, NachAnzahl{0}), "FREQ=DAILY;COUNT=0"},
      {regel(Frequenz::Taeglich, 1, {}, Bis{letzte_ms_des_tages}), "FREQ=DAILY;UNTIL=20240101T235959Z"},
      {regel(Frequenz::Taeglich, 1, {}, Bis{-1}), "FREQ=DAILY;UNTIL=19691231T235959Z"},
      // Values no reader produces still give a text.
      {regel(static_cast<Frequenz>(9), 1, {static_cast<W>(200)}), "FREQ=DAILY"},
      {regel(Frequenz::Woechentlich, 1, {static_cast<W>(200)}), "FREQ=WEEKLY"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.regel.rrule(), f.erwartet);
  }
}

TEST(Wiederholung, AusRruleLiestDieTeilmenge) {
  struct Fall {
    std::string text;
    std::optional<Wiederholung> erwartet;
  };
  const auto wo_mo_mi = regel(Frequenz::Woechentlich, 1, {W::Montag, W::Mittwoch});
  const int64_t tag_20240315 = 1'710'460'800'000;  // 2024-03-15T00:00:00Z
  const std::vector<Fall> faelle{
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE", wo_mo_mi},
      {"freq=weekly;byday=MO,WE", wo_mo_mi},
      {"  RRULE:RRULE:FREQ=WEEKLY; BYDAY = MO , WE ;\n", wo_mo_mi},
      {"\xc2\xa0"
       "FREQ=WEEKLY;BYDAY=MO,WE\xe3\x80\x80",
       wo_mo_mi},
      {"FREQ=WEEKLY;BYDAY=WE,MO,WE", regel(Frequenz::Woechentlich, 1, {W::Mittwoch, W::Montag, W::Mittwoch})},
      {"FREQ=WEEKLY;BYDAY=MO;BYDAY=SU", regel(Frequenz::Woechentlich, 1, {W::Montag, W::Sonntag})},
      {"FREQ=WEEKLY;BYDAY=mo", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=1MO", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=-1FR", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=MO,,WE", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=MO,", std::nullopt},
      {"FREQ=MONTHLY;BYDAY=MO", std::nullopt},
      {"BYDAY=MO;FREQ=DAILY;FREQ=WEEKLY", regel(Frequenz::Woechentlich, 1, {W::Montag})},
      {"FREQ=MONTHLY;BYMONTHDAY=15", std::nullopt},
      {"FREQ=WEEKLY;WKST=MO", std::nullopt},
      {"INTERVAL=2", std::nullopt},
      {"", std::nullopt},
      {"RRULE:", std::nullopt},
      {"rrule:FREQ=DAILY", std::nullopt},
      {"FREQ=DAILY;FOO", std::nullopt},
      {"FREQ=DAILY; ;", std::nullopt},
      {"FREQ=HOURLY", std::nullopt},
      {"FREQ=", std::nullopt},
      {"FREQ=Daily", regel(Frequenz::Taeglich)},
      {"FREQ=YEARLY;", regel(Frequenz::Jaehrlich)},
      {";;FREQ=MONTHLY;;", regel(Frequenz::Monatlich)},
      {"FREQ=DAILY;INTERVAL=0", std::nullopt},
      {"FREQ=DAILY;INTERVAL=+3", regel(Frequenz::Taeglich, 3)},
      {"FREQ=DAILY;INTERVAL=3;INTERVAL=1", regel(Frequenz::Taeglich)},
      {"FREQ=DAILY;INTERVAL=-3", std::nullopt},
      {"FREQ=DAILY;INTERVAL=+", std::nullopt},
      {"FREQ=DAILY;INTERVAL=", std::nullopt},
      {"FREQ=DAILY;INTERVAL=3x", std::nullopt},
      {"FREQ=DAILY;INTERVAL=4294967295", regel(Frequenz::Taeglich, 4'294'967'295u)},
      {"FREQ=DAILY;INTERVAL=4294967296", std::nullopt},
      {"FREQ=DAILY;INTERVAL=99999999999999999999999", std::nullopt},
      {"FREQ=DAILY;INTERVAL=\xef\xbc\x93", std::nullopt},
      {"FREQ=DAILY;COUNT=-1", std::nullopt},
      {"FREQ=DAILY;COUNT=5", regel(Frequenz::Taeglich, 1, {}, NachAnzahl{5})},
      {"FREQ=DAILY;COUNT=0", regel(Frequenz::Taeglich, 1, {}, NachAnzahl{0})},
      // UNTIL keeps its digits: a date means midnight UTC, a date-time that second, always in UTC.
      {"FREQ=DAILY;UNTIL=20240315", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315})},
      {"FREQ=DAILY;UNTIL=2024-03-15", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315})},
      {"FREQ=DAILY;UNTIL=20240315T1", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315})},
      {"FREQ=DAILY;UNTIL=20240315T103000Z", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315 + 37'800'000})},
      {"FREQ=DAILY;UNTIL=20240315T103000", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315 + 37'800'000})},
      {"FREQ=DAILY;UNTIL=20240315T10300099", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315 + 37'800'000})},
      {"FREQ=DAILY;UNTIL=2024-03-15T10:30:00+02:00", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315 + 37'800'000})},
      {"FREQ=DAILY;UNTIL=20241315", std::nullopt},
      {"FREQ=DAILY;UNTIL=20230229", std::nullopt},
      {"FREQ=DAILY;UNTIL=20240315T250000Z", std::nullopt},
      {"FREQ=DAILY;UNTIL=2024031", std::nullopt},
      {"FREQ=DAILY;UNTIL=", std::nullopt},
      {"FREQ=DAILY;UNTIL=\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94"
       "0315",
       std::nullopt},
      {"FREQ=DAILY;COUNT=5;UNTIL=20240315", regel(Frequenz::Taeglich, 1, {}, Bis{tag_20240315})},
      {"FREQ=DAILY;UNTIL=20240315;COUNT=5", regel(Frequenz::Taeglich, 1, {}, NachAnzahl{5})},
      {"FREQ=DAILY;UNTIL=20240315;COUNT=x", std::nullopt},
      {"FR\xc3\x84Q=DAILY", std::nullopt},
  };
  for (const auto& f : faelle) {
    const auto gelesen = Wiederholung::aus_rrule(f.text);
    EXPECT_EQ(gelesen, f.erwartet) << f.text << " -> " << beschreiben(gelesen);
  }
}

TEST(Wiederholung, FeindseligeTexteEndenOhneAbsturz) {
  const std::string viele_tage = [] {
    std::string t = "FREQ=WEEKLY;BYDAY=MO";
    for (int i = 0; i < 100'000; ++i) {
      t += ",TU";
    }
    return t;
  }();
  const auto gelesen = Wiederholung::aus_rrule(viele_tage);
  ASSERT_TRUE(gelesen.has_value());
  EXPECT_EQ(gelesen->tage.size(), 100'001u);
  EXPECT_EQ(gelesen->rrule(), "FREQ=WEEKLY;BYDAY=MO,TU");

  EXPECT_FALSE(Wiederholung::aus_rrule(std::string(1'000'000, ';')).has_value());
  EXPECT_FALSE(Wiederholung::aus_rrule("FREQ=DAILY;UNTIL=" + std::string(1'000'000, '9')).has_value());
  EXPECT_FALSE(Wiederholung::aus_rrule("FREQ=DAILY;COUNT=" + std::string(1'000'000, '1')).has_value());
  std::string praefixe;
  for (int i = 0; i < 100'000; ++i) {
    praefixe += "RRULE:";
  }
  EXPECT_TRUE(Wiederholung::aus_rrule(praefixe + "FREQ=DAILY").has_value());
  EXPECT_FALSE(Wiederholung::aus_rrule(std::string("FREQ=DAILY\0;X", 13)).has_value());
}

// What rrule writes reads back as the same rule, up to what the text form cannot hold.
TEST(Wiederholung, Rundreise) {
  struct Fall {
    Wiederholung geschrieben;
    Wiederholung gelesen;
  };
  const int64_t ende_ms = 1'710'498'600'123;  // 2024-03-15T10:30:00.123Z
  const std::vector<Fall> faelle{
      {regel(Frequenz::Woechentlich, 2, {W::Mittwoch, W::Montag}, NachAnzahl{10}),
       regel(Frequenz::Woechentlich, 2, {W::Montag, W::Mittwoch}, NachAnzahl{10})},
      {regel(Frequenz::Woechentlich, 1, {W::Samstag, W::Montag, W::Montag, W::Sonntag}),
       regel(Frequenz::Woechentlich, 1, {W::Sonntag, W::Montag, W::Samstag})},
      {regel(Frequenz::Taeglich, 0), regel(Frequenz::Taeglich, 1)},
      {regel(Frequenz::Monatlich, 3, {W::Freitag}), regel(Frequenz::Monatlich, 3)},
      {regel(Frequenz::Jaehrlich, 1, {}, Bis{ende_ms}), regel(Frequenz::Jaehrlich, 1, {}, Bis{ende_ms - 123})},
      {regel(Frequenz::Taeglich, 4'294'967'295u, {}, NachAnzahl{4'294'967'295u}),
       regel(Frequenz::Taeglich, 4'294'967'295u, {}, NachAnzahl{4'294'967'295u})},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Wiederholung::aus_rrule(f.geschrieben.rrule()), f.gelesen) << f.geschrieben.rrule();
  }

  // End instants across years 0000 to 9999 (the years UNTIL can carry) come back to the whole second.
  const int64_t erstes = korbel_core::zeit::tage_seit_epoche(0, 1, 1) * 86'400'000;
  const int64_t letztes = korbel_core::zeit::tage_seit_epoche(10'000, 1, 1) * 86'400'000 - 1;
  for (int64_t ms = letztes; ms >= erstes; ms -= 98'765'432'109) {
    const int64_t sekunde = ms - ((ms % 1'000) + 1'000) % 1'000;
    const auto r = regel(Frequenz::Taeglich, 1, {}, Bis{ms});
    EXPECT_EQ(Wiederholung::aus_rrule(r.rrule()), regel(Frequenz::Taeglich, 1, {}, Bis{sekunde})) << r.rrule();
  }
}

TEST(Wiederholung, TageGeordnetSortiertUndEntferntWiederholungen) {
  const std::vector<Wochentag> tage{W::Samstag, W::Montag, static_cast<W>(7), W::Montag, W::Sonntag};
  EXPECT_EQ(tage_geordnet(tage), (std::vector<Wochentag>{W::Sonntag, W::Montag, W::Samstag}));
  EXPECT_EQ(rrule_code(W::Donnerstag), "TH");
  EXPECT_EQ(rrule_name(Frequenz::Monatlich), "MONTHLY");
}

}  // namespace
