#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "basis/uhr.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"

namespace korbel::mitarbeiter {
namespace {

using namespace testhilfe;
using kontext::FaktVorschlag;
using kontext::ThemenAnalyse;
using kontext::ThemenVorschlag;
namespace pf = kontext::pflege;

constexpr int64_t kTag = 86'400'000;

// A valid reference to customer 4711 through `werkzeug` of connection `anbindung`.
pf::Fachreferenz referenz(const std::string& anbindung, const std::string& werkzeug) {
  pf::Fachreferenz r;
  r.anbindung = anbindung;
  r.werkzeug = werkzeug;
  r.objekttyp = "Kunde";
  r.kennung = "4711";
  r.argumente = Json{{"id", 4711}};
  r.kennungArgument = "/id";
  r.kennungPfad = "/id";
  r.wertPfad = "/budget";
  r.erwarteterWert = 1200;
  return r;
}

// A conversation with user messages and a finished chat work item, the basis of every memory test.
class Gedaechtnis : public MitChat {
 protected:
  int64_t nutzer(const std::string& text) { return ok(s().nachricht("nutzer", text, 10)); }

  // Stores a one-thread, one-fact analysis of message `m`.
  speicher::Ergebnis<void> analyse(int64_t m, const std::string& faden, const std::string& schluessel,
                                   const std::string& aussage, const std::string& zitat, double sicherheit = 0.9) {
    ThemenAnalyse a;
    a.themen.push_back(ThemenVorschlag{faden, sicherheit});
    a.fakten.push_back(FaktVorschlag{faden, schluessel, aussage, zitat, 0, 0.9, "neu"});
    return s().analyse_speichern(m, 1, ok(s().gedaechtnis_revision()), a, {}, "testmodell");
  }
};

TEST_F(Gedaechtnis, AnalysisThresholdsAndRefusals) {
  const auto m = nutzer("Der Zaun ist grün.  Und hoch.");
  // Confidence exactly 0.8 is enough; 0.79 is passed over, so a fact naming that thread has no safe topic.
  EXPECT_EQ(fehler(analyse(m, "Garten", "zaun", "Zaun ist grün", "Zaun ist grün", 0.79)),
            "Erinnerung ohne sicheres Thema.");
  for (double schlecht : {1.5, -0.1, std::nan("")}) {
    EXPECT_EQ(fehler(analyse(m, "Garten", "zaun", "Zaun ist grün", "Zaun ist grün", schlecht)),
              "Ungültige Themenzuordnung.");
  }
  EXPECT_EQ(fehler(analyse(m, "Garten", "zaun", "Zaun ist grün", " Zaun ist grün ")),
            "Erinnerung ohne gültigen Originalbeleg.");
  EXPECT_EQ(fehler(analyse(m, "   ", "zaun", "x", "Zaun")), "Ungültige Themenzuordnung.");
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_faeden"), 0);
  EXPECT_FALSE(ok(s().analyse_fertig(m)));

  ok(analyse(m, "Garten", "Zaun", "Zaun ist grün", "Zaun ist grün", 0.8));
  EXPECT_TRUE(ok(s().analyse_fertig(m)));
  const auto revision = ok(s().gedaechtnis_revision());
  EXPECT_EQ(revision, 1);
  // A second analysis of the same message writes nothing, not even the revision.
  ok(analyse(m, "Garten", "zaun", "Zaun ist blau", "Zaun ist grün"));
  EXPECT_EQ(ok(s().gedaechtnis_revision()), revision);
  auto fakten = ok(s().fakten());
  ASSERT_EQ(fakten.size(), 1u);
  EXPECT_EQ(fakten[0]["schluessel"], "zaun");
  EXPECT_EQ(fakten[0]["quelle"], "KI-Ableitung: testmodell");
  EXPECT_EQ(fakten[0]["pflege"]["zustand"], "aus_chat");
}

TEST_F(Gedaechtnis, StaleRevisionOrCancelledWorkDiscardsTheAnalysis) {
  const auto m = nutzer("Zaun ist grün");
  ThemenAnalyse a;
  a.themen.push_back(ThemenVorschlag{"Garten", 0.9});
  EXPECT_EQ(fehler(s().analyse_speichern(m, 1, 5, a, {}, "x")),
            "Gedächtnis oder Auftrag hat sich geändert; Analyse verworfen.");
  ok(s().auftrag("chat", Json{{"nachricht", m}}, 2));
  ok(s().abbrechen(3));
  EXPECT_EQ(fehler(s().analyse_speichern(m, 2, 0, a, {}, "x")),
            "Gedächtnis oder Auftrag hat sich geändert; Analyse verworfen.");
  a.themen.resize(5, ThemenVorschlag{"x", 0.9});
  EXPECT_EQ(fehler(s().analyse_speichern(m, 1, 0, a, {}, "x")), "Zu viele Themen oder Erinnerungen in einer Analyse.");
}

TEST_F(Gedaechtnis, ConflictsAndTheUsersChoice) {
  const auto m1 = nutzer("Der Zaun ist grün");
  const auto m2 = nutzer("Nein, der Zaun ist rot");
  ok(analyse(m1, "Garten", "zaun", "Zaun ist grün", "Zaun ist grün"));
  ok(analyse(m2, "garten", "zaun", "Zaun ist rot", "Zaun ist rot"));
  // One thread for both titles: the lookup folds case.
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_faeden"), 1);
  auto fakten = ok(s().fakten());
  ASSERT_EQ(fakten.size(), 2u);
  EXPECT_EQ(fakten[0]["text"], "Zaun ist rot");
  EXPECT_EQ(fakten[0]["widerspruch"], true);
  EXPECT_EQ(fakten[0]["pflege"]["zustand"], "gegenbehauptung");
  EXPECT_EQ(fakten[1]["pflege"]["zustand"], "aus_chat");
  // Repeating the waiting text adds nothing.
  const auto m3 = nutzer("Zaun ist rot");
  ok(analyse(m3, "Garten", "zaun", "Zaun ist rot", "Zaun ist rot"));
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_versionen"), 2);

  const int64_t erinnerung = fakten[0]["erinnerung"];
  const int64_t aktuell = fakten[1]["version"];
  const int64_t rot = fakten[0]["version"];
  const auto revision = ok(s().gedaechtnis_revision());
  EXPECT_EQ(fehler(s().erinnerung_entscheiden(erinnerung, aktuell, revision - 1, rot, false)),
            "Gedächtnis wurde inzwischen geändert. Bitte neu laden und erneut prüfen.");
  EXPECT_EQ(fehler(s().erinnerung_entscheiden(erinnerung, rot, revision, rot, false)),
            "Erinnerung wurde inzwischen geändert oder gehört zu einem anderen Thema. Bitte neu laden.");
  ok(s().erinnerung_entscheiden(erinnerung, aktuell, revision, rot, false));
  auto verlauf = ok(s().erinnerung_verlauf(erinnerung));
  ASSERT_EQ(verlauf["versionen"].size(), 3u);
  EXPECT_EQ(verlauf["versionen"][0]["quelle"], "Vom Nutzer als gültig gewählt");
  EXPECT_EQ(verlauf["konflikte"][0]["status"], "geklärt");
  fakten = ok(s().fakten());
  ASSERT_EQ(fakten.size(), 1u);
  EXPECT_EQ(fakten[0]["text"], "Zaun ist rot");

  // Excluding hides the memory from the facts and from reading.
  ok(s().erinnerung_entscheiden(erinnerung, fakten[0]["version"], ok(s().gedaechtnis_revision()), 0, true));
  EXPECT_TRUE(ok(s().fakten()).empty());
  EXPECT_EQ(fehler(s().gedaechtnis_lesen(Json{{"erinnerung", erinnerung}})),
            "Erinnerung gehört nicht zu diesem Thema oder ist vom Gedächtnis ausgeschlossen.");
}

TEST_F(Gedaechtnis, ReadingOriginalsInWindows) {
  const auto m = nutzer(std::string(3001, 'a'));
  auto r = ok(s().gedaechtnis_lesen(Json{{"nachricht", m}}));
  EXPECT_EQ(r["text"].get<std::string>().size(), 3000u);
  EXPECT_EQ(r["weiterAb"], 3000);
  EXPECT_EQ(r["gesamtZeichen"], 3001);
  r = ok(s().gedaechtnis_lesen(Json{{"nachricht", m}, {"start", 5000}}));
  EXPECT_EQ(r["text"], "");
  EXPECT_EQ(r["weiterAb"], nullptr);
  const auto genau = nutzer(std::string(3000, 'b'));
  EXPECT_EQ(ok(s().gedaechtnis_lesen(Json{{"nachricht", genau}}))["weiterAb"], nullptr);
  const auto o = ok(s().objekt_speichern(1, 0, Json{{"x", 1}}));
  EXPECT_EQ(ok(s().objekt_speichern(1, 0, Json{{"x", 1}})), o);
  EXPECT_EQ(ok(s().gedaechtnis_lesen(Json{{"objekt", o}}))["text"], R"({"x":1})");
  EXPECT_EQ(fehler(s().gedaechtnis_lesen(Json{{"objekt", o}, {"nachricht", m}})),
            "Genau eine Erinnerung, Nachricht oder ein Objekt angeben.");
  EXPECT_EQ(fehler(s().gedaechtnis_lesen(Json{{"nachricht", 999}})),
            "Dieser Beleg wurde aus der Gedächtnisnutzung entfernt.");
  const auto progress = ok(s().nachricht("fortschritt", "x", 1));
  EXPECT_EQ(fehler(s().gedaechtnis_lesen(Json{{"nachricht", progress}})),
            "Beleg gehört nicht zu diesem Thema oder ist vom Gedächtnis ausgeschlossen.");
}

TEST_F(Gedaechtnis, CompactionIsCheckedAgainstTheCurrentConversation) {
  const auto m1 = nutzer("Eins");
  // An answer written while outside content was in the request; the compaction runs for a clean item.
  s().fremd_setzen(true);
  const auto a1 = ok(s().nachricht("assistent", "Zwei", 11));
  s().fremd_setzen(false);
  const auto quellen = ok(s().kontext_nachrichten(std::nullopt));
  ASSERT_EQ(quellen.size(), 2u);
  kontext::Verdichtung v{"Kurz", {m1, a1}, {{"fakt", "Eins gesagt", {m1}}}};
  EXPECT_EQ(ok(s().kompakt_grenze()), INT64_MAX);

  kontext::Verdichtung falsch = v;
  falsch.behandelteNachrichten = {a1, m1};
  EXPECT_EQ(fehler(s().verdichtung_speichern(quellen, falsch, 0, 0, "m", 5)),
            "Die Verdichtung deckt die Originalnachrichten nicht vollständig ab.");
  falsch = v;
  falsch.notizen[0].belege = {m1 + 100};
  EXPECT_EQ(fehler(s().verdichtung_speichern(quellen, falsch, 0, 0, "m", 5)),
            "Ein Gedächtniseintrag hat keinen gültigen Originalbeleg.");
  EXPECT_EQ(fehler(s().verdichtung_speichern(quellen, v, 0, 7, "m", 5)),
            "Das Gedächtnis wurde inzwischen geändert; die alte Verdichtung wurde verworfen.");
  // An open chat round from the first message on blocks the compaction.
  ok(s().auftrag("chat", Json{{"nachricht", m1}}, 2));
  EXPECT_EQ(fehler(s().verdichtung_speichern(quellen, v, 0, 0, "m", 5)),
            "Gespräch oder laufende Arbeit hat sich geändert; Originale bleiben erhalten.");
  ok(s().status(2, "erledigt"));
  ok(s().verdichtung_speichern(quellen, v, 0, 0, "m", 5));
  EXPECT_EQ(ok(s().letzte_verdichtung()), a1);
  // The summary is the model's words about that answer: it keeps the mark.
  EXPECT_EQ(zahl(s(), "SELECT fremd FROM nachrichten WHERE rolle='zusammenfassung'"), 1);
  EXPECT_EQ(
      text(s(), "SELECT inhalt FROM gedaechtnis_abschnitte"),
      R"({"zusammenfassung":"Kurz","behandelteNachrichten":[1,2],"notizen":[{"art":"fakt","text":"Eins gesagt","belege":[1]}]})");
  EXPECT_TRUE(ok(s().kontext_nachrichten(std::nullopt)).empty());
  // Locking hides the section and its originals; a cleaned section cannot be unlocked.
  ok(s().abschnitt_sperren(1, true));
  EXPECT_TRUE(ok(s().erinnerungen_suchen("kurz")).empty());
  EXPECT_FALSE(s().gedaechtnis_lesen(Json{{"nachricht", m1}}).has_value());
  EXPECT_EQ(fehler(s().abschnitt_sperren(9, true)), "Abschnitt nicht gefunden.");
  sql(s(), "INSERT INTO gedaechtnis_entfernt VALUES ('abschnitt', 1)");
  EXPECT_EQ(fehler(s().abschnitt_sperren(1, false)),
            "Dieser Abschnitt wurde bereinigt und kann nicht wieder aktiviert werden.");
}

TEST_F(Gedaechtnis, TopicsAndSearch) {
  const auto zweites = ok(s().gespraech_neu("Projekt", 1));
  ok(s().gespraech_waehlen(zweites));
  nutzer("Angebot für das Gartenhaus");
  ok(s().auftrag("chat", Json{{"nachricht", 1}}, 2));
  EXPECT_EQ(fehler(s().thema_verbinden(1)),
            "Bitte laufende Aufträge dieses Gesprächs vor dem Themenwechsel abschließen oder stoppen.");
  ok(s().status(2, "erledigt"));
  EXPECT_EQ(fehler(s().thema_verbinden(99)), "Thema nicht gefunden.");
  ok(s().setzen("kontextStand:2", R"({"genutzt":1})"));
  ok(s().thema_verbinden(1));
  EXPECT_EQ(ok(s().thema())["id"], 1);
  auto stand = ok(s().gedaechtnis_stand());
  EXPECT_EQ(stand["kontext"], nullptr);
  EXPECT_EQ(stand["themen"].size(), 2u);
  EXPECT_EQ(stand["einstellungen"]["fensterToken"], 250000);
  ok(s().gespraech_waehlen(1));
  EXPECT_EQ(ok(s().gedaechtnis_suchen("gartenhaus angebote")).size(), 1u);
  EXPECT_EQ(fehler(s().gedaechtnis_suchen("ab")), "Bitte einen Suchbegriff mit mindestens drei Zeichen angeben.");
}

TEST_F(Gedaechtnis, ThreadTitlesFoldCaseOneWayEverywhere) {
  const auto m = nutzer("Ärger mit dem Nachbarn");
  ok(analyse(m, "Ärger", "nachbar", "Ärger mit dem Nachbarn", "Ärger"));
  const auto m2 = nutzer("Öl nachfüllen");
  ok(analyse(m2, "Öl", "oel", "Öl nachfüllen", "Öl"));
  const auto faeden = ok(s().faeden());
  ASSERT_EQ(faeden.size(), 2u);
  const int64_t oel = faeden[0]["id"];
  // The maintenance check sees "ÄRGER" as taken, exactly as the analysis would find the thread by it.
  EXPECT_EQ(fehler(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Umbenennen{oel, "ÄRGER"}, dir_.pfad())),
            "Dieser Thementitel ist bereits vorhanden; bitte zuordnen oder zusammenführen.");
  ok(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Umbenennen{oel, "ÖL"}, dir_.pfad()));
  EXPECT_EQ(fehler(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Umbenennen{oel, std::string(120, 'x') + " "},
                                     dir_.pfad())),
            "Thementitel braucht 1–120 Zeichen.");
}

