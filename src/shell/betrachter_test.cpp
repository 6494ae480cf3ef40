#include "shell/betrachter.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/api/testhilfe.hpp"
#include "dokument/testpaket.hpp"

namespace korbel {
namespace {

namespace tp = korbel_dokument::testpaket;
using namespace std::string_literals;

std::string json_von(std::string_view name, std::string bytes) {
  auto a = ansehen(name, std::move(bytes));
  return a ? ansicht_json(*a) : "FEHLER " + a.error();
}

// The exact JSON of a view for each kind of document the viewer reads.
TEST(Betrachter, AnsichtenAlsJson) {
  const std::string bericht = tp::docx(
      R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Bericht</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="1"/></w:numPr></w:pPr><w:r><w:rPr><w:b/><w:strike/></w:rPr><w:t>Punkt</w:t></w:r></w:p>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Zelle</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:pPr><w:pStyle w:val="Quote"/></w:pPr><w:r><w:rPr><w:i/><w:u w:val="single"/></w:rPr><w:t>„Zitat“</w:t></w:r><w:r><w:drawing/></w:r></w:p>)",
      {{"word/vbaProject.bin", "x"}});
  const std::string mappe =
      tp::xlsx({R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f>1+1</f><v>2</v></c></row>)",
                R"(<row r="2"><c r="B2" t="b"><v>1</v></c></row>)"},
               {{"xl/sharedStrings.xml", tp::gemeinsame({"Summe"})}});
  struct Fall {
    std::string name;
    std::string bytes;
    std::string json;
  };
  for (
      const auto& f : std::vector<Fall>{
          {"Leer.docx", tp::docx(""), R"({"art":"text","name":"Leer.docx","dokument":{"bloecke":[],"warnungen":[]}})"},
          {"Bericht.DOCM", bericht,
           R"({"art":"text","name":"Bericht.DOCM","dokument":{"bloecke":[)"
           R"({"art":"absatz","stil":{"art":"ueberschrift","grad":1},"laeufe":[{"text":"Bericht"}]},)"
           R"({"art":"absatz","stil":{"art":"liste","tiefe":1,"nummeriert":false},"laeufe":[{"text":"Punkt","fett":true,"durchgestrichen":true}]},)"
           R"({"art":"tabelle","zeilen":[[{"absaetze":[{"stil":{"art":"standard"},"laeufe":[{"text":"Zelle"}]}]}]]},)"
           R"({"art":"absatz","stil":{"art":"zitat"},"laeufe":[{"text":"„Zitat“","kursiv":true,"unterstrichen":true}]}],)"
           R"("warnungen":[{"art":"makros","anzahl":1,"text":"Das Dokument enthält Makros. Vexo Pavon führt sie nicht aus und liest sie nicht — gezeigt wird nur der Text."},)"
           R"({"art":"ohne-bilder","anzahl":1,"text":"Ein Bild wird nicht angezeigt."}]}})"},
          {"Zahlen.xlsx", mappe,
           R"({"art":"mappe","name":"Zahlen.xlsx","mappe":{"blaetter":[)"
           R"({"name":"Eins","zeilen":[[{"text":"Summe"},{"text":"2","zahl":true,"formel":true}]]},)"
           R"({"name":"Zwei","zeilen":[[],[{"text":""},{"text":"WAHR"}]]}],)"
           R"("warnungen":[{"art":"formeln","anzahl":1,"text":"Die Mappe enthält Formeln. Gezeigt wird der zuletzt gespeicherte Wert — gerechnet wird hier nicht."}]}})"},
          {"notiz.TXT",
           "Gr\xFC\xDF"
           "e\r\n",
           R"({"art":"klartext","name":"notiz.TXT","klartext":{"text":"Grüße\n","kodierung":"Windows-1252","warnungen":[]}})"},
          {"bild.jpg", "\x89PNG\r\n\x1A\n",
           R"({"art":"bild","name":"bild.jpg","bild":{"art":"image/png","daten":"iVBORw0KGgo=","bytes":8}})"},
          {"a.pdf", "%PDF-1", R"({"art":"pdf","name":"a.pdf","pdf":{"daten":"JVBERi0x","bytes":6}})"},
          {"f.mp4",
           "\0\0\0\x18"
           "ftypisom"s,
           R"({"art":"video","name":"f.mp4","video":{"art":"video/mp4","daten":"AAAAGGZ0eXBpc29t","bytes":12,"url":""}})"},
          {"Brief.docx", "%PDF-1.7",
           "FEHLER Die Datei ist kein gültiges Office-Dokument: sie fängt nicht an wie eine .docx- oder .xlsx-Datei"},
          {"archiv.zip", "PK\x03\x04",
           "FEHLER „archiv.zip“ kann Vexo Pavon nicht selbst anzeigen — es zeigt Word, Excel,          Textdateien, "
           "Bilder, PDF und Videos."},
      }) {
    EXPECT_EQ(json_von(f.name, f.bytes), f.json) << f.name;
  }
  // The value tree for tool answers carries the same content with sorted keys.
  auto wert = ansicht_wert(*ansehen("a.pdf", "%PDF-1"));
  EXPECT_EQ(wert.dump(), R"({"art":"pdf","name":"a.pdf","pdf":{"bytes":6,"daten":"JVBERi0x"}})");
}

