#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "app/bearbeitung.hpp"
#include "app/uebernahme.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/befehle/schriften.hpp"
#include "shell/dateien/testordner.hpp"
#include "shell/editor/zustand.hpp"

namespace korbel::mailtest {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;

const fs::path testplugins = KORBEL_TESTPLUGINS;

void schreiben(const fs::path& p, std::string_view t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << t;
}

class Bearbeitung : public MailTest {
 protected:
  Bearbeitung() {
    fs::copy(testplugins, wurzel, fs::copy_options::recursive);
    paket_setzen();
  }
  void paket_setzen() { zustand->editor_paket = std::make_shared<const EditorPaket>(editor::paket_suchen_in(wurzel)); }
  std::string fehler(std::string befehl, std::string argumente) {
    auto a = rufen(std::move(befehl), std::move(argumente));
    EXPECT_FALSE(a.ok) << a.json;
    return J::parse(a.json).get<std::string>();
  }
  J stand(std::string befehl, std::string argumente) {
    auto a = rufen(std::move(befehl), std::move(argumente));
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? J::parse(a.json) : J();
  }
  korbel_app::bearbeitung::Bearbeitungen& reg() { return *editor::bearbeitungen_von(*zustand); }

  Testordner ordner;
  fs::path wurzel = ordner.pfad() / "plugins";
  fs::path paket = wurzel / "euro-office" / "1.0";
};

TEST_F(Bearbeitung, AttachmentsOpenWhenTheEditorTakesTheirKind) {
  ablegen(nachricht("m1"));
  fake->anhang_setzen(ki::ItemId{"m1"}, "a1", {"application/octet-stream", "WORD"});
  auto s = stand("bearbeitung_beginnen", R"({"id":"m1","konto":"ich@firma.de","anhang":"a1","name":"Bericht.DOCX"})");
  EXPECT_TRUE(std::regex_match(s.at("schluessel").get<std::string>(), std::regex("[0-9a-f]{32}")));
  s.erase("schluessel");
  EXPECT_EQ(
      s.dump(),
      R"({"art":"application/vnd.openxmlformats-officedocument.wordprocessingml.document","gespeichert":false,"groesse":4,"konto":"ich@firma.de","nachricht":"m1","name":"Bericht.DOCX"})");
  EXPECT_EQ(fehler("bearbeitung_beginnen", R"({"id":"m1","anhang":"a1","name":"Bericht.doc"})"),
            "„Bericht.doc“ bearbeitet Euro-Office nicht — es kann docx, xlsx, pptx, odt.");

  fake->anhang_setzen(ki::ItemId{"m1"}, "gross",
                      {"", std::string(korbel_app::bearbeitung::dokument_hoechstens + 1, 'x')});
  EXPECT_EQ(fehler("bearbeitung_beginnen", R"({"id":"m1","anhang":"gross","name":"Gross.docx"})"),
            "Ablage: „Gross.docx“ ist 60 MB gross — der eingebaute Editor nimmt bis 60 MB.                  Öffne die "
            "Datei im Standardprogramm.");
}

TEST_F(Bearbeitung, NewDocumentsComeFromTheTemplates) {
  auto s = stand("bearbeitung_neu", R"({"endung":".DOCX "})");
  EXPECT_EQ(s.at("name"), "Neu.docx");
  EXPECT_EQ(s.at("groesse"), 16);
  EXPECT_EQ(reg().quelle(s.at("schluessel"))->daten, "LEERES DOKUMENT\n");
  auto a = stand("bearbeitung_neu", R"({"endung":"docx","name":"Angebot"})");
  EXPECT_EQ(a.at("name"), "Angebot");
  EXPECT_EQ(a.at("art"), "application/octet-stream");
  EXPECT_EQ(fehler("bearbeitung_neu", R"({"endung":"odt"})"),
            "„Euro-Office“ kann kein neues .odt anlegen — es hat Vorlagen für docx, pptx, xlsx.");
  fs::remove(paket / "vorlagen" / "leer.pptx");
  EXPECT_TRUE(
      fehler("bearbeitung_neu", R"({"endung":"pptx"})")
          .starts_with("Die Vorlage " + (paket / "vorlagen" / "leer.pptx").string() + " liess sich nicht lesen: "));
  auto manifest = lesen(paket / "plugin.json");
  manifest.erase(manifest.find("  \"vorlagen\""), manifest.find("  \"kann\"") - manifest.find("  \"vorlagen\""));
  schreiben(paket / "plugin.json", manifest);
  paket_setzen();
  EXPECT_EQ(fehler("bearbeitung_neu", R"({"endung":"docx"})"),
            "„Euro-Office“ kann kein neues .docx anlegen — es hat Vorlagen für nichts.");
}

TEST_F(Bearbeitung, FilesFromDiskAndAMissingEditor) {
  schreiben(ordner.pfad() / "Plan.odt", "ODT");
  auto s = stand("bearbeitung_datei", J{{"pfad", (ordner.pfad() / "Plan.odt").string()}}.dump());
  EXPECT_EQ(s.at("name"), "Plan.odt");
  EXPECT_EQ(s.at("nachricht"), nullptr);
  fs::create_directory(ordner.pfad() / "Ordner.docx");
  EXPECT_EQ(fehler("bearbeitung_datei", J{{"pfad", (ordner.pfad() / "Ordner.docx").string()}}.dump()),
            "„Ordner.docx“ ist keine Datei.");

  EXPECT_EQ(
      json("plugin_editor"),
      R"({"da":true,"klage":"","name":"Euro-Office","fassung":"1.0","lizenz":"","quelltext":"",)"
      R"("ursprung":"editor://localhost","einstieg":"editor://localhost/web/index.html",)"
      R"("endungen":["docx","xlsx","pptx","odt"],"vorlagen":["docx","pptx","xlsx"],"kann":["ueberarbeiten","auftrag"]})");
  zustand->editor_paket =
      std::make_shared<const EditorPaket>(std::string("Ablage: „euro-office“ ist nicht installiert."));
  EXPECT_EQ(
      json("plugin_editor"),
      R"({"da":false,"klage":"Ablage: „euro-office“ ist nicht installiert.","name":"Editor","fassung":"",)"
      R"("lizenz":"","quelltext":"","ursprung":"editor://localhost","einstieg":"","endungen":[],"vorlagen":[],"kann":[]})");
  const std::string klage = "Der eingebaute Editor steht nicht bereit: Ablage: „euro-office“ ist nicht installiert.";
  EXPECT_EQ(fehler("bearbeitung_neu", R"({"endung":"docx"})"), klage);
  EXPECT_EQ(fehler("bearbeitung_datei", J{{"pfad", (ordner.pfad() / "Plan.odt").string()}}.dump()), klage);
}

TEST_F(Bearbeitung, FinishedDocumentsGoToComposeOrIntoAFolder) {
  const std::string k = stand("bearbeitung_neu", R"({"endung":"docx","name":"Brief.docx"})").at("schluessel");
  const auto arg = J{{"schluessel", k}}.dump();
  EXPECT_EQ(fehler("bearbeitung_abschliessen", arg),
            "Ablage: „Brief.docx“ wurde im Editor noch nicht gespeichert — erst speichern, dann anhängen.");
  J ablage = {{"schluessel", k}, {"ordner", ordner.pfad().string()}, {"name", " "}, {"ueberschreiben", false}};
  EXPECT_EQ(fehler("bearbeitung_ablegen", ablage.dump()),
            "Ablage: „Brief.docx“ wurde im Editor noch nicht gespeichert — erst dort speichern, dann ablegen.");
  ASSERT_TRUE(reg().ergebnis_ablegen(k, "FASSUNG 1"));
  EXPECT_EQ(J::parse(json("bearbeitung_ablegen", ablage.dump())), (ordner.pfad() / "Brief.docx").string());
  EXPECT_TRUE(fehler("bearbeitung_ablegen", ablage.dump()).starts_with("SCHON_DA:"));
  ASSERT_TRUE(reg().ergebnis_ablegen(k, "FASSUNG 2"));
  ablage["ueberschreiben"] = true;
  EXPECT_TRUE(rufen("bearbeitung_ablegen", ablage.dump()).ok);
  EXPECT_EQ(lesen(ordner.pfad() / "Brief.docx"), "FASSUNG 2");
  EXPECT_TRUE(stand("bearbeitung_stand", arg).at("gespeichert"));

  const std::string marke = J::parse(json("bearbeitung_abschliessen", arg));
  EXPECT_TRUE(marke.starts_with("wl-"));
  auto ue = J::parse(json("weiterleitung_stand", J{{"marke", marke}}.dump()));
  EXPECT_EQ(ue.at("anhaenge")[0].at("name"), "Brief.docx");
  EXPECT_EQ(ue.at("anhaenge")[0].at("zustand"), "bereit");
  EXPECT_FALSE(ue.at("laeuft"));
  EXPECT_EQ(
      fehler("bearbeitung_stand", arg),
      "Ablage: Zu diesem Editor-Fenster liegt keine Sitzung mehr vor (" + k +
          "). Vielleicht wurde sie schon angehängt oder verworfen. Schliesse das Fenster und öffne die Datei neu.");
  EXPECT_EQ(json("bearbeitung_verwerfen", R"({"schluessel":"gibt-es-nicht"})"), "null");
}

// A finished document that the take-over cannot hold is refused with the cap that refused it, and the editing
// session stays with its result: the edits can be saved into a folder, or attached once there is room.
TEST_F(Bearbeitung, AFinishedDocumentWithoutRoomStaysInTheEditor) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  namespace uebernahme = korbel_app::uebernahme;
  zustand->uebernahmen = uebernahme::Uebernahmen::neu(uebernahme::Grenzen{.vorrat = 150 * MiB, .alle = 4 * MiB});
  auto& uebernahmen = *zustand->uebernahmen;
  const auto jetzt =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string weiterleitung =
      *uebernahmen.anlegen(std::nullopt, "m1", {{"a1", "gross.bin", 0, ""}}, false, jetzt);
  (void)uebernahmen.naechster_offener(weiterleitung);
  ASSERT_TRUE(uebernahmen.eingetroffen(weiterleitung, "a1", "", std::string(3 * MiB, 'x')));

  const std::string k = stand("bearbeitung_neu", R"({"endung":"docx","name":"Brief.docx"})").at("schluessel");
  const auto arg = J{{"schluessel", k}}.dump();
  ASSERT_TRUE(reg().ergebnis_ablegen(k, std::string(2 * MiB, 'b')));
  EXPECT_EQ(fehler("bearbeitung_abschliessen", arg),
            "Ablage: Für den Anhang mit 2 MB ist gerade kein Platz — die offenen Verfassen-Fenster halten zusammen "
            "schon 3 MB an Anhängen bereit, mehr als 4 MB werden es nicht. Sende oder schließe eines davon und "
            "versuche es dann noch einmal.");
  EXPECT_TRUE(stand("bearbeitung_stand", arg).at("gespeichert"));
  J ablage = {{"schluessel", k}, {"ordner", ordner.pfad().string()}, {"name", " "}, {"ueberschreiben", false}};
  EXPECT_EQ(J::parse(json("bearbeitung_ablegen", ablage.dump())), (ordner.pfad() / "Brief.docx").string());
  EXPECT_EQ(fs::file_size(ordner.pfad() / "Brief.docx"), 2 * MiB);

  uebernahmen.freigeben(weiterleitung);
  const std::string marke = J::parse(json("bearbeitung_abschliessen", arg));
  auto ue = J::parse(json("weiterleitung_stand", J{{"marke", marke}}.dump()));
  EXPECT_EQ(ue.at("anhaenge")[0].at("groesse"), 2 * MiB);
  EXPECT_FALSE(rufen("bearbeitung_stand", arg).ok);
}

/// The computer's font folders as a fontconfig configuration names them, for the catalogue commands.
class Schriften : public Bearbeitung {
 protected:
  Schriften() {
    ::setenv("KORBEL_SCHRIFTEN", (ordner.pfad() / "katalog").c_str(), 1);
    if (const char* f = std::getenv("FONTCONFIG_FILE")) frueher = f;
    quellen_setzen({ordner.pfad() / "schriften"});
    fs::create_directories(ordner.pfad() / "schriften");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ordner.pfad() / "schriften" / "sans.ttf");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                  ordner.pfad() / "schriften" / "sans-bold.ttf");
    schreiben(ordner.pfad() / "schriften" / "kaputt.ttf", std::string(100, 'x'));
  }
  ~Schriften() override {
    ::unsetenv("KORBEL_SCHRIFTEN");
    if (frueher) {
      ::setenv("FONTCONFIG_FILE", frueher->c_str(), 1);
    } else {
      ::unsetenv("FONTCONFIG_FILE");
    }
  }
  void quellen_setzen(const std::vector<fs::path>& ordner_) {
    std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (const auto& o : ordner_) conf += "<dir>" + o.string() + "</dir>\n";
    conf += "<cachedir>" + (ordner.pfad() / "fc-cache").string() + "</cachedir>\n</fontconfig>\n";
    schreiben(ordner.pfad() / "fonts.conf", conf);
    ::setenv("FONTCONFIG_FILE", (ordner.pfad() / "fonts.conf").c_str(), 1);
  }
  std::optional<std::string> frueher;
};