TEST_F(Gedaechtnis, MaintenanceWithUndo) {
  const auto m = nutzer("Zaun ist grün und das Tor klemmt");
  ThemenAnalyse a;
  a.themen = {{"Garten", 0.9}};
  a.fakten = {{"Garten", "zaun", "Zaun ist grün", "Zaun ist grün", 0, 0.9, ""},
              {"Garten", "tor", "Tor klemmt", "Tor klemmt", 0, 0.9, ""}};
  ok(s().analyse_speichern(m, 1, 0, a, {}, "x"));
  const int64_t garten = ok(s().faeden())[0]["id"];
  const int64_t tor = zahl(s(), "SELECT id FROM gedaechtnis_erinnerungen WHERE schluessel='tor'");
  EXPECT_EQ(fehler(s().pflege_befehl(0, pf::Abtrennen{tor, "Tor"}, dir_.pfad())),
            "Gedächtnis wurde inzwischen geändert. Bitte neu laden.");
  ok(s().pflege_befehl(1, pf::Abtrennen{tor, "Tor"}, dir_.pfad()));
  EXPECT_EQ(ok(s().faeden()).size(), 2u);
  auto log = ok(s().pflege_protokoll());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["art"], "Neuen Themenfaden abgetrennt");
  EXPECT_EQ(log[0]["rueckgaengigMoeglich"], true);

  ok(s().pflege_befehl(2, pf::Rueckgaengig{log[0]["id"]}, dir_.pfad()));
  EXPECT_EQ(ok(s().faeden()).size(), 1u);
  EXPECT_EQ(zahl(s(), "SELECT faden FROM gedaechtnis_erinnerungen WHERE schluessel='tor'"), garten);
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_zuordnung"), 1);
  EXPECT_EQ(ok(s().pflege_protokoll())[0]["rueckgaengigMoeglich"], false);
  EXPECT_EQ(fehler(s().pflege_befehl(3, pf::Rueckgaengig{log[0]["id"]}, dir_.pfad())),
            "Seit dieser Änderung wurde weitergearbeitet. Bitte die aktuelle Zuordnung gezielt korrigieren.");

  // Merge, then the merged thread is gone from the list and followed to its target.
  ok(s().pflege_befehl(3, pf::Abtrennen{tor, "Tor"}, dir_.pfad()));
  const int64_t neu = zahl(s(), "SELECT max(id) FROM gedaechtnis_faeden");
  ok(s().pflege_befehl(4, pf::Zusammenfuehren{neu, garten}, dir_.pfad()));
  EXPECT_EQ(ok(s().faden_ziel(neu)), garten);
  EXPECT_EQ(fehler(s().faden_im_bereich(neu)), "Themenfaden gehört nicht zum aktiven Gesprächsbereich.");
  EXPECT_EQ(fehler(s().pflege_befehl(5, pf::Zusammenfuehren{garten, garten}, dir_.pfad())),
            "Zwei verschiedene Themenfäden auswählen.");
  // index_leeren raises the revision without a log entry.
  ok(s().pflege_befehl(5, pf::IndexLeeren{}, dir_.pfad()));
  EXPECT_EQ(ok(s().gedaechtnis_revision()), 6);
  EXPECT_EQ(ok(s().pflege_protokoll()).size(), 3u);
}

