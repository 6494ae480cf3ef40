// The connections file: strict records, loading and saving, catalogue, lookup, body templates and sources.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "app/anbindungen.hpp"
#include "app/anbindungen/testhilfe.hpp"
#include "plattform/datei.hpp"
#include "testing/absturz.hpp"
#include "testing/tiefe.hpp"

namespace ab = korbel_app::anbindungen;
using nlohmann::json;

namespace {

class Ordner : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("anbindungen-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  void schreiben(const std::string& text) { std::ofstream(dir_ / "anbindungen.json", std::ios::binary) << text; }
  std::string lesen() const {
    std::ifstream f(dir_ / "anbindungen.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  std::filesystem::path dir_;
};

ab::Verbindung crm() {
  auto v = ab::testhilfe::lesende_verbindung("https://crm.example.com/api");
  auto& t = v.werkzeuge[0];
  t.kennung = "kunde_suchen";
  t.beschreibung = "Sucht Kunden.";
  ab::Werkzeug aus = t;
  aus.kennung = "kunde_anlegen";
  aus.aktiv = false;
  aus.wirkung = ab::Wirkung::Schreiben;
  aus.methode = "POST";
  v.werkzeuge = {t, aus};
  return v;
}

TEST_F(Ordner, OhneDateiLeerUndSpeichernSchreibtVersionEins) {
  auto k = ab::Konfiguration::laden(dir_);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->version, 1u);
  EXPECT_TRUE(k->verbindungen.empty());
  ASSERT_TRUE(k->speichern(dir_));
  EXPECT_EQ(lesen(), "{\n  \"version\": 1,\n  \"verbindungen\": []\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "anbindungen.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary sibling is left behind.
  std::size_t dateien = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++dateien;
  EXPECT_EQ(dateien, 1u);
}

TEST_F(Ordner, UnlesbareDateiIstFehlerUndWirdNichtUeberschrieben) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  schreiben(R"({"version":1,"verbindungen":[]})");
  std::filesystem::permissions(dir_ / "anbindungen.json", std::filesystem::perms::none);
  auto k = ab::Konfiguration::laden(dir_);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "Anbindungen konnten nicht gelesen werden.");
}

TEST_F(Ordner, VerzeichnisStattDateiIstLesefehler) {
  std::filesystem::create_directory(dir_ / "anbindungen.json");
  auto k = ab::Konfiguration::laden(dir_);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "Anbindungen konnten nicht gelesen werden.");
}