TEST_F(Schriften, BuildStoreFindAgainAndDiscard) {
  const auto quelle = (ordner.pfad() / "schriften").string();
  const auto katalog = (ordner.pfad() / "katalog").string();
  EXPECT_EQ(json("schriften_stand"), R"({"da":false,"familien":0,"dateien":0,"quellen":[")" + quelle +
                                         R"("],"ordner":")" + katalog + R"(","klagen":[]})");
  auto gebaut = J::parse(json("schriften_bauen"));
  EXPECT_EQ(gebaut.at("da"), true);
  EXPECT_EQ(gebaut.at("familien"), 1);
  EXPECT_EQ(gebaut.at("dateien"), 2);
  EXPECT_EQ(gebaut.at("klagen"),
            J::array({(ordner.pfad() / "schriften" / "kaputt.ttf").string() + ": keine lesbare Schrift darin"}));
  auto danach = J::parse(json("schriften_stand"));
  EXPECT_EQ(danach.at("familien"), 1);
  EXPECT_EQ(danach.at("klagen"), J::array());

  // The next start finds the stored catalogue again, for this package only and only with files from the font
  // folders.
  const auto wieder = schriften_wiederfinden(*zustand->editor_paket);
  ASSERT_TRUE(wieder);
  EXPECT_EQ(wieder->dateien, 2u);
  EXPECT_TRUE(wieder->text.find("\"DejaVu Sans\",2,0,-1,-1,1,0,-1,-1") != std::string::npos) << wieder->text;
  const auto liste = lesen(ordner.pfad() / "katalog" / "dateien.json");
  auto gepflanzt = liste;
  gepflanzt.replace(gepflanzt.find(quelle + "/sans.ttf"), quelle.size() + 9, "/etc/passwd");
  schreiben(ordner.pfad() / "katalog" / "dateien.json", gepflanzt);
  EXPECT_FALSE(schriften_wiederfinden(*zustand->editor_paket));
  schreiben(ordner.pfad() / "katalog" / "dateien.json", liste);
  schreiben(paket / "sdkjs" / "common" / "AllFonts.js", lesen(paket / "sdkjs" / "common" / "AllFonts.js") + "\n");
  EXPECT_FALSE(schriften_wiederfinden(*zustand->editor_paket));  // another font list: not taken up

  EXPECT_EQ(J::parse(json("schriften_verwerfen")).at("da"), false);
  EXPECT_EQ(J::parse(json("schriften_stand")).at("da"), false);
  EXPECT_FALSE(fs::exists(ordner.pfad() / "katalog" / "dateien.json"));
  auto z = zustand->schriften->sperren();
  ASSERT_TRUE(z);
  EXPECT_EQ((*z)->frueher.size(), 1u);  // pages opened earlier still find their fonts
}

