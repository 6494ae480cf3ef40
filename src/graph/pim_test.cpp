// Calendar, recurrence, contacts, tasks and notes of the Graph backend against the fake Graph server.
#include <gtest/gtest.h>

#include <map>

#include "core/zeit.hpp"
#include "graph/testhilfe.hpp"

namespace korbel_graph {
namespace {

using nlohmann::json;
using testhilfe::Umgebung;
namespace ki = korbel_core::ids;
namespace km = korbel_core::model;
namespace kw = korbel_core::wiederholung;

std::int64_t ms(const char* iso) { return *korbel_core::zeit::zeit_aus_iso(iso); }

TEST(GraphZeit, WanduhrUndVersatz) {
  struct Fall {
    const char* text;
    std::optional<std::int32_t> versatz;
    bool ok;
  };
  for (const auto& f : std::vector<Fall>{{"2025-05-01T10:00:00", std::nullopt, true},
                                         {"2025-05-01T10:00:00.1234567", std::nullopt, true},
                                         {"2025-05-01T10:00:00Z", 0, true},
                                         {"2025-05-01T10:00:00+02:00", 120, true},
                                         {"2025-05-01T10:00:00+0200", 120, true},
                                         {"2025-05-01T10:00:00-05:30", -330, true},
                                         {"2025-05-01T10:00:00+2", std::nullopt, false},
                                         {"2025-05-01T10:00:00UTC", std::nullopt, false}}) {
    auto w = modell::wanduhr(json{{"dateTime", f.text}});
    ASSERT_EQ(w.has_value(), f.ok) << f.text;
    if (!f.ok) {
      EXPECT_TRUE(w.error().starts_with("unlesbarer Zeitversatz „")) << w.error();
      continue;
    }
    EXPECT_EQ(w->ms, ms("2025-05-01T10:00:00Z"));
    EXPECT_EQ(w->versatz, f.versatz) << f.text;
  }
  EXPECT_EQ(modell::wanduhr(json{{"dateTime", "2025-02-30T10:00:00"}}).error(),
            "unlesbare Zeitangabe „2025-02-30T10:00:00“");
  EXPECT_EQ(modell::zeit_aus_graph(json{{"dateTime", "2025-05-01T10:00:00"}, {"timeZone", "W. Europe Standard Time"}})
                .error(),
            "Zeitzone „W. Europe Standard Time“ lässt sich nicht umrechnen — angefordert war UTC");
  EXPECT_EQ(*modell::zeit_aus_graph(json{{"dateTime", "2025-05-01T10:00:00+02:00"}, {"timeZone", "Egal"}}),
            ms("2025-05-01T08:00:00Z"));
}

TEST(GraphWiederholung, LesenSchreibenUndLokaleMitternacht) {
  const json woechentlich{
      {"recurrence",
       {{"pattern",
         {{"type", "weekly"}, {"interval", 0}, {"daysOfWeek", {"monday", "Friday", "holiday", "wednesday"}}}},
        {"range", {{"type", "endDate"}, {"endDate", "2025-12-31"}}}}}};
  auto w = modell::wiederholung_aus_json(woechentlich);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->intervall, 1u);
  EXPECT_EQ(w->tage, (std::vector<kw::Wochentag>{kw::Wochentag::Montag, kw::Wochentag::Mittwoch}));
  EXPECT_EQ(std::get<kw::Bis>(w->ende).zeit_ms, ms("2025-12-31T23:59:59Z"));
  const json zurueck = modell::wiederholung_nach_json(*w, ms("2025-01-06T09:00:00Z"));
  EXPECT_EQ(zurueck["pattern"]["daysOfWeek"], (json{"monday", "wednesday"}));
  EXPECT_EQ(zurueck["range"]["endDate"], "2025-12-31");
  EXPECT_FALSE(modell::wiederholung_aus_json(
      json{{"recurrence", {{"pattern", {{"type", "relativeMonthly"}}}, {"range", {{"type", "noEnd"}}}}}}));

