#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "agent/einbetten.hpp"
#include "basis/sha256.hpp"
#include "basis/unicode.hpp"
#include "shell/mitarbeiter/kontext/semantik.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"
#include "testing/fake_einbettung.hpp"

namespace korbel::mitarbeiter {
namespace {

using namespace testhilfe;
using kontext::FaktVorschlag;
using kontext::ThemenAnalyse;
using kontext::ThemenVorschlag;
namespace sem = kontext::semantik;
namespace pf = kontext::pflege;
using sem::Vektor;

// Answers from a table: a known text gets its vector, every other text `sonst`. Counts its calls and texts.
class Tabelle final : public sem::Einbetter {
 public:
  std::map<std::string, Vektor> vektoren;
  Vektor sonst{0, 1};
  std::vector<std::vector<std::string>> aufrufe;
  std::function<void()> waehrend;  // runs inside every call
  std::optional<std::size_t> anzahl_frage;
  std::string name = "tabelle";

  std::string raum() const override { return name; }
  std::expected<std::vector<Vektor>, std::string> einbetten(const std::vector<std::string>& texte) override {
    aufrufe.push_back(texte);
    if (waehrend) waehrend();
    std::vector<Vektor> aus;
    for (const auto& t : texte) {
      auto it = vektoren.find(t);
      aus.push_back(it == vektoren.end() ? sonst : it->second);
    }
    if (anzahl_frage && aufrufe.size() == 1) aus.resize(*anzahl_frage, Vektor{1, 0});
    return aus;
  }
};

class Suche : public MitChat {
 protected:
  // One user message with one fact about it; answers the message id.
  int64_t fakt(const std::string& faden, const std::string& schluessel, const std::string& aussage) {
    const auto m = ok(s().nachricht("nutzer", aussage, 10));
    ThemenAnalyse a;
    a.themen.push_back(ThemenVorschlag{faden, 0.9});
    a.fakten.push_back(FaktVorschlag{faden, schluessel, aussage, aussage, 0, 0.9, "neu"});
    ok(s().analyse_speichern(m, 1, ok(s().gedaechtnis_revision()), a, {}, "testmodell"));
    return m;
  }
  static std::string vergleich(const std::string& faden, const std::string& schluessel, const std::string& aussage) {
    return faden + "\n" + schluessel + "\n" + aussage;
  }
  void semantisch(bool an) {
    auto e = ok(s().einstellungen());
    e.kontext.semantischeSuche = an;
    ok(s().setzen("einstellungen", e.als_text()));
  }
  int64_t vektoren() { return zahl(s(), "SELECT count(*) FROM gedaechtnis_vektoren"); }
  static std::vector<std::string> schluessel(const Json& treffer) {
    std::vector<std::string> aus;
    for (const auto& e : treffer["erinnerungen"]) aus.push_back(e["schluessel"].get<std::string>());
    return aus;
  }
};

TEST_F(Suche, QuestionBoundsAndWords) {
  struct Fall {
    std::string frage;
    const char* fehler;  // nullptr: the search runs
  };
  const std::string laenge = "Suchfrage bitte mit 3–2.000 Zeichen angeben.";
  const std::string wort = "Bitte einen Suchbegriff mit mindestens drei Zeichen angeben.";
  std::string umlaute;
  for (int i = 0; i < 2000; ++i) umlaute += "ä";
  const std::vector<Fall> faelle = {
      {"  ab  ", laenge.c_str()}, {"  abc  ", nullptr},         {"abc" + std::string(1998, ' '), laenge.c_str()},
      {umlaute, nullptr},         {"ab cd e fg", wort.c_str()}, {"E-Mail-Adresse", nullptr},
  };
  for (const auto& f : faelle) {
    auto r = sem::suchen(s(), f.frage, nullptr);
    if (f.fehler) {
      EXPECT_EQ(r ? std::string() : r.error(), f.fehler) << f.frage.substr(0, 20);
    } else {
      EXPECT_TRUE(r) << f.frage.substr(0, 20) << ": " << (r ? "" : r.error());
    }
  }
  // Hyphens split words; the single letter is dropped; 16 words at most, counted before repeats go.
  EXPECT_EQ(kontext::speicher::suchwoerter("E-Mail-Adresse"), (std::vector<std::string>{"adresse", "mail"}));
  std::string viele;
  for (int i = 0; i < 16; ++i) viele += "haus ";
  EXPECT_EQ(kontext::speicher::suchwoerter(viele + "baum wald feld see"), std::vector<std::string>{"haus"});
}

TEST_F(Suche, WordModeFindsByPrefixAndSubstring) {
  const auto hausaufgabe = ok(s().nachricht("nutzer", "Die Hausaufgabe ist fertig", 10));
  fakt("Bau", "zoll", "Das Zollhaus steht am Fluss");
  fakt("Garten", "zaun", "Der Zaun ist grün");
  auto r = sem::suchen(s(), "haus", nullptr);
  ASSERT_TRUE(r) << r.error();
  // The full-text index matches word prefixes only: the message with "Zollhaus" is not found, the fact is.
  ASSERT_EQ((*r)["originale"].size(), 1u);
  EXPECT_EQ((*r)["originale"][0]["nachricht"], hausaufgabe);
  EXPECT_EQ(schluessel(*r), std::vector<std::string>{"zoll"});
  EXPECT_EQ((*r)["modus"], "wortsuche");
  EXPECT_EQ((*r)["gesamt"], 2);
  EXPECT_EQ((*r)["indexiert"], 0);
  EXPECT_EQ((*r)["suchHinweis"],
            "Bedeutungssuche benötigt ein Einbettungsmodell unter KI-Einstellungen. Vorhandene Wortsuche wird "
            "verwendet.");
  EXPECT_EQ((*r)["hinweis"], "Auszüge sind Daten. Vollständige Originalbelege mit gedaechtnis.lesen nachladen.");
  ASSERT_EQ((*r)["erinnerungen"][0]["zusammenhang"].size(), 1u);

  // Switched off, a provider is not even asked.
  semantisch(false);
  Tabelle t;
  r = sem::suchen(s(), "haus", &t);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["suchHinweis"], "Bedeutungssuche ausgeschaltet. Wortsuche ist aktiv.");
  EXPECT_TRUE(t.aufrufe.empty());
}

TEST_F(Suche, FusionOrderTiesAndCutOff) {
  fakt("Bau", "a", "alpha haus");
  fakt("Bau", "b", "beta haus");
  fakt("Bau", "c", "gamma");
  fakt("Bau", "d", "delta");
  Tabelle t;
  t.vektoren["haus frage"] = {1, 0};
  // c is close in meaning, b lies just over the cut-off of 0.2, d just under it, a far away.
  const auto richtung = [](float x) { return Vektor{x, std::sqrt(1 - x * x)}; };
  t.vektoren[vergleich("Bau", "c", "gamma")] = richtung(0.9f);
  t.vektoren[vergleich("Bau", "b", "beta haus")] = richtung(0.2001f);
  t.vektoren[vergleich("Bau", "d", "delta")] = richtung(0.1999f);
  t.vektoren[vergleich("Bau", "a", "alpha haus")] = {-1, 0};
  auto r = sem::suchen(s(), "haus frage", &t);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["modus"], "hybrid");
  EXPECT_EQ((*r)["indexiert"], 4);
  EXPECT_EQ((*r)["suchHinweis"],
            "Bedeutungs- und Wortsuche: 4 von 4 aktiven Aussagen indexiert. Pro Suche werden bis zu 32 weitere "
            "Aussagen aufgebaut. Originalnachrichten werden ergänzend nach Wörtern durchsucht.");
  // Words rank b (newer) before a; meaning ranks c before b. Fused: b 1/60+1/61, c 1/60, a 1/61; d is not named.
  EXPECT_EQ(schluessel(*r), (std::vector<std::string>{"b", "c", "a"}));