TEST_F(Gedaechtnis, MergeChainsAndCycles) {
  sql(s(),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<101) "
      "INSERT INTO gedaechtnis_faeden(id,gespraech,titel) SELECT i,1,'f'||i FROM n");
  for (int i = 1; i < 100; ++i) {
    EXPECT_TRUE(s().verbindung().ausfuehren("INSERT INTO gedaechtnis_faden_alias VALUES(?,?)", i, i + 1));
  }
  EXPECT_EQ(ok(s().faden_ziel(1)), 100);
  sql(s(), "INSERT INTO gedaechtnis_faden_alias VALUES(100,101)");
  EXPECT_EQ(fehler(s().faden_ziel(1)), "Ungültige Themenverknüpfung.");
  sql(s(), "DELETE FROM gedaechtnis_faden_alias; INSERT INTO gedaechtnis_faden_alias VALUES(1,2),(2,1)");
  EXPECT_EQ(fehler(s().faden_ziel(1)), "Ungültige Themenverknüpfung.");
  sql(s(),
      "DELETE FROM gedaechtnis_faden_alias; INSERT INTO gedaechtnis_faden_alias VALUES(1,2);"
      "INSERT INTO gedaechtnis_entfernt VALUES('faden',2)");
  EXPECT_EQ(fehler(s().faden_ziel(1)), "Themenfaden gehört nicht zum aktiven Gesprächsbereich.");
}

