// The calendar against the fake Exchange server: windows over several pages, series and their occurrences,
// saving and deleting events, answering meeting requests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/zeit.hpp"
#include "ews/backend/soap.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_core::error::Protocol;
using korbel_core::error::Unsupported;
using korbel_testing::FakeAdresse;
using korbel_testing::FakeEws;
using korbel_testing::FakeNachricht;
using korbel_testing::FakeSerie;
using korbel_testing::FakeTermin;
using korbel_testing::Stoerung;

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t tag = 86'400'000;

std::int64_t zeit(const char* iso) { return *korbel_core::zeit::zeit_aus_iso(iso); }

const std::int64_t montag = zeit("2025-06-02T09:00:00Z");

FakeNachricht termin(std::string betreff, std::int64_t start, std::int64_t dauer = 30 * minute) {
  FakeNachricht n;
  n.betreff = std::move(betreff);
  FakeTermin t;
  t.start = start;
  t.ende = start + dauer;
  t.organisator = {"Chefin", "chefin@example.org"};
  n.termin = t;
  return n;
}

// Monday and Wednesday, five times from Monday 2 June 2025, 09:00 UTC.
FakeNachricht serie(std::string betreff = "Jour fixe") {
  FakeNachricht n = termin(std::move(betreff), montag);
  n.termin->pflicht = {{"Eva", "eva@example.org"}};
  n.termin->serie = FakeSerie{
      "<t:WeeklyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Monday Wednesday</t:DaysOfWeek>"
      "</t:WeeklyRecurrence>",
      "<t:NumberedRecurrence><t:StartDate>2025-06-02</t:StartDate><t:NumberOfOccurrences>5</t:NumberOfOccurrences>"
      "</t:NumberedRecurrence>"};
  return n;
}

std::vector<km::CalendarEvent> juni(EwsBackend& b) {
  return wert(b.events(zeit("2025-06-01T00:00:00Z"), zeit("2025-07-01T00:00:00Z"))).events;
}

std::vector<std::string> titel(const std::vector<km::CalendarEvent>& liste) {
  std::vector<std::string> aus;
  for (const auto& e : liste) aus.push_back(e.titel);
  return aus;
}

std::string attribut(const std::string& rumpf, const std::string& name) {
  const auto anfang = rumpf.find(name + "=\"");
  if (anfang == std::string::npos) return {};
  const auto wert_anfang = anfang + name.size() + 2;
  return rumpf.substr(wert_anfang, rumpf.find('"', wert_anfang) - wert_anfang);
}

std::string soap_antwort(std::string_view op, std::string_view meldungen) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><m:" +
         std::string(op) + "Response xmlns:m=\"urn:m\" xmlns:t=\"urn:t\"><m:ResponseMessages>" +
         std::string(meldungen) + "</m:ResponseMessages></m:" + std::string(op) + "Response></s:Body></s:Envelope>";
}

std::string ok_meldung(std::string_view op, std::string_view inhalt) {
  return "<m:" + std::string(op) +
         "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" + std::string(inhalt) +
         "</m:" + std::string(op) + "ResponseMessage>";
}

TEST(EwsKalender, FensterUeberSeiten) {
  struct Fall {
    int anzahl;
    std::size_t finditem;
    std::size_t getitem;
  };
  // A page holds 512 entries and a fetch 20 items.
  const std::vector<Fall> faelle = {{0, 1, 0}, {21, 1, 2}, {530, 2, 27}};
  for (const auto& f : faelle) {
    Umgebung u;
    for (int i = 0; i < f.anzahl; ++i) u.server.termin_ablegen(termin("T" + std::to_string(i), montag + i * minute));
    u.server.termin_ablegen(termin("davor", montag - 2 * tag));
    const auto liste = juni(*u.backend);
    EXPECT_EQ(liste.size(), static_cast<std::size_t>(f.anzahl)) << f.anzahl;
    std::set<std::string> ids;
    for (const auto& e : liste) ids.insert(e.id.text());
    EXPECT_EQ(ids.size(), liste.size()) << "jeder Termin genau einmal";
    EXPECT_EQ(u.anfragen("FindItem"), f.finditem) << f.anzahl;
    EXPECT_EQ(u.anfragen("GetItem"), f.getitem) << f.anzahl;
    EXPECT_TRUE(u.server.verstoesse().empty());
    if (f.anzahl == 530) {
      // The second page starts where the first one's latest entry starts.
      EXPECT_EQ(attribut(u.server.anfragen("FindItem")[1].rumpf, "StartDate"),
                korbel_core::zeit::iso_aus_zeit(montag + 511 * minute));
      EXPECT_EQ(liste.front().titel, "T0");
      EXPECT_EQ(liste.back().titel, "T529");
    }
  }
}

