// The preference, status and service commands through the dispatcher.
#include "shell/befehle/dienste.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/api/testhilfe.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/dienste/https_attrappe.hpp"
#include "shell/laufzeit.hpp"
#include "shell/leistung.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;

std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }
const std::string vergiftet = fehler("Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.");

class DiensteTest : public ::testing::Test {
 protected:
  DiensteTest() {
    auto leser = Leser::oeffnen(verzeichnis.pfad());
    if (!leser) throw std::runtime_error(leser.error().text());
    zustand->leser = geteilt<Leser>(std::move(*leser));
    zustand->leser_hintergrund = zustand->leser;
    zustand->verzeichnis = verzeichnis.pfad();
  }
  ~DiensteTest() override { laufzeit.abwarten(); }

  std::string rufen(std::string befehl, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), std::move(argumente)}, e.antworten());
    auto a = e.warten();
    return (a.ok ? "" : "!") + a.json;
  }
  korbel_store::Store& store() { return (**zustand->leser->sperren()).store(); }

  korbel_app::api::testhilfe::Verzeichnis verzeichnis;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

TEST_F(DiensteTest, PreferencesStartWithTheirDefaultsAndKeepWhatWasSet) {
  EXPECT_EQ(rufen("klick_liest"), "true");
  EXPECT_EQ(rufen("telefon_waehlt"), "false");
  EXPECT_EQ(rufen("meldungen_an"), "true");
  EXPECT_EQ(rufen("eingeklappt"), "false");
  EXPECT_EQ(rufen("favoriten_reihe"), "[]");
  EXPECT_EQ(rufen("aufbewahrung"), "0");
  EXPECT_EQ(rufen("meldungen_postfaecher"), "[]");

  ASSERT_TRUE(store().set_meta("ms_konto", "ich@firma.de"));
  ASSERT_TRUE(store().ensure_account("ich@firma.de", "Ich", "ich@firma.de", "ews"));
  ASSERT_TRUE(store().ensure_account("team@firma.de", "Team", "team@firma.de", "ews"));
  ASSERT_TRUE(store().set_konto_wert("team@firma.de", "eas_haupt", "ich@firma.de"));
  EXPECT_EQ(rufen("klick_liest_setzen", R"({"an":false})"), "null");
  EXPECT_EQ(rufen("klick_liest"), "false");
  EXPECT_EQ(rufen("set_eingeklappt", R"({"ja":true})"), "null");
  EXPECT_EQ(rufen("eingeklappt"), "true");
  EXPECT_EQ(store().konto_wert("ich@firma.de", "postfach_eingeklappt").value(), "ja");
  EXPECT_EQ(rufen("set_aufbewahrung", R"({"tage":365})"), "null");
  EXPECT_EQ(rufen("aufbewahrung"), "365");
  // The attached mailbox keeps the same retention.
  EXPECT_EQ(store().konto_wert("team@firma.de", "aufbewahrung_tage").value(), "365");
  EXPECT_EQ(rufen("meldungen_fuer_setzen", R"({"adresse":"team@firma.de","an":false})"), "null");
  EXPECT_EQ(
      rufen("meldungen_postfaecher"),
      R"([{"adresse":"ich@firma.de","name":"Ich","an":true},{"adresse":"team@firma.de","name":"Team","an":false}])");
  // With the global switch off each mailbox still reports its own.
  EXPECT_EQ(rufen("meldungen_setzen", R"({"an":false})"), "null");
  EXPECT_EQ(
      rufen("meldungen_postfaecher"),
      R"([{"adresse":"ich@firma.de","name":"Ich","an":true},{"adresse":"team@firma.de","name":"Team","an":false}])");
  EXPECT_EQ(rufen("folder_reihenfolge", R"({"kennungen":[]})"), "null");
  EXPECT_EQ(rufen("folder_reihenfolge", R"({"kennungen":["b","a"]})"), "null");
  EXPECT_EQ(rufen("folder_favorit", R"({"folder":"a","favorit":true})"), "null");
  EXPECT_EQ(rufen("folder_favorit", R"({"folder":"x","favorit":true,"konto":"team@firma.de"})"), "null");
  EXPECT_EQ(rufen("set_aufbewahrung", R"({"tage":-1})").front(), '!');

  // Stored values that are not the written ones read as the defaults' side.
  ASSERT_TRUE(store().set_meta("klick_liest", "x"));
  ASSERT_TRUE(store().set_meta("telefon_waehlt", "x"));
  EXPECT_EQ(rufen("klick_liest"), "true");
  EXPECT_EQ(rufen("telefon_waehlt"), "false");
}

