// The memory side as the agent step uses it: a scripted chat turn against the fake chat-completions server with
// the analysis, the memory hits, the memory search tool and the answer's follow-up proposal; and source checks
// that run the company system's reading tools over the connections file.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <fmt/format.h>

#include "agent/provider.hpp"
#include "app/anbindungen.hpp"
#include "app/anbindungen/transport.hpp"
#include "app/sicht/leser.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"
#include "shell/mitarbeiter/kontext/intelligenz.hpp"
#include "shell/mitarbeiter/kontext/pflege.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"
#include "shell/testhilfe.hpp"
#include "testing/fake_firmensystem.hpp"
#include "testing/fake_llm.hpp"

namespace korbel::mitarbeiter {
namespace {

using korbel_testing::FakeLlm;
using namespace testhilfe;
namespace ab = korbel_app::anbindungen;
namespace pf = kontext::pflege;

constexpr int64_t kStart = 1'700'000'000'000;

// The hooks in force before a test; put back afterwards so other tests keep theirs.
struct Haken {
  Anschluesse vorher = anschluesse();
  Haken() { anschluesse_setzen(gedaechtnisanschluss::haken()); }
  ~Haken() {
    anschluesse_setzen(vorher);
    pf::abrufer_setzen(nullptr);
    pf::anbindung_lader_setzen(nullptr);
  }
};

class GedaechtnisImSchritt : public ::testing::Test {
 protected:
  void SetUp() override {
    zustand->verzeichnis = dir.pfad();
    ASSERT_TRUE(korbel_app::sicht::Leser::oeffnen(dir.pfad()));
    auto modell = korbel_agent::provider::OpenAiCompatible::mit_grenzen(
        llm.basis_url(), "testmodell", std::nullopt, std::chrono::seconds(20), std::chrono::seconds(20));
    **zustand->modell->sperren() = ModellSlot(std::shared_ptr<korbel_agent::provider::LlmProvider>(modell));
    auto s = Speicher::oeffnen(dir.pfad());
    ASSERT_TRUE(s) << s.error();
    arbeiter.emplace(*zustand, std::move(*s), Umgebung{[u = uhr] { return u->load(); }});
  }
  Speicher& s() { return arbeiter->speicher(); }
  void tick() { ok(arbeiter->tick()); }
  // The user text of request i, as JSON.
  Json nutzer(std::size_t i) {
    return Json::parse(Json::parse(llm.aufrufe().at(i).rumpf)["messages"][1]["content"].get<std::string>());
  }
  std::string system_text(std::size_t i) {
    return Json::parse(llm.aufrufe().at(i).rumpf)["messages"][0]["content"].get<std::string>();
  }

