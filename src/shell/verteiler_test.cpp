#include "shell/verteiler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/api/testhilfe.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/argumente.hpp"
#include "shell/befehle.hpp"
#include "shell/einrichten.hpp"
#include "shell/oberflaeche.hpp"
#include "shell/laufzeit.hpp"
#include "shell/leistung.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "shell/testhilfe.hpp"
#include "testing/fake_backend.hpp"
#include "testing/tiefe.hpp"

namespace korbel {
namespace {

using testhilfe::Empfang;

constexpr const char* vergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";

std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

class VerteilerTest : public ::testing::Test {
 protected:
  // Jobs still finishing must not outlive the dispatcher they belong to.
  ~VerteilerTest() override { laufzeit.abwarten(); }

  Antwort rufen(std::string befehl, std::string argumente = "{}", std::string fenster = "main") {
    Empfang e;
    verteiler.aufrufen(Aufruf{std::move(fenster), std::move(befehl), std::move(argumente)}, e.antworten());
    auto a = e.warten();
    EXPECT_EQ(*e.anzahl, 1);
    return a;
  }

  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST(Befehlstabelle, EveryNameResolvesToItsOwnRow) {
  auto tabelle = befehlstabelle();
  ASSERT_EQ(tabelle.size(), 234u);
  std::set<std::string_view> namen;
  for (std::size_t i = 0; i < tabelle.size(); ++i) {
    const auto& b = tabelle[i];
    EXPECT_EQ(b.index, i);
    EXPECT_TRUE(namen.insert(b.name).second) << b.name;
    EXPECT_GE(b.name.size(), 5u);
    EXPECT_LE(b.name.size(), 29u);
    EXPECT_EQ(b.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << b.name;
    EXPECT_EQ(befehl_finden(std::string(b.name)), &b) << b.name;
    EXPECT_GE(b.grenze, grenze_ueblich);
  }
}

TEST(Befehlstabelle, NearMissesAreNotCommands) {
  for (std::string name : std::initializer_list<std::string>{
           "sync_now ", " sync_now", "Sync_now", "SYNC_NOW", "sync", "sync_no", "sync_nowx", "", "sync-now",
           "kategorie_farbe_setzen_", "abcdefghijklmnopqrstuvwxyzabcd", std::string("sync_now\0", 9)}) {
    EXPECT_EQ(befehl_finden(name), nullptr) << name;
  }
  // The table's shape as the UI relies on it.
  auto gelesen = befehl_finden("gelesen");
  ASSERT_NE(gelesen, nullptr);
  EXPECT_EQ(gelesen->klasse, Klasse::aufgabe_bg);
  ASSERT_EQ(gelesen->parameter.size(), 3u);
  EXPECT_EQ(gelesen->parameter[1].schluessel, "konto");
  EXPECT_TRUE(gelesen->parameter[1].optional);
  EXPECT_EQ(befehl_finden("agent_stand")->braucht_fenster, true);
  EXPECT_EQ(befehl_finden("mcp_einstellen")->braucht_zustand, false);
  EXPECT_EQ(befehl_finden("abwesenheit_setzen")->parameter[0].typ, Typ::objekt);
  EXPECT_EQ(befehl_finden("signaturen_setzen")->parameter[0].typ, Typ::objekte);
}

TEST_F(VerteilerTest, UnknownNamesAreAnsweredOnceWithTheirName) {
  auto a = rufen("Sync_now");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, fehler("Der Befehl „Sync_now“ ist unbekannt."));

  Empfang e;
  Verteilkontext k;
  k.laufzeit = &laufzeit;
  EXPECT_FALSE(kommando_verteilen(Aufruf{"main", "sync", "{}"}, e.antworten(), k));
  EXPECT_EQ(*e.anzahl, 0);
}

TEST_F(VerteilerTest, ArgumentErrorsNameCommandAndKey) {
  struct Fall {
    std::string befehl, argumente, text;
  };
  const Fall faelle[] = {
      {"gelesen", R"({"id":"A1"})", "Befehl „gelesen“: Die Angabe „gelesen“ fehlt."},
      {"gelesen", R"({"id":"A1","gelesen":null})", "Befehl „gelesen“: Die Angabe „gelesen“ fehlt."},
      {"gelesen", R"({"id":7,"gelesen":true})", "Befehl „gelesen“: Die Angabe „id“ passt nicht (erwartet: Text)."},
      {"gelesen", R"({"id":"A1","gelesen":"ja"})",
       "Befehl „gelesen“: Die Angabe „gelesen“ passt nicht (erwartet: Wahrheitswert)."},
      {"erinnerung_quittieren", R"({"konto":"a@b","schluessel":"k","schlummerMinuten":-5})",
       "Befehl „erinnerung_quittieren“: Die Angabe „schlummerMinuten“ passt nicht (erwartet: ganze Zahl ab 0 (32 "
       "Bit))."},
      {"set_aufbewahrung", R"({"tage":4294967296})",
       "Befehl „set_aufbewahrung“: Die Angabe „tage“ passt nicht (erwartet: ganze Zahl ab 0 (32 Bit))."},
      {"erinnerung_einstellen", R"({"minuten":2147483648})",
       "Befehl „erinnerung_einstellen“: Die Angabe „minuten“ passt nicht (erwartet: ganze Zahl (32 Bit))."},
      {"termine", R"({"vonMs":1.5,"bisMs":2})",
       "Befehl „termine“: Die Angabe „vonMs“ passt nicht (erwartet: ganze Zahl (64 Bit))."},
      {"termine", R"({"vonMs":9223372036854775808,"bisMs":2})",
       "Befehl „termine“: Die Angabe „vonMs“ passt nicht (erwartet: ganze Zahl (64 Bit))."},
      {"datei_ansehen", R"({"name":"a.pdf","inhalt":[1,256]})",
       "Befehl „datei_ansehen“: Die Angabe „inhalt“ passt nicht (erwartet: Liste von Bytes 0 bis 255)."},
      {"ki_gesperrt_setzen", R"({"liste":["a",1]})",
       "Befehl „ki_gesperrt_setzen“: Die Angabe „liste“ passt nicht (erwartet: Liste von Texten)."},
      {"signaturen_setzen", R"({"liste":{}})",
       "Befehl „signaturen_setzen“: Die Angabe „liste“ passt nicht (erwartet: Liste von SignaturDto)."},
      {"klick_liest_setzen", R"([true])", "Befehl „klick_liest_setzen“: Die Angaben sind kein JSON-Objekt."},
      {"klick_liest_setzen", R"({"an":tru)", "Befehl „klick_liest_setzen“: Die Angaben sind kein JSON-Objekt."},
      {"klick_liest_setzen", R"({"an":true,"an":false})",
       "Befehl „klick_liest_setzen“: Die Angaben sind kein JSON-Objekt."},
      {"klick_liest_setzen", R"({"an":true} {})", "Befehl „klick_liest_setzen“: Die Angaben sind kein JSON-Objekt."},
      {"agent_senden", R"({"text":"a","kontext":[1,2}})", "Befehl „agent_senden“: Die Angaben sind kein JSON-Objekt."},
      // Nested as deep as the usual 1 MiB allows.
      {"agent_senden", R"({"text":"a","kontext":)" + korbel_testing::tiefe_liste(400'000) + "}",
       "Befehl „agent_senden“: Die Angaben sind kein JSON-Objekt."},
      {"agent_senden", R"({"text":"a","kontext":)" + korbel_testing::tiefes_objekt(150'000) + "}",
       "Befehl „agent_senden“: Die Angaben sind kein JSON-Objekt."},
      // The first unreadable parameter in table order is named.
      {"termine", R"({"bisMs":"x"})", "Befehl „termine“: Die Angabe „vonMs“ fehlt."},
  };
  for (const auto& f : faelle) {
    auto a = rufen(f.befehl, f.argumente);
    EXPECT_FALSE(a.ok) << f.befehl << " " << f.argumente;
    EXPECT_EQ(a.json, fehler(f.text)) << f.befehl << " " << f.argumente;
  }
}

TEST_F(VerteilerTest, OptionalNullOrAbsentAndUnknownKeysPass) {
  // Unbuilt commands read their arguments first, so a readable call reaches the body's place.
  EXPECT_EQ(rufen("messages", R"({"folder":null})").json, "[]");
  // The body is reached and names the account the store does not know.
  EXPECT_EQ(rufen("erinnerung_quittieren", R"({"konto":"a@b","schluessel":"k"})").json,
            fehler("Postfach nicht verbunden."));
  EXPECT_EQ(rufen("gelesen", R"({"id":"A1","gelesen":true,"foo":1})").json,
            fehler("Ablage: Ohne verbundenes Postfach lässt sich keine Nachricht ändern."));

  auto gesetzt = rufen("klick_liest_setzen", R"({"an":false,"foo":{"x":[1]}})");
  EXPECT_TRUE(gesetzt.ok);
  EXPECT_EQ(gesetzt.json, "null");
  EXPECT_EQ(rufen("klick_liest", "").json, "false");
  EXPECT_EQ(rufen("klick_liest", " null ").json, "false");
}

TEST_F(VerteilerTest, ArgumentsPastTheCommandsCapAreRefused) {
  std::string gross = R"({"an":true,"x":")" + std::string(grenze_ueblich, 'a') + "\"}";
  auto a = rufen("klick_liest_setzen", gross);
  EXPECT_EQ(a.json, fehler("Befehl „klick_liest_setzen“: Die Angaben sind zu groß (höchstens 1 MiB)."));
  // A command that carries contents takes more.
  auto signaturen = rufen("signaturen_setzen", R"({"liste":[],"x":")" + std::string(grenze_ueblich, 'a') + "\"}");
  EXPECT_TRUE(signaturen.ok) << signaturen.json;
  // A recording past the usual limit is read as bytes.
  std::string aufnahme = R"({"aufnahme":[)";
  for (int i = 0; i < 100'000; ++i) aufnahme += i == 0 ? "255" : ",7";
  aufnahme += R"(],"rest":")" + std::string(grenze_ueblich, 'a') + "\"}";
  // (read in full: the body runs and finds no dictation model in an empty plug-in folder)
  auto leer = std::filesystem::temp_directory_path() / ("korbel-plugins-leer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(leer);
  ::setenv("KORBEL_PLUGINS", leer.c_str(), 1);
  EXPECT_EQ(rufen("diktat_hier", aufnahme).json,
            fehler("Es ist kein Diktatmodell eingespielt. Unter Einstellungen → Erweiterungen lässt sich eines "
                   "nachinstallieren."));
  ::unsetenv("KORBEL_PLUGINS");
  std::filesystem::remove_all(leer);
}

TEST_F(VerteilerTest, APoisonedReaderLockAnswersTheRestartText) {
  testhilfe::vergiften(*zustand->leser);
  for (auto [befehl, argumente] : std::initializer_list<std::pair<const char*, const char*>>{
           {"kategorie_farbe_setzen", R"({"name":"Rot","farbe":"#ff0000"})"},
           {"kategorie_vergessen", R"({"name":"Rot"})"},
           {"signatur_angaben_setzen", R"({"angaben":{}})"},
           {"signaturkontakt_abgleich", R"({"kontakt":{"name":"A"}})"},
           {"klick_liest", "{}"},
           {"signaturen", "{}"}}) {
    auto a = rufen(befehl, argumente);
    EXPECT_FALSE(a.ok) << befehl;
    EXPECT_EQ(a.json, fehler(vergiftet)) << befehl;
  }
  // Commands that do not need the reader keep working.
  EXPECT_EQ(rufen("sync_stand").json, "0");
}

TEST_F(VerteilerTest, CommandsInsideTheDispatcherWorkOnTheReader) {
  EXPECT_EQ(rufen("kategorie_farbe_setzen", R"({"name":"Rot","farbe":"#FF0000"})").json, "null");
  auto falsch = rufen("kategorie_farbe_setzen", R"({"name":"Rot","farbe":"rot"})");
  EXPECT_FALSE(falsch.ok);
  EXPECT_EQ(rufen("kategorie_vergessen", R"({"name":"Rot"})").json, "null");
  auto abgleich = rufen("signaturkontakt_abgleich", R"({"kontakt":{"name":"Anna Beispiel","email":null}})");
  EXPECT_TRUE(abgleich.ok) << abgleich.json;
  auto kaputt = rufen("signaturkontakt_abgleich", R"({"kontakt":{"name":5}})");
  EXPECT_EQ(kaputt.json, fehler("Befehl „signaturkontakt_abgleich“: Die Angabe „kontakt“ passt nicht (erwartet: "
                                "Signaturkontakt)."));
  EXPECT_TRUE(rufen("signatur_angaben_setzen", R"({"angaben":{}})").ok);
  EXPECT_EQ(
      rufen("signatur_angaben_setzen", R"({"angaben":{"name":5}})").json,
      fehler("Befehl „signatur_angaben_setzen“: Die Angabe „angaben“ passt nicht (erwartet: SignaturAngabenDto)."));
  EXPECT_EQ(rufen("signaturen_setzen", R"({"liste":[{"html":"x"}]})").json,
            fehler("Befehl „signaturen_setzen“: Die Angabe „liste“ passt nicht (erwartet: Liste von SignaturDto)."));
}

TEST_F(VerteilerTest, StateCommandsAnswerFromTheirHandles) {
  // Whoever waits for a notice to have been shown learns each one the window fetched.
  std::vector<std::string> gezeigt;
  zustand->hinweis_gezeigt = [&gezeigt](const std::string& text) { gezeigt.push_back(text); };
  EXPECT_EQ(rufen("hinweis").json, "null");
  hinweis_setzen(zustand->hinweis, "erster");
  hinweis_setzen(zustand->hinweis, "zweiter „Hinweis“");
  EXPECT_EQ(rufen("hinweis").json, fehler("zweiter „Hinweis“"));
  EXPECT_EQ(rufen("hinweis").json, fehler("zweiter „Hinweis“"));
  EXPECT_EQ(gezeigt, (std::vector<std::string>{"zweiter „Hinweis“", "zweiter „Hinweis“"}));
  zustand->hinweis_gezeigt = nullptr;
  stand_erhoehen(*zustand);
  EXPECT_EQ(rufen("sync_stand").json, "1");
  EXPECT_EQ(rufen("has_model").json, "false");
}

TEST_F(VerteilerTest, JobsAndTasksAnswerFromThePool) {
  auto haupt = std::this_thread::get_id();
  std::thread::id gerufen;
  Empfang e;
  verteiler.aufrufen(Aufruf{"main", "sync_now", "{}"}, [&, a = e.antworten()](Antwort antwort) {
    gerufen = std::this_thread::get_id();
    a(std::move(antwort));
  });
  // Without a mailbox the run is empty.
  EXPECT_EQ(nlohmann::json::parse(e.warten().json)["upserted"], 0);
  EXPECT_NE(gerufen, haupt);
}

TEST_F(VerteilerTest, LogCommandsReportAndMark) {
  auto dir = std::filesystem::temp_directory_path() / ("korbel-protokoll-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  leistung::p().oeffnen(dir, "Vexo Pavon 0.3.40");
  auto zeilen = leistung::p().zeilen();
  std::string lang(250, 'x');
  EXPECT_EQ(rufen("protokoll_marke", R"({"text":"a\tb\nc\u0085d)" + lang + "\"}").json, "null");
  // A slow call under load may add its own "kommando" line; the count covers at least the marker.
  auto stand = nlohmann::ordered_json::parse(rufen("protokoll_stand").json);
  EXPECT_EQ(stand.begin().key(), "pfad");
  EXPECT_EQ(stand["pfad"], (dir / "leistung.log").string());
  EXPECT_GE(stand["zeilen"].get<std::uint64_t>(), zeilen + 1);
  EXPECT_EQ(stand["laengsteBlockadeMs"], 0);
  std::ifstream ein(dir / "leistung.log");
  std::string log{std::istreambuf_iterator<char>(ein), {}};
  auto anfang = log.find("\tmarke\t0\t") + 9;
  EXPECT_EQ(log.substr(anfang, log.find('\n', anfang) + 1 - anfang), "a b c d" + std::string(193, 'x') + "\n");
  std::filesystem::remove_all(dir);
}

// The performance log names a slow command, the wait of a sync for the core and the sync run itself. The test holds
// the core while the sync waits for it and the progress record while the run reports into it; a command that reads
// the progress meanwhile waits as long.
TEST_F(VerteilerTest, SlowCallsCoreWaitsAndSyncRunsAreLogged) {
  korbel_app::api::testhilfe::Verzeichnis log_dir, daten;
  leistung::p().oeffnen(log_dir.pfad(), "Vexo Pavon 0.3.40");
  auto fake = std::make_shared<korbel_testing::FakeBackend>();
  zustand->kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, "ich@firma.de", daten.pfad()));
  constexpr auto gehalten = std::chrono::milliseconds(100);

  Empfang lauf;
  std::thread lesen;
  {
    auto fortschritt = zustand->fortschritt->sperren();
    ASSERT_TRUE(fortschritt);
    {
      auto kern = zustand->kern->sperren();
      ASSERT_TRUE(kern);
      verteiler.aufrufen(Aufruf{"main", "sync_now", "{}"}, lauf.antworten());
      lesen = std::thread([&] { EXPECT_TRUE(rufen("sync_fortschritt").ok); });
      std::this_thread::sleep_for(gehalten);
    }
    // The run has begun once it asks the mailbox for its folders; it then reports its progress.
    for (int i = 0; i < 30'000 && fake->anzahl("folders") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(fake->anzahl("folders"), 1u);
    std::this_thread::sleep_for(gehalten);
  }
  EXPECT_TRUE(lauf.warten().ok);
  lesen.join();

  std::ifstream ein(log_dir.pfad() / "leistung.log");
  const std::string log{std::istreambuf_iterator<char>(ein), {}};
  const auto ms_von = [&](const std::string& art, const std::string& text) -> long long {
    const std::regex zeile("\\t" + art + "\\t([0-9]+)\\t" + text + "\\n");
    std::smatch treffer;
    if (!std::regex_search(log, treffer, zeile)) return -1;
    return std::stoll(treffer[1]);
  };
  EXPECT_GE(ms_von("warten", "kern \\(Abgleich\\)"), 20) << log;
  EXPECT_GE(ms_von("abgleich", "0 neu, 0 weg"), 50) << log;
  EXPECT_GE(ms_von("kommando", "sync_fortschritt"), 50) << log;
}

// A front-end that records what the commands ask of it.
struct Aufzeichnung : Oberflaeche {
  std::mutex m;
  std::vector<std::string> auftraege;
  void fenster_oeffnen(const std::string& label, const std::string& pfad, const std::string& titel) override {
    std::lock_guard s(m);
    auftraege.push_back("auf " + label + " " + pfad + " " + titel);
  }
  void fenster_schliessen(const std::string& label) override {
    std::lock_guard s(m);
    auftraege.push_back("zu " + label);
  }
  void nach_vorne() override {}
  void extern_oeffnen(const std::string&) override {}
};

TEST_F(VerteilerTest, WindowsOpenOnlyOwnPagesAndTheMainWindowStays) {
  EXPECT_EQ(rufen("fenster_oeffnen", R"({"pfad":"index.html?fenster=mail","titel":"x","art":"mail"})").json,
            fehler("Das Fenster liess sich nicht öffnen: Es läuft keine Oberfläche."));
  static Aufzeichnung front;
  einrichten_hook(front);
  auto pid = std::to_string(::getpid());
  EXPECT_EQ(rufen("fenster_oeffnen", R"({"pfad":"index.html?fenster=notizen","titel":"  ","art":"notizen"})").json,
            "null");
  EXPECT_EQ(rufen("fenster_oeffnen", R"({"pfad":"index.html?fenster=mail&id=1","titel":" Hallo ","art":"mail"})").json,
            "null");
  EXPECT_EQ(rufen("fenster_oeffnen", R"({"pfad":"https://boese.example/","titel":"x","art":"mail"})").json,
            fehler("Ein eigenes Fenster zeigt nur eigene Seiten."));
  EXPECT_EQ(rufen("fenster_oeffnen", R"({"pfad":"index.html","titel":"x","art":"Mail"})").json,
            fehler("Unbekannte Fensterart „Mail“."));
  EXPECT_EQ(rufen("fenster_schliessen", "{}", "main").json, "null");
  EXPECT_EQ(rufen("fenster_schliessen", "{}", "mail-7-1").json, "null");
  anwendung_beendet();
  ASSERT_EQ(front.auftraege.size(), 3u);
  EXPECT_TRUE(front.auftraege[0].starts_with("auf notizen-" + pid + "-")) << front.auftraege[0];
  EXPECT_TRUE(front.auftraege[0].ends_with(" index.html?fenster=notizen Vexo Pavon")) << front.auftraege[0];
  EXPECT_TRUE(front.auftraege[1].ends_with(" index.html?fenster=mail&id=1 Hallo")) << front.auftraege[1];
  EXPECT_EQ(front.auftraege[2], "zu mail-7-1");
}

constexpr const char* beim_beenden = "Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht mehr angenommen.";
constexpr const char* senden_args = R"({"an":["bob@example.org"],"betreff":"Angebot","html":"<p>Hallo</p>"})";

// Asked to end, the dispatcher lets a call under way finish and waits for its answer; a call after that is refused
// without being run.
TEST_F(VerteilerTest, AtTheEndACallUnderWayIsAnsweredAndLaterOnesAreRefused) {
  Empfang unterwegs;
  std::atomic<bool> beendet{false};
  std::thread ende;
  {
    // The send waits for the reader, which the test holds.
    auto gesperrt = zustand->leser->sperren();
    ASSERT_TRUE(gesperrt.has_value());
    verteiler.aufrufen(Aufruf{"main", "senden", senden_args}, unterwegs.antworten());
    ende = std::thread([&] {
      EXPECT_TRUE(verteiler.annahme_beenden(std::chrono::seconds(60)));
      beendet = true;
    });
    // Refused from the moment the end began, while the send still waits.
    for (;;) {
      Empfang spaet;
      verteiler.aufrufen(Aufruf{"main", "hinweis", "{}"}, spaet.antworten());
      const auto a = spaet.warten();
      if (a.json == fehler(beim_beenden)) break;
      EXPECT_EQ(a.json, "null");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(beendet);
    EXPECT_EQ(*unterwegs.anzahl, 0);
  }
  ende.join();
  // Answered before the wait ended: here the store refuses it (no mailbox), as it would have without the end.
  EXPECT_EQ(*unterwegs.anzahl, 1);
  EXPECT_NE(unterwegs.warten().json.find("Ohne verbundenes Postfach"), std::string::npos);
  // A send after the end queues nothing; the store is not even asked.
  EXPECT_EQ(rufen("senden", senden_args).json, fehler(beim_beenden));
  EXPECT_EQ(rufen("gibt_es_nicht").json, fehler(beim_beenden));
  EXPECT_TRUE(verteiler.annahme_beenden(std::chrono::seconds(60)));
}

TEST_F(VerteilerTest, TheWaitAtTheEndIsBounded) {
  Empfang unterwegs;
  {
    auto gesperrt = zustand->leser->sperren();
    ASSERT_TRUE(gesperrt.has_value());
    verteiler.aufrufen(Aufruf{"main", "senden", senden_args}, unterwegs.antworten());
    EXPECT_FALSE(verteiler.annahme_beenden(std::chrono::milliseconds(50)));
    // Asked again (once the front-end has waited), it does not wait a second time.
    EXPECT_FALSE(verteiler.annahme_beenden(std::chrono::hours(1)));
    EXPECT_EQ(*unterwegs.anzahl, 0);
  }
  // The call still gets its answer later.
  EXPECT_FALSE(unterwegs.warten().ok);
}

TEST(Verteiler, WithoutStateCommandsThatNeedItAreRefused) {
  Laufzeit laufzeit{1, 1};
  Verteiler verteiler{nullptr, laufzeit};
  Empfang e;
  verteiler.aufrufen(Aufruf{"main", "klick_liest", "{}"}, e.antworten());
  EXPECT_EQ(e.warten().json, fehler("Befehl „klick_liest“: Der Anwendungszustand ist nicht eingerichtet."));
}

Ergebnis wirft(Ruf&) { throw std::runtime_error("kaputt"); }
Ergebnis vergisst_nichts(Ruf& ruf) {
  ruf.hintergrund([] { throw std::runtime_error("im Hintergrund"); });
  return null_antwort();
}
Ergebnis fragt_falsch(Ruf& ruf) { return json_antwort(ruf.text("gibt_es_nicht")); }

// Runs the row on a runtime of its own and waits until every job it left has ended.
int starten_und_zaehlen(const Befehl& b, std::string& antwort) {
  Empfang e;
  {
    Laufzeit laufzeit{2, 2};
    Verteilkontext kontext;
    kontext.laufzeit = &laufzeit;
    befehl_starten(b, Aufruf{"main", std::string(b.name), "{}"}, e.antworten(), kontext);
    antwort = e.warten().json;
  }
  return *e.anzahl;
}

TEST(Verteiler, AThrowingBodyIsAnsweredExactlyOnceInEveryClass) {
  for (auto klasse : {Klasse::direkt, Klasse::aufgabe, Klasse::job, Klasse::direkt_bg, Klasse::aufgabe_bg}) {
    for (Rumpf rumpf : {&wirft, &fragt_falsch}) {
      Befehl b;
      b.name = "probe_befehl";
      b.klasse = klasse;
      b.grenze = grenze_ueblich;
      b.rumpf = rumpf;
      std::string antwort;
      EXPECT_EQ(starten_und_zaehlen(b, antwort), 1);
      EXPECT_EQ(antwort, fehler("Der Befehl „probe_befehl“ ist unerwartet abgebrochen."));
    }
  }
  // A background job that fails after the answer does not answer again.
  Befehl b;
  b.name = "probe_befehl";
  b.klasse = Klasse::direkt_bg;
  b.grenze = grenze_ueblich;
  b.rumpf = &vergisst_nichts;
  std::string antwort;
  EXPECT_EQ(starten_und_zaehlen(b, antwort), 1);
  EXPECT_EQ(antwort, "null");
}

std::atomic<int> danach_gelaufen{0};
Ergebnis antwortet_dann_mehr(Ruf& ruf) {
  ruf.nach_der_antwort([] { ++danach_gelaufen; });
  return json_antwort("erst die Antwort");
}
Ergebnis bricht_nach_dem_auftrag_ab(Ruf& ruf) {
  ruf.nach_der_antwort([] { ++danach_gelaufen; });
  throw std::runtime_error("kaputt");
}

// Work a body leaves for after its answer (a restart) runs once the answer is handed to the front-end, in every
// class; a body that breaks down leaves none.
TEST(Verteiler, WorkAfterTheAnswerRunsOnlyOnceTheAnswerIsHandedOver) {
  for (auto klasse : {Klasse::direkt, Klasse::aufgabe, Klasse::job, Klasse::direkt_bg, Klasse::aufgabe_bg}) {
    for (const bool bricht : {false, true}) {
      Befehl b;
      b.name = "probe_befehl";
      b.klasse = klasse;
      b.grenze = grenze_ueblich;
      b.rumpf = bricht ? &bricht_nach_dem_auftrag_ab : &antwortet_dann_mehr;
      const int vorher = danach_gelaufen;
      int beim_antworten = -1;
      Antwort antwort;
      {
        Laufzeit laufzeit{2, 2};
        Verteilkontext kontext;
        kontext.laufzeit = &laufzeit;
        befehl_starten(
            b, Aufruf{"main", "probe_befehl", "{}"},
            [&](Antwort a) {
              beim_antworten = danach_gelaufen;
              antwort = std::move(a);
            },
            kontext);
      }
      EXPECT_EQ(beim_antworten, vorher);
      EXPECT_EQ(danach_gelaufen, vorher + (bricht ? 0 : 1));
      EXPECT_EQ(antwort.json,
                bricht ? fehler("Der Befehl „probe_befehl“ ist unerwartet abgebrochen.") : fehler("erst die Antwort"));
    }
  }
}

}  // namespace
}  // namespace korbel