TEST_F(Gedaechtnis, CareStateFromSettingsChecksAndIntegration) {
  const auto m = nutzer("Kunde 17 hat Rabatt");
  ok(analyse(m, "Kunden", "rabatt", "Kunde 17 hat Rabatt", "Kunde 17 hat Rabatt"));
  const int64_t e = zahl(s(), "SELECT id FROM gedaechtnis_erinnerungen");
  const int64_t v = zahl(s(), "SELECT aktuell FROM gedaechtnis_erinnerungen");
  auto info = ok(s().pflege_info(e, v, 0));
  EXPECT_EQ(info["zustand"], "aus_chat");
  EXPECT_EQ(info["intervallTage"], 30);
  EXPECT_EQ(info["pruefstatus"], "ungeprueft");

  pf::PflegeEinstellung einst;
  einst.intervallTage = 3651;
  EXPECT_EQ(fehler(s().pflege_befehl(1, pf::Einstellen{e, einst}, dir_.pfad())),
            "Prüfabstand: 1–3650 Tage; Gültigkeitsdatum ist ungültig.");
  einst.intervallTage = 3650;
  einst.gueltigBis = 253'402'300'800'000;
  EXPECT_FALSE(s().pflege_befehl(1, pf::Einstellen{e, einst}, dir_.pfad()));
  einst.gueltigBis = 1000;
  ok(s().pflege_befehl(1, pf::Einstellen{e, einst}, dir_.pfad()));
  EXPECT_EQ(ok(s().pflege_info(e, v, 999))["zustand"], "aus_chat");
  EXPECT_EQ(ok(s().pflege_info(e, v, 1000))["zustand"], "abgelaufen");

  // A reference to a reading tool of a configured integration.
  pf::anbindung_lader_setzen([](const std::filesystem::path&) {
    pf::AnbindungKonfiguration k;
    k.verbindungen.push_back(
        {"crm", true, "stand1", {{"kunde", true, "lesen", {}}, {"schreib", true, "schreiben", {}}}});
    return k;
  });
  einst = {};
  einst.intervallTage = 30;
  einst.referenz = referenz("crm", "schreib");
  EXPECT_EQ(fehler(s().pflege_befehl(2, pf::Einstellen{e, einst}, dir_.pfad())),
            "Quellenprüfung erlaubt ausschließlich als lesend eingerichtete Werkzeuge.");
  einst.referenz->werkzeug = "fehlt";
  EXPECT_EQ(fehler(s().pflege_befehl(2, pf::Einstellen{e, einst}, dir_.pfad())),
            "Lesewerkzeug fehlt in dieser Anbindung.");
  einst.referenz->anbindung = "erp";
  EXPECT_EQ(fehler(s().pflege_befehl(2, pf::Einstellen{e, einst}, dir_.pfad())),
            "Bitte die Anbindung zuerst unter Anbindungen anlegen.");
  einst.referenz = referenz("crm", "kunde");
  ok(s().pflege_befehl(2, pf::Einstellen{e, einst}, dir_.pfad()));
  EXPECT_EQ(ok(s().pflege_info(e, v, 0))["zustand"], "pruefen");
  const int64_t t = 5'000'000;
  EXPECT_TRUE(
      s().verbindung().ausfuehren("UPDATE gedaechtnis_pflege SET status='bestaetigt',version=?,geprueft=?", v, t));
  EXPECT_EQ(ok(s().pflege_info(e, v, t + 30 * kTag - 1))["zustand"], "feld_bestaetigt");
  EXPECT_EQ(ok(s().pflege_info(e, v, t + 30 * kTag))["zustand"], "pruefen");
  EXPECT_EQ(ok(s().pflege_info(e, v + 1, t))["zustand"], "pruefen");
  // A changed integration turns the fact back to "pruefen" with its warning, without touching the row.
  pf::anbindung_lader_setzen([](const std::filesystem::path&) {
    pf::AnbindungKonfiguration k;
    k.verbindungen.push_back({"crm", true, "stand2", {{"kunde", true, "lesen", {}}}});
    return k;
  });
  info = ok(s().pflege_info(e, v, t));
  EXPECT_EQ(info["zustand"], "pruefen");
  EXPECT_EQ(info["hinweis"],
            "Anbindung wurde geändert, deaktiviert oder ist nicht verfügbar. Fachreferenz vor einer neuen Bestätigung "
            "prüfen.");
  pf::anbindung_lader_setzen(nullptr);
}

