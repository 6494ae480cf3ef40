#include "shell/befehle/gedaechtnis.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "basis/json/schreiber.hpp"
#include "shell/laufzeit.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "store/testhilfe.hpp"

namespace korbel {
namespace {

using nlohmann::json;
namespace ms = mitarbeiter::speicher;
namespace kx = mitarbeiter::kontext;

std::string text(std::string_view t) { return korbel_basis::json::zitiert(t); }

class GedaechtnisBefehle : public ::testing::Test {
 protected:
  GedaechtnisBefehle() { zustand->verzeichnis = dir.pfad(); }
  ~GedaechtnisBefehle() override { laufzeit.abwarten(); }

  Antwort rufen(std::string befehl, json argumente, std::string fenster = "main") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{std::move(fenster), std::move(befehl), argumente.dump()}, e.antworten());
    return e.warten();
  }
  json ok(std::string befehl, json argumente) {
    auto a = rufen(befehl, std::move(argumente));
    EXPECT_TRUE(a.ok) << befehl << ": " << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  std::string fehler(std::string befehl, json argumente) {
    auto a = rufen(befehl, std::move(argumente));
    EXPECT_FALSE(a.ok) << befehl;
    return a.json;
  }
  ms::Speicher speicher() { return std::move(*ms::Speicher::oeffnen(dir.pfad())); }
  int64_t revision() { return ok("agent_gedaechtnis_stand", {{"gespraech", 1}})["intelligenz"]["revision"]; }

  // A user message of conversation 1 with a fact about it, in thread `faden`.
  int64_t fakt(const std::string& faden, const std::string& schluessel, const std::string& aussage) {
    auto s = speicher();
    const auto m = *s.nachricht("nutzer", aussage, 10);
    EXPECT_TRUE(s.auftrag("chat", json{{"nachricht", m}}, 10));
    const int64_t arbeit = **s.verbindung().erste("SELECT max(id) FROM arbeit",
                                                  [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); });
    EXPECT_TRUE(s.status(arbeit, "erledigt"));
    kx::ThemenAnalyse a;
    a.themen.push_back(kx::ThemenVorschlag{faden, 0.9});
    a.fakten.push_back(kx::FaktVorschlag{faden, schluessel, aussage, aussage, 0, 0.9, "neu"});
    auto r = s.analyse_speichern(m, arbeit, *s.gedaechtnis_revision(), a, {}, "testmodell");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return m;
  }