  // 23:30 UTC on 31 January is 00:30 on 1 February in Berlin: the series lives on the 1st there.
  kw::Wiederholung monatlich{kw::Frequenz::Monatlich, 1, {}, kw::NachAnzahl{6}};
  const json utc = modell::wiederholung_nach_json(monatlich, ms("2025-01-31T23:30:00Z"));
  EXPECT_EQ(utc["pattern"]["dayOfMonth"], 31);
  const json berlin = modell::wiederholung_nach_json(monatlich, ms("2025-01-31T23:30:00Z"), 60);
  EXPECT_EQ(berlin["pattern"]["dayOfMonth"], 1);
  EXPECT_EQ(berlin["range"]["startDate"], "2025-02-01");
  kw::Wiederholung woche{kw::Frequenz::Woechentlich, 1, {}, kw::Offen{}};
  EXPECT_EQ(modell::wiederholung_nach_json(woche, 0)["pattern"]["daysOfWeek"], json{"thursday"});
  EXPECT_EQ(modell::wiederholung_nach_json(woche, -3'600'000)["pattern"]["daysOfWeek"], json{"wednesday"});
}

TEST(GraphKalender, TermineSerienImEigenenOrtUndEinladungen) {
  Umgebung u;
  auto b = u.backend();
  u.server.objekt_ablegen("/me/events", {{"subject", "Planung"},
                                         {"start", {{"dateTime", "2025-05-01T08:00:00.0000000"}, {"timeZone", "UTC"}}},
                                         {"end", {{"dateTime", "2025-05-01T09:00:00.0000000"}, {"timeZone", "UTC"}}},
                                         {"location", {{"displayName", ""}}},
                                         {"seriesMasterId", "SERIE"}});
  u.server.objekt_ablegen("/me/events",
                          {{"subject", "Kaputt"},
                           {"start", {{"dateTime", "2025-05-01T08:00:00"}, {"timeZone", "Pacific Standard Time"}}},
                           {"end", {{"dateTime", "2025-05-01T09:00:00"}}}});
  u.server.objekt_ablegen("/me/events", {{"subject", "Feiertag"},
                                         {"isAllDay", true},
                                         {"start", {{"dateTime", "2025-04-30T23:00:00-01:00"}}},
                                         {"end", {{"dateTime", "2025-05-01T12:00:00"}}}});
  auto t = b->events(ms("2025-05-01T00:00:00Z"), ms("2025-05-02T00:00:00Z"));
  ASSERT_TRUE(t) << t.error().text();
  ASSERT_EQ(t->events.size(), 2u);
  EXPECT_EQ(t->events[0].beginn_ms, ms("2025-05-01T08:00:00Z"));
  EXPECT_EQ(t->events[0].collection.text(), "KAL-1");
  EXPECT_EQ(t->events[0].ort, std::nullopt);
  EXPECT_EQ(t->events[0].extensions.at("graph.serientermin"), "SERIE");
  EXPECT_EQ(t->events[1].beginn_ms, ms("2025-05-01T00:00:00Z"));
  EXPECT_EQ(t->events[1].ende_ms, ms("2025-05-02T00:00:00Z"));
  ASSERT_EQ(t->probleme.size(), 1u);
  EXPECT_EQ(t->probleme[0],
            "Termin „Kaputt“, start: Zeitzone „Pacific Standard Time“ lässt sich nicht umrechnen — "
            "angefordert war UTC");
  EXPECT_EQ(u.server.anfragen("calendarView").back().prefer, "outlook.timezone=\"UTC\"");
  EXPECT_EQ(b->events(5, 5).error().text(),
            "Kalenderfenster 1970-01-01T00:00:00Z bis 1970-01-01T00:00:00Z ist leer oder verdreht.");

  km::CalendarEvent serie;
  serie.titel = "Monatsabschluss";
  serie.beginn_ms = ms("2025-01-31T23:30:00Z");
  serie.ende_ms = ms("2025-02-01T00:30:00Z");
  serie.wiederholung = "FREQ=MONTHLY;COUNT=6";
  serie.extensions["graph.zeitzone"] = "Europe/Berlin";
  serie.teilnehmer = {{std::string("  "), "  kollege@example.org "}, {std::nullopt, "   "}};
  auto id = b->event_save(serie);
  ASSERT_TRUE(id) << id.error().text();
  const auto gespeichert = u.server.objekt("/me/events", id->text());
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ((*gespeichert)["start"],
            (json{{"dateTime", "2025-02-01T00:30:00"}, {"timeZone", "W. Europe Standard Time"}}));
  EXPECT_EQ((*gespeichert)["recurrence"]["pattern"]["dayOfMonth"], 1);
  EXPECT_EQ((*gespeichert)["recurrence"]["range"]["recurrenceTimeZone"], "W. Europe Standard Time");
  EXPECT_EQ((*gespeichert)["attendees"],
            (json::array({{{"emailAddress", {{"address", "kollege@example.org"}}}, {"type", "required"}}})));
  // Read back, the series keeps its rule.
  EXPECT_EQ(modell::wiederholung_aus_json(*gespeichert)->rrule(), "FREQ=MONTHLY;COUNT=6");
  ASSERT_TRUE(b->event_by_id(*id));
  EXPECT_EQ(u.server.anfragen("GET /v1.0/me/events/").back().prefer, "outlook.timezone=\"UTC\"");
  serie.wiederholung = "FREQ=SOMETIMES";
  EXPECT_EQ(b->event_save(serie).error().text(),
            "Nicht unterstützt: Diese Wiederholung kann Vexo Pavon nicht schreiben: FREQ=SOMETIMES");
  EXPECT_EQ(*b->event_by_id(ki::ItemId("gibts-nicht")), std::nullopt);

  korbel_testing::GraphPost anfrage;
  anfrage.betreff = "Einladung";
  anfrage.zusatz = {{"@odata.type", "#microsoft.graph.eventMessageRequest"},
                    {"meetingMessageType", "meetingCancelled"}};
  const std::string mail = u.server.ablegen(u.server.ordner_id("inbox"), anfrage);
  EXPECT_EQ(b->einladung_beantworten(ki::ItemId(mail), korbel_core::backend::Einladungsantwort::zusagen, "Gern", false)
                .error()
                .text(),
            "Diese Nachricht ist keine beantwortbare Besprechungsanfrage.");
}

// An event invited by the thousand is too large for one entry: it is kept with the attendees that fit and says how
// many of how many those are; an event that came whole says nothing.
TEST(GraphKalender, EinTerminMitZuVielenTeilnehmernSagtDassSieGekuerztSind) {
  Umgebung u;
  auto b = u.backend();
  json teilnehmer = json::array();
  for (int i = 0; i < 6000; ++i) {
    teilnehmer.push_back(
        {{"type", "required"}, {"emailAddress", {{"address", "gast" + std::to_string(i) + "@example.org"}}}});
  }
  const json zeit_von = {{"dateTime", "2025-05-01T08:00:00"}, {"timeZone", "UTC"}};
  const json zeit_bis = {{"dateTime", "2025-05-01T09:00:00"}, {"timeZone", "UTC"}};
  u.server.objekt_ablegen(
      "/me/events",
      {{"subject", "Betriebsversammlung"}, {"start", zeit_von}, {"end", zeit_bis}, {"attendees", teilnehmer}});
  u.server.objekt_ablegen(
      "/me/events",
      {{"subject", "Klein"}, {"start", zeit_von}, {"end", zeit_bis}, {"attendees", json::array({teilnehmer[0]})}});
  auto t = b->events(ms("2025-05-01T00:00:00Z"), ms("2025-05-02T00:00:00Z"));
  ASSERT_TRUE(t) << t.error().text();
  ASSERT_EQ(t->events.size(), 2u);
  const auto& gross = t->events[0].titel == "Betriebsversammlung" ? t->events[0] : t->events[1];
  const auto& klein = t->events[0].titel == "Betriebsversammlung" ? t->events[1] : t->events[0];
  ASSERT_GT(gross.teilnehmer.size(), 1000u);
  ASSERT_LT(gross.teilnehmer.size(), 6000u);
  EXPECT_EQ(
      gross.extensions.at(std::string(km::unvollstaendig_erweiterung)),
      "Nur ein Teil der Teilnehmer ist gespeichert — " + transport::zahl_text(gross.teilnehmer.size()) + " von 6.000.");
  EXPECT_EQ(klein.teilnehmer.size(), 1u);
  EXPECT_FALSE(klein.extensions.contains(std::string(km::unvollstaendig_erweiterung)));
}

// One entry of the address book that makes no sense costs that entry, not the address book: the others arrive,
// and the listing names what it could not read, so that a mirror keeps its stored copies.
TEST(GraphKontakte, EinUnlesbarerKontaktHaeltDasAdressbuchNichtAuf) {
  Umgebung u;
  auto b = u.backend();
  const json seite{{"value",
                    {{{"id", "k1"}, {"displayName", "Eva"}, {"parentFolderId", "STD"}},
                     {{"displayName", "Ohne Kennung"}},
                     "kein Objekt",
                     {{"id", "k2"}, {"displayName", "Max"}, {"parentFolderId", "STD"}}}}};
  u.server.einspeisen("/contacts", korbel_testing::GraphStoerung::roh_antwort(200, seite.dump()), 2);
  auto alle = b->contacts();
  ASSERT_TRUE(alle) << alle.error().text();
  EXPECT_EQ(alle->size(), 2u);
  auto teil = b->contacts_teilweise(ki::CollectionId(""));
  ASSERT_TRUE(teil) << teil.error().text();
  ASSERT_EQ(teil->stuecke.size(), 2u);
  EXPECT_EQ(teil->stuecke[1].display_name, "Max");
  ASSERT_EQ(teil->unlesbare_stuecke.size(), 2u);
  EXPECT_EQ(teil->unlesbare_stuecke[0].id, "");
  // Named by what the user knows it by, where the entry has it, after what an unreadable contact means.
  EXPECT_EQ(teil->unlesbare_stuecke[0].grund,
            "Kontakt unlesbar; Adressbuchabruf ist unvollständig. Der Eintrag „Ohne Kennung“ ließ sich nicht lesen.");
  EXPECT_EQ(teil->unlesbare_stuecke[1].grund,
            "Kontakt unlesbar; Adressbuchabruf ist unvollständig. Ein Eintrag ohne lesbaren Titel ließ sich nicht "
            "lesen.");
}

TEST(GraphKontakte, NummernUndAnschriftKommenDorthinZurueckWoherSieKamen) {
  Umgebung u;
  auto b = u.backend();
  u.server.objekt_ablegen("/me/contacts", {{"givenName", "Anna"},
                                           {"surname", "  "},
                                           {"parentFolderId", "STD"},
                                           {"emailAddresses", {{{"address", "anna@example.org"}}}},
                                           {"businessPhones", {"+49 1", "+49 2"}},
                                           {"mobilePhone", "+49 1"},
                                           {"homePhones", json::array()},
                                           {"businessAddress", {{"street", "  "}}},
                                           {"homeAddress", {{"street", "Weg 1"}, {"city", "Ulm"}}}});
  auto alle = b->contacts();
  ASSERT_TRUE(alle) << alle.error().text();
  ASSERT_EQ(alle->size(), 1u);
  km::Contact c = (*alle)[0];
  EXPECT_EQ(c.display_name, "Anna");
  EXPECT_EQ(c.collection.text(), "STD");
  EXPECT_EQ(c.phones, (std::vector<std::string>{"+49 1", "+49 2"}));
  EXPECT_EQ(c.address->art, km::Anschriftsart::privat);
  EXPECT_EQ(c.extensions.at("graph.anschrift.fach"), "homeAddress");

  json j = modell::kontakt_nach_json(c);
  EXPECT_FALSE(j.contains("displayName"));
  EXPECT_EQ(j["businessPhones"], (json{"+49 1", "+49 2"}));
  EXPECT_EQ(j["mobilePhone"], "+49 1");
  EXPECT_EQ(j["homePhones"], json::array());

  c.phones = {"+49 2", "+49 3"};  // mobile removed, one new
  c.address.reset();
  c.display_name = " Anna Berg ";
  j = modell::kontakt_nach_json(c);
  EXPECT_EQ(j["displayName"], "Anna Berg");
  EXPECT_EQ(j["businessPhones"], (json{"+49 2", "+49 3"}));
  EXPECT_TRUE(j["mobilePhone"].is_null());
  EXPECT_TRUE(j["homeAddress"].is_null());
  EXPECT_EQ(j["emailAddresses"][0]["name"], "Anna Berg");

  c.collection = ki::CollectionId("");
  ASSERT_TRUE(b->contact_save(c));
  EXPECT_EQ(u.server.objekt("/me/contacts", c.id.text()).value()["displayName"], "Anna Berg");
  auto folders = b->contact_folders();
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0], (km::Sammelordner{"STD", ki::AccountId(u.ich), "Kontakte", true}));
  EXPECT_EQ(*b->contact_move(c.id, ki::CollectionId("A"), ki::CollectionId("A")), c.id);
}