TEST(EwsKalender, AbbildungUeberDenServer) {
  Umgebung u;
  FakeNachricht n = termin("  Planung  ", montag, 60 * minute);
  n.html = "<p>Hallo</p><p>Welt</p>";
  n.termin->ort = " Raum 1 ";
  n.termin->ganztaegig = true;
  n.termin->pflicht = {{"Eva", "eva@example.org"}, {"", "max@example.org"}};
  n.termin->wahlweise = {{"Ohne Adresse", ""}};
  const std::string id = u.server.termin_ablegen(n);
  const auto e = wert(u.backend->event_by_id(ki::ItemId(id)));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->titel, "Planung");
  EXPECT_EQ(e->beginn_ms, montag);
  EXPECT_EQ(e->ende_ms, montag + 60 * minute);
  EXPECT_TRUE(e->ganztaegig);
  EXPECT_EQ(e->ort, "Raum 1");
  EXPECT_EQ(e->nachricht, "Hallo Welt");
  EXPECT_EQ(e->organisator, (km::Address{"Chefin", "chefin@example.org"}));
  EXPECT_EQ(e->teilnehmer, (std::vector<km::Address>{{"Eva", "eva@example.org"}, {std::nullopt, "max@example.org"}}));
  EXPECT_EQ(e->collection.text(), u.ordner("calendar"));
  EXPECT_EQ(e->account.text(), u.server.optionen().adresse);
  EXPECT_EQ(e->extensions.at("ews.terminart"), "Single");

  // Moving the event keeps its HTML description; an edited description goes out as the new text.
  km::CalendarEvent verlegt = *e;
  verlegt.beginn_ms += 60 * minute;
  verlegt.ende_ms += 60 * minute;
  ASSERT_TRUE(u.backend->event_save(verlegt));
  EXPECT_EQ(u.server.nachricht(id)->html, "<p>Hallo</p><p>Welt</p>");
  verlegt.nachricht = "Hallo Welt, neu";
  ASSERT_TRUE(u.backend->event_save(verlegt));
  EXPECT_EQ(u.server.nachricht(id)->html, "");
  EXPECT_EQ(u.server.nachricht(id)->text, "Hallo Welt, neu");

  EXPECT_EQ(wert(u.backend->event_by_id(ki::ItemId("AAMkAweg"))), std::nullopt);
}

