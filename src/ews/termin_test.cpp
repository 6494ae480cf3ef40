// Calendar items as events, Exchange recurrence patterns as RRULE texts, and the requests that write events.
#include "ews/termin.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/zeit.hpp"
#include "ews/backend/soap.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_ews::termin {
namespace {

namespace km = korbel_core::model;

std::optional<km::CalendarEvent> termin(const std::string& innen) {
  auto k = xml::lesen("<t:CalendarItem xmlns:t=\"urn:t\">" + innen + "</t:CalendarItem>");
  EXPECT_TRUE(k.has_value());
  return termin_aus(*k, "ich@example.org");
}

const std::string kopf = "<t:ItemId Id=\"E1\"/><t:Start>2024-05-01T08:00:00Z</t:Start>";
constexpr std::int64_t start = 1714550400000;

TEST(TerminAus, Felder) {
  auto e = termin(kopf +
                  "<t:ParentFolderId Id=\"K\"/><t:Subject>  Planung  </t:Subject><t:End>2024-05-01T09:00:00Z</t:End>"
                  "<t:IsAllDayEvent>true</t:IsAllDayEvent><t:Location> Raum </t:Location>"
                  "<t:Body BodyType=\"HTML\">&lt;p&gt;a&lt;/p&gt;&lt;p&gt;b&lt;/p&gt;</t:Body>"
                  "<t:Organizer><t:Mailbox><t:Name>O</t:Name><t:EmailAddress>o@x</t:EmailAddress></t:Mailbox>"
                  "</t:Organizer><t:RequiredAttendees>"
                  "<t:Attendee><t:Mailbox><t:EmailAddress>r1@x</t:EmailAddress></t:Mailbox></t:Attendee>"
                  "<t:Attendee><t:Mailbox><t:Name>R2</t:Name><t:EmailAddress>r2@x</t:EmailAddress></t:Mailbox>"
                  "</t:Attendee></t:RequiredAttendees><t:OptionalAttendees>"
                  "<t:Attendee><t:Mailbox><t:Name>ohne</t:Name></t:Mailbox></t:Attendee></t:OptionalAttendees>"
                  "<t:CalendarItemType>Occurrence</t:CalendarItemType><t:RecurringMasterItemId Id=\"M\"/>");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id.text(), "E1");
  EXPECT_EQ(e->account.text(), "ich@example.org");
  EXPECT_EQ(e->collection.text(), "K");
  EXPECT_EQ(e->titel, "Planung");
  EXPECT_EQ(e->beginn_ms, start);
  EXPECT_EQ(e->ende_ms, start + 3'600'000);
  EXPECT_TRUE(e->ganztaegig);
  EXPECT_EQ(e->ort, "Raum");
  EXPECT_EQ(e->nachricht, "a b");
  EXPECT_EQ(e->organisator, (km::Address{"O", "o@x"}));
  EXPECT_EQ(e->teilnehmer, (std::vector<km::Address>{{std::nullopt, "r1@x"}, {"R2", "r2@x"}}));
  EXPECT_EQ(e->extensions, (km::Extensions{{"ews.serientermin", "M"}, {"ews.terminart", "Occurrence"}}));
}

TEST(TerminAus, Vorgaben) {
  auto e = termin(kopf +
                  "<t:Subject>   </t:Subject><t:IsAllDayEvent>True</t:IsAllDayEvent>"
                  "<t:Body BodyType=\"Text\"> roh </t:Body>");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->titel, "(ohne Betreff)");
  EXPECT_EQ(e->ende_ms, start);
  EXPECT_FALSE(e->ganztaegig);
  EXPECT_EQ(e->nachricht, " roh ");
  EXPECT_FALSE(e->organisator);
  EXPECT_TRUE(e->extensions.empty());

  EXPECT_FALSE(termin("<t:ItemId Id=\"E1\"/><t:Start>morgen</t:Start>"));
  EXPECT_FALSE(termin("<t:Start>2024-05-01T08:00:00Z</t:Start>"));
}