TEST_F(Ordner, UngueltigeDateien) {
  const std::string ungueltig = "Die gespeicherten Anbindungen sind ungültig.";
  const std::string werkzeug = R"({"kennung":"a","beschreibung":"b")";
  std::vector<std::pair<std::string, std::string>> faelle = {
      {"\xEF\xBB\xBF{}", ungueltig},
      {"{} {}", ungueltig},
      {R"({"version":1.0})", ungueltig},
      {R"({"version":1,"extra":1})", ungueltig},
      {R"({"verbindungen":[{"kennung":"a","name":"A","schluessel":"x"}]})", ungueltig},
      {R"({"verbindungen":[{"kennung":"a","name":"A","werkzeuge":[)" + werkzeug + R"(,"remote_name":"x"}]}]})",
       ungueltig},
      {R"({"verbindungen":[{"kennung":"a","name":"A","art":"RAG"}]})", ungueltig},
      {R"({"verbindungen":[{"kennung":"a"}]})", ungueltig},
      {R"({"verbindungen":[{"kennung":"a","name":"A","revision":-1}]})", ungueltig},
      {R"({"verbindungen":[{"kennung":"a","name":"A","name":"B"}]})", ungueltig},
      {R"({"verbindungen":[{"kennung":"a","name":"A","basisUrl":null}]})", ungueltig},
      {R"({"version":2})", "Anbindungsversion oder Anzahl wird nicht unterstützt."},
      {R"({"verbindungen":[{"kennung":"a","name":"A"},{"kennung":"a","name":"B"}]})",
       "Anbindungskennungen müssen eindeutig sein."},
  };
  // Nested as deep as the file's 2 MiB allow, as a whole and as a tool's schema.
  faelle.emplace_back(korbel_testing::tiefe_liste(1'000'000), ungueltig);
  faelle.emplace_back(korbel_testing::tiefes_objekt(300'000), ungueltig);
  for (const auto& schema : {korbel_testing::tiefe_liste(500'000), korbel_testing::tiefes_objekt(150'000)}) {
    faelle.emplace_back(
        R"({"verbindungen":[{"kennung":"a","name":"A","werkzeuge":[)" + werkzeug + R"(,"schema":)" + schema + "}]}]}",
        ungueltig);
  }
  for (const auto& [text, meldung] : faelle) {
    schreiben(text);
    auto k = ab::Konfiguration::laden(dir_);
    ASSERT_FALSE(k) << text;
    EXPECT_EQ(k.error(), meldung) << text;
  }
}

// A tool whose schema a tightened rule now refuses (here the 40-byte schema that points back at itself): the file
// still loads, the tool is marked with the reason and offered to nobody, its connection's other tool and the other
// connections keep working, and saving another connection writes it back unchanged.
TEST_F(Ordner, KaputtesWerkzeugBleibtLiegenUndStoertNicht) {
  auto kaputt = crm();
  kaputt.kennung = "kaputt";
  kaputt.werkzeuge[0].schema = json::parse(R"({"type":"object","allOf":[{"$ref":"#"}]})");
  kaputt.werkzeuge[1].aktiv = true;
  ab::Konfiguration k;
  k.verbindungen = {kaputt, crm()};
  // Written as an earlier version without the rule did.
  const auto text = ab::huebsch(k);
  schreiben(text);
  auto geladen = ab::Konfiguration::laden(dir_);
  ASSERT_TRUE(geladen) << geladen.error();
  ASSERT_EQ(geladen->verbindungen.size(), 2u);
  const std::string grund =
      "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht unterstützt.";
  EXPECT_EQ(geladen->verbindungen[0].defekt, std::nullopt);
  EXPECT_EQ(geladen->verbindungen[0].werkzeuge[0].defekt, grund);
  EXPECT_EQ(geladen->verbindungen[0].werkzeuge[1].defekt, std::nullopt);
  EXPECT_EQ(geladen->verbindungen[1].defekt, std::nullopt);
  const auto katalog = geladen->katalog();
  ASSERT_EQ(katalog.size(), 2u);
  EXPECT_EQ(katalog[0].name, "anbindung.kaputt.kunde_anlegen");
  EXPECT_EQ(katalog[1].name, "anbindung.crm.kunde_suchen");
  EXPECT_EQ(geladen->werkzeug("anbindung.kaputt.kunde_suchen").error(), grund);
  EXPECT_TRUE(geladen->werkzeug("anbindung.kaputt.kunde_anlegen"));
  EXPECT_EQ(
      geladen->verbindungen[0].ausfuehren(geladen->verbindungen[0].werkzeuge[0], json::object(), std::nullopt).error(),
      grund);

  geladen->verbindungen[1].name = "Neuer Name";
  ASSERT_TRUE(geladen->speichern(dir_));
  auto wieder = ab::Konfiguration::laden(dir_);
  ASSERT_TRUE(wieder);
  EXPECT_EQ(ab::kompakt(wieder->verbindungen[0]), ab::kompakt(kaputt)) << "kept as it was";
  EXPECT_TRUE(wieder->verbindungen[0].werkzeuge[0].defekt);
  EXPECT_EQ(wieder->verbindungen[1].name, "Neuer Name");
  // A file-wide rule still refuses the whole file.
  k.verbindungen = {kaputt, kaputt};
  schreiben(ab::huebsch(k));
  EXPECT_EQ(ab::Konfiguration::laden(dir_).error(), "Anbindungskennungen müssen eindeutig sein.");
}

// The file is read on every load, but read as records and checked once for each content it has: the agent loads it
// several times for every request, and each tool's schema costs a check. An unchanged file gives the very same
// configuration, a changed file a new one at once, whoever changed it.
TEST_F(Ordner, GeprueftWirdNurEinNeuerInhalt) {
  ab::Konfiguration k;
  k.verbindungen = {crm()};
  ASSERT_TRUE(k.speichern(dir_));
  const auto erst = ab::Konfiguration::geteilt(dir_);
  ASSERT_TRUE(erst) << erst.error();
  EXPECT_EQ(ab::Konfiguration::geteilt(dir_).value(), *erst);
  const auto text = lesen();
  schreiben(text);  // the same bytes written anew
  EXPECT_EQ(ab::Konfiguration::geteilt(dir_).value(), *erst);
  EXPECT_EQ(ab::kompakt(*ab::Konfiguration::laden(dir_)), ab::kompakt(**erst));

  // Changed by hand, by a save, back to what it was, removed: each is read as it is now.
  auto anders = text;
  anders.replace(anders.find("Kunden-CRM"), 10, "Anderes CRM");
  schreiben(anders);
  const auto zweit = ab::Konfiguration::geteilt(dir_);
  ASSERT_TRUE(zweit);
  EXPECT_NE(*zweit, *erst);
  EXPECT_EQ((*zweit)->verbindungen[0].name, "Anderes CRM");
  auto neu = **zweit;
  neu.verbindungen[0].werkzeuge[1].aktiv = true;
  ASSERT_TRUE(neu.speichern(dir_));
  EXPECT_EQ(ab::Konfiguration::geteilt(dir_).value()->katalog().size(), 2u);
  schreiben(text);
  EXPECT_EQ(ab::Konfiguration::geteilt(dir_).value()->verbindungen[0].name, "Kunden-CRM");
  std::filesystem::remove(dir_ / "anbindungen.json");
  EXPECT_TRUE(ab::Konfiguration::geteilt(dir_).value()->verbindungen.empty());

  // A broken tool and a refused file are read again only once they change too.
  auto kaputt = crm();
  kaputt.werkzeuge[0].schema = json::parse(R"({"type":"object","allOf":[{"$ref":"#"}]})");
  k.verbindungen = {kaputt};
  schreiben(ab::huebsch(k));
  const auto markiert = ab::Konfiguration::geteilt(dir_);
  ASSERT_TRUE(markiert);
  EXPECT_TRUE((*markiert)->verbindungen[0].werkzeuge[0].defekt);
  EXPECT_EQ(ab::Konfiguration::geteilt(dir_).value(), *markiert);
  k.verbindungen = {crm(), crm()};
  schreiben(ab::huebsch(k));
  EXPECT_EQ(ab::Konfiguration::geteilt(dir_).error(), "Anbindungskennungen müssen eindeutig sein.");
  k.verbindungen.pop_back();
  schreiben(ab::huebsch(k));
  EXPECT_TRUE(ab::Konfiguration::geteilt(dir_));
}

TEST_F(Ordner, GroesseGrenzeZweiMiB) {
  std::string text = "{}";
  text.resize(2'097'152, ' ');
  schreiben(text);
  EXPECT_TRUE(ab::Konfiguration::laden(dir_));
  schreiben(text + " ");
  auto k = ab::Konfiguration::laden(dir_);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "Die Anbindungskonfiguration ist zu groß.");
}

// Only a regular file is read, and nothing else under the name makes loading wait: a FIFO without a writer would
// hold up the start for ever, a device would be read without end.
TEST_F(Ordner, NurEineGewoehnlicheDateiWirdGelesen) {
  namespace fs = std::filesystem;
  const auto pfad = dir_ / "anbindungen.json";
  const struct {
    const char* fall;
    std::function<void()> anlegen;
  } faelle[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(pfad.c_str(), 0600), 0); }},
      {"Gerät", [&] { fs::create_symlink("/dev/zero", pfad); }},
      {"Ordner", [&] { fs::create_directory(pfad); }},
  };
  for (const auto& f : faelle) {
    fs::remove_all(pfad);
    f.anlegen();
    const auto k = ab::Konfiguration::laden(dir_);
    ASSERT_FALSE(k) << f.fall;
    EXPECT_EQ(k.error(), "Anbindungen konnten nicht gelesen werden.") << f.fall;
  }
  // A link that leads nowhere is no file: an empty configuration, as without one.
  fs::remove_all(pfad);
  fs::create_symlink(dir_ / "fehlt.json", pfad);
  EXPECT_TRUE(ab::Konfiguration::laden(dir_));
}