TEST_F(Gedaechtnis, RankingAndMemoryGroups) {
  const auto m1 = nutzer("Der Zaun ist grün");
  const auto m2 = nutzer("Das Tor klemmt seit Montag");
  ok(analyse(m1, "Garten", "zaun", "Zaun ist grün", "Zaun ist grün"));
  ok(analyse(m2, "Haus", "tor", "Tor klemmt", "Tor klemmt"));
  // Without usable words the newest version comes first; with one the matching fact does.
  EXPECT_EQ(ok(s().fakten_suchen("ab"))[0]["schluessel"], "tor");
  const auto zaun = ok(s().fakten_suchen("grüner Zaun"));
  EXPECT_EQ(zaun[0]["schluessel"], "zaun");
  for (const auto& [von, wort] : {std::pair{m1, "Zaunbau"}, std::pair{m2, "Torreparatur"}}) {
    EXPECT_TRUE(s().verbindung().ausfuehren(
        "INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit) VALUES (1,?1,?1,?2,'',"
        "'m',1)",
        von, std::string(R"({"zusammenfassung":")") + wort + "\"}"));
  }
  EXPECT_EQ(ok(s().erinnerungen_suchen(""))[0]["von"], m2);
  EXPECT_EQ(ok(s().erinnerungen_suchen("ZAUNBAU"))[0]["von"], m1);

  // A pinned memory found only among the ranked facts comes before the hits; unknown memories give no group.
  const int64_t tor = zahl(s(), "SELECT id FROM gedaechtnis_erinnerungen WHERE schluessel='tor'");
  pf::PflegeEinstellung anheften;
  anheften.wichtig = true;
  ok(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Einstellen{tor, anheften}, dir_.pfad()));
  const auto fakten = ok(s().fakten_suchen("Zaun"));
  const auto gruppen = ok(s().fakten_kontext({Json{{"erinnerung", 99}}, fakten[0]}, "Zaun", 30));
  ASSERT_EQ(gruppen.size(), 2u);
  EXPECT_EQ(gruppen[0]["erinnerung"], tor);
  EXPECT_EQ(gruppen[1]["aussagen"][0]["schluessel"], "zaun");
}

// ---- retention ----

class Aufbewahrung : public Gedaechtnis {
 protected:
  // A second conversation with its own topic, one fact and a message of every role; the store's handle stays on it.
  void archiv() {
    ok(s().gespraech_waehlen(ok(s().gespraech_neu("Altes Projekt", 1))));
    ok(s().auftrag("chat", Json::object(), 1));
    ok(s().status(2, "erledigt"));
    const auto m = ok(s().nachricht("nutzer", "Die Frist endet im Mai", 100));
    ok(s().nachricht("fortschritt", "arbeite", 100));
    ok(s().nachricht("assistent", "Notiert", 100));
    ThemenAnalyse a{{{"Fristen", 0.9}}, {{"Fristen", "frist", "Frist endet im Mai", "Frist endet im Mai", 0, 0.9, ""}}};
    ok(s().analyse_speichern(m, 2, ok(s().gedaechtnis_revision()), a, {}, "x"));
    ok(s().merken("erinnerung", "Projekt ruht", "Nutzer", 100));
    sql(s(), "UPDATE gedaechtnis_aktivitaet SET zeit=100");
    ok(s().aufbewahrung_einstellen(30, true, ok(s().gedaechtnis_revision())));
  }
  // Versions carry the wall-clock time, so the archive rests from now on.
  const int64_t spaeter_ = korbel_basis::now_ms() + 31 * kTag;
};