TEST(WiederholungAus, Muster) {
  struct Fall {
    std::string innen;
    std::optional<std::string> rrule;
  };
  const std::vector<Fall> faelle = {
      {"<t:WeeklyRecurrence><t:Interval>2</t:Interval><t:DaysOfWeek>Monday Wednesday</t:DaysOfWeek>"
       "</t:WeeklyRecurrence><t:NoEndRecurrence/>",
       "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE"},
      {"<t:WeeklyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Weekdays</t:DaysOfWeek></t:WeeklyRecurrence>"
       "<t:NoEndRecurrence/>",
       std::nullopt},
      {"<t:DailyRecurrence><t:Interval>+3</t:Interval></t:DailyRecurrence><t:NumberedRecurrence>"
       "<t:NumberOfOccurrences> 5 </t:NumberOfOccurrences></t:NumberedRecurrence>",
       "FREQ=DAILY;INTERVAL=3;COUNT=5"},
      {"<t:AbsoluteMonthlyRecurrence><t:Interval>0</t:Interval></t:AbsoluteMonthlyRecurrence>"
       "<t:EndDateRecurrence><t:EndDate>2025-06-30</t:EndDate></t:EndDateRecurrence>",
       "FREQ=MONTHLY;UNTIL=20250630T235959Z"},
      // Exchange may write the end date with a zone; the day it names still ends the series.
      {"<t:AbsoluteYearlyRecurrence/><t:EndDateRecurrence><t:EndDate>2025-06-30Z</t:EndDate></t:EndDateRecurrence>",
       "FREQ=YEARLY;UNTIL=20250630T235959Z"},
      {"<t:DailyRecurrence/><t:EndDateRecurrence><t:EndDate> 2025-06-30+02:00 </t:EndDate></t:EndDateRecurrence>",
       "FREQ=DAILY;UNTIL=20250630T235959Z"},
      {"<t:DailyRecurrence/><t:EndDateRecurrence><t:EndDate>2025-06-30-05:00</t:EndDate></t:EndDateRecurrence>",
       "FREQ=DAILY;UNTIL=20250630T235959Z"},
      {"<t:DailyRecurrence/><t:EndDateRecurrence><t:EndDate>2025-06-30 Uhr</t:EndDate></t:EndDateRecurrence>",
       std::nullopt},
      {"<t:DailyRecurrence/><t:EndDateRecurrence><t:EndDate>2025-06-31</t:EndDate></t:EndDateRecurrence>",
       std::nullopt},
      {"<t:RelativeMonthlyRecurrence/><t:NoEndRecurrence/>", std::nullopt},
      {"<t:DailyRecurrence/>", std::nullopt},
      {"<t:DailyRecurrence/><t:NumberedRecurrence/>", std::nullopt},
  };
  for (const auto& f : faelle) {
    auto e = termin(kopf + "<t:Recurrence>" + f.innen + "</t:Recurrence>");
    ASSERT_TRUE(e) << f.innen;
    EXPECT_EQ(e->wiederholung, f.rrule) << f.innen;
  }
}

// Every request piece must pass the EWS schema the fake server checks against (when it is present).
void schema_pruefen(const std::string& rumpf) {
  const auto befund = korbel_testing::ews_umschlag_pruefen(backend::umschlag(rumpf));
  EXPECT_FALSE(befund) << *befund << "\n" << rumpf;
}

std::string als_update(const std::string& updates) {
  return "<m:UpdateItem ConflictResolution=\"AlwaysOverwrite\" SendMeetingInvitationsOrCancellations=\"SendToNone\">"
         "<m:ItemChanges><t:ItemChange><t:ItemId Id=\"E1\" ChangeKey=\"K\"/><t:Updates>" +
         updates + "</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>";
}