// A catalogue torn on disk (as a program that wrote it in place left it after a crash) is not dropped without a
// word at start: the start says so and builds it again in the background.
TEST_F(Schriften, ATornCatalogueIsBuiltAgainAtStart) {
  ASSERT_EQ(J::parse(json("schriften_bauen")).at("da"), true);
  const auto katalog = ordner.pfad() / "katalog";
  const auto text = lesen(katalog / "AllFonts.js");
  schreiben(katalog / "AllFonts.js", text.substr(0, text.size() / 2));
  std::ostringstream meldungen;
  schriften_einrichten(*zustand, laufzeit, meldungen);
  EXPECT_EQ(meldungen.str(),
            "Der abgelegte Schriftkatalog ist unbrauchbar (Die abgelegte Schriftliste gehört nicht zu ihrer "
            "Dateiliste.) — er wird neu eingelesen.\n");
  laufzeit.abwarten();
  EXPECT_EQ(J::parse(json("schriften_stand")).at("familien"), 1);
  EXPECT_TRUE(schriften_wiederfinden(*zustand->editor_paket));

  // A whole catalogue is simply taken up.
  std::ostringstream still;
  schriften_einrichten(*zustand, laufzeit, still);
  EXPECT_EQ(still.str(), "");
  EXPECT_EQ(J::parse(json("schriften_stand")).at("da"), true);
}

TEST_F(Schriften, NoFontFolderAndNoPackage) {
  quellen_setzen({});
  EXPECT_EQ(fehler("schriften_bauen", "{}"), "Auf diesem Rechner ist kein Schriftordner zu finden.");
  zustand->editor_paket = std::make_shared<const EditorPaket>(std::string("Ablage: weg"));
  EXPECT_EQ(fehler("schriften_bauen", "{}"), "Ablage: weg");
}

}  // namespace
}  // namespace korbel::mailtest
