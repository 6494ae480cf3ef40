#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "shell/befehle/kalender.hpp"
#include "shell/befehle/nachpruefung.hpp"
#include "shell/befehle/pim_rahmen.hpp"
#include "shell/befehle/pim_testhilfe.hpp"

namespace korbel {
namespace {

using pim_testhilfe::fehler;
using pim_testhilfe::ich;
using pim_testhilfe::PimTest;
namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

constexpr const char* vergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";

km::CalendarEvent termin(std::string id, std::optional<std::string> regel = std::nullopt) {
  km::CalendarEvent t;
  t.id = ki::ItemId(std::move(id));
  t.account = ki::AccountId(ich);
  t.titel = "Planung";
  t.beginn_ms = 1'000'000;
  t.ende_ms = 2'000'000;
  t.wiederholung = std::move(regel);
  return t;
}

TEST(PimRahmen, EinAbbruchImJobWirdZumAbbruchtextUndVergiftetDieSperre) {
  korbel_basis::Geschuetzt<int> g(0);
  auto r = befehle::im_job(g, befehle::jobtexte("Das Speichern brach ab: {}"),
                           [](int&) -> Ergebnis { throw std::runtime_error("Platte voll"); });
  EXPECT_EQ(r.error(), "Das Speichern brach ab: Platte voll");
  korbel_basis::Geschuetzt<int> knapp(0);
  EXPECT_EQ(befehle::im_job(knapp, befehle::jobtexte("Das Speichern brach ab: {}"),
                            [](int&) -> Ergebnis { throw std::bad_alloc(); })
                .error(),
            "Das Speichern brach ab: Nicht genug Arbeitsspeicher");
  EXPECT_TRUE(g.vergiftet());
  EXPECT_EQ(befehle::im_job(g, befehle::jobtexte("{}"), [](int&) { return null_antwort(); }).error(), vergiftet);
  // The reminder commands: the description alone, and a poisoned lock in the runtime's own words.
  const befehle::Jobtexte kurz{"{}", true};
  EXPECT_EQ(befehle::im_job(g, kurz, [](int&) { return null_antwort(); }).error(), befehle::vergiftet_kurz);
  korbel_basis::Geschuetzt<int> heil(0);
  EXPECT_EQ(befehle::im_job(heil, kurz, [](int&) -> Ergebnis { throw std::runtime_error("kaputt"); }).error(),
            "kaputt");
}

TEST_F(PimTest, VergifteterKernStoertDieLeserbefehleNicht) {
  testhilfe::vergiften(*zustand->kern);
  EXPECT_EQ(rufen("termin_speichern", R"({"titel":"A","beginnMs":1,"endeMs":2,"ganztaegig":false})").json,
            fehler(vergiftet));
  EXPECT_EQ(rufen("erinnerung_vorlauf").json, fehler(befehle::vergiftet_kurz));
  EXPECT_EQ(rufen("aufgabe_merken", R"({"titel":"A","erledigt":false})").json, fehler(vergiftet));
  EXPECT_EQ(stand(), 0u);
  auto kontakte = rufen("kontakte");
  EXPECT_TRUE(kontakte.ok);
  EXPECT_EQ(kontakte.json, "[]");

  testhilfe::vergiften(*zustand->leser);
  EXPECT_EQ(rufen("kontakte").json, fehler(vergiftet));
  EXPECT_EQ(rufen("kalender_farben").json, fehler(vergiftet));
}

TEST_F(PimTest, NurAufgabenNotizenUndEinladungenErhoehenDenStand) {
  struct Fall {
    std::string befehl, argumente;
    bool ok;
    std::uint64_t schritte;
  };
  const Fall faelle[] = {
      {"notiz_merken", R"({"titel":"N","text":"t"})", true, 1},
      {"notiz_merken", R"({"titel":"  ","text":" "})", false, 0},
      {"notiz_loeschen", R"({"id":"gibt-es-nicht"})", true, 1},
      {"aufgabe_merken", R"({"titel":"  Anrufen ","erledigt":false})", true, 1},
      {"aufgabe_merken", R"({"titel":"   ","erledigt":false})", false, 0},
      {"aufgabe_loeschen", R"({"id":"gibt-es-nicht"})", true, 1},
      {"termin_speichern", R"({"titel":"T","beginnMs":5,"endeMs":5,"ganztaegig":false})", true, 0},
      {"kontakt_speichern", R"({"name":"Anna","adressen":[],"telefone":[]})", true, 0},
      {"einladung_beantworten", R"({"id":"m1","antwort":"zusagen","senden":true})", true, 1},
      {"einladung_beantworten", R"({"id":"m1","antwort":"Zusagen","senden":true})", false, 0},
      {"kalender_farbe_setzen", R"({"adresse":"ich@firma.de","farbe":"#ABCDEF"})", true, 0},
  };
  for (const auto& f : faelle) {
    auto vorher = stand();
    auto a = rufen(f.befehl, f.argumente);
    EXPECT_EQ(a.ok, f.ok) << f.befehl << " " << a.json;
    EXPECT_EQ(stand() - vorher, f.schritte) << f.befehl << " " << f.argumente;
  }
  EXPECT_EQ(rufen("aufgabe_loeschen", R"({"id":"gibt-es-nicht"})").json, "false");
  EXPECT_EQ(rufen("notiz_merken", R"({"titel":" ","text":"\n"})").json, fehler("Die Notiz ist leer."));
  EXPECT_EQ(rufen("aufgabe_merken", R"({"titel":" ","erledigt":true})").json,
            fehler("Eine Aufgabe ohne Titel wäre in der Liste nicht wiederzufinden."));
  EXPECT_EQ(rufen("einladung_beantworten", R"({"id":"m1","antwort":"Zusagen","senden":true})").json,
            fehler("Unbekannte Antwort auf eine Einladung: „Zusagen“."));
  EXPECT_EQ(fake->anzahl("einladung_beantworten"), 1u);
  EXPECT_EQ(rufen("kalender_farben").json, R"({"ich@firma.de":"#abcdef"})");
}

TEST_F(PimTest, TermineEinesFenstersAusDerAblage) {
  const std::int64_t von = 100'000, bis = 200'000;
  for (auto [id, beginn, ende] :
       std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{{"vorher-hinein", 50'000, 150'000},
                                                                        {"hinein-hinaus", 150'000, 250'000},
                                                                        {"null-lang", 120'000, 120'000},
                                                                        {"endet-am-anfang", 50'000, von},
                                                                        {"beginnt-am-ende", bis, 250'000}}) {
    auto t = termin(id);
    t.beginn_ms = beginn;
    t.ende_ms = ende;
    ASSERT_TRUE(store().termin_merken(t));
  }
  auto a = rufen("termine", R"({"vonMs":100000,"bisMs":200000})");
  ASSERT_TRUE(a.ok) << a.json;
  auto liste = nlohmann::json::parse(a.json);
  std::vector<std::string> ids;
  for (const auto& t : liste) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"vorher-hinein", "null-lang", "hinein-hinaus"}));
}

TEST(BisAlsDatum, GanztaegigeSerienEndenMitEinemDatum) {
  struct Fall {
    std::string_view ein, aus;
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {"FREQ=WEEKLY;UNTIL=20260301T235959Z", "FREQ=WEEKLY;UNTIL=20260301"},
           {"FREQ=DAILY;until=20261231t120000z;INTERVAL=2", "FREQ=DAILY;UNTIL=20261231;INTERVAL=2"},
           {"FREQ=DAILY;UNTIL=20260301", "FREQ=DAILY;UNTIL=20260301"},
           {"FREQ=DAILY;COUNT=5", "FREQ=DAILY;COUNT=5"},
           {"FREQ=DAILY;UNTIL=2026T", "FREQ=DAILY;UNTIL=2026T"},
           {"", ""},
       }) {
    EXPECT_EQ(befehle::bis_als_datum(f.ein), f.aus) << f.ein;
  }
}

TEST_F(PimTest, SerienRegelnBeimSpeichern) {
  // An all-day series goes to the server ending on a date.
  auto a = rufen("termin_speichern", R"({"titel":"Urlaub","beginnMs":0,"endeMs":86400000,"ganztaegig":true,)"
                                     R"("serie":"FREQ=DAILY;UNTIL=20260301T235959Z"})");
  ASSERT_TRUE(a.ok) << a.json;
  ASSERT_EQ(fake->termine().size(), 1u);
  EXPECT_EQ(fake->termine()[0].wiederholung, "FREQ=DAILY;UNTIL=20260301");

  // "Once" on a stored series is refused rather than answered as a success that keeps the series.
  ASSERT_TRUE(store().termin_merken(termin("serie-1", "FREQ=WEEKLY")));
  auto einmal = rufen("termin_speichern",
                      R"({"id":"serie-1","titel":"Planung","beginnMs":1,"endeMs":2,"ganztaegig":false,"serie":""})");
  EXPECT_FALSE(einmal.ok);
  EXPECT_NE(einmal.json.find("nicht in einen einzelnen Termin umwandeln"), std::string::npos) << einmal.json;
  EXPECT_EQ(fake->anzahl("event_save"), 1u);
  // Without a rule the series keeps its rule, as before.
  auto ohne = rufen("termin_speichern",
                    R"({"id":"serie-1","titel":"Neu","beginnMs":1,"endeMs":2,"ganztaegig":false,"serie":null})");
  ASSERT_TRUE(ohne.ok) << ohne.json;
  EXPECT_EQ(fake->termine().back().wiederholung, "FREQ=WEEKLY");
}

TEST_F(PimTest, ServerNahmAnNurDieKopieFehlt) {
  ASSERT_TRUE(store().termin_merken(termin("weg-1")));
  ASSERT_TRUE(store().verbindung().skript(
      "CREATE TRIGGER kaputt1 BEFORE INSERT ON termine BEGIN SELECT RAISE(FAIL, 'Platte voll'); END;"
      "CREATE TRIGGER kaputt2 BEFORE INSERT ON aufgaben BEGIN SELECT RAISE(FAIL, 'Platte voll'); END;"
      "CREATE TRIGGER kaputt3 BEFORE DELETE ON termine BEGIN SELECT RAISE(FAIL, 'Platte voll'); END;"));
  struct Fall {
    std::string befehl, argumente, anfang;
  };
  const Fall faelle[] = {
      {"termin_speichern", R"({"titel":"T","beginnMs":1,"endeMs":2,"ganztaegig":false})",
       "Der Termin ist im Postfach gespeichert, nur die Kopie auf diesem Rechner ließ sich nicht schreiben "
       "(Speicher: "},
      {"aufgabe_merken", R"({"titel":"A","erledigt":false})",
       "Die Aufgabe ist im Postfach gespeichert, nur die Kopie auf diesem Rechner ließ sich nicht schreiben ("},
      {"termin_entfernen", R"({"id":"weg-1"})",
       "Der Termin ist im Postfach gelöscht, nur die Kopie auf diesem Rechner ließ sich nicht schreiben ("},
  };
  for (const auto& f : faelle) {
    auto a = rufen(f.befehl, f.argumente);
    EXPECT_FALSE(a.ok);
    auto text = nlohmann::json::parse(a.json).get<std::string>();
    EXPECT_TRUE(text.starts_with(f.anfang)) << text;
    EXPECT_TRUE(text.ends_with("Die Listen zeigen den neuen Stand nach dem nächsten Abgleich.")) << text;
  }
  // A task that stays on this machine is not "saved at the server": its failure is the store's.
  fake->capabilities_setzen({});
  auto lokal = rufen("aufgabe_merken", R"({"titel":"A","erledigt":false})");
  EXPECT_TRUE(nlohmann::json::parse(lokal.json).get<std::string>().starts_with("Speicher: ")) << lokal.json;
}

// The planner's looks on its own clock, which a test moves from look to look.
class Nachtrag : public PimTest {
 protected:
  static constexpr std::int64_t beginn = 1'700'000'000'000;
  Nachtrag() {
    befehle::mail::nachpruefzeiten_setzen({});
    befehle::mail::nachpruefuhr_stellen(uhr);
  }
  ~Nachtrag() override { befehle::mail::nachpruefuhr_stellen(std::nullopt); }
  static void bis_ruhe() { ASSERT_TRUE(testhilfe::nachpruefung_abgewartet()); }
  // Makes the planned looks one after the other; answers the pause before each. `zwischendurch` runs once after
  // the first look, as a user's action would.
  std::vector<std::int64_t> schreiten(const std::function<void()>& zwischendurch = {}) {
    std::vector<std::int64_t> pausen;
    while (auto faellig = befehle::mail::nachpruefung_faellig(zustand->kern)) {
      if (pausen.size() > 10) break;
      pausen.push_back(*faellig - uhr);
      uhr = *faellig;
      befehle::mail::nachpruefuhr_stellen(uhr);
      bis_ruhe();
      if (pausen.size() == 1 && zwischendurch) zwischendurch();
    }
    return pausen;
  }
  std::int64_t uhr = beginn;
};

const char* const neuer_termin = R"({"titel":"Ausfall","beginnMs":1,"endeMs":2,"ganztaegig":false,"marke":"m-termin"})";

// What an editor could not save while the server was away reaches it as soon as it answers again, without waiting
// for a synchronisation: the planner replays it after a pause that doubles (up to two minutes) while the server stays
// away, for half a minute or for ten, never giving it up, and it arrives once.
TEST_F(Nachtrag, BehalteneEingabenErreichenDenServerSobaldErWiederAntwortet) {
  struct Dauer {
    const char* name;
    int fehlschlaege;  // the command's save and the looks that still find the server away
    std::vector<std::int64_t> pausen;
  };
  const Dauer dauern[] = {
      {"eine halbe Minute", 3, {5'000, 10'000, 20'000}},
      {"zehn Minuten", 9, {5'000, 10'000, 20'000, 40'000, 80'000, 120'000, 120'000, 120'000, 120'000}},
  };
  struct Fall {
    const char* name;
    const char* operation;
    std::string befehl, argumente;
    std::function<std::size_t()> beim_server;
  };
  const auto zaehlen = [](const auto& liste, auto&& passt) {
    return static_cast<std::size_t>(std::count_if(liste.begin(), liste.end(), passt));
  };
  const Fall faelle[] = {
      {"Termin", "event_save", "termin_speichern", neuer_termin,
       [&] { return zaehlen(fake->termine(), [](const km::CalendarEvent& t) { return t.titel == "Ausfall"; }); }},
      {"Kontakt", "contact_save", "kontakt_speichern",
       R"({"name":"Eva Ausfall","adressen":[],"telefone":[],"anschrift":null,"marke":"m-kontakt"})",
       [&] { return zaehlen(fake->kontakte(), [](const km::Contact& k) { return k.display_name == "Eva Ausfall"; }); }},
      {"Aufgabe", "task_save", "aufgabe_merken", R"({"titel":"Ausfall","erledigt":false,"marke":"m-aufgabe"})",
       [&] { return zaehlen(fake->aufgaben(), [](const km::Task& a) { return a.title == "Ausfall"; }); }},
      {"Notiz", "note_save", "notiz_merken", R"({"titel":"Ausfall","text":"Notiert.","marke":"m-notiz"})",
       [&] { return zaehlen(fake->notizen(), [](const km::Note& n) { return n.title == "Ausfall"; }); }},
      {"Löschen", "event_delete", "termin_entfernen", R"({"id":"weg-1"})",
       [&] { return 1 - zaehlen(fake->termine(), [](const km::CalendarEvent& t) { return t.id.text() == "weg-1"; }); }},
      {"Abwesenheit", "abwesenheit_setzen", "abwesenheit_setzen",
       R"({"neu":{"stand":"an","innen":"Bin weg.","aussen":"","aussenkreis":"alle"}})",
       [&] {
         const auto a = fake->abwesenheit_stand();
         return std::size_t{a && a->innen == "Bin weg." ? 1u : 0u};
       }},
  };
  for (const auto& d : dauern) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(f.name) + ", " + d.name);
      fake->events_setzen({termin("weg-1")});
      fake->abwesenheit_vorgeben({});
      fake->notes_setzen({});
      fake->contacts_setzen({});
      fake->tasks_setzen({});
      ASSERT_TRUE(store().verbindung().skript("DELETE FROM entwuerfe;"));
      ASSERT_TRUE(store().termin_merken(termin("weg-1")));
      const auto versuche = fake->anzahl(f.operation);
      // Away for the command and the replays of the outage.
      for (int i = 0; i < d.fehlschlaege; ++i) {
        fake->fehler_einreihen(f.operation, korbel_core::error::Error::network("Verbindung abgelehnt"));
      }
      (void)rufen(f.befehl, f.argumente);
      laufzeit.abwarten();
      ASSERT_EQ(store().entwuerfe(std::nullopt)->size(), 1u);
      const auto stand_vorher = stand();
      // A user's action in between that tries the server itself (as a mail action does) neither lengthens the pause
      // nor puts the next look off.
      const auto nachpruefen = [&] {
        auto k = zustand->kern->sperren();
        ASSERT_TRUE(k);
        befehle::mail::nachpruefung_planen(**k, zustand->kern, zustand->stand);
      };
      const auto pausen = schreiten(nachpruefen);
      EXPECT_EQ(pausen, d.pausen);
      EXPECT_EQ(f.beim_server(), 1u);
      EXPECT_EQ(fake->anzahl(f.operation) - versuche, static_cast<std::size_t>(d.fehlschlaege) + 1) << "not once";
      EXPECT_TRUE(store().entwuerfe(std::nullopt)->empty());
      EXPECT_GT(stand(), stand_vorher);
    }
  }
}

// Only a server that cannot be reached or asks to wait (also through a gateway) is asked again and again, at the pace
// it asked for; an entry kept after any other failure (an error of the server, a lapsed sign-in) waits for the next
// synchronisation. A store that fails after the server took a save ends the replay instead of sending it again.
TEST_F(Nachtrag, NurEinFernerServerWirdImmerWiederGefragt) {
  using korbel_core::error::Error;
  struct Fall {
    const char* name;
    std::vector<Error> fehler;  // of the command's save and the replays after it
    std::vector<std::int64_t> pausen;
    std::size_t beim_server, versuche;
    const char* kaputt = nullptr;  // a trigger that makes the store fail
  };
  const Fall faelle[] = {
      {"Wartezeit", {Error::rate_limited(600), Error::rate_limited(600)}, {5'000, 600'000}, 1, 3},
      // A gateway's page saying the server is away, as 503 says it.
      {"Gateway 502",
       {Error::server(502, "<html>Bad Gateway</html>"), Error::server(502, "<html>Bad Gateway</html>")},
       {5'000, 10'000},
       1,
       3},
      {"Speicher",
       {Error::network("Verbindung abgelehnt")},
       {5'000},
       1,
       2,
       "CREATE TRIGGER kaputt BEFORE UPDATE ON entwuerfe BEGIN SELECT RAISE(FAIL, 'Platte voll'); END;"},
      {"Fehler am Server", {Error::server(500, "Fehler"), Error::server(500, "Fehler")}, {}, 0, 1},
      {"Anmeldung abgelaufen", {Error::auth("abgelaufen"), Error::auth("abgelaufen")}, {}, 0, 1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fake->events_setzen({});
    ASSERT_TRUE(store().verbindung().skript("DELETE FROM entwuerfe; DROP TRIGGER IF EXISTS kaputt;"));
    for (const auto& e : f.fehler) fake->fehler_einreihen("event_save", e);
    const auto versuche = fake->anzahl("event_save");
    (void)rufen("termin_speichern", neuer_termin);
    laufzeit.abwarten();
    ASSERT_EQ(store().entwuerfe(std::nullopt)->size(), 1u);
    if (f.kaputt) {
      ASSERT_TRUE(store().verbindung().skript(f.kaputt));
    }
    EXPECT_EQ(schreiten(), f.pausen);
    EXPECT_EQ(fake->termine().size(), f.beim_server);
    EXPECT_EQ(fake->anzahl("event_save") - versuche, f.versuche);
  }
}

// Moves, folders and invitation answers: the server already holds what the failing store could not record, so a
// retry would move or create a second time; the user learns that it is done at the server.
TEST_F(PimTest, VerschiebenOrdnerUndAntwortenNachDemServer) {
  km::Contact k;
  k.id = ki::ItemId("k-1");
  k.account = ki::AccountId(ich);
  k.collection = ki::CollectionId("k-alt");
  k.display_name = "Anna";
  ASSERT_TRUE(store().kontakt_merken(k));
  km::Task t;
  t.id = ki::TaskId("AAMk-1");
  t.account = ki::AccountId(ich);
  t.title = "Vom Server";
  ASSERT_TRUE(store().aufgabe_merken(t));
  t.id = ki::TaskId("a1f-2b");
  ASSERT_TRUE(store().aufgabe_merken(t));
  km::Note n;
  n.id = ki::ItemId("AQMk-1");
  n.account = ki::AccountId(ich);
  n.title = "Vom Server";
  ASSERT_TRUE(store().notiz_merken(n));
  ASSERT_TRUE(store().aufgabenordner_merken({.id = "t-1", .account = ki::AccountId(ich), .name = "Alt"}));
  ASSERT_TRUE(store().notizordner_merken({.id = "n-1", .account = ki::AccountId(ich), .name = "Alt"}));
  std::string kaputt = "DROP TABLE messages;";
  for (const char* tabelle : {"kontakte", "aufgaben", "notizen", "aufgabenordner", "notizordner"}) {
    for (const char* was : {"INSERT", "UPDATE", "DELETE"}) {
      kaputt +=
          fmt::format("CREATE TRIGGER kaputt_{0}_{1} BEFORE {1} ON {0} BEGIN SELECT RAISE(FAIL, 'Platte voll'); END;",
                      tabelle, was);
    }
  }
  ASSERT_TRUE(store().verbindung().skript(kaputt.c_str()));
  struct Fall {
    std::string befehl, argumente, anfang, server;
  };
  const Fall faelle[] = {
      {"kontakt_verschieben", R"({"id":"k-1","nach":"k-neu"})", "Der Kontakt ist im Postfach verschoben",
       "contact_move"},
      {"aufgabe_ablegen", R"({"id":"AAMk-1","ordner":"t-1"})", "Die Aufgabe ist im Postfach verschoben", "task_move"},
      {"notiz_ablegen", R"({"id":"AQMk-1","ordner":"n-1"})", "Die Notiz ist im Postfach verschoben", "note_move"},
      {"aufgabenordner_anlegen", R"({"name":"Neu"})", "Der Ordner ist im Postfach angelegt", "task_folder_create"},
      {"notizordner_anlegen", R"({"name":"Neu"})", "Der Ordner ist im Postfach angelegt", "note_folder_create"},
      {"aufgabenordner_entfernen", R"({"id":"t-1"})", "Der Ordner ist im Postfach gelöscht", "task_folder_delete"},
      {"notizordner_entfernen", R"({"id":"n-1"})", "Der Ordner ist im Postfach gelöscht", "note_folder_delete"},
      {"einladung_beantworten", R"({"id":"m1","antwort":"absagen","senden":true})",
       "Die Antwort ist beim Postfach angekommen", "einladung_beantworten"},
      {"signaturkontakt_uebernehmen", R"({"kontakt":{"name":"Bernd Muster","email":"bernd@muster.de"}})",
       "Der Kontakt ist im Postfach gespeichert", "contact_save"},
  };
  for (const auto& f : faelle) {
    const auto vorher = stand();
    auto a = rufen(f.befehl, f.argumente);
    ASSERT_FALSE(a.ok) << f.befehl;
    EXPECT_EQ(stand(), vorher) << f.befehl;
    auto text = nlohmann::json::parse(a.json).get<std::string>();
    EXPECT_TRUE(text.starts_with(f.anfang + ", nur die Kopie auf diesem Rechner ließ sich nicht schreiben (Speicher: "))
        << text;
    EXPECT_TRUE(text.ends_with("Die Listen zeigen den neuen Stand nach dem nächsten Abgleich.")) << text;
    EXPECT_EQ(fake->anzahl(f.server), 1u) << f.befehl;
  }
  // A task that lives only here moves in the store alone: its failure is the store's.
  auto hier = rufen("aufgabe_ablegen", R"({"id":"a1f-2b","ordner":"t-1"})");
  EXPECT_TRUE(nlohmann::json::parse(hier.json).get<std::string>().starts_with("Speicher: ")) << hier.json;
}

TEST_F(PimTest, AufgabenUndNotizenBleibenNurWoSieDuerfenHier) {
  // A mailbox without tasks and notes: new items stay here under local ids.
  fake->capabilities_setzen({});
  const std::regex lokal_a("a[0-9a-f]+-[0-9a-f]+"), lokal_n("n[0-9a-f]+-[0-9a-f]+");
  auto a = rufen("aufgabe_merken", R"({"titel":"Hier","erledigt":false})");
  ASSERT_TRUE(a.ok) << a.json;
  const auto aufgabe = nlohmann::json::parse(a.json).get<std::string>();
  EXPECT_TRUE(std::regex_match(aufgabe, lokal_a)) << aufgabe;
  auto n = rufen("notiz_merken", R"({"titel":"Hier","text":"x"})");
  ASSERT_TRUE(n.ok) << n.json;
  EXPECT_TRUE(std::regex_match(nlohmann::json::parse(n.json).get<std::string>(), lokal_n)) << n.json;

  // An item of the server is never changed only here: the next sync would overwrite it.
  km::Task t;
  t.id = ki::TaskId("AAMk-server");
  t.account = ki::AccountId(ich);
  t.title = "Vom Server";
  ASSERT_TRUE(store().aufgabe_merken(t));
  struct Fall {
    std::string befehl, argumente, text;
  };
  const Fall faelle[] = {
      {"aufgabe_merken", R"({"id":"AAMk-server","titel":"Neu","erledigt":true})",
       "Die Aufgabe AAMk-server liegt beim Anbieter, doch dieses Postfach nimmt dort keine Aufgaben an. Eine nur "
       "hier gespeicherte Änderung würde beim nächsten Abgleich überschrieben."},
      {"aufgabe_ablegen", R"({"id":"AAMk-server","ordner":"x"})",
       "Die Aufgabe AAMk-server liegt beim Anbieter, doch dieses Postfach nimmt dort keine Aufgaben an. Eine nur "
       "hier gespeicherte Änderung würde beim nächsten Abgleich überschrieben."},
      {"aufgabe_merken", R"({"titel":"Neu","erledigt":false,"konto":"fremd@firma.de"})",
       "Ablage: fremd@firma.de ist hier nicht angebunden."},
      {"notiz_merken", R"({"titel":"Neu","text":"","konto":"fremd@firma.de","nurLokal":true})",
       "Ablage: fremd@firma.de ist hier nicht angebunden."},
      {"notiz_ablegen", R"({"id":"x","ordner":"y","konto":"fremd@firma.de"})",
       "Ablage: fremd@firma.de ist hier nicht angebunden."},
  };
  for (const auto& f : faelle) {
    auto vorher = stand();
    EXPECT_EQ(rufen(f.befehl, f.argumente).json, fehler(f.text)) << f.befehl << " " << f.argumente;
    EXPECT_EQ(stand(), vorher);
  }
  auto gespeichert = store().aufgabe(ich, "AAMk-server");
  ASSERT_TRUE(gespeichert && *gespeichert);
  EXPECT_EQ((*gespeichert)->title, "Vom Server");

  // A local item stays local also where the mailbox keeps tasks; the server never sees it.
  fake->capabilities_setzen({.tasks = true, .notes = true});
  auto geaendert = rufen("aufgabe_merken", R"({"id":")" + aufgabe + R"(","titel":"Geändert","erledigt":true})");
  EXPECT_EQ(geaendert.json, "\"" + aufgabe + "\"");
  EXPECT_EQ(fake->anzahl("task_save"), 0u);
  auto hier = rufen("notiz_merken", R"({"titel":"Nur hier","text":"","nurLokal":true})");
  EXPECT_TRUE(std::regex_match(nlohmann::json::parse(hier.json).get<std::string>(), lokal_n)) << hier.json;
  EXPECT_EQ(fake->anzahl("note_save"), 0u);
}

TEST_F(PimTest, AnredenUndEigeneAdressen) {
  struct Fall {
    std::string befehl, argumente, antwort;
  };
  const Fall faelle[] = {
      {"anrede_setzen", R"({"adresse":"a@b.de","anrede":"Sie"})", fehler("Unbekannte Anrede: Sie")},
      {"anrede_setzen", R"({"adresse":"keine adresse","anrede":"du"})",
       fehler("„keine adresse“ ist keine Mailadresse.")},
      {"anrede", R"({"adresse":"anna@firma.de"})", "null"},
      {"anrede_vergessen", R"({"adresse":"anna@firma.de"})", "false"},
      {"anrede_setzen", R"({"adresse":"Anna <ANNA@firma.de>","anrede":"sie"})", "null"},
      {"anrede", R"({"adresse":"mailto:anna@firma.de"})",
       R"({"adresse":"anna@firma.de","anrede":"sie","gesetzt":true})"},
      {"anreden", "{}", R"([{"adresse":"anna@firma.de","anrede":"sie","gesetzt":true}])"},
      {"anrede_vergessen", R"({"adresse":"anna@firma.de"})", "true"},
      {"bin_ich_setzen", R"({"adressen":["zweit@firma.de","ohne-at"],"wert":true})",
       fehler("„ohne-at“ ist keine Mailadresse.")},
      {"bin_ich_setzen", R"({"adressen":[],"wert":true})", "null"},
  };
  for (const auto& f : faelle) EXPECT_EQ(rufen(f.befehl, f.argumente).json, f.antwort) << f.befehl << f.argumente;
  auto eigene = (**zustand->leser->sperren()).eigene_adressen();
  ASSERT_TRUE(eigene);
  EXPECT_EQ(std::count(eigene->begin(), eigene->end(), "zweit@firma.de"), 0);
}

TEST_F(PimTest, SignaturlogosNurAlsRasterbild) {
  const std::string svg =
      "Ablage: Das Logo muss ein Rasterbild sein (PNG, JPEG, GIF, WebP oder BMP); SVG-Grafiken und andere Bildarten "
      "werden nicht angenommen.";
  struct Fall {
    std::string logo, fehler;  // empty: accepted
  };
  const Fall faelle[] = {
      {"", ""},
      {"data:image/png;base64,iVBORw0KGgo=", ""},
      {"data:image/JPEG;base64,/9j/4AAQ", ""},
      {"data:image/webp;base64,UklGRg==", ""},
      {"data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=", svg},
      {"DATA:IMAGE/SVG+XML;base64,PHN2Zz48L3N2Zz4=", svg},
      {"data:image/svg+xml,<svg onload=alert(1)>", svg},
  };
  // The colour is checked first, as for every other logo.
  const nlohmann::json beides{{"angaben", {{"farbe", "#12345"}, {"logo", "data:image/svg+xml;base64,PHN2Zz4="}}}};
  EXPECT_EQ(rufen("signatur_angaben_setzen", beides.dump()).json,
            fehler("Ablage: „#12345\" ist keine Farbe der Form #rrggbb."));
  for (const auto& f : faelle) {
    const nlohmann::json argumente{{"angaben", {{"name", "Ich"}, {"logo", f.logo}}}};
    auto a = rufen("signatur_angaben_setzen", argumente.dump());
    EXPECT_EQ(a.ok, f.fehler.empty()) << f.logo << " " << a.json;
    if (!f.fehler.empty()) {
      EXPECT_EQ(a.json, fehler(f.fehler)) << f.logo;
    }
  }
  // A refused logo leaves the stored details as they were.
  EXPECT_EQ(nlohmann::json::parse(rufen("signatur_angaben").json)["logo"], "data:image/webp;base64,UklGRg==");
}

TEST_F(PimTest, KontakteUndOrdner) {
  auto gespeichert = rufen("kontakt_speichern",
                           R"({"name":" Anna Beispiel ","firma":" Beispiel GmbH ","adressen":["ANNA@beispiel.de"],)"
                           R"("telefone":[],"anschrift":{"ort":"Köln"}})");
  ASSERT_TRUE(gespeichert.ok) << gespeichert.json;
  auto gefunden = rufen("kontakt_zu_adresse", R"({"adresse":"mailto:Anna@Beispiel.de"})");
  auto k = nlohmann::json::parse(gefunden.json);
  ASSERT_TRUE(k.is_object()) << gefunden.json;
  EXPECT_EQ(k["name"], "Anna Beispiel");
  EXPECT_EQ(k["anschrift"]["art"], "geschaeftlich");
  EXPECT_EQ(k["anschrift"]["ort"], "Köln");
  EXPECT_EQ(nlohmann::json::parse(rufen("kontakte_suchen", R"({"suche":"beispiel gmbh"})").json).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(rufen("kontakte_suchen", R"({"suche":"anna@"})").json).size(), 0u);
  EXPECT_EQ(
      rufen("kontakt_speichern", R"({"name":"X","adressen":["a@x","b@x","c@x","d@x"],"telefone":["1","2","3","4"]})")
          .json,
      fehler("Ein Kontakt fuehrt hoechstens 3 Mailadressen; dieser hat 4. Entferne eine, dann laesst er sich "
             "speichern."));
  EXPECT_EQ(rufen("kontakt_verschieben", R"({"id":"unbekannt","nach":"x"})").json,
            fehler("Der Kontakt unbekannt liegt in diesem Postfach nicht vor — ohne seinen bisherigen Ordner laesst "
                   "er sich nicht verschieben."));
  EXPECT_EQ(rufen("kontakte", R"({"konto":"unbekannt@firma.de"})").json, "[]");

  EXPECT_EQ(rufen("signaturkontakt_uebernehmen", R"({"kontakt":{}})").json,
            fehler("In dieser Signatur steht nichts, was sich in einen Kontakt uebernehmen liesse."));
  auto uebernommen = rufen("signaturkontakt_uebernehmen",
                           R"({"kontakt":{"name":"Bernd Muster","email":"bernd@muster.de","telefon":"0221 1"}})");
  ASSERT_TRUE(uebernommen.ok) << uebernommen.json;
  auto u = nlohmann::json::parse(uebernommen.json);
  EXPECT_EQ(u["angelegt"], true);
  EXPECT_EQ(u["kontakt"]["adressen"], nlohmann::json::array({"bernd@muster.de"}));
}

}  // namespace
}  // namespace korbel