TEST(RumpfWiederholung, MusterUndBereich) {
  struct Fall {
    std::string regel;
    std::string start;
    std::string element;  // the whole t:Recurrence, or the error text
  };
  const std::vector<Fall> faelle = {
      {"FREQ=WEEKLY;BYDAY=WE,MO;COUNT=5", "2025-06-02T09:00:00Z",
       "<t:Recurrence><t:WeeklyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Monday Wednesday</t:DaysOfWeek>"
       "</t:WeeklyRecurrence><t:NumberedRecurrence><t:StartDate>2025-06-02</t:StartDate>"
       "<t:NumberOfOccurrences>5</t:NumberOfOccurrences></t:NumberedRecurrence></t:Recurrence>"},
      {"FREQ=WEEKLY", "1970-01-01T12:00:00Z",
       "<t:Recurrence><t:WeeklyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Thursday</t:DaysOfWeek>"
       "</t:WeeklyRecurrence><t:NoEndRecurrence><t:StartDate>1970-01-01</t:StartDate></t:NoEndRecurrence>"
       "</t:Recurrence>"},
      {"FREQ=WEEKLY;INTERVAL=3", "1969-12-31T23:00:00Z",
       "<t:Recurrence><t:WeeklyRecurrence><t:Interval>3</t:Interval><t:DaysOfWeek>Wednesday</t:DaysOfWeek>"
       "</t:WeeklyRecurrence><t:NoEndRecurrence><t:StartDate>1969-12-31</t:StartDate></t:NoEndRecurrence>"
       "</t:Recurrence>"},
      {"FREQ=DAILY;INTERVAL=2", "2025-06-02T09:00:00Z",
       "<t:Recurrence><t:DailyRecurrence><t:Interval>2</t:Interval></t:DailyRecurrence><t:NoEndRecurrence>"
       "<t:StartDate>2025-06-02</t:StartDate></t:NoEndRecurrence></t:Recurrence>"},
      {"FREQ=MONTHLY;UNTIL=20251231T235959Z", "2025-01-31T23:30:00Z",
       "<t:Recurrence><t:AbsoluteMonthlyRecurrence><t:Interval>1</t:Interval><t:DayOfMonth>31</t:DayOfMonth>"
       "</t:AbsoluteMonthlyRecurrence><t:EndDateRecurrence><t:StartDate>2025-01-31</t:StartDate>"
       "<t:EndDate>2025-12-31</t:EndDate></t:EndDateRecurrence></t:Recurrence>"},
      {"FREQ=YEARLY", "2025-03-14T10:00:00Z",
       "<t:Recurrence><t:AbsoluteYearlyRecurrence><t:DayOfMonth>14</t:DayOfMonth><t:Month>March</t:Month>"
       "</t:AbsoluteYearlyRecurrence><t:NoEndRecurrence><t:StartDate>2025-03-14</t:StartDate></t:NoEndRecurrence>"
       "</t:Recurrence>"},
      {"FREQ=YEARLY;INTERVAL=2", "2025-03-14T10:00:00Z",
       "Nicht unterstützt: Exchange kann keine jaehrliche Reihe mit Abstand: „jedes Jahr\" geht, „alle zwei Jahre\" "
       "nicht."},
  };
  for (const auto& f : faelle) {
    const auto regel = korbel_core::wiederholung::Wiederholung::aus_rrule(f.regel);
    ASSERT_TRUE(regel) << f.regel;
    const auto element = rumpf_wiederholung(*regel, *korbel_core::zeit::zeit_aus_iso(f.start));
    EXPECT_EQ(element ? *element : element.error().text(), f.element) << f.regel;
  }
}

km::CalendarEvent ereignis() {
  km::CalendarEvent e;
  e.titel = "Planung & Co";
  e.beginn_ms = start;
  e.ende_ms = start + 3'600'000;
  return e;
}

const std::string postfach = "<t:Mailbox><t:EmailAddress>ich@example.org</t:EmailAddress></t:Mailbox>";