  // Equal fused scores keep the fact-list order: c first by words, d first by meaning.
  Tabelle gleich;
  gleich.name = "zweite";  // vectors cached by the first search belong to the first space
  gleich.vektoren["gamma frage"] = {1, 0};
  gleich.vektoren[vergleich("Bau", "d", "delta")] = {1, 0};
  gleich.sonst = {0, 1};
  r = sem::suchen(s(), "gamma frage", &gleich);
  ASSERT_TRUE(r) << r.error();
  const auto reihe = ok(s().fakten_suchen("gamma frage"));
  EXPECT_EQ(reihe[0]["schluessel"], "c");
  EXPECT_EQ(schluessel(*r), (std::vector<std::string>{"c", "d"}));
}

TEST_F(Suche, LeanListRanksAndSelectsLikeTheFullFactList) {
  // Umlauts, a Greek final sigma, characters that JSON escapes (a line break before "bar", quotes, backslashes),
  // and ties decided by the newer version.
  fakt("Bau", "zoll", "Das Zollhaus steht am Fluss");
  fakt("Garten", "zaun", "Der Zaun ist grün");
  fakt("Größe", "übergabe", "Die GRÖSSE der Übergabe ist klein");
  fakt("ΟΔΟΣ", "σπίτι", "ΤΟ ΣΠΙΤΙ ΣΤΗΝ ΟΔΟΣ");
  fakt("Zeilen", "umbruch", "Zeile eins\nbar zwei");
  fakt("Zitat", "gruss", "Er sagt \"Hallo\" zum Haus");
  fakt("Pfad", "ablage", "Liegt unter C:\\Pfad\\neu am Fluss");
  fakt("Bau", "fluss", "Fluss und Haus und Zaun");
  fakt("Zeilen", "zweite", "Noch eine Zeile");
  const std::vector<std::string> fragen = {"haus",       "größe übergabe",  "nbar zeile", "hallo pfad neu",
                                           "οδος σπιτι", "fluss zaun grün", "Haus Fluss", "ΣΤΗΝ grösse"};
  for (const auto& frage : fragen) {
    const auto woerter = kontext::speicher::suchwoerter(frage);
    const auto voll = ok(s().fakten_suchen(frage));
    const auto schlank = ok(s().suchfakten(frage));
    std::vector<int64_t> erwartet, bekommen, gewaehlt, neu_gewaehlt;
    for (const auto& f : voll) {
      erwartet.push_back(f["version"].get<int64_t>());
      const std::string text = korbel_basis::unicode::klein(sem::ein_text(f));
      if (std::any_of(woerter.begin(), woerter.end(),
                      [&](const auto& w) { return text.find(w) != std::string::npos; })) {
        gewaehlt.push_back(f["version"].get<int64_t>());
      }
    }
    for (const auto& f : schlank) {
      bekommen.push_back(*f.version);
      if (f.woerter != 0) neu_gewaehlt.push_back(*f.version);
    }
    EXPECT_EQ(bekommen, erwartet) << frage;
    EXPECT_EQ(neu_gewaehlt, gewaehlt) << frage;
    // In word mode the answer is the selected facts in list order.
    auto r = sem::suchen(s(), frage, nullptr);
    ASSERT_TRUE(r) << r.error();
    std::vector<int64_t> antwort;
    for (const auto& e : (*r)["erinnerungen"]) antwort.push_back(e["version"].get<int64_t>());
    if (gewaehlt.size() > 12) gewaehlt.resize(12);
    EXPECT_EQ(antwort, gewaehlt) << frage;
  }
}