TEST(GraphKontakte, VerschiebenKopiertUndLoeschtAberNichtMitBild) {
  Umgebung u;
  auto b = u.backend();
  const std::string ziel = u.server.objekt_ablegen("/me/contactFolders", {{"displayName", "Kunden"}});
  const std::string anna = u.server.objekt_ablegen("/me/contacts", {{"displayName", "Anna"}, {"changeKey", "K"}});
  const std::string bert = u.server.objekt_ablegen("/me/contacts", {{"displayName", "Bert"}, {"@photo", true}});
  auto neu = b->contact_move(ki::ItemId(anna), ki::CollectionId(""), ki::CollectionId(ziel));
  ASSERT_TRUE(neu) << neu.error().text();
  const auto kopie = u.server.objekt("/me/contactFolders/" + ziel + "/contacts", neu->text());
  ASSERT_TRUE(kopie);
  EXPECT_EQ((*kopie)["displayName"], "Anna");
  EXPECT_FALSE(kopie->contains("changeKey"));
  EXPECT_FALSE(u.server.objekt("/me/contacts", anna));

  auto bild = b->contact_move(ki::ItemId(bert), ki::CollectionId(""), ki::CollectionId(ziel));
  ASSERT_FALSE(bild);
  EXPECT_TRUE(bild.error().ist<korbel_core::error::Unsupported>());
  EXPECT_TRUE(u.server.objekt("/me/contacts", bert));
  EXPECT_EQ(u.server.sammlung("/me/contactFolders/" + ziel + "/contacts").size(), 1u);
  auto ordner = b->contact_folders();
  ASSERT_TRUE(ordner);
  ASSERT_EQ(ordner->size(), 1u);  // the default folder holds contacts without a parent id here
  EXPECT_EQ((*ordner)[0].name, "Kunden");
}