TEST(RumpfTerminAnlegen, EinladungenTeilnehmerZonen) {
  struct Fall {
    std::string titel;
    std::function<void(km::CalendarEvent&)> aendern;
    std::vector<std::string> enthalten;
    std::vector<std::string> fehlt;
  };
  const std::vector<Fall> faelle = {
      {"ohne Teilnehmer",
       [](km::CalendarEvent&) {},
       {"SendMeetingInvitations=\"SendToNone\"", "<t:Subject>Planung &amp; Co</t:Subject>",
        "<t:Start>2024-05-01T08:00:00Z</t:Start><t:End>2024-05-01T09:00:00Z</t:End>"
        "<t:IsAllDayEvent>false</t:IsAllDayEvent><t:Location></t:Location></t:CalendarItem>",
        "<t:DistinguishedFolderId Id=\"calendar\">" + postfach},
       {"RequiredAttendees", "TimeZone", "<t:Body"}},
      {"mit Teilnehmern",
       [](km::CalendarEvent& e) {
         e.teilnehmer = {{"Eva", "eva@x"}, {"   ", "leer@x"}};
         e.organisator = km::Address{"Chef", "chef@x"};
         e.nachricht = " Text ";
       },
       {"SendMeetingInvitations=\"SendToAllAndSaveCopy\"", "<t:Body BodyType=\"Text\"> Text </t:Body>",
        "<t:RequiredAttendees><t:Attendee><t:Mailbox><t:Name>Eva</t:Name><t:EmailAddress>eva@x</t:EmailAddress>"
        "</t:Mailbox></t:Attendee><t:Attendee><t:Mailbox><t:EmailAddress>leer@x</t:EmailAddress></t:Mailbox>"
        "</t:Attendee></t:RequiredAttendees>"},
       {"chef@x"}},
      {"ganztaegige Reihe",
       [](km::CalendarEvent& e) {
         e.ganztaegig = true;
         e.wiederholung = "FREQ=DAILY;COUNT=3";
         e.ort = "Raum";
       },
       {"<t:IsAllDayEvent>true</t:IsAllDayEvent><t:Location>Raum</t:Location>",
        "</t:Recurrence><t:StartTimeZone Id=\"UTC\"/><t:EndTimeZone Id=\"UTC\"/></t:CalendarItem>"},
       {}},
  };
  for (const auto& f : faelle) {
    km::CalendarEvent e = ereignis();
    f.aendern(e);
    const auto rumpf = rumpf_termin_anlegen(postfach, e);
    ASSERT_TRUE(rumpf) << f.titel;
    for (const auto& teil : f.enthalten) EXPECT_NE(rumpf->find(teil), std::string::npos) << f.titel << ": " << teil;
    for (const auto& teil : f.fehlt) EXPECT_EQ(rumpf->find(teil), std::string::npos) << f.titel << ": " << teil;
    schema_pruefen(*rumpf);
  }
}

TEST(RumpfTerminAnlegen, VerweigertUnschreibbareReihen) {
  struct Fall {
    std::string regel;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"FREQ=MONTHLY;BYMONTHDAY=3",
       "Nicht unterstützt: Diese Wiederholung kann Vexo Pavon nicht schreiben: "
       "FREQ=MONTHLY;BYMONTHDAY=3"},
      {"FREQ=YEARLY;INTERVAL=2",
       "Nicht unterstützt: Exchange kann keine jaehrliche Reihe mit Abstand: „jedes "
       "Jahr\" geht, „alle zwei Jahre\" nicht."},
  };
  for (const auto& f : faelle) {
    km::CalendarEvent e = ereignis();
    e.wiederholung = f.regel;
    const auto rumpf = rumpf_termin_anlegen(postfach, e);
    ASSERT_FALSE(rumpf) << f.regel;
    EXPECT_TRUE(rumpf.error().ist<korbel_core::error::Unsupported>());
    EXPECT_EQ(rumpf.error().text(), f.text);
  }
}