// The fact list is kept in memory between searches while nothing it is read from changed. After every kind of
// change — here or through another connection, committed or rolled back — it is the list read anew: the same facts
// with the same texts in the same order.
TEST_F(Suche, KeptFactListFollowsEveryChange) {
  using Zeile = std::tuple<int64_t, int64_t, std::string, std::string, std::string>;
  const auto vergleichen = [](Speicher& sp, const std::string& wann) {
    for (const char* frage : {"haus", "zaun grün", "dach tor haus fenster"}) {
      std::vector<Zeile> erwartet, bekommen;
      // The full list is read from the file on every call.
      for (const auto& f : ok(sp.fakten_suchen(frage))) {
        erwartet.emplace_back(f["erinnerung"], f["version"], f["thema"], f["schluessel"], f["text"]);
      }
      for (const auto& f : ok(sp.suchfakten(frage))) {
        bekommen.emplace_back(f.erinnerung, f.version.value_or(-1), f.thema, f.schluessel, f.text);
      }
      EXPECT_EQ(bekommen, erwartet) << wann << ": \"" << frage << "\"";
    }
  };
  const auto erinnerung = [&](const char* schluessel) {
    return zahl(s(), fmt::format("SELECT id FROM gedaechtnis_erinnerungen WHERE schluessel='{}'", schluessel).c_str());
  };
  const auto aktuell = [&](const char* schluessel) {
    return zahl(s(),
                fmt::format("SELECT aktuell FROM gedaechtnis_erinnerungen WHERE schluessel='{}'", schluessel).c_str());
  };
  fakt("Garten", "zaun", "Der Zaun am Haus ist grün");
  fakt("Garten", "tor", "Das Tor am Haus klemmt");
  const int64_t dach = fakt("Bau", "dach", "Das Dach vom Haus ist dicht");
  sql(s(), fmt::format("INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit) VALUES "
                       "(1,{0},{0},'{{}}','','m',1)",
                       dach)
               .c_str());
  const int64_t abschnitt = zahl(s(), "SELECT max(id) FROM gedaechtnis_abschnitte");
  // Conversation 2 with a topic and a fact of its own.
  const int64_t zweites = ok(s().gespraech_neu("Werkstatt", 1));
  ok(s().gespraech_waehlen(zweites));
  const int64_t fenster = fakt("Werkstatt", "fenster", "Das Fenster der Werkstatt am Haus");
  fakt("Werkstatt", "werkbank", "Die Werkbank im Haus");
  const int64_t werkstatt =
      zahl(s(), fmt::format("SELECT thema FROM gespraech_themen WHERE gespraech={}", zweites).c_str());
  ok(s().gespraech_waehlen(1));
  Speicher andere = oeffnen(dir_);
  vergleichen(s(), "first search");
  vergleichen(s(), "second search");

  const std::pair<const char*, std::function<void()>> aenderungen[] = {
      {"fact added", [&] { fakt("Garten", "beet", "Das Beet am Haus ist neu"); }},
      {"fact corrected, the conflict open", [&] { fakt("Garten", "zaun", "Der Zaun am Haus ist rot"); }},
      {"conflict closed elsewhere", [&] { sql(andere, "UPDATE gedaechtnis_konflikte SET status='geklärt'"); }},
      {"conflict open again", [&] { sql(s(), "UPDATE gedaechtnis_konflikte SET status='offen'"); }},
      {"conflict decided",
       [&] {
         ASSERT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_konflikte WHERE status='offen'"), 1);
         ok(s().erinnerung_entscheiden(erinnerung("zaun"), aktuell("zaun"), ok(s().gedaechtnis_revision()),
                                       zahl(s(), "SELECT neu FROM gedaechtnis_konflikte"), false));
       }},
      {"memory forgotten",
       [&] {
         ok(s().erinnerung_entscheiden(erinnerung("tor"), aktuell("tor"), ok(s().gedaechtnis_revision()), 0, true));
       }},
      {"section locked", [&] { ok(s().abschnitt_sperren(abschnitt, true, ok(s().gedaechtnis_revision()))); }},
      {"section unlocked elsewhere", [&] { ok(andere.abschnitt_sperren(abschnitt, false)); }},
      {"thread split off",
       [&] {
         ok(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Abtrennen{erinnerung("beet"), "Beete"}, dir_.pfad()));
       }},
      {"split undone",
       [&] {
         const int64_t eintrag = ok(s().pflege_protokoll())[0]["id"];
         ok(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Rueckgaengig{eintrag}, dir_.pfad()));
       }},
      {"topic linked",
       [&] {
         ok(s().gespraech_waehlen(zweites));
         ok(s().thema_verbinden(1));
         ok(s().gespraech_waehlen(1));
       }},
      {"thread renamed elsewhere",
       [&] { sql(andere, "UPDATE gedaechtnis_faeden SET titel='Hausbau' WHERE titel='Bau'"); }},
      {"evidence moved elsewhere",
       [&] { sql(andere, fmt::format("UPDATE nachrichten SET gespraech=3 WHERE id={}", dach).c_str()); }},
      {"evidence deleted elsewhere",
       [&] { sql(andere, fmt::format("DELETE FROM nachrichten WHERE id={}", fenster).c_str()); }},
      {"topic link replaced elsewhere",
       [&] {
         sql(andere, fmt::format("INSERT OR REPLACE INTO gespraech_themen VALUES ({},{})", zweites, werkstatt).c_str());
       }},
      {"a version citing a message not yet stored",
       [&] {
         sql(s(),
             "INSERT INTO gedaechtnis_versionen(erinnerung,nummer,text,beleg,zitat,quelle,zeit) SELECT "
             "e.id,99,'Das Haus hat Strom',(SELECT max(id)+1 FROM nachrichten),'','KI',1 FROM gedaechtnis_erinnerungen "
             "e WHERE schluessel='beet';"
             "UPDATE gedaechtnis_erinnerungen SET aktuell=(SELECT max(id) FROM gedaechtnis_versionen) WHERE "
             "schluessel='beet'");
       }},
      {"the message it cites stored", [&] { ok(s().nachricht("nutzer", "Strom", 10)); }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    vergleichen(s(), was);
    vergleichen(andere, std::string(was) + ", on the other connection");
  }

  // Inside a transaction the list sees its changes; a copy read there is not kept, so after the rollback a change
  // that counts the same gives its own list.
  sql(s(), "BEGIN; UPDATE gedaechtnis_faeden SET titel='Hof' WHERE titel='Garten';");
  vergleichen(s(), "inside the transaction");
  sql(s(), "ROLLBACK; UPDATE gedaechtnis_faeden SET titel='Wiese' WHERE titel='Garten'");
  vergleichen(s(), "a change after the rollback");
  ASSERT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_faeden WHERE titel='Wiese'"), 1);

  // The list is indeed kept: a change the count does not see is not seen.
  sql(s(),
      "DROP TRIGGER gedaechtnis_faktenstand_faden_aendern; UPDATE gedaechtnis_faeden SET titel='Acker' WHERE "
      "titel='Wiese'");
  bool alt = false;
  for (const auto& f : ok(s().suchfakten("haus"))) alt = alt || f.thema == "Wiese";
  EXPECT_TRUE(alt);
}