TEST_F(Ordner, VorgabenUndRundreise) {
  schreiben(
      R"({"verbindungen":[{"kennung":"a","name":"A","werkzeuge":[{"kennung":"t","beschreibung":"B","rumpf":null}]}]})");
  auto k = ab::Konfiguration::laden(dir_);
  ASSERT_TRUE(k) << k.error();
  const auto& v = k->verbindungen.at(0);
  EXPECT_EQ(v.art, ab::Art::Sonstige);
  EXPECT_EQ(v.protokoll, ab::Protokoll::Rest);
  EXPECT_FALSE(v.aktiv);
  EXPECT_EQ(v.revision, 0u);
  const auto& t = v.werkzeuge.at(0);
  EXPECT_EQ(t.wirkung, ab::Wirkung::Schreiben);
  EXPECT_EQ(t.methode, "GET");
  EXPECT_EQ(t.schema, ab::objekt_schema());
  EXPECT_FALSE(t.rumpf);
  EXPECT_FALSE(t.quellen);

  // Every field survives a save and a load; keys inside JSON values come back sorted.
  ab::Konfiguration voll;
  auto c = crm();
  c.werkzeuge[1].rumpf = json::parse(R"({"z":1,"a":"{{frage}}"})");
  c.werkzeuge[1].parameter = {{"q", "frage"}};
  ab::Quellen q;
  q.liste = "/treffer";
  q.text = "/text";
  q.titel = "/titel";
  c.werkzeuge[1].quellen = q;
  c.werkzeuge[1].schema = json::parse(R"({"type":"object","properties":{"frage":{"type":"string"}}})");
  c.werkzeuge[1].ergebnisPfad = "/daten";
  c.revision = 17;
  voll.verbindungen = {c};
  ASSERT_TRUE(voll.speichern(dir_));
  auto wieder = ab::Konfiguration::laden(dir_);
  ASSERT_TRUE(wieder) << wieder.error();
  EXPECT_EQ(ab::kompakt(*wieder), ab::kompakt(voll));
  EXPECT_NE(lesen().find("\"rumpf\": {\n"), std::string::npos);
  EXPECT_NE(lesen().find("\"quellen\": null"), std::string::npos);
  EXPECT_LT(lesen().find("\"a\": \"{{frage}}\""), lesen().find("\"z\": 1"));
}