TEST_F(Aufbewahrung, StatusListsEveryProtection) {
  auto stand = ok(s().aufbewahrung_stand(0));
  EXPECT_EQ(stand["regel"], (Json{{"aktiv", false}, {"tage", 365}}));
  EXPECT_EQ(stand["schutzgruende"][0], "Aufbewahrungsregel ist noch nicht aktiviert.");
  EXPECT_EQ(stand["schutzgruende"].size(), 3u);
  EXPECT_EQ(stand["moeglich"], false);
  EXPECT_EQ(fehler(s().aufbewahrung_einstellen(0, true, 0)), "Aufbewahrung: 1 bis 36.500 Tage wählen.");
  EXPECT_EQ(fehler(s().aufbewahrung_einstellen(36'501, true, 0)), "Aufbewahrung: 1 bis 36.500 Tage wählen.");
  EXPECT_EQ(fehler(s().aufbewahrung_einstellen(36'500, true, 3)), "Gedächtnis wurde geändert. Bitte neu laden.");
  ok(s().aufbewahrung_einstellen(36'500, true, 0));

  archiv();
  const int64_t zuletzt = ok(s().aufbewahrung_stand(0))["zuletzt"];
  stand = ok(s().aufbewahrung_stand(zuletzt + 30 * kTag));
  EXPECT_EQ(stand["moeglich"], true) << stand.dump();
  EXPECT_EQ(stand["fruehestens"], zuletzt + 30 * kTag);
  EXPECT_EQ(stand["umfang"]["erinnerungen"], 1);
  EXPECT_EQ(stand["umfang"]["manuell"], 1);
  EXPECT_EQ(stand["erhalten"]["originale"], 2);
  stand = ok(s().aufbewahrung_stand(zuletzt + 30 * kTag - 1));
  EXPECT_EQ(stand["schutzgruende"], Json::array({"Das gesamte Themenarchiv ruht noch nicht lange genug."}));
  const auto faellig = ok(s().aufbewahrung_faellige(spaeter_));
  EXPECT_TRUE(faellig.empty());  // the only due archive is the store's own topic
  ok(s().gespraech_waehlen(1));
  EXPECT_EQ(ok(s().aufbewahrung_faellige(spaeter_)).size(), 1u);
}

TEST_F(Aufbewahrung, PreviewThenExecutionCleansTheArchive) {
  archiv();
  auto vorschau = ok(s().bereinigung_vorschau(spaeter_));
  ASSERT_EQ(vorschau["moeglich"], true);
  const std::string marke = vorschau["marke"];
  EXPECT_EQ(marke.size(), 64u);
  EXPECT_EQ(vorschau["ablauf"], spaeter_ + 600'000);
  EXPECT_EQ(fehler(s().bereinigung_ausfuehren("unbekannt", spaeter_)),
            "Bitte zuerst eine Löschvorschau für dieses Gespräch erstellen.");
  EXPECT_EQ(fehler(s().bereinigung_ausfuehren(marke, spaeter_ + 600'001)),
            "Die Löschvorschau ist abgelaufen. Bitte neu prüfen.");
  auto ergebnis = ok(s().bereinigung_ausfuehren(marke, spaeter_ + 1));
  EXPECT_EQ(ergebnis["bereinigt"], true);
  EXPECT_EQ(ergebnis["umfang"]["erinnerungen"], 1);
  // The same token answers the same result and changes nothing, even much later.
  EXPECT_EQ(ok(s().bereinigung_ausfuehren(marke, spaeter_ + 99 * kTag)), ergebnis);

  EXPECT_EQ(
      text(s(), "SELECT group_concat(text, '|') FROM (SELECT text FROM nachrichten WHERE gespraech=2 ORDER BY id)"),
      "Die Frist endet im Mai|[Gedächtnisinhalt bereinigt]|Notiert");
  EXPECT_EQ(text(s(), "SELECT schluessel FROM gedaechtnis_erinnerungen").substr(0, 14), "__bereinigt__:");
  EXPECT_EQ(text(s(), "SELECT inhalt FROM arbeit WHERE id=2"), R"({"bereinigt":true})");
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM wissen WHERE art='bereinigt'"), 1);
  EXPECT_TRUE(ok(s().bereinigt("erinnerung", 1)));
  EXPECT_FALSE(ok(s().ged_beleg_erlaubt(2)));
  EXPECT_TRUE(ok(s().gedaechtnis_suchen("Frist Mai")).empty());
  EXPECT_EQ(fehler(s().erinnerung_verlauf(1)), "Diese Erinnerung wurde bereinigt.");
  // The full-text index stays internally consistent (it leaves cleaned messages out on purpose).
  sql(s(), "INSERT INTO gedaechtnis_suche(gedaechtnis_suche, rank) VALUES('integrity-check', 0)");
  // New messages take part in memory again.
  const auto neu = ok(s().nachricht("nutzer", "Neue Frist im Juni", spaeter_));
  EXPECT_TRUE(ok(s().ged_beleg_erlaubt(neu)));
  EXPECT_EQ(ok(s().gedaechtnis_suchen("Frist")).size(), 1u);
}

TEST_F(Aufbewahrung, AnyChangeAfterThePreviewRefusesTheExecution) {
  archiv();
  const std::string marke = ok(s().bereinigung_vorschau(spaeter_))["marke"];
  const auto abdruck = ok(s().bereinigungsabdruck(ok(s().aufbewahrung_stand(spaeter_))));
  EXPECT_EQ(abdruck.size(), 64u);
  // A memory change anywhere raises the global revision.
  Speicher anderer = oeffnen(dir_);
  ok(anderer.merken("regel", "Neue Regel", "Nutzer", 5));
  EXPECT_EQ(ok(s().bereinigungsabdruck(ok(s().aufbewahrung_stand(spaeter_)))), abdruck);
  ok(anderer.nachricht("nutzer", "x", 5));
  ok(anderer.revision_erhoehen());
  EXPECT_NE(ok(s().bereinigungsabdruck(ok(s().aufbewahrung_stand(spaeter_)))), abdruck);
  EXPECT_EQ(fehler(s().bereinigung_ausfuehren(marke, spaeter_)),
            "Seit der Vorschau wurde weitergearbeitet. Bitte eine neue Löschvorschau erstellen.");
  // A protection at execution time refuses too.
  ok(s().auftrag("chat", Json::object(), 5));
  const std::string zweite = ok(s().bereinigung_vorschau(spaeter_))["marke"];
  EXPECT_EQ(fehler(s().bereinigung_ausfuehren(zweite, spaeter_)),
            "Das Themenarchiv ist geschützt. Bitte die Gründe in der Vorschau prüfen.");
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_entfernt"), 0);
}

// The search over chat messages is held to FTS5's own ranking with the filters as joins: the same hits, the same
// order, ties by ascending message id.
class Originalsuche : public MitChat {
 protected:
  void SetUp() override {
    MitChat::SetUp();
    // Conversations 1 to 3 share topic 1; conversation 4 has a topic of its own.
    sql(s(),
        "INSERT INTO gespraeche(id,titel,zeit) VALUES (2,'B',0),(3,'C',0),(4,'D',0);"
        "INSERT INTO gedaechtnis_themen VALUES (4,'D');"
        "INSERT OR REPLACE INTO gespraech_themen VALUES (2,1),(3,1),(4,4);");
    const char* woerter[] = {"Angebot", "Angebote",  "Rechnung", "Kunde", "Vertrag", "Frist",
                             "Größe",   "Lieferung", "und",      "der",   "zum",     "angeblich"};
    const char* rollen[] = {"nutzer", "assistent", "nutzer", "system", "assistent", "werkzeug", "nutzer"};
    uint32_t zufall = 7;
    auto& db = s().verbindung();
    for (int i = 0; i < 480; ++i) {
      std::string text;
      if (i % 9 == 0) {
        text = "Angebot für Kunde und Vertrag";  // the same text again and again: equal relevance
      } else {
        const int laenge = 1 + static_cast<int>(zufall % 14);
        for (int k = 0; k < laenge; ++k) {
          zufall = zufall * 1103515245u + 12345u;
          text += std::string(k ? " " : "") + woerter[(zufall >> 16) % std::size(woerter)];
        }
      }
      ASSERT_TRUE(db.ausfuehren("INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES (?,?,?,?)",
                                rollen[i % std::size(rollen)], text, 1000 + i, 1 + i % 4));
    }
    // A locked section of conversation 2, an open one of conversation 3, and a cleaned range of conversation 3
    // whose index entries are still there: only the filter keeps them out.
    sql(s(),
        "INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit,gesperrt) VALUES "
        "(2,100,180,'{}','','m',1,1),(3,100,180,'{}','','m',1,0);"
        "INSERT INTO gedaechtnis_bereinigt VALUES (3,240,1);");
  }

  // FTS5's ranking of the current conversation's topic, one join per match.
  std::vector<int64_t> nach_fts5(Speicher& sp, const std::string& frage) {
    std::string ausdruck;
    for (const auto& w : kontext::speicher::suchwoerter(frage)) {
      ausdruck += (ausdruck.empty() ? "\"" : " OR \"") + w + "\"*";
    }
    auto r = sp.verbindung().alle(
        "SELECT n.id FROM gedaechtnis_suche f JOIN nachrichten n ON n.id=f.rowid JOIN gespraech_themen g ON "
        "g.gespraech=n.gespraech WHERE gedaechtnis_suche MATCH ? AND g.thema=(SELECT thema FROM gespraech_themen "
        "WHERE gespraech=?) AND n.rolle IN ('nutzer','assistent') AND n.id>coalesce((SELECT bis FROM "
        "gedaechtnis_bereinigt WHERE gespraech=n.gespraech),0) AND NOT EXISTS(SELECT 1 FROM gedaechtnis_abschnitte a "
        "WHERE a.gespraech=n.gespraech AND a.gesperrt=1 AND n.id BETWEEN a.von AND a.bis) ORDER BY rank LIMIT 12",
        [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); }, ausdruck, sp.gespraech());
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<int64_t>{};
  }

  // Every query from conversations 1 and 4: the search answers FTS5's hits in FTS5's order.
  void alle_vergleichen(Speicher& sp, const std::string& wann) {
    static const char* fragen[] = {
        "Angebot",         "ang",           "Kunde Vertrag",    "Vertrag Angebot Rechnung Frist",
        "angebot angebot", "größe",         "GRÖSSE lieferung", "zum der und",
        "nirgendwo",       "Angebote Frist"};
    for (int64_t gespraech : {1, 4}) {
      ok(sp.gespraech_waehlen(gespraech));
      for (const char* frage : fragen) {
        const auto erwartet = nach_fts5(sp, frage);
        const auto treffer = ok(sp.gedaechtnis_suchen(frage));
        std::vector<int64_t> ids;
        for (const auto& t : treffer) ids.push_back(t["nachricht"].get<int64_t>());
        EXPECT_EQ(ids, erwartet) << wann << ": \"" << frage << "\" in conversation " << gespraech;
      }
    }
    ok(sp.gespraech_waehlen(1));
  }
};

TEST_F(Originalsuche, HitsAndOrderAreFts5sOwnThroughEveryKindOfChange) {
  alle_vergleichen(s(), "first search");
  // The hits read in full, as the search shows them.
  const auto treffer = ok(s().gedaechtnis_suchen("Kunde Vertrag"));
  ASSERT_EQ(treffer.size(), 12u);
  const int64_t erster = treffer[0]["nachricht"];
  EXPECT_EQ(treffer[0]["auszug"],
            text(s(), ("SELECT text FROM nachrichten WHERE id=" + std::to_string(erster)).c_str()));
  EXPECT_EQ(treffer[0]["rolle"],
            text(s(), ("SELECT rolle FROM nachrichten WHERE id=" + std::to_string(erster)).c_str()));
  EXPECT_EQ(treffer[0]["zeit"], zahl(s(), ("SELECT zeit FROM nachrichten WHERE id=" + std::to_string(erster)).c_str()));
  EXPECT_EQ(treffer[0]["gespraech"],
            zahl(s(), ("SELECT gespraech FROM nachrichten WHERE id=" + std::to_string(erster)).c_str()));

  // Changes through this connection and through another one, each followed by every query again.
  Speicher andere = oeffnen(dir_);
  const std::pair<const char*, const char*> aenderungen[] = {
      {"new message", "INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('nutzer','Angebot Angebot',9,1)"},
      {"section locked", "UPDATE gedaechtnis_abschnitte SET gesperrt=1 WHERE gespraech=3"},
      {"section unlocked", "UPDATE gedaechtnis_abschnitte SET gesperrt=0 WHERE gespraech=2"},
      {"cleaned further", "UPDATE gedaechtnis_bereinigt SET bis=300 WHERE gespraech=3"},
      {"conversation cleaned", "INSERT INTO gedaechtnis_bereinigt VALUES (1,200,1)"},
      {"role changed",
       "UPDATE nachrichten SET rolle='system' WHERE id IN (SELECT id FROM nachrichten WHERE "
       "text='Angebot für Kunde und Vertrag' AND gespraech=2 LIMIT 2)"},
      {"topic linked", "UPDATE gespraech_themen SET thema=1 WHERE gespraech=4"},
      {"message moved", "UPDATE nachrichten SET gespraech=4 WHERE id=300"},
      {"text changed", "UPDATE nachrichten SET text='Vertrag' WHERE id=301"},
      {"message deleted", "DELETE FROM nachrichten WHERE id=302"},
  };
  bool hier = true;
  for (const auto& [was, anweisung] : aenderungen) {
    sql(hier ? s() : andere, anweisung);
    alle_vergleichen(s(), std::string(was) + (hier ? " here" : " elsewhere"));
    hier = !hier;
  }
  alle_vergleichen(andere, "on the other connection");
}

TEST_F(Originalsuche, ASearchInsideARolledBackTransactionLeavesNothingBehind) {
  alle_vergleichen(s(), "before");
  sql(s(), "BEGIN; INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('nutzer','Frist Frist Frist',9,1);");
  alle_vergleichen(s(), "inside the transaction");
  sql(s(), "ROLLBACK");
  // The same message id again, with another text.
  sql(s(), "INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('nutzer','Rechnung',9,1)");
  alle_vergleichen(s(), "after the rollback");
}

// The copy of the chat messages a search keeps follows every change from the journal, and ends up as a fresh read
// would see it.
class Suchjournal : public Originalsuche {
 protected:
  // What differs between the copy the search uses now and one read anew; empty when nothing does.
  static std::string unterschied(Speicher& sp) {
    using korbel_store::volltext_rang::Spiegel;
    auto& db = sp.verbindung();
    const auto kopie = ok(speicher::intern::suchspiegel(db, !db.in_transaktion()));
    const Spiegel frisch = ok(speicher::intern::suchspiegel_lesen(db));
    if (kopie->zeilen != frisch.zeilen) {
      return fmt::format("{} rows kept, {} read", kopie->zeilen.size(), frisch.zeilen.size());
    }
    for (std::size_t i = 0; i < frisch.zeilen.size(); ++i) {
      const auto& a = kopie->daten[i];
      const auto& b = frisch.daten[i];
      if (kopie->orte[a.ort] != frisch.orte[b.ort] || a.laenge != b.laenge || a.merkmal != b.merkmal ||
          a.zeit != b.zeit) {
        return fmt::format("message {}: conversation {}/{}, length {}/{}, searchable {}/{}", frisch.zeilen[i],
                           kopie->orte[a.ort], frisch.orte[b.ort], a.laenge, b.laenge, a.merkmal, b.merkmal);
      }
    }
    return "";
  }

  // Every kind of change, each followed by the comparison; the names of those after which the copy differed.
  std::vector<std::string> aenderungen_durchlaufen(Speicher& andere) {
    using Schritt = std::function<void(Speicher&)>;
    const auto anweisung = [](const char* a) { return Schritt([a](Speicher& sp) { sql(sp, a); }); };
    std::vector<std::string> abweichend;
    const std::pair<const char*, Schritt> schritte[] = {
        {"new message",
         anweisung("INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('nutzer','Angebot Angebot',9,1)")},
        {"new message elsewhere", Schritt([&](Speicher&) {
           sql(andere, "INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('assistent','Frist',9,4)");
         })},
        {"text edited", anweisung("UPDATE nachrichten SET text=text||' Vertrag Vertrag' WHERE id=301")},
        {"role changed", anweisung("UPDATE nachrichten SET rolle=CASE rolle WHEN 'system' THEN 'nutzer' ELSE "
                                   "'system' END WHERE id=305")},
        {"moved to another conversation",
         anweisung("UPDATE nachrichten SET gespraech=CASE gespraech WHEN 4 THEN 1 ELSE 4 END WHERE id=300")},
        {"moved to a new conversation", anweisung("UPDATE nachrichten SET gespraech=gespraech+10 WHERE id=306")},
        {"id changed",
         anweisung("UPDATE nachrichten SET id=(SELECT max(id)+1 FROM nachrichten) WHERE id=(SELECT min(id) FROM "
                   "nachrichten WHERE id>310 AND gespraech=1)")},
        {"deleted", anweisung("DELETE FROM nachrichten WHERE id=(SELECT max(id) FROM nachrichten)")},
        {"conversation archived", Schritt([](Speicher& sp) { ok(sp.gespraech_aendern(2, "B", true)); })},
        {"conversation reopened", Schritt([](Speicher& sp) { ok(sp.gespraech_aendern(2, "B", false)); })},
        {"locked section added",
         anweisung("INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit,gesperrt) "
                   "VALUES (1,10,60,'{}','','m',1,1)")},
        {"section lock toggled", anweisung("UPDATE gedaechtnis_abschnitte SET gesperrt=1-gesperrt WHERE gespraech=2")},
        {"locked section removed",
         anweisung("DELETE FROM gedaechtnis_abschnitte WHERE gespraech=1 AND von=10 AND bis=60")},
        {"conversation cleaned", anweisung("INSERT INTO gedaechtnis_bereinigt VALUES (4,250,1)")},
        {"cleaned further", anweisung("UPDATE gedaechtnis_bereinigt SET bis=bis+40 WHERE gespraech=4")},
        {"cleaned range dropped", anweisung("DELETE FROM gedaechtnis_bereinigt WHERE gespraech=4")},
        {"rolled back", Schritt([&](Speicher& sp) {
           sql(sp,
               "BEGIN; INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('nutzer','Frist Frist',9,1);"
               "UPDATE nachrichten SET gespraech=4 WHERE id=320;");
           if (const auto u = unterschied(sp); !u.empty()) abweichend.push_back("inside the transaction: " + u);
           sql(sp, "ROLLBACK");
           // The same message id and journal numbers again, with another text and conversation.
           sql(sp, "INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('nutzer','Rechnung',9,2)");
         })},
        {"journal entries missing", anweisung("INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES "
                                              "('nutzer','Kunde',9,1),('nutzer','Lieferung',9,3);"
                                              "DELETE FROM gedaechtnis_suchjournal WHERE folge=(SELECT max(folge)-1 "
                                              "FROM gedaechtnis_suchjournal)")},
        {"many messages", anweisung("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                                    "INSERT INTO nachrichten(rolle,text,zeit,gespraech) SELECT 'nutzer','Kunde '||i,"
                                    "9,1+i%4 FROM n")},
    };
    for (const auto& [was, schritt] : schritte) {
      schritt(s());
      if (const auto u = unterschied(s()); !u.empty()) abweichend.push_back(std::string(was) + ": " + u);
    }
    return abweichend;
  }
};

TEST_F(Suchjournal, TheKeptCopyEqualsAFreshReadAfterEveryKindOfChange) {
  Speicher andere = oeffnen(dir_);
  EXPECT_EQ(unterschied(s()), "");
  EXPECT_EQ(aenderungen_durchlaufen(andere), std::vector<std::string>{});
  // The searches agree with FTS5 on the copy so brought up to date.
  alle_vergleichen(s(), "after the changes");
}

TEST_F(Suchjournal, EveryTriggerOfTheJournalIsNeeded) {
  Speicher andere = oeffnen(dir_);
  const char* ausloeser[] = {"nachricht_neu", "nachricht_aendern", "nachricht_weg",
                             "bereinigt_neu", "bereinigt_aendern", "bereinigt_weg",
                             "abschnitt_neu", "abschnitt_aendern", "abschnitt_weg"};
  for (const char* name : ausloeser) {
    const std::string voll = std::string("gedaechtnis_suchjournal_") + name;
    const std::string definition = text(s(), ("SELECT sql FROM sqlite_master WHERE name='" + voll + "'").c_str());
    ASSERT_FALSE(definition.empty()) << voll;
    sql(s(), ("DROP TRIGGER " + voll).c_str());
    EXPECT_NE(aenderungen_durchlaufen(andere), std::vector<std::string>{}) << "without " << voll;
    sql(s(), definition.c_str());
    // A change of every message: the next search reads its copy anew.
    sql(s(), "INSERT INTO gedaechtnis_suchjournal(zeile) VALUES (NULL)");
    EXPECT_EQ(unterschied(s()), "") << "after " << voll << " came back";
  }
}

// What the agent's store cannot do because of the disk or the file is said in German where SQLite's words stood;
// a fault of the program itself keeps the library's text for the details.
TEST(SpeicherFehler, DiskAndFileFaultsAreSaidInGerman) {
  namespace sql = korbel_store::sqlite;
  const struct {
    sql::Fehler fehler;
    std::string erwartet;
  } faelle[] = {
      {{13, "database or disk is full"}, "der Datenträger ist voll"},
      {{10 | (3 << 8), "disk I/O error"}, "der Datenträger meldet einen Ein- oder Ausgabefehler"},
      {{11, "database disk image is malformed"}, "die Datei ist beschädigt"},
      {{26, "file is not a database"}, "die Datei ist beschädigt oder keine Datenbank"},
      {{8, "attempt to write a readonly database"}, "die Datei darf nicht beschrieben werden"},
      {{korbel_store::code_keine_datei, "mitarbeiter.db ist eine benannte Pipe, keine gewöhnliche Datei"},
       "mitarbeiter.db ist eine benannte Pipe, keine gewöhnliche Datei"},
      {{19, "UNIQUE constraint failed: fakten.id"}, "UNIQUE constraint failed: fakten.id"},
  };
  for (const auto& f : faelle) EXPECT_EQ(speicher::intern::fehler(f.fehler), f.erwartet) << f.fehler.meldung;
  EXPECT_EQ(speicher::intern::fehler(sql::Fehler{5, "database is locked"}), speicher::intern::kBesetzt);
}

}  // namespace
}  // namespace korbel::mitarbeiter