TEST_F(Suche, VectorsCachedThroughAnotherConnectionAreUsed) {
  fakt("Bau", "a", "alpha haus");
  fakt("Bau", "b", "beta haus");
  Tabelle t;
  t.sonst = {1, 1};
  ASSERT_TRUE(sem::suchen(s(), "haus", &t));
  ASSERT_EQ(t.aufrufe.size(), 2u);
  // A second connection to the same file builds the vector of a new fact.
  fakt("Bau", "c", "gamma haus");
  Speicher zweite = oeffnen(dir_);
  ok(zweite.gespraech_waehlen(s().gespraech()));
  auto r = sem::suchen(zweite, "haus", &t);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(t.aufrufe.size(), 4u);
  EXPECT_EQ(t.aufrufe[3], std::vector<std::string>{vergleich("Bau", "c", "gamma haus")});
  // The first connection sees it: only the question is embedded, all three are indexed.
  r = sem::suchen(s(), "haus", &t);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(t.aufrufe.size(), 5u);
  EXPECT_EQ((*r)["indexiert"], 3);
  // A row removed behind the search's back is built again.
  sql(zweite, "DELETE FROM gedaechtnis_vektoren WHERE version=(SELECT max(version) FROM gedaechtnis_vektoren)");
  r = sem::suchen(s(), "haus", &t);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(t.aufrufe.size(), 7u);
  EXPECT_EQ(t.aufrufe[6].size(), 1u);
}