TEST_F(Ordner, SpeichernPrueftVorherUndLaesstDateiStehen) {
  ab::Konfiguration k;
  k.verbindungen = {crm()};
  ASSERT_TRUE(k.speichern(dir_));
  const auto vorher = lesen();
  k.verbindungen.push_back(crm());
  auto r = k.speichern(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Anbindungskennungen müssen eindeutig sein.");
  EXPECT_EQ(lesen(), vorher);
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {
    k.verbindungen.pop_back();
    r = k.speichern(dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Anbindungen konnten nicht gespeichert werden.");
    EXPECT_EQ(lesen(), vorher);
  }
}

// Each failing step answers what is true of the file: before the rename the old one stands; when only the
// folder could not be synced after it, the new one is in place and the answer says so.
TEST_F(Ordner, SpeichernSagtWasStimmt) {
  namespace pd = korbel_plattform::datei;
  ab::Konfiguration k;
  k.verbindungen = {crm()};
  ASSERT_TRUE(k.speichern(dir_));
  const auto vorher = lesen();
  k.verbindungen[0].name = "Neuer Name";
  const struct {
    pd::Stufe stufe;
    std::string text;
    bool neu;
  } faelle[] = {
      {pd::Stufe::schreiben, "Anbindungen konnten nicht gespeichert werden.", false},
      {pd::Stufe::sichern, "Anbindungen konnten nicht gesichert werden.", false},
      {pd::Stufe::einsetzen, "Anbindungen konnten nicht übernommen werden.", false},
      {pd::Stufe::ordner,
       "Die Anbindungen sind gespeichert, aber der Ordner ließ sich nicht auf die Platte sichern — nach einem "
       "Absturz des Rechners könnte die vorige Fassung wieder gelten. Bitte noch einmal speichern.",
       true},
  };
  for (const auto& f : faelle) {
    schreiben(vorher);
    pd::stoerung_setzen(f.stufe);
    auto r = k.speichern(dir_);
    pd::stoerung_setzen(std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), f.text);
    EXPECT_EQ(ab::Konfiguration::laden(dir_)->verbindungen[0].name, f.neu ? "Neuer Name" : "Kunden-CRM") << f.text;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "anbindungen.json.neu")) << f.text;
  }
}