  korbel_store::testhilfe::TempVerzeichnis dir;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST_F(GedaechtnisBefehle, OnlyTheMainWindowReachesTheMemory) {
  const std::vector<std::pair<const char*, json>> befehle = {
      {"agent_gedaechtnis_stand", {{"gespraech", 1}}},
      {"agent_gedaechtnis_lesen", {{"gespraech", 1}, {"nachricht", 1}, {"start", 0}}},
      {"agent_gedaechtnis_suchen", {{"gespraech", 1}, {"frage", "haus"}}},
      {"agent_gedaechtnis_pflegen", {{"gespraech", 1}, {"revision", 0}, {"befehl", {{"art", "index_leeren"}}}}},
      {"agent_abschnitt_sperren", {{"id", 1}, {"gesperrt", true}}},
      {"agent_thema_verbinden", {{"gespraech", 1}, {"thema", 1}}},
      {"agent_kontext_einstellen", {{"einstellungen", json::object()}}},
      {"agent_erinnerung_verlauf", {{"gespraech", 1}, {"id", 1}}},
      {"agent_erinnerung_entscheiden",
       {{"gespraech", 1}, {"id", 1}, {"erwartet", 1}, {"revision", 0}, {"version", 1}, {"sperren", true}}},
      {"agent_aufbewahrung_einstellen",
       {{"gespraech", 1}, {"revision", 0}, {"regel", {{"aktiv", true}, {"tage", 30}}}}},
      {"agent_bereinigung_vorschau", {{"gespraech", 1}}},
      {"agent_bereinigung_ausfuehren", {{"gespraech", 1}, {"marke", "x"}}},
  };
  for (const auto& [befehl, argumente] : befehle) {
    auto a = rufen(befehl, argumente, "compose-1");
    EXPECT_FALSE(a.ok) << befehl;
    EXPECT_EQ(a.json, text("Der Mitarbeiter ist nur im Pavon-Hauptfenster bedienbar.")) << befehl;
  }
  // Nothing was created: the store file does not exist yet.
  EXPECT_FALSE(std::filesystem::exists(dir.pfad() / "mitarbeiter.db"));
}

TEST_F(GedaechtnisBefehle, OverviewPagesAndContextBudget) {
  EXPECT_EQ(fehler("agent_gedaechtnis_stand", {{"gespraech", 9}}), text("Dieses Gespräch ist nicht vorhanden."));
  auto stand = ok("agent_gedaechtnis_stand", {{"gespraech", 1}});
  EXPECT_EQ(stand["einstellungen"], kx::KontextEinstellungen{}.als_json());
  EXPECT_EQ(stand["aufbewahrung"]["regel"], (json{{"aktiv", false}, {"tage", 365}}));

  int64_t genau = 0;
  int64_t laenger = 0;
  {
    auto s = speicher();
    genau = *s.nachricht("nutzer", std::string(3000, 'x'), 1);
    laenger = *s.nachricht("nutzer", std::string(3001, 'y'), 2);
  }
  auto seite = ok("agent_gedaechtnis_lesen", {{"gespraech", 1}, {"nachricht", genau}, {"start", 0}});
  EXPECT_TRUE(seite["weiterAb"].is_null());
  EXPECT_EQ(seite["gesamtZeichen"], 3000);
  seite = ok("agent_gedaechtnis_lesen", {{"gespraech", 1}, {"nachricht", laenger}, {"start", 0}});
  EXPECT_EQ(seite["weiterAb"], 3000);
  seite = ok("agent_gedaechtnis_lesen", {{"gespraech", 1}, {"nachricht", laenger}, {"start", 5000}});
  EXPECT_EQ(seite["text"], "");
  EXPECT_TRUE(seite["weiterAb"].is_null());
  EXPECT_EQ(fehler("agent_gedaechtnis_lesen", {{"gespraech", 1}, {"nachricht", -1}, {"start", 0}}),
            text("Genau eine Erinnerung, Nachricht oder ein Objekt angeben."));

  const std::string grenzen =
      "Kontext: 16.384–1.048.576 Token; Antwort: 1.024–16.384; Gedächtnis: 1.000–32.000, jeweils höchstens ein "
      "Drittel; Verdichtung: 40–85 %; letzte Runden: 2–20.";
  EXPECT_EQ(fehler("agent_kontext_einstellen", {{"einstellungen", {{"fensterToken", 16384}, {"antwortToken", 6000}}}}),
            text(grenzen));
  EXPECT_TRUE(
      ok("agent_kontext_einstellen", {{"einstellungen", {{"fensterToken", 18000}, {"antwortToken", 6000}}}}).is_null());
  stand = ok("agent_gedaechtnis_stand", {{"gespraech", 1}});
  EXPECT_EQ(stand["einstellungen"]["fensterToken"], 18000);
  EXPECT_FALSE(rufen("agent_kontext_einstellen", {{"einstellungen", {{"fremd", 1}}}}).ok);
}

TEST_F(GedaechtnisBefehle, MaintenanceIsGuardedByTheRevisionAndUndoable) {
  fakt("Garten", "zaun", "Der Zaun ist grün");
  auto stand = ok("agent_gedaechtnis_stand", {{"gespraech", 1}});
  const int64_t rev = stand["intelligenz"]["revision"];
  const int64_t faden = stand["intelligenz"]["faeden"][0]["id"];
  const json umbenennen = {{"art", "umbenennen"}, {"faden", faden}, {"titel", "Gartenzaun"}};
  EXPECT_TRUE(ok("agent_gedaechtnis_pflegen", {{"gespraech", 1}, {"revision", rev}, {"befehl", umbenennen}}).is_null());
  // The same revision a second time is stale and changes nothing.
  EXPECT_EQ(
      fehler(
          "agent_gedaechtnis_pflegen",
          {{"gespraech", 1}, {"revision", rev}, {"befehl", {{"art", "umbenennen"}, {"faden", faden}, {"titel", "X"}}}}),
      text("Gedächtnis wurde inzwischen geändert. Bitte neu laden."));
  stand = ok("agent_gedaechtnis_stand", {{"gespraech", 1}});
  EXPECT_EQ(stand["intelligenz"]["faeden"][0]["titel"], "Gartenzaun");
  const auto protokoll = stand["intelligenz"]["pflegeProtokoll"][0];
  EXPECT_EQ(protokoll["art"], "Themenfaden umbenannt");
  EXPECT_EQ(protokoll["rueckgaengigMoeglich"], true);
  const json zurueck = {{"art", "rueckgaengig"}, {"id", protokoll["id"]}};
  EXPECT_TRUE(
      ok("agent_gedaechtnis_pflegen", {{"gespraech", 1}, {"revision", rev + 1}, {"befehl", zurueck}}).is_null());
  EXPECT_EQ(revision(), rev + 2);
  EXPECT_EQ(ok("agent_gedaechtnis_stand", {{"gespraech", 1}})["intelligenz"]["faeden"][0]["titel"], "Garten");
  EXPECT_EQ(fehler("agent_gedaechtnis_pflegen", {{"gespraech", 1}, {"revision", rev + 2}, {"befehl", zurueck}}),
            text("Seit dieser Änderung wurde weitergearbeitet. Bitte die aktuelle Zuordnung gezielt korrigieren."));
  // An unreadable command is refused by its argument name.
  auto a = rufen("agent_gedaechtnis_pflegen", {{"gespraech", 1}, {"revision", rev + 2}, {"befehl", {{"art", "nix"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("befehl"), std::string::npos) << a.json;
  // Clearing the index keeps the memory and raises the revision.
  EXPECT_TRUE(
      ok("agent_gedaechtnis_pflegen", {{"gespraech", 1}, {"revision", rev + 2}, {"befehl", {{"art", "index_leeren"}}}})
          .is_null());
  EXPECT_EQ(revision(), rev + 3);
  EXPECT_EQ(ok("agent_gedaechtnis_stand", {{"gespraech", 1}})["intelligenz"]["erinnerungen"].size(), 1u);
}

TEST_F(GedaechtnisBefehle, SectionLocksAndTopicLinksAreGuardedByTheRevision) {
  {
    auto s = speicher();
    ASSERT_TRUE(
        s.verbindung().skript("INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit) "
                              "VALUES (1,1,2,'{}','h','m',1)"));
  }
  const int64_t rev = revision();
  const std::string alt = text("Gedächtnis wurde inzwischen geändert. Bitte neu laden.");
  EXPECT_EQ(fehler("agent_abschnitt_sperren", {{"id", 1}, {"gesperrt", true}, {"revision", rev - 1}}), alt);
  EXPECT_TRUE(ok("agent_abschnitt_sperren", {{"id", 1}, {"gesperrt", true}, {"revision", rev}}).is_null());
  EXPECT_EQ(fehler("agent_thema_verbinden", {{"gespraech", 1}, {"thema", 1}, {"revision", rev}}), alt);
  EXPECT_TRUE(ok("agent_thema_verbinden", {{"gespraech", 1}, {"thema", 1}, {"revision", rev + 1}}).is_null());
  EXPECT_EQ(revision(), rev + 2);
}

TEST_F(GedaechtnisBefehle, ForgettingIsGuardedByTheRevision) {
  const auto eintraege = [&] {
    auto s = speicher();
    return **s.verbindung().erste("SELECT count(*) FROM wissen",
                                  [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); });
  };
  int64_t id = 0;
  {
    auto s = speicher();
    ASSERT_TRUE(s.merken("erinnerung", "Kaffee schwarz", "Nutzer", 1));
    id = s.verbindung().letzte_rowid();
  }
  const int64_t rev = revision();
  EXPECT_EQ(fehler("agent_vergessen", {{"id", id}, {"revision", rev - 1}}),
            text("Gedächtnis wurde inzwischen geändert. Bitte neu laden."));
  EXPECT_EQ(eintraege(), 1);
  EXPECT_TRUE(ok("agent_vergessen", {{"id", id}, {"revision", rev}}).is_null());
  EXPECT_EQ(eintraege(), 0);
  EXPECT_EQ(revision(), rev + 1);
  // An id that names nothing changes nothing, with or without a revision.
  EXPECT_TRUE(ok("agent_vergessen", {{"id", id}, {"revision", rev + 1}}).is_null());
  EXPECT_TRUE(ok("agent_vergessen", {{"id", id}}).is_null());
  EXPECT_EQ(revision(), rev + 1);
}

TEST_F(GedaechtnisBefehle, SearchAnswersInWordsWhileTheCoreIsBusy) {
  fakt("Bau", "zoll", "Das Zollhaus steht am Fluss");
  auto gesperrt = zustand->kern->sperren();
  auto r = ok("agent_gedaechtnis_suchen", {{"gespraech", 1}, {"frage", "  haus  "}});
  EXPECT_EQ(r["modus"], "wortsuche");
  EXPECT_EQ(r["suchHinweis"], "Modellkonfiguration ist gerade belegt. Vorübergehend wird die Wortsuche verwendet.");
  EXPECT_EQ(r["erinnerungen"][0]["schluessel"], "zoll");
  EXPECT_EQ(fehler("agent_gedaechtnis_suchen", {{"gespraech", 1}, {"frage", " ab "}}),
            text("Suchfrage bitte mit 3–2.000 Zeichen angeben."));
}

TEST_F(GedaechtnisBefehle, RetentionRuleReaderAndBounds) {
  const int64_t rev = revision();
  const std::vector<std::pair<const char*, json>> unlesbar = {
      {"third key", {{"aktiv", true}, {"tage", 30}, {"x", 1}}},
      {"fraction", {{"aktiv", true}, {"tage", 30.0}}},
      {"text", {{"aktiv", true}, {"tage", "30"}}},
      {"negative", {{"aktiv", true}, {"tage", -1}}},
      {"beyond 32 bits", {{"aktiv", true}, {"tage", 4294967296LL}}},
      {"missing key", {{"aktiv", true}}},
      {"switch as number", {{"aktiv", 1}, {"tage", 30}}},
  };
  for (const auto& [name, regel] : unlesbar) {
    auto a = rufen("agent_aufbewahrung_einstellen", {{"gespraech", 1}, {"revision", rev}, {"regel", regel}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_NE(a.json.find("regel"), std::string::npos) << name << ": " << a.json;
  }
  const std::string bereich = text("Aufbewahrung: 1 bis 36.500 Tage wählen.");
  for (json tage : {json(4294967295LL), json(0), json(36501)}) {
    EXPECT_EQ(fehler("agent_aufbewahrung_einstellen",
                     {{"gespraech", 1}, {"revision", rev}, {"regel", {{"aktiv", false}, {"tage", tage}}}}),
              bereich);
  }
  EXPECT_EQ(revision(), rev);
  EXPECT_TRUE(ok("agent_aufbewahrung_einstellen",
                 {{"gespraech", 1}, {"revision", rev}, {"regel", {{"aktiv", true}, {"tage", 36500}}}})
                  .is_null());
  EXPECT_EQ(fehler("agent_aufbewahrung_einstellen",
                   {{"gespraech", 1}, {"revision", rev}, {"regel", {{"aktiv", true}, {"tage", 1}}}}),
            text("Gedächtnis wurde geändert. Bitte neu laden."));
  EXPECT_EQ(ok("agent_gedaechtnis_stand", {{"gespraech", 1}})["aufbewahrung"]["regel"],
            (json{{"aktiv", true}, {"tage", 36500}}));
}

TEST_F(GedaechtnisBefehle, CleanUpRunsOnceAfterAnUnchangedPreview) {
  fakt("Garten", "zaun", "Der Zaun ist grün");
  {
    // The archive rested long enough: its activity lies far in the past.
    auto s = speicher();
    ASSERT_TRUE(s.verbindung().skript(
        "UPDATE nachrichten SET zeit=1; UPDATE gedaechtnis_versionen SET zeit=1; UPDATE arbeit SET zeit=1; "
        "DELETE FROM gedaechtnis_aktivitaet; UPDATE wissen SET zeit=1;"));
  }
  auto vorschau = ok("agent_bereinigung_vorschau", {{"gespraech", 1}});
  EXPECT_EQ(vorschau["moeglich"], false);
  EXPECT_EQ(vorschau["schutzgruende"][0], "Aufbewahrungsregel ist noch nicht aktiviert.");
  EXPECT_EQ(vorschau["marke"].get<std::string>().size(), 64u);
  EXPECT_EQ(fehler("agent_bereinigung_ausfuehren", {{"gespraech", 1}, {"marke", vorschau["marke"]}}),
            text("Das Themenarchiv ist geschützt. Bitte die Gründe in der Vorschau prüfen."));

  ASSERT_TRUE(ok("agent_aufbewahrung_einstellen",
                 {{"gespraech", 1}, {"revision", revision()}, {"regel", {{"aktiv", true}, {"tage", 1}}}})
                  .is_null());
  {
    auto s = speicher();
    ASSERT_TRUE(s.verbindung().skript("DELETE FROM gedaechtnis_aktivitaet;"));
  }
  vorschau = ok("agent_bereinigung_vorschau", {{"gespraech", 1}});
  ASSERT_EQ(vorschau["moeglich"], true) << vorschau.dump();
  // Work in the archive after the preview spoils it.
  {
    auto s = speicher();
    ASSERT_TRUE(s.nachricht("nutzer", "Noch etwas", 1));
  }
  EXPECT_EQ(fehler("agent_bereinigung_ausfuehren", {{"gespraech", 1}, {"marke", vorschau["marke"]}}),
            text("Seit der Vorschau wurde weitergearbeitet. Bitte eine neue Löschvorschau erstellen."));
  vorschau = ok("agent_bereinigung_vorschau", {{"gespraech", 1}});
  ASSERT_EQ(vorschau["moeglich"], true) << vorschau.dump();
  const auto erst = ok("agent_bereinigung_ausfuehren", {{"gespraech", 1}, {"marke", vorschau["marke"]}});
  EXPECT_EQ(erst["bereinigt"], true);
  EXPECT_EQ(erst["umfang"]["erinnerungen"], 1);
  // Carried out again: the same answer, nothing cleaned twice, the revision unchanged.
  const int64_t rev = revision();
  EXPECT_EQ(ok("agent_bereinigung_ausfuehren", {{"gespraech", 1}, {"marke", vorschau["marke"]}}), erst);
  EXPECT_EQ(revision(), rev);
  EXPECT_EQ(fehler("agent_bereinigung_ausfuehren", {{"gespraech", 1}, {"marke", "unbekannt"}}),
            text("Bitte zuerst eine Löschvorschau für dieses Gespräch erstellen."));
  EXPECT_EQ(fehler("agent_erinnerung_verlauf", {{"gespraech", 1}, {"id", 1}}),
            text("Diese Erinnerung wurde bereinigt."));
}

}  // namespace
}  // namespace korbel
