#include <nlohmann/json.hpp>

#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/mail_testhilfe.hpp"

namespace korbel::mailtest {
namespace {

using J = nlohmann::json;

constexpr const char* kBesetzt = "Der Kern gleicht gerade ab — gleich noch einmal versuchen.";

TEST_F(MailTest, FolderCommandsRaiseTheCounterOnSuccessOnly) {
  auto neu = J::parse(json("ordner_anlegen", R"({"name":"Projekte"})"));
  EXPECT_EQ(neu.at("name"), "Projekte");
  EXPECT_EQ(neu.at("parent"), nullptr);
  EXPECT_EQ(stand(), 1u);

  auto a = rufen("ordner_leeren", R"({"ordner":"INBOX"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(stand(), 1u);

  ablegen(nachricht("weg-1", "Papierkorb"));
  EXPECT_EQ(json("ordner_leeren", R"({"ordner":"Papierkorb"})"), "1");
  EXPECT_EQ(stand(), 2u);

  // Without news the folder's synchronisation answers 0 and still tells the UI to look again; a blank account is
  // the main one.
  EXPECT_EQ(json("ordner_nachziehen", R"({"ordner":"INBOX","konto":"  "})"), "0");
  EXPECT_EQ(stand(), 3u);
  EXPECT_EQ(fake->anzahl("sync"), 1u);

  EXPECT_EQ(json("nachricht_zurueckholen", R"({"id":"gibt-es-nicht"})"), "false");
  EXPECT_EQ(json("nachricht_zurueckholen", R"({"id":"x","konto":"fremd@x.de"})"), "false");
  EXPECT_EQ(stand(), 3u);
}

TEST_F(MailTest, FolderCommandsWaitForABusyCore) {
  Antwort a;
  {
    Halter sync(*zustand->kern);
    std::jthread ruf([&] { a = rufen("ordner_anlegen", R"({"name":"Später"})"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sync.loslassen();
  }
  laufzeit.abwarten();
  EXPECT_TRUE(a.ok) << a.json;
}

TEST_F(MailTest, RulesNeverWaitForTheCore) {
  fake->rules_setzen({kb::Regel{"r1", "Newsletter", true, {"news@x.de"}, ki::FolderId("Archiv")},
                      kb::Regel{"r2", "Alt", false, {}, std::nullopt}});
  EXPECT_EQ(json("regeln"), R"([{"id":"r1","name":"Newsletter","aktiv":true,"von":["news@x.de"],"ziel":"Archiv"},)"
                            R"({"id":"r2","name":"Alt","aktiv":false,"von":[],"ziel":null}])");
  EXPECT_EQ(json("regel_anlegen", R"({"name":"","von":" a@b.de","ziel":"Archiv"})"), "null");
  EXPECT_EQ(fake->neue_regeln(), (std::vector<kb::NeueRegel>{{"", " a@b.de", "Archiv"}}));
  EXPECT_EQ(json("regel_loeschen", R"({"id":"r2"})"), "null");
  auto fremd = rufen("regeln", R"({"konto":"fremd@x.de"})");
  EXPECT_EQ(fremd.json, fehler("Ablage: fremd@x.de ist hier nicht angebunden."));

  {
    Halter sync(*zustand->kern);
    for (auto [befehl, argumente] : std::initializer_list<std::pair<const char*, const char*>>{
             {"regeln", "{}"},
             {"regel_anlegen", R"({"name":"n","von":"v","ziel":"z"})"},
             {"regel_loeschen", R"({"id":"r1"})"}}) {
      EXPECT_EQ(rufen(befehl, argumente).json, fehler(kBesetzt)) << befehl;
    }
  }
  // A poisoned core is no busy one: the user must restart, trying again does not help.
  testhilfe::vergiften(*zustand->kern);
  EXPECT_EQ(json("regeln"), fehler(kVergiftet));
}

TEST_F(MailTest, OutOfOfficeChecksWhatIsWritten) {
  auto neu = [](const char* stand, const char* kreis, const char* innen) {
    return J{{"neu", {{"stand", stand}, {"innen", innen}, {"aussen", ""}, {"aussenkreis", kreis}}}}.dump();
  };
  struct Fall {
    std::string argumente;
    std::string antwort;
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {neu("An", "Alle", "Bin weg"), fehler("„An“ ist kein Stand des Abwesenheits-Assistenten.")},
           {neu("an", "Alle", "Bin weg"), fehler("„Alle“ ist kein Kreis fuer die Antwort nach draussen.")},
           {neu("an", "alle", "   "),
            fehler("Ohne Text verschickt der Assistent leere Antworten. Schreib wenigstens einen Satz.")},
           {neu("aus", "niemand", ""), "null"},
           {neu("geplant", "bekannte", "Bin weg"), fehler("Eine geplante Abwesenheit braucht Beginn und Ende.")},
           {J{{"neu",
               {{"stand", "geplant"},
                {"vonMs", 1'000},
                {"bisMs", 2'000},
                {"innen", "Bin weg"},
                {"aussen", ""},
                {"aussenkreis", "bekannte"}}}}
                .dump(),
            "null"},
       }) {
    EXPECT_EQ(json("abwesenheit_setzen", f.argumente), f.antwort) << f.argumente;
  }
  auto gelesen = J::parse(json("abwesenheit"));
  EXPECT_EQ(gelesen.at("stand"), "geplant");
  EXPECT_EQ(gelesen.at("aussenkreis"), "bekannte");
  EXPECT_EQ(json("kann_abwesenheit"), "true");
  EXPECT_EQ(json("kann_abwesenheit", R"({"konto":"fremd@x.de"})"), "false");
  auto kaputt = rufen("abwesenheit_setzen", R"({"neu":{"stand":"an"}})");
  EXPECT_FALSE(kaputt.ok);
  EXPECT_NE(kaputt.json.find("„neu“"), std::string::npos) << kaputt.json;
  testhilfe::vergiften(*zustand->kern);
  EXPECT_EQ(json("abwesenheit"), fehler(kVergiftet));
}

}  // namespace
}  // namespace korbel::mailtest

namespace korbel::mailtest {
namespace {

TEST(MailRahmen, JobThatBreaksDownAnswersItsOwnTextAndLeavesTheLockPoisoned) {
  korbel_basis::Geschuetzt<int> sperre(0);
  auto r = befehle::mail::abgefangen("Die Liste liess sich nicht holen: {}", [&]() -> Ergebnis {
    auto z = sperre.sperren();
    throw std::runtime_error("Speicher erschöpft");
  });
  EXPECT_EQ(r, std::unexpected(std::string("Die Liste liess sich nicht holen: Speicher erschöpft")));
  EXPECT_TRUE(sperre.vergiftet());
  EXPECT_EQ(befehle::mail::abgefangen("Die Regelabfrage ist abgerissen.", []() -> Ergebnis { throw 7; }),
            std::unexpected(std::string("Die Regelabfrage ist abgerissen.")));
}

}  // namespace
}  // namespace korbel::mailtest