  Haken haken;
  TempVerzeichnis dir;
  FakeLlm llm;
  std::unique_ptr<AppState> zustand = korbel::testhilfe::zustand();
  std::shared_ptr<std::atomic<int64_t>> uhr = std::make_shared<std::atomic<int64_t>>(kStart);
  std::optional<Arbeiter> arbeiter;
};

TEST_F(GedaechtnisImSchritt, FirstTurnAnalysesAndCarriesTheHitsAnswerGetsOneProposal) {
  const std::string nachricht = "Projekt Atlas: Budget 50.000 Euro, Start im Mai, Leitung Anna.";
  // Three facts of one topic: enough for the topic-care proposal at the answer.
  Json fakten = Json::array();
  for (const auto& [schluessel, text] :
       std::vector<std::pair<std::string, std::string>>{{"projekt-atlas/budget", "Budget 50.000 Euro"},
                                                        {"projekt-atlas/start", "Start im Mai"},
                                                        {"projekt-atlas/leitung", "Leitung Anna"}}) {
    fakten.push_back({{"thema", "Projekt Atlas"},
                      {"schluessel", schluessel},
                      {"text", text},
                      {"zitat", text},
                      {"bestehend", 0},
                      {"sicherheit", 0.95},
                      {"begruendung", "neu"}});
  }
  const Json analyse = {{"themen", Json::array({Json{{"titel", "Projekt Atlas"}, {"sicherheit", 0.95}}})},
                        {"fakten", fakten}};
  llm.planen_fuer(std::string(kontext::intelligenz::kSystem.substr(0, 60)), FakeLlm::einfach(analyse.dump()));
  llm.planen(FakeLlm::entscheidung("Ich sehe nach.", "gedaechtnis.suchen", R"({"frage":"Budget"})"));
  llm.planen(FakeLlm::entscheidung("Das Budget von Projekt Atlas beträgt 50.000 Euro."));

  ok(s().chat_kontext(nachricht, std::nullopt, kStart));
  for (int i = 0; i < 4; ++i) tick();

  // The analysis ran first and stored the facts.
  ASSERT_GE(llm.aufrufe().size(), 3U);
  EXPECT_EQ(system_text(0), kontext::intelligenz::kSystem);
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_erinnerungen"), 3);
  EXPECT_NE(ok(s().meta("analyseHinweis:1")).value_or("").find("Letzte Analyse:"), std::string::npos);

  // The memory hits were kept with the work item and reach the model's first request of the step as memory.
  const Json inhalt = Json::parse(text(s(), "SELECT inhalt FROM arbeit WHERE id=1"));
  const Json treffer = inhalt.value("erinnerungsTreffer", Json());
  ASSERT_TRUE(treffer.is_array()) << inhalt.dump();
  std::optional<int64_t> budget;
  for (const auto& t : treffer) {
    if (t.value("schluessel", "") == "projekt-atlas/budget") budget = t.value("erinnerung", int64_t{0});
  }
  ASSERT_TRUE(budget) << treffer.dump();
  std::set<int64_t> gesendet;
  for (const auto& g : nutzer(1).value("gedaechtnis", Json::array()))
    gesendet.insert(g.value("erinnerung", int64_t{0}));
  EXPECT_TRUE(gesendet.contains(*budget)) << nutzer(1).dump();

  // gedaechtnis.suchen answered with the combined search (its result names the mode), not the bare word list.
  const std::string schritte = nutzer(2).value("arbeitsschritte", Json()).dump();
  EXPECT_NE(schritte.find("modus"), std::string::npos) << schritte;

  // The answer is stored once, with the topic-care proposal appended.
  EXPECT_EQ(text(s(), "SELECT status FROM arbeit WHERE id=1"), "erledigt");
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM nachrichten WHERE arbeit=1"), 1);
  const std::string antwort = text(s(), "SELECT text FROM nachrichten WHERE arbeit=1");
  EXPECT_EQ(antwort.rfind("Das Budget von Projekt Atlas beträgt 50.000 Euro.", 0), 0U) << antwort;
  EXPECT_NE(antwort.find("```vorschlaege\n"), std::string::npos) << antwort;
  // The analysis call counted against the day's allowance like the step's two calls.
  EXPECT_EQ(zahl(s(), "SELECT sum(aufrufe) FROM verbrauch"), 3);
  tick();
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM nachrichten WHERE arbeit=1"), 1);
  EXPECT_EQ(llm.aufrufe().size(), 3U);
}

TEST_F(GedaechtnisImSchritt, AChatMessagePastTheDailyLimitIsStillAnalysedAndAnswered) {
  const int64_t tag = kStart / 86'400'000;
  sql(s(), fmt::format("INSERT INTO verbrauch(tag,aufrufe) VALUES ({},{})", tag, ok(s().einstellungen()).tageslimit)
               .c_str());
  // A search before the chat leaves a kept copy of the messages behind, as the memory screen's search does.
  ASSERT_TRUE(anschluesse().gedaechtnis_suchen(s(), *zustand, "Quartalsbericht"));
  const Json leer = {{"themen", Json::array()}, {"fakten", Json::array()}};
  llm.planen_fuer(std::string(kontext::intelligenz::kSystem.substr(0, 60)), FakeLlm::einfach(leer.dump()));
  llm.planen(FakeLlm::entscheidung("Der Quartalsbericht ist am Freitag fällig."));
  ok(s().chat_kontext("Wann ist der Quartalsbericht fällig?", std::nullopt, kStart));
  for (int i = 0; i < 2; ++i) tick();

  EXPECT_EQ(text(s(), "SELECT status FROM arbeit WHERE id=1"), "erledigt");
  ASSERT_EQ(llm.aufrufe().size(), 2U);
  EXPECT_EQ(system_text(0), kontext::intelligenz::kSystem);
  EXPECT_EQ(ok(s().meta("analyseHinweis:1")).value_or("").rfind("Letzte Analyse:", 0), 0U);
  EXPECT_EQ(zahl(s(), fmt::format("SELECT aufrufe FROM verbrauch WHERE tag={}", tag).c_str()), 120);

  // Both the question and the answer of the running conversation are found before anything was compacted: by the
  // worker's own connection and by a new one, as a command of the memory screen opens it.
  EXPECT_EQ(zahl(s(), "SELECT count(*) FROM gedaechtnis_abschnitte"), 0);
  auto befehl = Speicher::oeffnen(dir.pfad());
  ASSERT_TRUE(befehl) << befehl.error();
  for (Speicher* verbindung : {&s(), &*befehl}) {
    auto treffer = anschluesse().gedaechtnis_suchen(*verbindung, *zustand, "Quartalsbericht");
    ASSERT_TRUE(treffer) << treffer.error();
    std::set<std::string> rollen;
    for (const auto& o : (*treffer)["originale"]) rollen.insert(o["rolle"].get<std::string>());
    EXPECT_EQ(rollen, (std::set<std::string>{"assistent", "nutzer"})) << treffer->dump();
  }
}

// One connection "crm" on the fake company system; the memory's reference reads customer 4711's budget.
class QuellenpruefungFirmensystem : public MitChat {
 protected:
  void SetUp() override {
    MitChat::SetUp();
    ab::schluesselbund_setzen(bund);
    ab::transport::client_einstellungen_setzen({fake.ca_datei()});
    gedaechtnisanschluss::quellen_einhaengen();
    ASSERT_TRUE(ab::schluessel_setzen(dir_.pfad(), "crm", std::string("geheim")));
    fake.behandeln([](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"id":4711,"budget":1200})", "application/json");
    });
    speichern("lesen", "GET");
    e = kundenbudget(s());
  }
  void TearDown() override {
    ab::schluesselbund_setzen(nullptr);
    ab::transport::client_einstellungen_setzen({});
  }
  void speichern(const std::string& wirkung, const std::string& methode) {
    const Json v = {{"kennung", "crm"},
                    {"name", "Kunden-CRM"},
                    {"basisUrl", fake.url("/api")},
                    {"aktiv", true},
                    {"schluesselHeader", "X-API-Key"},
                    {"revision", 1U},
                    {"werkzeuge",
                     {{{"kennung", "kunde"},
                       {"beschreibung", "Liest einen Kunden."},
                       {"aktiv", true},
                       {"wirkung", wirkung},
                       {"methode", methode},
                       {"pfad", "/kunde"},
                       {"parameter", {{"id", "id"}}},
                       {"schema", {{"type", "object"}, {"properties", {{"id", {{"type", "integer"}}}}}}}}}}};
    auto verbindung = ab::verbindung_aus_json(v);
    ASSERT_TRUE(verbindung) << verbindung.error();
    ab::Konfiguration k;
    k.verbindungen.push_back(*verbindung);
    auto r = k.speichern(dir_.pfad());
    ASSERT_TRUE(r) << r.error();
  }
  Ergebnis<void> referenz_setzen() {
    pf::PflegeEinstellung einst;
    einst.referenz = pf::Fachreferenz::lesen(kundenreferenz()).value();
    return s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Einstellen{e, einst}, dir_.pfad());
  }

  Haken haken;
  std::shared_ptr<korbel_plattform::schluesselbund::Speicherschluesselbund> bund =
      std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
  korbel_testing::FakeFirmensystem fake;
  int64_t e = 0;
};