TEST_F(DiensteTest, FavouriteOrderLimits) {
  auto reihe = [](std::size_t n, std::size_t laenge) {
    korbel_basis::json::Schreiber s;
    s.objekt().schluessel("reihe").liste();
    for (std::size_t i = 0; i < n; ++i) s.text(std::string(laenge, 'f'));
    s.ende().ende();
    return std::move(s).ergebnis();
  };
  EXPECT_EQ(rufen("favoriten_reihe_setzen", reihe(201, 1)),
            "!" + fehler("Mehr als 200 Favoriten sind keine Favoriten mehr."));
  EXPECT_EQ(rufen("favoriten_reihe_setzen", reihe(1, 401)), "!" + fehler("Eine Ordnerkennung ist zu lang."));
  EXPECT_EQ(rufen("favoriten_reihe_setzen", reihe(200, 400)), "null");
  auto gelesen = rufen("favoriten_reihe");
  EXPECT_EQ(gelesen.size(), 200u * 403 + 1);
  EXPECT_EQ(rufen("favoriten_reihe_setzen", R"({"reihe":["a","ich@x\u0001b","a"]})"), "null");
  EXPECT_EQ(rufen("favoriten_reihe"), R"(["a","ich@x\u0001b","a"])");
}

TEST_F(DiensteTest, PoisonedReaderAnswersThePoisonedLockText) {
  testhilfe::vergiften(*zustand->leser);
  for (const char* befehl :
       {"klick_liest", "eingeklappt", "aufbewahrung", "meldungen_postfaecher", "rueckmeldung_umstaende"})
    EXPECT_EQ(rufen(befehl), "!" + vergiftet) << befehl;
  EXPECT_EQ(rufen("folder_reihenfolge", R"({"kennungen":["a"]})"), "!" + vergiftet);
}

// Holds the core on another thread, as a running synchronisation does.
struct KernBelegt {
  std::promise<void> los, frei;
  std::thread faden;
  explicit KernBelegt(Kern& kern) {
    auto gehalten = los.get_future();
    faden = std::thread([&kern, this, f = frei.get_future().share()] {
      auto k = kern.sperren();
      los.set_value();
      f.wait();
    });
    gehalten.wait();
  }
  ~KernBelegt() {
    frei.set_value();
    faden.join();
  }
};

TEST_F(DiensteTest, StatusNeverWaitsForABusyCore) {
  ASSERT_TRUE(store().set_meta("ms_konto", "ich@firma.de"));
  {
    KernBelegt belegt(*zustand->kern);
    // No full status yet: the index fields are unknown, the rest is current.
    EXPECT_EQ(
        rufen("status"),
        R"({"account":"ich@firma.de","messageCount":0,"embedBacklog":0,"volltextOffen":0,"indexedDocuments":0,)"
        R"("indexedVectors":0,"semanticReady":false,"storage":"Platte","vectorStart":"unbekannt","encrypted":false,)"
        R"("storageGrund":null})");
  }
  // The free core answers and its status is remembered.
  auto frei = rufen("status");
  ASSERT_NE(frei.front(), '!') << frei;
  {
    auto letzter = zustand->letzter_status->sperren();
    ASSERT_TRUE(**letzter);
    (**letzter)->indexedVectors = 42;
    (**letzter)->vectorStart = "geladen";
    (**letzter)->semanticReady = true;
    (**letzter)->indexedDocuments = 7;
    (**letzter)->account = "alt@firma.de";
    (**letzter)->messageCount = 99;
  }
  {
    KernBelegt belegt(*zustand->kern);
    EXPECT_EQ(
        rufen("status"),
        R"({"account":"ich@firma.de","messageCount":0,"embedBacklog":0,"volltextOffen":0,"indexedDocuments":7,)"
        R"("indexedVectors":42,"semanticReady":true,"storage":"Platte","vectorStart":"geladen","encrypted":false,)"
        R"("storageGrund":null})");
  }
  // A poisoned core lock: still answered from the read side.
  testhilfe::vergiften(*zustand->kern);
  EXPECT_NE(rufen("status").front(), '!');
}

// A store start-up could not open: every status says why, the free core's and the busy one's alike, though the
// background notice that told it first has since been replaced.
TEST_F(DiensteTest, StatusKeepsWhyTheStoreLivesInMemory) {
  const std::string grund =
      "Die Postfachdatei /d/korbel.db lässt sich nicht öffnen: die Datei ist beschädigt.\nSpeicher: Datenbankfehler";
  zustand->fluechtig_grund = grund;
  hinweis_setzen(zustand->hinweis, "Kalendererinnerungen: gestört");
  const std::string ende = R"("storageGrund":)" + korbel_basis::json::zitiert(grund) + "}";
  auto frei = rufen("status");
  EXPECT_TRUE(frei.ends_with(ende)) << frei;
  KernBelegt belegt(*zustand->kern);
  auto besetzt = rufen("status");
  EXPECT_TRUE(besetzt.ends_with(ende)) << besetzt;
}