TEST(Betrachter, SorteNachEndung) {
  EXPECT_EQ(sorte_aus("Bericht.DOCX"), Sorte::docx);
  EXPECT_EQ(sorte_aus(".xlsm"), Sorte::xlsx);
  EXPECT_EQ(sorte_aus("notiz.TXT"), Sorte::text);
  EXPECT_EQ(sorte_aus("a.webp"), Sorte::bild);
  EXPECT_EQ(sorte_aus("a.ogv"), Sorte::video);
  EXPECT_FALSE(sorte_aus("Bericht.doc"));
  EXPECT_FALSE(dateien::zeigbar("archiv.zip"));
  EXPECT_TRUE(dateien::zeigbar(".txt"));
}

class DateiTest : public ::testing::Test {
 protected:
  std::filesystem::path schreiben(const std::string& name, std::uint64_t groesse) {
    auto p = dir.pfad() / name;
    std::ofstream(p) << "";
    std::filesystem::resize_file(p, groesse);
    return p;
  }
  korbel_app::api::testhilfe::Verzeichnis dir;
};

TEST_F(DateiTest, DateiLesenPrueftNameArtUndGroesse) {
  constexpr std::uint64_t MiB = 1'048'576;
  EXPECT_EQ(dateien::datei_lesen(dir.pfad() / "archiv.zip", 64 * MiB).error(),
            "„archiv.zip“ kann Vexo Pavon nicht selbst anzeigen — es zeigt Word, Excel,              Textdateien, "
            "Bilder, PDF und Videos.");
  std::filesystem::create_directory(dir.pfad() / "ordner.pdf");
  EXPECT_EQ(dateien::datei_lesen(dir.pfad() / "ordner.pdf", 64 * MiB).error(), "„ordner.pdf“ ist keine Datei.");
  EXPECT_EQ(dateien::datei_lesen(dir.pfad() / "fehlt.pdf", 64 * MiB).error(),
            "„fehlt.pdf“ liess sich nicht lesen: No such file or directory");
  EXPECT_EQ(dateien::datei_lesen(schreiben("gross.pdf", 70 * MiB), 64 * MiB).error(),
            "„gross.pdf“ ist 70 MB gross — der Betrachter nimmt bis 64 MB.");
  EXPECT_EQ(dateien::datei_lesen(schreiben("genau.pdf", 64 * MiB), 64 * MiB)->size(), 64 * MiB);
  EXPECT_EQ(dateien::datei_lesen(schreiben("mehr.pdf", 64 * MiB + 1), 64 * MiB).error(),
            "„mehr.pdf“ ist 64 MB gross — der Betrachter nimmt bis 64 MB.");
  EXPECT_EQ(dateien::anfang_lesen(schreiben("film.mp4", 100), 16)->size(), 16u);
  EXPECT_EQ(dateien::anfang_lesen(dir.pfad() / "film.avi", 16).error(),
            "„film.avi“ kann Vexo Pavon nicht selbst anzeigen.");
  if (::geteuid() != 0) {
    auto gesperrt = schreiben("gesperrt.txt", 3);
    std::filesystem::permissions(gesperrt, std::filesystem::perms::none);
    EXPECT_EQ(dateien::datei_lesen(gesperrt, 64 * MiB).error(),
              "„gesperrt.txt“ liess sich nicht lesen: Permission denied");
  }
}

TEST_F(DateiTest, WerkzeugLiestDokumenteAlsWertbaum) {
  auto p = dir.pfad() / "notiz.txt";
  std::ofstream(p) << "Hallo";
  auto wert = dateien::dokument_wert(p, "notiz.txt", 64 * 1'048'576);
  ASSERT_TRUE(wert);
  EXPECT_EQ(wert->dump(),
            R"({"art":"klartext","klartext":{"kodierung":"UTF-8","text":"Hallo","warnungen":[]},"name":"notiz.txt"})");
}

// A tool's answer becomes a value tree of about ten times the compact text: tools read with fewer elements and
// cells than the viewer, so a small hostile file cannot fill the memory through the agent.
TEST(Betrachter, WerkzeugeLesenMitEngerenGrenzen) {
  std::string leer;
  for (int i = 0; i < 100'000; ++i) leer += "<w:p/>";
  const std::string docx = tp::docx(leer);
  auto ansicht = ansehen("leer.docx", docx);
  ASSERT_TRUE(ansicht);
  EXPECT_EQ(std::get<korbel_dokument::Dokument>(ansicht->inhalt).bloecke.size(), 100'000u);
  auto wert = ansicht_als_wert("leer.docx", docx);
  ASSERT_TRUE(wert);
  EXPECT_EQ((*wert)["dokument"]["bloecke"].size(), 50'000u);
  EXPECT_EQ((*wert)["dokument"]["warnungen"].dump(),
            R"([{"anzahl":1,"art":"abgeschnitten","text":"Das Dokument ist länger als das, was hier steht — der )"
            R"(Betrachter hat abgebrochen."}])");

  std::string reihen;
  for (int r = 1; r <= 20'000; ++r) reihen += R"(<row><c t="str"><v>a</v></c><c t="str"><v>b</v></c><c/></row>)";
  wert = ansicht_als_wert("viel.xlsx", tp::xlsx({reihen}));
  ASSERT_TRUE(wert);
  EXPECT_EQ((*wert)["mappe"]["blaetter"][0]["zeilen"].size(), 50'000u / 3);
  EXPECT_EQ((*wert)["mappe"]["warnungen"][0]["art"], "abgeschnitten");
  EXPECT_EQ(ansicht_als_wert("x.doc", docx).error(), nicht_zeigbar("x.doc"));
}

}  // namespace
}  // namespace korbel