// Start-up removes the siblings that saves cut short left, those of earlier versions included, and nothing else.
TEST_F(Ordner, ResteRaeumenNimmtNurDieGeschwister) {
  for (const auto* name : {"anbindungen.json.neu", "anbindungen.json.neu.Ab3xZ9", "anbindungen.json.neu.q0q0q0"}) {
    std::ofstream(dir_ / name) << "{";
  }
  for (const auto* name : {"anbindungen.json", "anbindungen.json.neu.zu-lang", "anbindungen.json.alt", "x.neu"}) {
    std::ofstream(dir_ / name) << "bleibt";
  }
  std::filesystem::create_directory(dir_ / "anbindungen.json.neu.ordnr");
  ab::Konfiguration::reste_raeumen(dir_);
  std::set<std::string> da;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) da.insert(e.path().filename().string());
  EXPECT_EQ(da, (std::set<std::string>{"anbindungen.json", "anbindungen.json.neu.zu-lang", "anbindungen.json.alt",
                                       "x.neu", "anbindungen.json.neu.ordnr"}));
}

// Two configurations of some hundred kilobytes: 32 connections a_…, and 31 connections b_….
std::vector<ab::Konfiguration> zwei_fassungen() {
  std::vector<ab::Konfiguration> fassungen(2);
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < 32 - f; ++i) {
      auto v = crm();
      v.kennung = (f == 0 ? "a_" : "b_") + std::to_string(i);
      for (auto& t : v.werkzeuge) t.beschreibung = std::string(3000, static_cast<char>('a' + i % 26));
      fassungen[static_cast<std::size_t>(f)].verbindungen.push_back(v);
    }
  }
  return fassungen;
}

// The child of the crash test: saves the two configurations in turn until it is killed.
TEST(AnbindungenAbsturz, Kind) {
  const char* dir = std::getenv("KORBEL_ABSTURZ_DIR");
  if (dir == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const auto fassungen = zwei_fassungen();
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int i = 0;; ++i) (void)fassungen[static_cast<std::size_t>(i % 2)].speichern(dir);
}

// Killed at random moments while it saves: the file always loads as one whole version, and what the killed saves
// left goes at start.
TEST_F(Ordner, AbsturzBeimSpeichernLaesstDieDateiGanz) {
  const auto spanne = korbel_testing::absturz::spanne_us([&] { ASSERT_TRUE(zwei_fassungen()[1].speichern(dir_)); });
  constexpr int runden = 40;
  std::mt19937 zufall(20260304);
  int kaputt = 0;
  int reste = 0;
  for (int runde = 0; runde < runden; ++runde) {
    korbel_testing::absturz::starten_und_toeten("AnbindungenAbsturz.Kind", {"KORBEL_ABSTURZ_DIR=" + dir_.string()},
                                                "KORBEL_ABSTURZ_FD", zufall, spanne);
    auto k = ab::Konfiguration::laden(dir_);
    if (!k) {
      ADD_FAILURE() << k.error();
      ++kaputt;
    } else {
      const char art = k->verbindungen.empty() ? '?' : k->verbindungen[0].kennung[0];
      bool ganz = k->verbindungen.size() == (art == 'a' ? 32u : 31u);
      for (const auto& v : k->verbindungen) ganz = ganz && v.kennung[0] == art;
      if (!ganz) ++kaputt;
    }
    if (std::filesystem::exists(dir_ / "anbindungen.json.neu")) ++reste;
    ab::Konfiguration::reste_raeumen(dir_);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "anbindungen.json.neu"));
  }
  EXPECT_EQ(kaputt, 0);
  std::cout << runden << " Abstürze, " << reste << "-mal lag ein Geschwister übrig\n";
}