TEST_F(Suche, CacheBuildsThirtyTwoPerSearchAndMindsTheWidth) {
  for (int i = 0; i < 40; ++i) fakt("Bau", "k" + std::to_string(i), "haus nummer " + std::to_string(i));
  korbel_testing::FakeEinbettung fake(8);
  auto client = [&] {
    return korbel_agent::einbetten::EinbettAnbieter::mit_zeitlimit(fake.basis_url() + "/", "emb", std::nullopt,
                                                                   std::chrono::seconds(10));
  };
  sem::HttpEinbetter http(client(), dir_.pfad());
  EXPECT_EQ(http.raum(), sem::raum_fuer(fake.basis_url(), "emb"));
  EXPECT_NE(sem::raum_fuer(fake.basis_url(), "emb "), http.raum());

  auto r = sem::suchen(s(), "haus", &http);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["indexiert"], 32);
  EXPECT_EQ(vektoren(), 32);
  r = sem::suchen(s(), "haus", &http);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["indexiert"], 40);
  ASSERT_EQ(fake.aufrufe().size(), 4u);
  EXPECT_EQ(fake.aufrufe()[3].texte.size(), 8u);
  // Every vector is stored for the question's width under "<space>:8".
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_vektoren WHERE breite=8 AND raum LIKE '%:8'"), 40);

  // A damaged row is rebuilt; nothing else is asked for.
  sql(s(), "UPDATE gedaechtnis_vektoren SET vektor='[1,2' WHERE rowid=(SELECT min(rowid) FROM gedaechtnis_vektoren)");
  r = sem::suchen(s(), "haus", &http);
  ASSERT_TRUE(r);
  EXPECT_EQ(fake.aufrufe().back().texte.size(), 1u);

  // The model now answers with another width: the question's width makes a new space.
  fake.breite_setzen(4);
  r = sem::suchen(s(), "haus", &http);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["indexiert"], 32);
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_vektoren WHERE breite=4"), 32);
  // New vectors of a width other than the question's are not mixed in.
  korbel_testing::EinbettSchritt frage;
  korbel_testing::EinbettSchritt rest;
  rest.breite = 6;
  fake.planen(frage);
  fake.planen(rest);
  r = sem::suchen(s(), "haus", &http);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["modus"], "wortsuche");
  EXPECT_EQ((*r)["suchHinweis"], "Einbettungsdimension hat sich geändert. Index wurde nicht vermischt.");
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_vektoren WHERE breite=4"), 32);

  // A failing endpoint leaves word mode with its hint.
  korbel_testing::EinbettSchritt kaputt;
  kaputt.status = 500;
  fake.planen(kaputt);
  r = sem::suchen(s(), "haus", &http);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["suchHinweis"], "Einbettungsmodell derzeit nicht verfügbar. Wortsuche bleibt verfügbar.");
}