TEST(GraphAufgaben, FaelligkeitUndVerschiebenBehaeltDasGanze) {
  Umgebung u;
  auto b = u.backend();
  u.server.objekt_ablegen("/me/todo/lists",
                          {{"id", "MARKIERT"}, {"displayName", "Markierte"}, {"wellknownListName", "flaggedEmails"}});
  u.server.objekt_ablegen("/me/todo/lists",
                          {{"id", "L1"}, {"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
  u.server.objekt_ablegen("/me/todo/lists", {{"id", "L2"}, {"displayName", "Projekt"}});
  u.server.objekt_ablegen("/me/todo/lists/L1/tasks",
                          {{"id", "T1"},
                           {"title", "Steuer"},
                           {"dueDateTime", {{"dateTime", "2025-06-30T22:00:00.0000000"}, {"timeZone", "UTC"}}},
                           {"body", {{"contentType", "text"}, {"content", "Belege sammeln"}}},
                           {"importance", "high"},
                           {"reminderDateTime", {{"dateTime", "2025-06-29T08:00:00"}, {"timeZone", "UTC"}}}});
  auto ordner = b->task_folders();
  ASSERT_TRUE(ordner);
  EXPECT_EQ(ordner->size(), 2u);
  auto alle = b->tasks();
  ASSERT_TRUE(alle) << alle.error().text();
  ASSERT_EQ(alle->size(), 1u);
  const km::Task t = (*alle)[0];
  EXPECT_EQ(t.due_at, ms("2025-07-01T00:00:00Z"));
  EXPECT_EQ(modell::aufgabe_nach_json(t)["dueDateTime"],
            (json{{"dateTime", "2025-07-01T00:00:00.0000000"}, {"timeZone", "UTC"}}));
  km::Task ohne = t;
  ohne.due_at.reset();
  EXPECT_TRUE(modell::aufgabe_nach_json(ohne)["dueDateTime"].is_null());

  auto neu = b->task_move(t, ki::CollectionId("L2"));
  ASSERT_TRUE(neu) << neu.error().text();
  const auto kopie = u.server.objekt("/me/todo/lists/L2/tasks", neu->text());
  ASSERT_TRUE(kopie);
  EXPECT_EQ((*kopie)["body"]["content"], "Belege sammeln");
  EXPECT_EQ((*kopie)["importance"], "high");
  EXPECT_TRUE(kopie->contains("reminderDateTime"));
  EXPECT_TRUE(u.server.sammlung("/me/todo/lists/L1/tasks").empty());

  EXPECT_EQ(b->task_folder_delete(ki::CollectionId("L2")).error().text(),
            "Der Ordner ist nicht leer — es liegt noch 1 Aufgabe darin. Raeume ihn erst leer.");
  EXPECT_EQ(b->task_move(t, ki::CollectionId("")).error().text(), "Ohne Zielordner laesst sich nichts verschieben.");
  km::Task frei;
  frei.title = "Neu";
  ASSERT_TRUE(b->task_save(frei));
  EXPECT_EQ(u.server.sammlung("/me/todo/lists/L1/tasks").size(), 1u);
}

TEST(GraphNotizen, HtmlTextUndAktualisierungOhneKennung) {
  Umgebung u;
  auto b = u.backend();
  u.server.objekt_ablegen("/me/notes",
                          {{"subject", "Idee"}, {"body", {{"contentType", "HTML"}, {"content", "<p>Hallo</p>"}}}});
  auto alle = b->notes();
  ASSERT_TRUE(alle);
  ASSERT_EQ(alle->size(), 1u);
  EXPECT_EQ((*alle)[0].html, "<p>Hallo</p>");
  EXPECT_EQ((*alle)[0].created_at, 0);
  EXPECT_EQ(modell::notiz_nach_json((*alle)[0])["body"]["contentType"], "html");

  // The server saved the change but answered without an id: the note keeps its own.
  u.server.einspeisen("PATCH /v1.0/me/notes", korbel_testing::GraphStoerung::fehler(204, ""));
  auto id = b->note_save((*alle)[0]);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, (*alle)[0].id);
  km::Note woanders = (*alle)[0];
  woanders.collection = ki::CollectionId("X");
  EXPECT_EQ(b->note_save(woanders).error().text(),
            "Nicht unterstützt: Microsoft Graph speichert Notizen nur im Standardordner.");
  EXPECT_TRUE(b->note_folders()->empty());
  EXPECT_EQ(b->note_move({}, {}).error().text(), "Nicht unterstützt: Dieses Postfach kann Notizen nicht verschieben.");
}

// A task, note or contact whose text is larger than an answer may carry would come cut, and once edited its cut text
// would be written back as the whole: it is never taken cut. It alone is left out and named with its reason, so that
// a mirror keeps its stored copy; the entries beside it arrive.
TEST(GraphPim, EinZuLangerTextKostetNurSeinenEintrag) {
  struct Fall {
    std::string name;
    transport::Grenzen grenzen;
  };
  // Cut as it comes; and more than may be read as it streams in even cut, which leaves no more of it than its id.
  const std::vector<Fall> faelle = {
      {"gekürzt", {.rumpf = 16 << 10, .text = 1 << 10}},
      {"auch gekürzt zu groß", {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt_roh = 32 << 10}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Umgebung u({}, std::chrono::seconds(10), f.grenzen);
    auto b = u.backend();
    const std::string lang(64 << 10, 'x');
    const auto notiz = [](const std::string& titel, const std::string& text) {
      return json{{"subject", titel}, {"body", {{"contentType", "text"}, {"content", text}}}};
    };
    u.server.objekt_ablegen("/me/notes", notiz("Vorher", "kurz"));
    const std::string grosse_notiz = u.server.objekt_ablegen("/me/notes", notiz("Riesig", lang));
    u.server.objekt_ablegen("/me/notes", notiz("Nachher", "kurz"));
    u.server.objekt_ablegen("/me/todo/lists",
                            {{"id", "L1"}, {"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
    const auto aufgabe = [](const std::string& titel, const std::string& text) {
      return json{{"title", titel}, {"body", {{"contentType", "text"}, {"content", text}}}};
    };
    u.server.objekt_ablegen("/me/todo/lists/L1/tasks", aufgabe("Vorher", "kurz"));
    const std::string grosse_aufgabe = u.server.objekt_ablegen("/me/todo/lists/L1/tasks", aufgabe("Riesig", lang));
    u.server.objekt_ablegen("/me/todo/lists/L1/tasks", aufgabe("Nachher", "kurz"));
    const std::string grund = "Der Eintrag ist zu groß, um ihn vom Server zu holen.";

    const auto notizen = b->notes_teilweise();
    ASSERT_TRUE(notizen) << notizen.error().text();
    std::vector<std::string> titel;
    for (const auto& n : notizen->stuecke) titel.push_back(n.title);
    EXPECT_EQ(titel, (std::vector<std::string>{"Vorher", "Nachher"}));
    ASSERT_EQ(notizen->unlesbare_stuecke.size(), 1u);
    EXPECT_EQ(notizen->unlesbare_stuecke[0].id, grosse_notiz);
    EXPECT_EQ(notizen->unlesbare_stuecke[0].grund, grund);

    for (const auto& name : {"Vorher", "Nachher"}) {
      u.server.objekt_ablegen("/me/contacts", {{"displayName", name}, {"parentFolderId", "STD"}});
    }
    const std::string grosser_kontakt =
        u.server.objekt_ablegen("/me/contacts", {{"displayName", lang}, {"parentFolderId", "STD"}});
    const auto kontakte = b->contacts_teilweise(ki::CollectionId(""));
    ASSERT_TRUE(kontakte) << kontakte.error().text();
    EXPECT_EQ(kontakte->stuecke.size(), 2u);
    ASSERT_EQ(kontakte->unlesbare_stuecke.size(), 1u);
    EXPECT_EQ(kontakte->unlesbare_stuecke[0].id, grosser_kontakt);
    EXPECT_EQ(kontakte->unlesbare_stuecke[0].grund, grund);

    const auto aufgaben = b->tasks_teilweise();
    ASSERT_TRUE(aufgaben) << aufgaben.error().text();
    titel.clear();
    for (const auto& t : aufgaben->stuecke) titel.push_back(t.title);
    EXPECT_EQ(titel, (std::vector<std::string>{"Vorher", "Nachher"}));
    ASSERT_EQ(aufgaben->unlesbare_stuecke.size(), 1u);
    EXPECT_EQ(aufgaben->unlesbare_stuecke[0].id, grosse_aufgabe);
    EXPECT_EQ(aufgaben->unlesbare_stuecke[0].grund, grund);
  }
}

// A task the server hands out in a form that makes no sense (a due date that is no date) costs that task alone: it
// is named with its id, so that a mirror keeps its stored copy, and the other tasks of its list and of the other
// lists arrive.
TEST(GraphPim, EineUnlesbareAufgabeKostetNurSie) {
  Umgebung u;
  auto b = u.backend();
  u.server.objekt_ablegen("/me/todo/lists",
                          {{"id", "L1"}, {"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
  u.server.objekt_ablegen("/me/todo/lists", {{"id", "L2"}, {"displayName", "Einkauf"}});
  u.server.objekt_ablegen("/me/todo/lists/L1/tasks", {{"title", "Vorher"}});
  const std::string kaputt = u.server.objekt_ablegen(
      "/me/todo/lists/L1/tasks",
      {{"title", "Kaputt"}, {"dueDateTime", {{"dateTime", "kein Datum"}, {"timeZone", "UTC"}}}});
  u.server.objekt_ablegen("/me/todo/lists/L1/tasks", {{"title", "Nachher"}});
  u.server.objekt_ablegen("/me/todo/lists/L2/tasks", {{"title", "Milch"}});

  const auto aufgaben = b->tasks_teilweise();
  ASSERT_TRUE(aufgaben) << aufgaben.error().text();
  std::vector<std::string> titel;
  for (const auto& t : aufgaben->stuecke) titel.push_back(t.title);
  EXPECT_EQ(titel, (std::vector<std::string>{"Vorher", "Nachher", "Milch"}));
  ASSERT_EQ(aufgaben->unlesbare_stuecke.size(), 1u);
  EXPECT_EQ(aufgaben->unlesbare_stuecke[0].id, kaputt);
  EXPECT_EQ(aufgaben->unlesbare_stuecke[0].grund, "Aufgabenabruf: Aufgabe „Kaputt“: unlesbare Zeitangabe „kein Datum“");
}

// One entry whose page fails however small it is asked for — the server's own error, or an answer that stalls —
// costs that entry alone, for every kind: the listing reads on past it one entry at a time, and names it without an
// id, so that a mirror keeps every stored copy. Others failing in a row stop the listing as a failing server does.
TEST(GraphPim, EinEintragDerNieKommtKostetNurIhn) {
  struct Fall {
    std::string name;
    int status;  // 0: the page stalls
  };
  for (const Fall& f : {Fall{"HTTP 500", 500}, Fall{"stockt", 0}}) {
    SCOPED_TRACE(f.name);
    Umgebung u(korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 3},
               std::chrono::milliseconds(300));
    u.server.stocken_fuer(std::chrono::milliseconds(1'000));
    auto b = u.backend();
    u.server.objekt_ablegen("/me/todo/lists",
                            {{"id", "L1"}, {"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
    const auto termin = [](const std::string& titel) {
      return json{{"subject", titel},
                  {"start", {{"dateTime", "2025-05-01T08:00:00"}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", "2025-05-01T09:00:00"}, {"timeZone", "UTC"}}}};
    };
    std::map<std::string, std::string> boese;  // kind -> id of the entry that never comes
    for (int i = 0; i < 7; ++i) {
      const std::string titel = "Eintrag " + std::to_string(i);
      const std::string k =
          u.server.objekt_ablegen("/me/contacts", {{"displayName", titel}, {"parentFolderId", "STD"}});
      const std::string t = u.server.objekt_ablegen("/me/events", termin(titel));
      const std::string a = u.server.objekt_ablegen("/me/todo/lists/L1/tasks", {{"title", titel}});
      const std::string n = u.server.objekt_ablegen(
          "/me/notes", {{"subject", titel}, {"body", {{"contentType", "text"}, {"content", "kurz"}}}});
      if (i == 4) boese = {{"Kontakte", k}, {"Termine", t}, {"Aufgaben", a}, {"Notizen", n}};
    }
    for (const auto& [art, id] : boese) u.server.eintrag_stoeren(id, f.status);
    const auto pruefen = [&](const std::string& art, std::size_t gekommen,
                             const std::vector<korbel_core::backend::UnlesbaresStueck>& unlesbar) {
      SCOPED_TRACE(art);
      EXPECT_EQ(gekommen, 6u);
      ASSERT_EQ(unlesbar.size(), 1u);
      EXPECT_EQ(unlesbar[0].id, "");
      EXPECT_NE(unlesbar[0].grund.find("Der Server gibt einen Eintrag nicht heraus"), std::string::npos)
          << unlesbar[0].grund;
      // An address book says so in the words of an unreadable contact.
      if (art == "Kontakte") {
        EXPECT_TRUE(unlesbar[0].grund.starts_with("Kontakt unlesbar; Adressbuchabruf ist unvollständig. "))
            << unlesbar[0].grund;
      }
    };
    const auto kontakte = b->contacts_teilweise(ki::CollectionId(""));
    ASSERT_TRUE(kontakte) << kontakte.error().text();
    pruefen("Kontakte", kontakte->stuecke.size(), kontakte->unlesbare_stuecke);
    const auto termine = b->events(ms("2025-05-01T00:00:00Z"), ms("2025-05-02T00:00:00Z"));
    ASSERT_TRUE(termine) << termine.error().text();
    pruefen("Termine", termine->events.size(), termine->unlesbar);
    const auto aufgaben = b->tasks_teilweise();
    ASSERT_TRUE(aufgaben) << aufgaben.error().text();
    pruefen("Aufgaben", aufgaben->stuecke.size(), aufgaben->unlesbare_stuecke);
    const auto notizen = b->notes_teilweise();
    ASSERT_TRUE(notizen) << notizen.error().text();
    pruefen("Notizen", notizen->stuecke.size(), notizen->unlesbare_stuecke);
    if (f.status == 0) continue;
    // Every request failing: the server fails, not one entry, and the listing fails after a few passed over.
    u.server.einspeisen("/contacts", korbel_testing::GraphStoerung::fehler(503), 100);
    u.server.protokoll_leeren();
    const auto gestoert = b->contacts_teilweise(ki::CollectionId(""));
    ASSERT_FALSE(gestoert);
    EXPECT_LE(u.server.anfragen("/contacts").size(), 2 + backend::uebergangen_in_folge);
  }
}

}  // namespace
}  // namespace korbel_graph