TEST_F(DiensteTest, VersionNoticeAndAbout) {
  EXPECT_EQ(rufen("fassung"), R"("0.3.40")");
  EXPECT_EQ(rufen("hinweis"), "null");
  hinweis_setzen(zustand->hinweis, "Kalendererinnerungen: kaputt");
  EXPECT_EQ(rufen("hinweis"), R"("Kalendererinnerungen: kaputt")");
  EXPECT_EQ(rufen("hinweis"), R"("Kalendererinnerungen: kaputt")");
  ::setenv("KORBEL_PLUGINS", "/nirgends/plugins", 1);
  EXPECT_EQ(rufen("ueber"), R"({"fassung":"0.3.40","herausgeber":"Dulm Zozudir","pluginordner":"/nirgends/plugins"})");
  ::unsetenv("KORBEL_PLUGINS");
}

TEST_F(DiensteTest, DataProtectionCommands) {
  EXPECT_EQ(rufen("datenschutz_stand"), R"({"aktiv":false,"angefordert":false,"fehler":null})");
  EXPECT_EQ(rufen("datenschutz_anfordern"),
            "!" + fehler("EFS konnte nicht aktiviert werden: Dieses System verschlüsselt keine einzelnen Dateien (EFS "
                         "gibt es unter Linux nicht). Bitte die EFS-Verfügbarkeit und das Wiederherstellungszertifikat "
                         "durch die IT prüfen lassen."));
  EXPECT_EQ(rufen("datenschutz_stand"), R"({"aktiv":false,"angefordert":false,"fehler":null})");
}

TEST_F(DiensteTest, UpdatesWithoutAWorkingUpdater) {
  ::setenv("KORBEL_UPDATE_SCHLUESSEL", "kaputt", 1);
  EXPECT_EQ(rufen("update_pruefen"),
            R"({"verfuegbar":false,"jetzige":"0.3.40","neue":null,"hinweise":null,"eingerichtet":false})");
  EXPECT_EQ(
      rufen("update_einspielen"),
      "!" + fehler("Der Update-Weg ist nicht eingerichtet: Der öffentliche Schlüssel ist kein minisign-Schlüssel."));
  ::unsetenv("KORBEL_UPDATE_SCHLUESSEL");
  // A feed that is not there.
  testhilfe::HttpsAttrappe dienst;
  ::setenv("KORBEL_TEST_CA", dienst.ca_datei().c_str(), 1);
  ::setenv("KORBEL_UPDATE_FEED", dienst.url("/fehlt.json").c_str(), 1);
  EXPECT_EQ(rufen("update_pruefen"),
            "!" + fehler("Die Suche nach Aktualisierungen ging nicht: Der Server antwortete auf " +
                         dienst.url("/fehlt.json") + " mit Status 404."));
  ::unsetenv("KORBEL_UPDATE_FEED");
  ::unsetenv("KORBEL_TEST_CA");
}

TEST_F(DiensteTest, FeedbackThroughTheCommands) {
  testhilfe::HttpsAttrappe dienst;
  ::setenv("KORBEL_TEST_CA", dienst.ca_datei().c_str(), 1);
  dienst.setzen("/rm", {201, R"({"url":"https://x/1","nummer":1})"});
  EXPECT_EQ(
      rufen("rueckmeldung_senden", R"({"titel":"T","text":"B","art":"frage","mitProtokoll":false})"),
      "!" + fehler("Für Rückmeldungen ist noch keine Adresse hinterlegt — sie steht unter Einstellungen → Ansicht."));
  EXPECT_EQ(rufen("rueckmeldung_ziel_setzen", "{\"ziel\":\" " + dienst.url("/rm") + " \"}"), "null");
  auto umstaende = rufen("rueckmeldung_umstaende");
  EXPECT_TRUE(umstaende.starts_with(R"({"fassung":"0.3.40","system":"Linux )")) << umstaende;
  EXPECT_NE(umstaende.find(R"("postfaecher":"keins verbunden",)"), std::string::npos) << umstaende;
  EXPECT_TRUE(umstaende.ends_with(",\"ziel\":\"" + dienst.url("/rm") + "\"}")) << umstaende;

  leistung::p().oeffnen(verzeichnis.pfad(), "Vexo Pavon 0.3.40");
  leistung::schreiben("marke", 0, "token=geheim123 vor dem Senden");
  EXPECT_EQ(rufen("rueckmeldung_senden", R"({"titel":" T ","text":"B","art":"frage","mitProtokoll":true})"),
            R"({"url":"https://x/1","nummer":1})");
  auto eingang = dienst.eingang();
  ASSERT_EQ(eingang.size(), 1u);
  EXPECT_EQ(eingang[0].rumpf.find("geheim123"), std::string::npos);
  EXPECT_NE(eingang[0].rumpf.find("token=[entfernt] vor dem Senden"), std::string::npos) << eingang[0].rumpf;
  EXPECT_NE(eingang[0].rumpf.find(R"("titel":"T")"), std::string::npos);
  ::unsetenv("KORBEL_TEST_CA");
}

}  // namespace
}  // namespace korbel