TEST_F(QuellenpruefungFirmensystem, RunsOnlyReadingToolsOfTheCompanySystem) {
  ASSERT_TRUE(referenz_setzen());
  struct Fall {
    const char* name;
    const char* wirkung;
    const char* methode;
    const char* status;
    bool gerufen;
  };
  const std::vector<Fall> faelle = {
      {"reading tool", "lesen", "GET", "bestaetigt", true},
      {"tool now writes", "schreiben", "GET", "nicht_verfuegbar", false},
      {"writing POST", "schreiben", "POST", "nicht_verfuegbar", false},
  };
  for (const auto& f : faelle) {
    speichern(f.wirkung, f.methode);
    const auto vorher = fake.eingang().size();
    // The tool gedaechtnis.pruefen of the step.
    auto r = anschluesse().quelle_pruefen(s(), dir_.pfad(), e, 5000);
    ASSERT_TRUE(r) << f.name << ": " << r.error();
    EXPECT_EQ(r->value("pflege", Json::object()).value("pruefstatus", ""), f.status) << f.name << ": " << r->dump();
    const auto eingang = fake.eingang();
    ASSERT_EQ(eingang.size(), vorher + (f.gerufen ? 1 : 0)) << f.name;
    if (f.gerufen) {
      EXPECT_EQ(eingang.back().methode, "GET") << f.name;
      EXPECT_EQ(eingang.back().pfad, "/api/kunde") << f.name;
      EXPECT_EQ(eingang.back().abfrage, "id=4711") << f.name;
      EXPECT_EQ(eingang.back().kopf.find("X-API-Key")->second, "geheim") << f.name;
    }
  }
  // A reference to a tool that does not run read-only is not even saved.
  EXPECT_EQ(fehler(referenz_setzen()), "Quellenprüfung erlaubt ausschließlich als lesend eingerichtete Werkzeuge.");
}

}  // namespace
}  // namespace korbel::mitarbeiter