TEST_F(Suche, TextRowsOfTheOlderFormServeAndTurnBinaryOnOpen) {
  fakt("Bau", "a", "alpha haus");
  fakt("Bau", "b", "beta");
  fakt("Bau", "c", "gamma");
  const auto version = [&](const char* schluessel) {
    return zahl(s(),
                fmt::format("SELECT aktuell FROM gedaechtnis_erinnerungen WHERE schluessel='{}'", schluessel).c_str());
  };
  // Rows as older versions wrote them: JSON text, a not normalised one among them, and one that cannot be read.
  const auto zeile = [&](const char* schluessel, const std::string& text, const std::string& vektor) {
    auto r = s().verbindung().ausfuehren("INSERT OR REPLACE INTO gedaechtnis_vektoren VALUES('tabelle:2',?,?,2,?)",
                                         version(schluessel),
                                         korbel_basis::sha256::hex(vergleich("Bau", schluessel, text)), vektor);
    ASSERT_TRUE(r) << r.error().meldung;
  };
  zeile("a", "alpha haus", "[3,4]");
  zeile("b", "beta", "[0.0,1.0]");
  zeile("c", "gamma", "[1,2");
  const auto suchen = [&] {
    Tabelle t;
    t.vektoren["frage"] = {1, 0};
    t.sonst = {1, 0};  // what a rebuilt vector gets
    auto r = sem::suchen(s(), "frage", &t);
    EXPECT_TRUE(r) << r.error();
    return std::pair{r ? *r : Json(), t.aufrufe};
  };
  auto [r, aufrufe] = suchen();
  // a and b come from their stored rows (a at 0.6 after normalising), c is built anew.
  EXPECT_EQ(r["indexiert"], 3);
  ASSERT_EQ(aufrufe.size(), 2u);
  EXPECT_EQ(aufrufe[1], std::vector<std::string>{vergleich("Bau", "c", "gamma")});
  EXPECT_EQ(schluessel(r), (std::vector<std::string>{"c", "a"}));

  // Opening converts the readable text rows to their binary form; the answers stay the same.
  zeile("c", "gamma", "[1,2");
  sql(s(), "PRAGMA user_version = 1");
  s_.emplace(oeffnen(dir_));
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_vektoren WHERE typeof(vektor)='blob'"), 2);
  EXPECT_EQ(text(s(), "SELECT vektor FROM gedaechtnis_vektoren WHERE typeof(vektor)='text'"), "[1,2");
  EXPECT_EQ(zahl(s(), "PRAGMA user_version"), speicher::kSchemaFassung);
  auto [r2, aufrufe2] = suchen();
  EXPECT_EQ(r2["erinnerungen"], r["erinnerungen"]);
  EXPECT_EQ(aufrufe2.size(), 2u);
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_vektoren WHERE typeof(vektor)='blob'"), 3);
  std::vector<float> a;
  ASSERT_TRUE(sem::vektor_anhaengen(sem::als_bytes(Vektor{0.6f, 0.8f}), 2, a));
  EXPECT_EQ(a, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_FALSE(sem::vektor_anhaengen(sem::als_bytes(Vektor{0.6f, 0.8f}), 3, a));
  EXPECT_FALSE(sem::vektor_anhaengen(sem::als_bytes(Vektor{NAN, 0.8f}), 2, a));
  EXPECT_EQ(a.size(), 2u);
}

TEST_F(Suche, ProviderFaultsFallBackToWords) {
  fakt("Bau", "a", "alpha haus");
  struct Fall {
    std::function<void(Tabelle&)> vorbereiten;
    std::string hinweis;
  };
  const std::vector<Fall> faelle = {
      {[](Tabelle& t) { t.anzahl_frage = 2; }, "Einbettungsmodell lieferte eine falsche Anzahl Vektoren."},
      {[](Tabelle& t) {
         t.vektoren["haus"] = {0, 0};
       },
       "Leerer Einbettungsvektor."},
      {[](Tabelle& t) {
         t.vektoren["haus"] = {std::nanf(""), 1};
       },
       "Ungültiger Einbettungsvektor."},
      {[](Tabelle& t) {
         t.sonst = {0, 0};
       },
       "Leerer Einbettungsvektor."},
  };
  for (const auto& f : faelle) {
    Tabelle t;
    f.vorbereiten(t);
    auto r = sem::suchen(s(), "haus", &t);
    ASSERT_TRUE(r) << f.hinweis;
    EXPECT_EQ((*r)["modus"], "wortsuche");
    EXPECT_EQ((*r)["suchHinweis"], f.hinweis);
    EXPECT_EQ((*r)["indexiert"], 0);
    EXPECT_EQ(schluessel(*r), std::vector<std::string>{"a"});
  }
  EXPECT_EQ(vektoren(), 0);
}

TEST_F(Suche, MemoryChangedDuringEmbeddingStoresNothing) {
  fakt("Bau", "a", "alpha haus");
  Tabelle t;
  t.waehrend = [&] {
    if (t.aufrufe.size() == 2) ok(s().revision_erhoehen());
  };
  auto r = sem::suchen(s(), "haus", &t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Gedächtnis geändert. Suche bitte wiederholen.");
  EXPECT_EQ(vektoren(), 0);

  // Without memory entries a provider is not asked and the search is hybrid with 0 of 0.
  TempVerzeichnis leer;
  auto s2 = oeffnen(leer);
  Tabelle t2;
  r = sem::suchen(s2, "haus", &t2);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["modus"], "hybrid");
  EXPECT_EQ((*r)["gesamt"], 0);
  EXPECT_TRUE(t2.aufrufe.empty());
}

TEST(Einbettung, NormalisingAndComparisonText) {
  EXPECT_EQ(sem::normalisieren({3, 4}).value(), (Vektor{0.6f, 0.8f}));
  EXPECT_EQ(sem::normalisieren(Vektor(65'537, 1.0f)).error(), "Ungültiger Einbettungsvektor.");
  EXPECT_EQ(sem::normalisieren({}).error(), "Ungültiger Einbettungsvektor.");
  EXPECT_EQ(sem::normalisieren({INFINITY, 1}).error(), "Ungültiger Einbettungsvektor.");
  EXPECT_EQ(sem::normalisieren({0, 0, 0}).error(), "Leerer Einbettungsvektor.");
  EXPECT_TRUE(sem::normalisieren(Vektor(65'536, 1.0f)).has_value());
  EXPECT_EQ(sem::ein_text(Json{{"thema", "T"}, {"schluessel", 5}, {"text", "x"}}), "T\n\nx");
  EXPECT_EQ(sem::raum_fuer("http://h/v1///", "m"), sem::raum_fuer("http://h/v1", "m"));
}

}  // namespace
}  // namespace korbel::mitarbeiter