TEST(EwsKalender, SeiteOhneFortschrittScheitert) {
  Umgebung u;
  const std::string seite =
      soap_antwort("FindItem", ok_meldung("FindItem",
                                          "<m:RootFolder IncludesLastItemInRange=\"false\"><t:Items>"
                                          "<t:CalendarItem><t:ItemId Id=\"A\"/><t:Start>2025-06-01T00:00:00Z</t:Start>"
                                          "</t:CalendarItem><t:CalendarItem><t:ItemId Id=\"B\"/></t:CalendarItem>"
                                          "</t:Items></m:RootFolder>"));
  u.server.einspeisen("FindItem", Stoerung::roh_antwort(200, seite), 2);
  const auto r = u.backend->events(zeit("2025-06-01T00:00:00Z"), zeit("2025-07-01T00:00:00Z"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ist<Protocol>());
  EXPECT_EQ(r.error().als<Protocol>()->text,
            "Termine (FindItem): Der Server nimmt 'IncludesLastItemInRange' nie zurueck.");
  EXPECT_EQ(u.anfragen("FindItem"), 2u);
  EXPECT_EQ(u.anfragen("GetItem"), 0u);
}

TEST(EwsKalender, FehlerBeimLesen) {
  struct Fall {
    std::string titel;
    std::function<void(Umgebung&, const std::string& id)> vorher;
    std::int64_t bis;
    std::string text;  // empty: the listing succeeds without the item, naming it when the server still has it
    bool benannt = true;
  };
  const std::int64_t juli = zeit("2025-07-01T00:00:00Z");
  const std::vector<Fall> faelle = {
      {"Fenster zu gross", [](Umgebung&, const std::string&) {}, zeit("2028-07-01T00:00:00Z"),
       "Unerwartete Antwort des Anbieters: Termine (FindItem): Das Zeitfenster ist dem Server zu gross. Exchange "
       "löst höchstens zwei Jahre auf einmal auf."},
      {"Termin beschaedigt",
       [](Umgebung& u, const std::string& id) { u.server.element_fehler(id, "ErrorItemCorrupt"); }, juli, ""},
      {"Zugriff verweigert",
       [](Umgebung& u, const std::string& id) { u.server.element_fehler(id, "ErrorAccessDenied"); }, juli, ""},
      {"Unbekannter Code", [](Umgebung& u, const std::string& id) { u.server.element_fehler(id, "ErrorSomethingNew"); },
       juli, ""},
      // Not found although the listing names it: Exchange says so for a moment while an item moves.
      {"Termin gerade nicht gefunden",
       [](Umgebung& u, const std::string& id) { u.server.element_fehler(id, "ErrorItemNotFound"); }, juli, ""},
      // A condition of the server that passes for one event costs that event in this window only; the next
      // listing asks for it again.
      {"Postfach gerade nicht erreichbar",
       [](Umgebung& u, const std::string& id) { u.server.element_fehler(id, "ErrorMailboxStoreUnavailable"); }, juli,
       ""},
      {"Server ausgelastet", [](Umgebung& u, const std::string& id) { u.server.element_fehler(id, "ErrorServerBusy"); },
       juli, ""},
      {"Antwort ohne Meldung",
       [](Umgebung& u, const std::string&) {
         u.server.einspeisen("GetItem", Stoerung::roh_antwort(200, soap_antwort("GetItem", "")));
       },
       juli, "Unerwartete Antwort des Anbieters: Termine (GetItem): keine Antwortmeldung"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string weg = u.server.termin_ablegen(termin("weg", montag));
    u.server.termin_ablegen(termin("bleibt", montag + tag));
    f.vorher(u, weg);
    const auto r = u.backend->events(zeit("2025-06-01T00:00:00Z"), f.bis);
    if (f.text.empty()) {
      ASSERT_TRUE(r) << f.titel << ": " << r.error().text();
      EXPECT_EQ(titel(r->events), std::vector<std::string>{"bleibt"}) << f.titel;
      EXPECT_TRUE(r->probleme.empty()) << f.titel;
      // The caller must not take the window for complete and delete its copy of the unreadable event.
      std::vector<std::string> benannt;
      for (const auto& n : r->unlesbar) benannt.push_back(n.id);
      EXPECT_EQ(benannt, f.benannt ? std::vector<std::string>{weg} : std::vector<std::string>{}) << f.titel;
    } else {
      ASSERT_FALSE(r) << f.titel;
      EXPECT_EQ(r.error().text(), f.text) << f.titel;
    }
  }
}

// An event the server throttles (ErrorServerBusy in its message, or a fault for the whole request) is asked for once
// more after a short wait, four at a time, and comes; one still throttled, or one the server asks to wait for
// longer, is named (its stored copy stays), and after a long wait the later batches are named unasked.
TEST(EwsKalender, GedrosselteEintraegeWartenKurzOderBleibenBenannt) {
  struct Fall {
    std::string name;
    std::size_t anzahl;
    std::function<void(Umgebung&, const std::vector<std::string>&)> stoeren;
    std::size_t benannt;
    std::vector<std::size_t> gefragt;  // ids per GetItem request
  };
  const auto einzeln = [](std::uint64_t ms, int mal) {
    return [=](Umgebung& u, const std::vector<std::string>& ids) { elemente_drosseln(u.server, {ids[0]}, ms, mal); };
  };
  const std::vector<Fall> faelle = {
      {"einmal kurz", 2, einzeln(1000, 1), 0, {2, 1}},
      {"jedes Mal kurz", 2, einzeln(1000, 100), 1, {2, 1}},
      {"lang", 2, einzeln(60'000, 1), 1, {2}},
      {"ganzer Ruf kurz",
       2,
       [](Umgebung& u, const std::vector<std::string>&) { u.server.einspeisen("GetItem", ganz_gedrosselt(1000)); },
       0,
       {2, 2}},
      {"lang im ersten von zwei Stapeln", 25, einzeln(60'000, 1), 6, {20}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Umgebung u;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < f.anzahl; ++i) {
      ids.push_back(
          u.server.termin_ablegen(termin(fmt::format("t{:02}", i), montag + static_cast<std::int64_t>(i) * minute)));
    }
    f.stoeren(u, ids);
    const auto r = u.backend->events(zeit("2025-06-01T00:00:00Z"), zeit("2025-07-01T00:00:00Z"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(ids_je_getitem(u.server), f.gefragt);
    EXPECT_EQ(r->events.size() + r->unlesbar.size(), f.anzahl);
    ASSERT_EQ(r->unlesbar.size(), f.benannt);
    if (f.benannt == 0) continue;
    EXPECT_EQ(r->unlesbar.front().id, ids[0]);
    EXPECT_TRUE(r->unlesbar.front().grund.starts_with("Der Server konnte den Eintrag gerade nicht herausgeben"))
        << r->unlesbar.front().grund;
  }
}

// Exchange answers one item per requested id; an answer with far more is refused before any becomes an event, every
// time: the batch is asked for again in halves, and an id whose answer is refused even alone is named with its
// reason while the window's listing goes on (its stored copy stays).
TEST(EwsKalender, EineZuGrosseAntwortAufEinenEintragKostetNurIhn) {
  Umgebung u;
  const std::string a = u.server.termin_ablegen(termin("eins", zeit("2025-07-07T09:00:00Z")));
  const std::string b = u.server.termin_ablegen(termin("zwei", zeit("2025-07-08T09:00:00Z")));
  std::string items;
  for (std::size_t i = 0; i <= antwort_eintraege_grenze; ++i) items += "<t:CalendarItem/>";
  u.server.einspeisen(
      "GetItem",
      Stoerung::roh_antwort(200, soap_antwort("GetItem", ok_meldung("GetItem", "<m:Items>" + items + "</m:Items>"))),
      1'000);
  const auto r = u.backend->events(zeit("2025-06-01T00:00:00Z"), zeit("2025-08-01T00:00:00Z"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->events.empty());
  std::vector<std::string> benannt;
  for (const auto& n : r->unlesbar) {
    benannt.push_back(n.id);
    EXPECT_EQ(n.grund, "Der Eintrag ist zu groß, um ihn vom Server zu holen.");
  }
  std::ranges::sort(benannt);
  std::vector<std::string> erwartet{a, b};
  std::ranges::sort(erwartet);
  EXPECT_EQ(benannt, erwartet);
}

// A batch whose answer stalls is asked for again in halves once; a server that stays silent after that ends the
// listing with its error instead of being waited for entry by entry.
TEST(EwsKalender, EinGestockterStapelWirdEinmalInHaelftenErfragt) {
  struct Fall {
    const char* name;
    int stoerungen;
    bool gelingt;
    std::size_t anfragen;
  };
  for (const Fall& f : {Fall{"einmal still", 1, true, 3}, Fall{"bleibt still", 1'000, false, 2}}) {
    SCOPED_TRACE(f.name);
    transport::Optionen kurz;
    kurz.frist = std::chrono::milliseconds(300);
    Umgebung u(kurz);
    for (int i = 0; i < 5; ++i) u.server.termin_ablegen(termin(std::to_string(i), montag + i * tag));
    u.server.einspeisen("GetItem", Stoerung::schweigen(), f.stoerungen);
    const auto r = u.backend->events(zeit("2025-06-01T00:00:00Z"), zeit("2025-07-01T00:00:00Z"));
    EXPECT_EQ(r.has_value(), f.gelingt) << (r ? std::string() : r.error().text());
    if (r) {
      EXPECT_EQ(r->events.size(), 5u);
    }
    EXPECT_EQ(u.anfragen("GetItem"), f.anfragen);
    u.server.stille_beenden();
  }
}

// Exchange lists the occurrences of a series, each pointing at its master; "the whole series" opens the master,
// "only this one" changes one occurrence.
TEST(EwsKalender, ReiheUndEinzelnerTermin) {
  Umgebung u;
  const std::string master = u.server.termin_ablegen(serie());
  auto liste = juni(*u.backend);
  ASSERT_EQ(liste.size(), 5u);
  const std::vector<std::int64_t> starts = {montag, montag + 2 * tag, montag + 7 * tag, montag + 9 * tag,
                                            montag + 14 * tag};
  for (std::size_t i = 0; i < liste.size(); ++i) {
    EXPECT_EQ(liste[i].beginn_ms, starts[i]);
    EXPECT_EQ(liste[i].extensions.at("ews.serientermin"), master);
    EXPECT_EQ(liste[i].extensions.at("ews.terminart"), "Occurrence");
    EXPECT_FALSE(liste[i].wiederholung);
  }

  // The whole series: the master carries the rule.
  auto reihe = wert(u.backend->event_by_id(ki::ItemId(liste[1].extensions.at("ews.serientermin"))));
  ASSERT_TRUE(reihe);
  EXPECT_EQ(reihe->wiederholung, "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5");
  EXPECT_EQ(reihe->extensions.at("ews.terminart"), "RecurringMaster");

  // Only this one: the second occurrence moves by an hour and gets a title of its own.
  km::CalendarEvent einzeln = liste[1];
  einzeln.titel = "Verlegt";
  einzeln.beginn_ms += 60 * minute;
  einzeln.ende_ms += 60 * minute;
  EXPECT_EQ(wert(u.backend->event_save(einzeln)), einzeln.id);
  liste = juni(*u.backend);
  EXPECT_EQ(titel(liste), (std::vector<std::string>{"Jour fixe", "Verlegt", "Jour fixe", "Jour fixe", "Jour fixe"}));
  EXPECT_EQ(liste[1].beginn_ms, starts[1] + 60 * minute);
  EXPECT_EQ(liste[1].extensions.at("ews.terminart"), "Exception");

  // The whole series renamed, saved with its rule as read: the pattern is not written again, which would cost
  // the series the occurrence changed on its own.
  reihe->titel = "Runde";
  EXPECT_EQ(wert(u.backend->event_save(*reihe)), ki::ItemId(master));
  liste = juni(*u.backend);
  EXPECT_EQ(titel(liste), (std::vector<std::string>{"Runde", "Verlegt", "Runde", "Runde", "Runde"}));
  EXPECT_EQ(wert(u.backend->event_by_id(ki::ItemId(master)))->wiederholung, "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5");
  // The series has an attendee: the update goes out to her.
  EXPECT_EQ(attribut(u.server.anfragen("UpdateItem").back().rumpf, "SendMeetingInvitationsOrCancellations"),
            "SendToAllAndSaveCopy");

  // One occurrence deleted, then the whole series.
  ASSERT_TRUE(u.backend->event_delete(liste[2].id));
  EXPECT_EQ(juni(*u.backend).size(), 4u);
  ASSERT_TRUE(u.backend->event_delete(ki::ItemId(master)));
  EXPECT_TRUE(juni(*u.backend).empty());
  EXPECT_EQ(u.server.nachrichten(u.ordner("deleteditems")).size(), 1u);
  EXPECT_TRUE(u.server.verstoesse().empty());
}

TEST(EwsKalender, ReihenHinUndZurueck) {
  struct Fall {
    std::string regel;
    const char* start;
    std::string gelesen;  // the rule as it reads back
    std::size_t im_jahr;  // occurrences in 2025
  };
  const std::vector<Fall> faelle = {
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,MO;COUNT=5", "2025-06-02T09:00:00Z",
       "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=5", 5},
      {"FREQ=DAILY;UNTIL=20250630T120000Z", "2025-06-02T09:00:00Z", "FREQ=DAILY;UNTIL=20250630T235959Z", 29},
      {"FREQ=MONTHLY", "2025-01-31T09:00:00Z", "FREQ=MONTHLY", 12},
      {"FREQ=YEARLY;COUNT=3", "2025-03-14T09:00:00Z", "FREQ=YEARLY;COUNT=3", 1},
      {"FREQ=WEEKLY", "2025-12-24T09:00:00Z", "FREQ=WEEKLY;BYDAY=WE", 2},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    km::CalendarEvent e;
    e.titel = "Reihe";
    e.beginn_ms = zeit(f.start);
    e.ende_ms = e.beginn_ms + 30 * minute;
    e.wiederholung = f.regel;
    const auto id = wert(u.backend->event_save(e));
    const auto gelesen = wert(u.backend->event_by_id(id));
    ASSERT_TRUE(gelesen) << f.regel;
    EXPECT_EQ(gelesen->wiederholung, f.gelesen) << f.regel;
    EXPECT_EQ(wert(u.backend->events(zeit("2025-01-01T00:00:00Z"), zeit("2026-01-01T00:00:00Z"))).events.size(),
              f.im_jahr)
        << f.regel;
    EXPECT_TRUE(u.server.verstoesse().empty()) << f.regel;
  }
}

// Exchange may write the end date of a series with a zone; the series is read, and writing it back (here because
// its start moved) names the same day again.
TEST(EwsKalender, EnddatumMitZoneBehaeltDieReihe) {
  Umgebung u;
  FakeNachricht n = termin("Reihe", montag);
  n.termin->serie = FakeSerie{"<t:DailyRecurrence><t:Interval>1</t:Interval></t:DailyRecurrence>",
                              "<t:EndDateRecurrence><t:StartDate>2025-06-02</t:StartDate>"
                              "<t:EndDate>2025-06-30+02:00</t:EndDate></t:EndDateRecurrence>"};
  const std::string id = u.server.termin_ablegen(n);
  auto e = wert(u.backend->event_by_id(ki::ItemId(id)));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->wiederholung, "FREQ=DAILY;UNTIL=20250630T235959Z");
  e->beginn_ms += 60 * minute;
  e->ende_ms += 60 * minute;
  ASSERT_TRUE(u.backend->event_save(*e));
  const auto danach = u.server.nachricht(id)->termin->serie;
  ASSERT_TRUE(danach);
  EXPECT_NE(danach->bereich.find("<t:EndDate>2025-06-30</t:EndDate>"), std::string::npos) << danach->bereich;
  EXPECT_EQ(juni(*u.backend).size(), 29u);
}

TEST(EwsKalender, AnlegenAendernLoeschen) {
  Umgebung u;
  km::CalendarEvent e;
  e.titel = "Kickoff";
  e.beginn_ms = montag;
  e.ende_ms = montag + 60 * minute;
  e.ort = "Raum 2";
  e.nachricht = "Agenda";
  e.teilnehmer = {{"Eva", "eva@example.org"}, {"  ", "max@example.org"}};
  const auto id = wert(u.backend->event_save(e));
  EXPECT_EQ(attribut(u.server.anfragen("CreateItem").back().rumpf, "SendMeetingInvitations"), "SendToAllAndSaveCopy");
  auto gespeichert = u.server.nachricht(id.text());
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->ordner, u.ordner("calendar"));
  EXPECT_EQ(gespeichert->betreff, "Kickoff");
  EXPECT_EQ(gespeichert->text, "Agenda");
  EXPECT_EQ(gespeichert->termin->ort, "Raum 2");
  EXPECT_EQ(gespeichert->termin->pflicht,
            (std::vector<FakeAdresse>{{"Eva", "eva@example.org"}, {"", "max@example.org"}}));

  // The place is cleared, the text left alone, the rule Exchange cannot hold skipped.
  e.id = id;
  e.ort = " ";
  e.nachricht.reset();
  e.titel = "Kickoff 2";
  e.wiederholung = "FREQ=YEARLY;INTERVAL=2";
  EXPECT_EQ(wert(u.backend->event_save(e)), id);
  gespeichert = u.server.nachricht(id.text());
  EXPECT_EQ(gespeichert->betreff, "Kickoff 2");
  EXPECT_EQ(gespeichert->termin->ort, "");
  EXPECT_EQ(gespeichert->text, "Agenda");
  EXPECT_FALSE(gespeichert->termin->serie);

  ASSERT_TRUE(u.backend->event_delete(id));
  EXPECT_EQ(attribut(u.server.anfragen("DeleteItem").back().rumpf, "SendMeetingCancellations"), "SendToAllAndSaveCopy");
  EXPECT_EQ(u.server.nachrichten(u.ordner("deleteditems")).size(), 1u);
  EXPECT_TRUE(u.server.verstoesse().empty());
}

TEST(EwsKalender, FehlerBeimSchreiben) {
  struct Fall {
    std::string titel;
    std::function<kb::Ergebnis<void>(Umgebung&, km::CalendarEvent&)> schritt;
    std::string text;
    std::size_t schreibende;  // CreateItem, UpdateItem and DeleteItem requests sent
  };
  const auto speichern = [](Umgebung& u, km::CalendarEvent& e) -> kb::Ergebnis<void> {
    auto r = u.backend->event_save(e);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<Fall> faelle = {
      {"Reihe, die Exchange nicht halten kann",
       [&](Umgebung& u, km::CalendarEvent& e) {
         e.wiederholung = "FREQ=YEARLY;INTERVAL=2";
         return speichern(u, e);
       },
       "Nicht unterstützt: Exchange kann keine jaehrliche Reihe mit Abstand: „jedes Jahr\" geht, „alle zwei Jahre\" "
       "nicht.",
       0},
      {"neuer Termin ohne Kennung bestaetigt",
       [&](Umgebung& u, km::CalendarEvent& e) {
         const std::string leer = soap_antwort("CreateItem", ok_meldung("CreateItem", "<m:Items/>"));
         u.server.einspeisen("CreateItem", Stoerung::roh_antwort(200, leer));
         return speichern(u, e);
       },
       "Unerwartete Antwort des Anbieters: Der Server hat den neuen Termin ohne Kennung bestaetigt.", 1},
      {"Termin beim Server verschwunden",
       [&](Umgebung& u, km::CalendarEvent& e) {
         e.id = ki::ItemId("AAMkAweg");
         return speichern(u, e);
       },
       "Unerwartete Antwort des Anbieters: AAMkAweg ist beim Server nicht (mehr) bekannt.", 0},
      {"Loeschen eines unbekannten Termins",
       [](Umgebung& u, km::CalendarEvent&) { return u.backend->event_delete(ki::ItemId("AAMkAweg")); },
       "Unerwartete Antwort des Anbieters: Nicht gefunden: Termin loeschen (DeleteItem): ErrorItemNotFound", 1},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    km::CalendarEvent e;
    e.titel = "T";
    e.beginn_ms = montag;
    e.ende_ms = montag;
    const auto r = f.schritt(u, e);
    ASSERT_FALSE(r) << f.titel;
    EXPECT_EQ(r.error().text(), f.text) << f.titel;
    EXPECT_EQ(u.anfragen("CreateItem") + u.anfragen("UpdateItem") + u.anfragen("DeleteItem"), f.schreibende) << f.titel;
  }

  // An update confirmed without an id keeps the event's own.
  Umgebung u;
  const std::string id = u.server.termin_ablegen(termin("T", montag));
  u.server.einspeisen("UpdateItem",
                      Stoerung::roh_antwort(200, soap_antwort("UpdateItem", ok_meldung("UpdateItem", "<m:Items/>"))));
  km::CalendarEvent e = *wert(u.backend->event_by_id(ki::ItemId(id)));
  EXPECT_EQ(wert(u.backend->event_save(e)), ki::ItemId(id));
}

TEST(EwsKalender, EinladungBeantworten) {
  using A = kb::Einladungsantwort;
  struct Fall {
    A antwort;
    std::optional<std::string> kommentar;
    bool senden;
    std::string element;
    std::string klasse;
    std::string text;  // of the answer; empty: no body was sent
  };
  const std::vector<Fall> faelle = {
      {A::zusagen, "Gern", true, "AcceptItem", "IPM.Schedule.Meeting.Resp.Pos", "Gern"},
      {A::vorbehalt, "   ", true, "TentativelyAcceptItem", "IPM.Schedule.Meeting.Resp.Tent", ""},
      {A::absagen, " Leider nicht ", true, "DeclineItem", "IPM.Schedule.Meeting.Resp.Neg", "Leider nicht"},
      {A::absagen, "Leider", false, "DeclineItem", "IPM.Schedule.Meeting.Resp.Neg", ""},
      {A::zusagen, std::nullopt, false, "AcceptItem", "IPM.Schedule.Meeting.Resp.Pos", ""},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    FakeNachricht anfrage;
    anfrage.art = "MeetingRequest";
    anfrage.klasse = "IPM.Schedule.Meeting.Request";
    anfrage.betreff = "Kickoff";
    anfrage.von = {"Chefin", "chefin@example.org"};
    const std::string id = u.server.nachricht_ablegen(u.ordner("inbox"), anfrage);
    ASSERT_TRUE(u.backend->einladung_beantworten(ki::ItemId(id), f.antwort, f.kommentar, f.senden)) << f.element;
    const std::string rumpf = u.server.anfragen("CreateItem").back().rumpf;
    EXPECT_NE(rumpf.find("<t:" + f.element + ">"), std::string::npos) << f.element;
    EXPECT_EQ(attribut(rumpf, "MessageDisposition"), f.senden ? "SendAndSaveCopy" : "SaveOnly");
    EXPECT_EQ(rumpf.find("<t:Body") != std::string::npos, !f.text.empty()) << f.element;
    // Sent answers reach the organiser; kept ones wait in the drafts.
    const auto gesendet = u.server.gesendet();
    const auto entwuerfe = u.server.nachrichten(u.ordner("drafts"));
    ASSERT_EQ(gesendet.size(), f.senden ? 1u : 0u) << f.element;
    ASSERT_EQ(entwuerfe.size(), f.senden ? 0u : 1u) << f.element;
    const FakeNachricht& a = f.senden ? gesendet.front() : entwuerfe.front();
    EXPECT_EQ(a.klasse, f.klasse);
    EXPECT_EQ(a.text, f.text);
    EXPECT_EQ(a.an, (std::vector<FakeAdresse>{{"Chefin", "chefin@example.org"}}));
    // A sent answer stands on the request, as the server's own synchronisation hands it out.
    const auto anfragen = u.server.nachrichten(u.ordner("inbox"));
    ASSERT_EQ(anfragen.size(), 1u);
    const std::string wort = f.element == "AcceptItem"    ? "Accept"
                             : f.element == "DeclineItem" ? "Decline"
                                                          : "Tentative";
    EXPECT_EQ(anfragen.front().zusatz_xml.find("<t:ResponseType>" + wort + "</t:ResponseType>") != std::string::npos,
              f.senden)
        << f.element;
    EXPECT_TRUE(u.server.verstoesse().empty());
  }
}

TEST(EwsKalender, EinladungNichtBeantwortbar) {
  struct Fall {
    std::string art;
    kb::Einladungsantwort antwort;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"MeetingCancellation", kb::Einladungsantwort::absagen,
       "Unerwartete Antwort des Anbieters: Der Server meldet einen Fehler (200): Absagen (CreateItem): "
       "ErrorCalendarIsCancelledForDecline — The meeting has been canceled and cannot be declined."},
      {"Message", kb::Einladungsantwort::vorbehalt,
       "Unerwartete Antwort des Anbieters: Der Server meldet einen Fehler (200): Mit Vorbehalt zusagen (CreateItem): "
       "ErrorInvalidReferenceItem — The reference item does not support the requested operation."},
      {"", kb::Einladungsantwort::zusagen,
       "Unerwartete Antwort des Anbieters: Nicht gefunden: Zusagen (CreateItem): ErrorItemNotFound"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    std::string id = "AAMkAweg";
    if (!f.art.empty()) {
      FakeNachricht n = post("Kickoff");
      n.art = f.art;
      id = u.server.nachricht_ablegen(u.ordner("inbox"), n);
    }
    const auto r = u.backend->einladung_beantworten(ki::ItemId(id), f.antwort, "Text", true);
    ASSERT_FALSE(r) << f.art;
    EXPECT_EQ(r.error().text(), f.text) << f.art;
    EXPECT_TRUE(u.server.gesendet().empty());
  }
}

}  // namespace
}  // namespace korbel_ews::backend::test