TEST(Katalog, NurAktiveWerkzeugeAktiverVerbindungen) {
  ab::Konfiguration k;
  auto aus = crm();
  aus.kennung = "aus";
  aus.aktiv = false;
  auto an = crm();
  an.werkzeuge[1].aktiv = true;
  k.verbindungen = {aus, an};
  const auto katalog = k.katalog();
  ASSERT_EQ(katalog.size(), 2u);
  EXPECT_EQ(katalog[0].name, "anbindung.crm.kunde_suchen");
  EXPECT_EQ(katalog[0].beschreibung, "Kunden-CRM · Liest Daten aus dem eingerichteten System. Sucht Kunden.");
  EXPECT_EQ(katalog[1].beschreibung,
            "Kunden-CRM · Ändert das externe System; konkrete Freigabe erforderlich. Sucht Kunden.");
  auto gefunden = k.werkzeug("anbindung.crm.kunde_anlegen");
  ASSERT_TRUE(gefunden);
  EXPECT_EQ(gefunden->second->kennung, "kunde_anlegen");
  for (const auto* name : {"anbindung.aus.kunde_suchen", "anbindung.crm.gibtsnicht", "crm.kunde_suchen"}) {
    auto r = k.werkzeug(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Diese Unternehmensfunktion ist nicht eingerichtet oder wurde deaktiviert.");
  }
}

TEST(Vorlage, PlatzhalterTypgetreu) {
  const auto argumente = json::parse(R"({"frage":42," frage ":"mit Leer","liste":[1,2],"{x}":true})");
  const std::pair<const char*, const char*> faelle[] = {
      {R"({"query":"{{frage}}"})", R"({"query":42})"},
      {R"({"q":"Suche: {{frage}}"})", R"({"q":"Suche: {{frage}}"})"},
      {R"(["{{liste}}",null,1.5,false])", R"([[1,2],null,1.5,false])"},
      {R"({"a":{"b":"{{ frage }}"}})", R"({"a":{"b":"mit Leer"}})"},
      {R"("{{{x}}}")", "true"},
  };
  for (const auto& [muster, erwartet] : faelle) {
    auto r = ab::vorlage(json::parse(muster), argumente);
    ASSERT_TRUE(r) << muster;
    EXPECT_EQ(r->dump(), json::parse(erwartet).dump()) << muster;
  }
  for (const auto* muster : {R"({"q":"{{ fehlt }}"})", R"(["{{nein}}"])"}) {
    auto r = ab::vorlage(json::parse(muster), argumente);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Ein in der Anfragevorlage benötigtes Argument fehlt.");
  }
  EXPECT_FALSE(ab::vorlage(json("{{frage}}"), json::array()));
}

TEST(Quellen, HoechstensHundertUndNurMitText) {
  auto liste = json::array();
  for (int i = 0; i < 150; ++i) liste.push_back({{"inhalt", "Treffer " + std::to_string(i)}, {"seite", i}});
  liste[0]["inhalt"] = "";
  liste[1]["inhalt"] = 7;
  const json ergebnis = {{"treffer", liste}};
  ab::Quellen q;
  q.liste = "/treffer";
  q.text = "/inhalt";
  q.titel = "/seite";
  q.url = "/gibtsnicht";
  const auto quellen = ab::quellen_lesen(ergebnis, q);
  ASSERT_EQ(quellen.size(), 98u);
  EXPECT_EQ(
      quellen[0],
      json::parse(R"({"text":"Treffer 2","titel":2,"url":null,"kennung":null,"stelle":null,"aktualisiert":null})"));
  EXPECT_TRUE(ab::quellen_lesen(ergebnis, std::nullopt).empty());
  q.liste = "/keine_liste";
  EXPECT_TRUE(ab::quellen_lesen(ergebnis, q).empty());
  // An empty list pointer means the result itself.
  q.liste = "";
  EXPECT_EQ(ab::quellen_lesen(liste, q).size(), 98u);
}

}  // namespace