TEST(RumpfTerminUpdates, FelderUndAuslassungen) {
  struct Fall {
    std::string titel;
    std::function<void(km::CalendarEvent&)> aendern;
    std::vector<std::string> enthalten;
    std::vector<std::string> fehlt;
    std::function<void(km::CalendarEvent&)> beim_server = {};  // the server's copy as it reads now, when known
  };
  const auto reihe_mit_text = [](km::CalendarEvent& e) {
    e.wiederholung = "FREQ=WEEKLY;BYDAY=MO";
    e.nachricht = "Hallo Welt";
  };
  const std::vector<Fall> faelle = {
      {"Ort leer, ohne Text",
       [](km::CalendarEvent& e) { e.ort = "  "; },
       {"FieldURI=\"item:Subject\"/><t:CalendarItem><t:Subject>Planung &amp; Co</t:Subject>",
        "<t:IsAllDayEvent>false</t:IsAllDayEvent>",
        "<t:DeleteItemField><t:FieldURI FieldURI=\"calendar:Location\"/></t:DeleteItemField>"},
       {"item:Body", "TimeZone", "calendar:Recurrence", "RequiredAttendees"}},
      {"ganztaegig mit Reihe, Text und Ort",
       [](km::CalendarEvent& e) {
         e.ganztaegig = true;
         e.nachricht = "";
         e.ort = " Raum ";
         e.wiederholung = "FREQ=WEEKLY;BYDAY=MO";
       },
       {"<t:StartTimeZone Id=\"UTC\"/>", "<t:EndTimeZone Id=\"UTC\"/>", "<t:Body BodyType=\"Text\"></t:Body>",
        "<t:Location>Raum</t:Location>", "FieldURI=\"calendar:Recurrence\"/><t:CalendarItem><t:Recurrence>"},
       {"DeleteItemField"}},
      // A series Exchange cannot hold, or one this system cannot read, stays as the server has it.
      {"jaehrlich mit Abstand",
       [](km::CalendarEvent& e) { e.wiederholung = "FREQ=YEARLY;INTERVAL=2"; },
       {"calendar:Start"},
       {"calendar:Recurrence"}},
      {"unlesbare Reihe",
       [](km::CalendarEvent& e) { e.wiederholung = "FREQ=MONTHLY;BYDAY=2TU"; },
       {"calendar:End"},
       {"calendar:Recurrence"}},
      // Writing the pattern again would drop the series' changed occurrences, writing the text of an HTML body
      // its formatting.
      {"Reihe und Text wie beim Server",
       reihe_mit_text,
       {"calendar:Start"},
       {"calendar:Recurrence", "item:Body"},
       reihe_mit_text},
      {"Reihe mit verlegtem Beginn, Text geaendert",
       reihe_mit_text,
       {"calendar:Recurrence", "<t:Body BodyType=\"Text\">Hallo Welt</t:Body>"},
       {},
       [](km::CalendarEvent& e) {
         e.beginn_ms -= 86'400'000;
         e.wiederholung = "FREQ=WEEKLY;BYDAY=MO";
         e.nachricht = "Hallo";
       }},
  };
  for (const auto& f : faelle) {
    km::CalendarEvent e = ereignis();
    f.aendern(e);
    std::optional<km::CalendarEvent> jetzt;
    if (f.beim_server) {
      jetzt = ereignis();
      f.beim_server(*jetzt);
    }
    const std::string updates = rumpf_termin_updates(e, jetzt);
    for (const auto& teil : f.enthalten) EXPECT_NE(updates.find(teil), std::string::npos) << f.titel << ": " << teil;
    for (const auto& teil : f.fehlt) EXPECT_EQ(updates.find(teil), std::string::npos) << f.titel << ": " << teil;
    schema_pruefen(als_update(updates));
  }
}

}  // namespace
}  // namespace korbel_ews::termin
