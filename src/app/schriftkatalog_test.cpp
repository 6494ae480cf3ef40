#include "app/schriftkatalog.hpp"

#include <ft2build.h>
#include <stdlib.h>
#include <sys/stat.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "app/schriftkatalog/testhilfe.hpp"
#include "basis/base64.hpp"
#include "testing/absturz.hpp"
#include "testing/tiefe.hpp"

namespace korbel_app::schriftkatalog {
namespace {
namespace fs = std::filesystem;

const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";

struct Ordner {
  fs::path pfad;
  Ordner() {
    std::string muster = (fs::temp_directory_path() / "korbel-schriften-XXXXXX").string();
    if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    pfad = muster;
  }
  ~Ordner() {
    std::error_code f;
    fs::remove_all(pfad, f);
  }
};

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
void schreiben(const fs::path& p, std::string_view t) { std::ofstream(p, std::ios::binary) << t; }

std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

/// A package font list with the given file names, one info row per family and a selection list of `zahl` records.
std::string paketliste(const std::vector<std::string>& dateien, const std::vector<std::string>& familien,
                       std::uint32_t zahl = 1, std::string rest = "ALT") {
  std::string t = "window[\"__all_fonts_js_version__\"] = 2;\n\nwindow[\"__fonts_files\"] = [\n";
  for (std::size_t i = 0; i < dateien.size(); ++i)
    t += "\"" + dateien[i] + "\"" + (i + 1 < dateien.size() ? ",\n" : "\n");
  t += "];\n\nwindow[\"__fonts_infos\"] = [\n";
  for (std::size_t i = 0; i < familien.size(); ++i) {
    t += "[\"" + familien[i] + "\",0,0,-1,-1,-1,-1,-1,-1]" + (i + 1 < familien.size() ? ",\n" : "\n");
  }
  t += "];\n\nwindow[\"__fonts_ranges\"] = [\n1,2,3\n];\n\nwindow[\"g_fonts_selection_bin\"] = \"" +
       korbel_basis::base64::kodieren(le32(zahl) + rest) + "\";\n";
  return t;
}

using testhilfe::sammlung;

TEST(Schriftkatalog, IdsAreBase36WithARunningDigit) {
  EXPECT_EQ(b36(0), "");
  EXPECT_EQ(b36(35), "z");
  EXPECT_EQ(b36(36), "10");
  std::set<std::string> ids;
  for (int i = 0; i < 36; ++i) ids.insert(kennzeichen(1));
  EXPECT_EQ(ids.size(), 36u);
  EXPECT_TRUE(ids.contains("k1"));  // the counter at a multiple of 36 adds no digit
  EXPECT_TRUE(ids.contains("k1z"));
  EXPECT_TRUE(std::regex_match(kennzeichen(1'700'000'000'000), std::regex("k[0-9a-z]{8,9}")));
  EXPECT_EQ(paket_summe("abc"), "ba7816bf8f01cfea");
}

TEST(Schriftkatalog, ScramblingTouchesOnlyTheFirst32Bytes) {
  Schluessel k{};
  for (int i = 0; i < 16; ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::string d(100, '\0');
  for (int i = 0; i < 100; ++i) d[i] = static_cast<char>(i);
  std::string v = d;
  verkleiden(v, k);
  EXPECT_EQ(v.substr(32), d.substr(32));
  EXPECT_EQ(static_cast<unsigned char>(v[0]), 0xA0);
  EXPECT_EQ(static_cast<unsigned char>(v[17]), (17 ^ 0xA1));
  verkleiden(v, k);
  EXPECT_EQ(v, d);
  std::string leer;
  verkleiden(leer, k);
  EXPECT_TRUE(leer.empty());
}

TEST(Schriftkatalog, PackageListIsReadLine_By_Line) {
  const std::string text =
      "window[\"__fonts_files\"] = [\n\"a.ttf\",\n\"b.ttf\"\n\"x,y.ttf\"\n];\nwindow[\"__fonts_infos\"] = [\r\n"
      "  [\"Arial\",0,0,1,0,2,0,3,0],,  \r\nkeine Klammer\n[\"Times\",4,0]\n];\n";
  auto b = bestand_lesen(text);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->dateien, (std::vector<std::string>{"a.ttf", "b.ttf"}));
  EXPECT_EQ(b->infos, (std::vector<std::string>{"\"Arial\",0,0,1,0,2,0,3,0", "\"Times\",4,0"}));
  EXPECT_EQ(b->familien, (std::vector<std::string>{"Arial", "Times"}));
  EXPECT_EQ(b->bereiche, "");
  EXPECT_EQ(b->auswahl, "");
  const std::pair<std::string, std::string> fehler[] = {
      {"window[\"__fonts_infos\"] = [\n[\"A\"]\n];", "In AllFonts.js fehlt __fonts_files."},
      {"window[\"__fonts_files\"] = [\n];", "In AllFonts.js fehlt __fonts_infos."},
      {"window[\"__fonts_files\"] = [\n];window[\"__fonts_infos\"] = [\nnichts\n];",
       "__fonts_infos in AllFonts.js ist leer."},
  };
  for (const auto& [t, f] : fehler) EXPECT_EQ(bestand_lesen(t).error(), f);
}

TEST(Schriftkatalog, FacesMatchWhatFreeTypeReadsFromTheTables) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  const std::tuple<const char*, bool, bool, bool> faelle[] = {
      {"DejaVuSans.ttf", false, false, false},
      {"DejaVuSans-Bold.ttf", true, false, false},
      {"DejaVuSans-Oblique.ttf", false, true, false},
      {"DejaVuSansMono-BoldOblique.ttf", true, true, true},
  };
  for (const auto& [datei, fett, kursiv, fest] : faelle) {
    SCOPED_TRACE(datei);
    const auto daten = lesen(dejavu / datei);
    ASSERT_FALSE(daten.empty());
    auto s = schnitte_lesen(daten, 7);
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->size(), 1u);
    const auto& f = s->front();
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(daten.data()),
                                 static_cast<FT_Long>(daten.size()), 0, &face),
              0);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    ASSERT_NE(os2, nullptr);
    EXPECT_EQ(f.familie, std::string(face->family_name));
    EXPECT_EQ(f.datei, 7u);
    EXPECT_EQ(f.index, 0u);
    EXPECT_EQ(f.fett, fett);
    EXPECT_EQ(f.kursiv, kursiv);
    EXPECT_EQ(f.fest, fest);
    EXPECT_EQ(f.gewicht, os2->usWeightClass);
    EXPECT_EQ(f.breite, os2->usWidthClass);
    EXPECT_EQ(f.fs_type, os2->fsType);
    EXPECT_EQ(f.familienklasse, os2->sFamilyClass);
    EXPECT_EQ(f.unicode[0], os2->ulUnicodeRange1);
    EXPECT_EQ(f.unicode[3], os2->ulUnicodeRange4);
    EXPECT_EQ(f.codeseiten[1], os2->ulCodePageRange2);
    EXPECT_EQ(f.codeseiten[0] & ~(1u << 31), os2->ulCodePageRange1 & ~(1u << 31));
    EXPECT_EQ(0, std::memcmp(f.panose.data(), os2->panose, 10));
    EXPECT_EQ(f.mittelbreite, os2->xAvgCharWidth * 1000 / face->units_per_EM);
    EXPECT_EQ(f.oberlaenge, os2->sTypoAscender * 1000 / face->units_per_EM);
    EXPECT_EQ(f.unterlaenge, os2->sTypoDescender * 1000 / face->units_per_EM);
    EXPECT_EQ(f.format, 1);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);

  auto drei = schnitte_lesen(sammlung(lesen(dejavu / "DejaVuSans.ttf"), 3), 2);
  ASSERT_TRUE(drei) << drei.error();
  ASSERT_EQ(drei->size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ((*drei)[i].index, i);
  EXPECT_EQ(schnitte_lesen(std::string(200, 'x'), 0).error(), "keine lesbare Schrift darin");
  EXPECT_EQ(schnitte_lesen("ttcf\0\1\0\0\0\0\0\0", 0).error(), "keine lesbare Schrift darin");
}

TEST(Schriftkatalog, SelectionRecordBytes) {
  Schnitt s;
  s.familie = "Ä";
  s.andere = "B";
  s.index = 2;
  s.kursiv = true;
  s.fest = true;
  for (int i = 0; i < 10; ++i) s.panose[i] = static_cast<std::uint8_t>(i + 1);
  s.unicode = {1, 2, 3, 4};
  s.codeseiten = {5, 6};
  s.gewicht = 700;
  s.breite = 5;
  s.familienklasse = -2;
  s.format = 2;
  s.mittelbreite = 500;
  s.oberlaenge = 800;
  s.unterlaenge = -200;
  s.zeilenabstand = 90;
  s.x_hoehe = 450;
  s.versalhoehe = 700;
  s.fs_type = 8;
  const std::string erwartet =
      le32(103) + le32(2) + "\xC3\x84" + le32(1) + le32(1) + "B" + le32(4) + "/a/b" + le32(2) + le32(1) + le32(0) +
      le32(1) + le32(10) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10) + le32(1) + le32(2) + le32(3) +
      le32(4) + le32(5) + le32(6) + std::string("\xbc\x02\x05\x00\xfe\xff\x02\x00", 8) +
      std::string("\xf4\x01\x20\x03\x38\xff\x5a\x00\xc2\x01\xbc\x02\x08\x00", 14);
  const auto satz = satz_schreiben(s, "/a/b");
  EXPECT_EQ(satz.size(), 103u);
  EXPECT_EQ(satz, erwartet);
  s.andere.reset();
  EXPECT_EQ(satz_schreiben(s, "/a/b").substr(0, 4), le32(98));
}

TEST(Schriftkatalog, FamilyNamesAreSafeInsideAScript) {
  const std::pair<std::string, std::string> faelle[] = {
      {"Noto Sans", "\"Noto Sans\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\ny", "\"x\\u000ay\""},
      {"x\xE2\x80\xA8y\xE2\x80\xA9", "\"x\\u2028y\\u2029\""},
      {"</script><b>", "\"\\u003c/script\\u003e\\u003cb\\u003e\""},
      {"Grüße", "\"Grüße\""},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(js_text(ein), aus);
}

struct Aufbau {
  Ordner quelle;
  std::string paket = paketliste({"arial.ttf", "times.ttf"}, {"Arial", "DEJAVU SANS MONO"}, 1);

  void kopie(const char* datei, const std::string& als) { fs::copy_file(dejavu / datei, quelle.pfad / als); }
};

TEST(Schriftkatalog, BuildWritesTheFontListExactly) {
  Aufbau a;
  a.kopie("DejaVuSans.ttf", "a-sans.ttf");
  a.kopie("DejaVuSans-Bold.ttf", "b-sans-bold.TTF");
  a.kopie("DejaVuSans.ttf", "c-sans-noch-einmal.ttf");  // same family: first in path order fills the slot
  a.kopie("DejaVuSansMono.ttf", "d-mono.ttf");          // known to the package in other letter case
  a.kopie("DejaVuSerif-Bold.ttf", "e-serif-bold.otf");  // only a bold face
  schreiben(a.quelle.pfad / "f-zu-klein.ttf", std::string(63, 'x'));
  schreiben(a.quelle.pfad / "g-kaputt.ttf", std::string(64, 'x'));
  schreiben(a.quelle.pfad / "h-keine-schrift.txt", std::string(100, 'x'));
  fs::create_directory(a.quelle.pfad / "unterordner.ttf");

  auto k = erzeugen(a.paket, "/pkg/fonts", {a.quelle.pfad, "/gibt/es/nicht"}, "kabc1");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->generation, "kabc1");
  EXPECT_EQ(k->neue_familien, 2u);
  EXPECT_EQ(k->neue_dateien, 4u);
  EXPECT_EQ(k->klagen,
            (std::vector<std::string>{(a.quelle.pfad / "g-kaputt.ttf").string() + ": keine lesbare Schrift darin"}));
  const auto q = [&](const char* n) { return (a.quelle.pfad / n).string(); };
  EXPECT_EQ(k->dateien, (std::vector<Eintrag>{{"kabc1/arial.ttf", "/pkg/fonts/arial.ttf", true},
                                              {"kabc1/times.ttf", "/pkg/fonts/times.ttf", true},
                                              {"kabc1/002", q("a-sans.ttf"), false},
                                              {"kabc1/003", q("b-sans-bold.TTF"), false},
                                              {"kabc1/004", q("c-sans-noch-einmal.ttf"), false},
                                              {"kabc1/005", q("e-serif-bold.otf"), false}}));
  const std::string kopf =
      "window[\"__all_fonts_js_version__\"] = 2;\n\n"
      "window[\"__fonts_files\"] = [\n\"kabc1/arial.ttf\",\n\"kabc1/times.ttf\",\n\"kabc1/002\",\n\"kabc1/003\",\n"
      "\"kabc1/004\",\n\"kabc1/005\"\n];\n\n"
      "window[\"__fonts_infos\"] = [\n"
      "[\"Arial\",0,0,-1,-1,-1,-1,-1,-1],\n[\"DEJAVU SANS MONO\",0,0,-1,-1,-1,-1,-1,-1],\n"
      "[\"DejaVu Sans\",2,0,-1,-1,3,0,-1,-1],\n[\"DejaVu Serif\",-1,-1,-1,-1,5,0,-1,-1]\n];\n\n"
      "window[\"__fonts_ranges\"] = [\n\n1,2,3\n];\n\n"
      "window[\"g_fonts_selection_bin\"] = \"";
  ASSERT_TRUE(k->text.starts_with(kopf)) << k->text.substr(0, 800);
  ASSERT_TRUE(k->text.ends_with("\";\n"));
  const auto b64 = k->text.substr(kopf.size(), k->text.size() - kopf.size() - 3);
  const auto liste = *korbel_basis::base64::dekodieren(b64);
  EXPECT_EQ(liste.substr(0, 7), le32(5) + "ALT");  // 1 old record and 4 new faces
  std::string saetze;
  for (const auto& [datei, nr] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"a-sans.ttf", 2}, {"b-sans-bold.TTF", 3}, {"c-sans-noch-einmal.ttf", 4}, {"e-serif-bold.otf", 5}}) {
    saetze += satz_schreiben(schnitte_lesen(lesen(a.quelle.pfad / datei), nr)->front(), q(datei));
  }
  EXPECT_EQ(liste.substr(7), saetze);
}

TEST(Schriftkatalog, BuildLimitsAndRefusals) {
  Aufbau a;
  a.kopie("DejaVuSans.ttf", "a.ttf");
  for (int i = 0; i < 22; ++i) schreiben(a.quelle.pfad / fmt::format("kaputt{:02}.ttf", i), std::string(64, 'x'));
  auto k = erzeugen(a.paket, "/pkg/fonts", {a.quelle.pfad}, "k1");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->klagen.size(), 20u);

  std::vector<std::string> viele;
  for (int i = 0; i < 999; ++i) viele.push_back(fmt::format("p{}.ttf", i));
  auto gross = erzeugen(paketliste(viele, {"Arial"}), "/pkg/fonts", {a.quelle.pfad}, "k2");
  ASSERT_TRUE(gross);
  EXPECT_EQ(gross->dateien.back().id, "k2/0999");

  const std::pair<std::string, std::string> fehler[] = {
      {"", "„“ taugt nicht als Kennzeichen eines Katalogs — erlaubt sind a–z und 0–9."},
      {"K1", "„K1“ taugt nicht als Kennzeichen eines Katalogs — erlaubt sind a–z und 0–9."},
      {"k12345678901234567",
       "„k12345678901234567“ taugt nicht als Kennzeichen eines Katalogs — erlaubt sind a–z und 0–9."},
  };
  for (const auto& [id, text] : fehler) EXPECT_EQ(erzeugen(a.paket, "/p", {}, id).error(), text);
  auto kurz = paketliste({"a.ttf"}, {"Arial"});
  kurz = kurz.substr(0, kurz.find("g_fonts_selection_bin")) + "g_fonts_selection_bin\"] = \"QUJD\";\n";
  EXPECT_EQ(erzeugen(kurz, "/p", {}, "k3").error(), "Die Schriftliste in AllFonts.js ist zu kurz für ihre Satzzahl.");
  EXPECT_EQ(erzeugen(paketliste({"a.ttf"}, {"Arial"}, 0xFFFFFFFFu, ""), "/p", {a.quelle.pfad}, "k4").error(),
            "Zu viele Schriften für eine Schriftliste.");
}

// Font folders are anyone's: a 64-byte header claiming 4,294,967,295 faces, collections whose offsets all point at
// one font, a FIFO under a font name. No file gives more than 256 faces, and a build stops at its time and its face
// count, saying so.
TEST(Schriftkatalog, HostileFontFilesAreCutAndTheScanIsBounded) {
  const auto sans = lesen(dejavu / "DejaVuSans.ttf");
  auto milliarden = sammlung(sans, 1).substr(0, 8) + std::string("\xFF\xFF\xFF\xFF", 4);
  milliarden.resize(64, '\0');
  EXPECT_EQ(schnitte_lesen(milliarden, 0).error(), "keine lesbare Schrift darin");
  // FreeType takes a collection only when the file has room for the faces it declares.
  auto riesig = sammlung(sans, 100'000);
  riesig.resize(32 * 100'000, '\0');
  auto viele = schnitte_lesen(riesig, 0);
  ASSERT_TRUE(viele) << viele.error();
  ASSERT_EQ(viele->size(), kSchnitteJeDatei);
  EXPECT_EQ(viele->back().index, kSchnitteJeDatei - 1);

  Aufbau a;
  schreiben(a.quelle.pfad / "a.ttc", sammlung(sans, 1000));
  schreiben(a.quelle.pfad / "b.ttc", milliarden);
  ASSERT_EQ(::mkfifo((a.quelle.pfad / "c.ttf").c_str(), 0600), 0);
  auto k = erzeugen(a.paket, "/pkg/fonts", {a.quelle.pfad}, "k1");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->klagen, (std::vector<std::string>{
                           (a.quelle.pfad / "a.ttc").string() + ": 1000 Schnitte angegeben, nur die ersten 256 gelesen",
                           (a.quelle.pfad / "b.ttc").string() + ": keine lesbare Schrift darin"}));
  EXPECT_EQ(k->neue_dateien, 1u);

  // A clock that moves 40 s at every look: the second file is past the minute.
  Aufbau b;
  b.kopie("DejaVuSans.ttf", "a.ttf");
  b.kopie("DejaVuSerif.ttf", "b.ttf");
  b.kopie("DejaVuSans-Bold.ttf", "c.ttf");
  auto t = std::chrono::steady_clock::time_point{};
  Grenzen uhr;
  uhr.uhr = [&] { return t += std::chrono::seconds(40); };
  k = erzeugen(b.paket, "/pkg/fonts", {b.quelle.pfad}, "k2", uhr);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->neue_dateien, 1u);
  EXPECT_EQ(
      k->klagen,
      (std::vector<std::string>{"Das Einlesen wurde nach 60 Sekunden beendet; weitere Schriftdateien ungelesen: 2."}));
  // Two faces at most: the first file alone fills them.
  Grenzen wenige;
  wenige.schnitte = 2;
  schreiben(b.quelle.pfad / "0.ttc", sammlung(sans, 3));
  k = erzeugen(b.paket, "/pkg/fonts", {b.quelle.pfad}, "k3", wenige);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->neue_dateien, 1u);
  EXPECT_EQ(k->klagen, (std::vector<std::string>{
                           "Mehr als 2 Schriftschnitte nimmt der Katalog nicht auf; weitere Schriftdateien ungelesen: "
                           "3."}));
}

TEST(Schriftkatalog, StoredCatalogueRoundTripsForItsPackageOnly) {
  Ordner o;
  const auto ort = o.pfad / "korbel" / "schriften";
  Katalog k{"kx", "", {{"kx/a.ttf", "/pkg/a.ttf", true}, {"kx/001", "/f/b.ttf", false}}, {}, 1, 1};
  k.text = dateikopf(k.dateien) + "window[\"g_fonts_selection_bin\"] = \"\";\n";
  EXPECT_FALSE(*abgelegt_holen("p 1", "s", ort));  // nothing stored yet
  ASSERT_TRUE(ablegen(k, "euro-office 1.0", "abcd", ort));
  struct stat st {};
  ASSERT_EQ(::stat(ort.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(
      lesen(ort / "dateien.json"),
      "{\n  \"generation\": \"kx\",\n  \"paket\": \"euro-office 1.0\",\n  \"summe\": \"abcd\",\n  \"dateien\": [\n"
      "    {\n      \"id\": \"kx/a.ttf\",\n      \"pfad\": \"/pkg/a.ttf\",\n      \"verkleidet\": true\n    },\n"
      "    {\n      \"id\": \"kx/001\",\n      \"pfad\": \"/f/b.ttf\",\n      \"verkleidet\": false\n    }\n  ],\n"
      "  \"neue_familien\": 1,\n  \"neue_dateien\": 1\n}");
  auto wieder = abgelegt_holen("euro-office 1.0", "abcd", ort);
  ASSERT_TRUE(wieder && *wieder);
  EXPECT_EQ((*wieder)->text, k.text);
  EXPECT_EQ((*wieder)->dateien, k.dateien);
  EXPECT_FALSE(*abgelegt_holen("euro-office 1.1", "abcd", ort));
  EXPECT_FALSE(*abgelegt_holen("euro-office 1.0", "ffff", ort));
  auto unlesbar = korbel_testing::millionenfach_verschachtelt();
  unlesbar.push_back({"unvollständig", "{\"generation\":\"kx\"}"});
  for (const auto& f : unlesbar) {
    schreiben(ort / "dateien.json", f.text);
    EXPECT_TRUE(
        abgelegt_holen("euro-office 1.0", "abcd", ort).error().starts_with("Die abgelegte Dateiliste ist unlesbar: "))
        << f.name;
  }
  ASSERT_TRUE(verwerfen(ort));
  EXPECT_FALSE(fs::exists(ort / "AllFonts.js"));
  EXPECT_FALSE(fs::exists(ort / "dateien.json"));
  EXPECT_TRUE(verwerfen(ort));
}

/// A stored catalogue whose content follows from its id alone, so a reader can tell which build it came from:
/// a few hundred entries and some hundred kilobytes of font list, so that writing it takes a while.
Katalog katalog_fuer(const std::string& generation) {
  Katalog k;
  k.generation = generation;
  const std::size_t n = 200 + std::hash<std::string>{}(generation) % 200;
  for (std::size_t i = 0; i < n; ++i) {
    k.dateien.push_back({fmt::format("{}/{:03}", generation, i), fmt::format("/schriften/{}.ttf", i), i % 2 == 0});
  }
  k.text = dateikopf(k.dateien) + "window[\"__fonts_infos\"] = [\n" + std::string(300'000, 'x') +
           "\n];\n\nwindow[\"g_fonts_selection_bin\"] = \"" + generation + "\";\n";
  k.neue_dateien = n;
  return k;
}

void gleich_katalog(const Abgelegt& a) {
  const auto k = katalog_fuer(a.generation);
  EXPECT_EQ(a.text, k.text) << a.generation;
  EXPECT_EQ(a.dateien, k.dateien) << a.generation;
}

// The states a crash can leave between the steps of storing, and files torn by a program that wrote them in
// place: a switch cut short is finished, two whole temporaries without a switch are dropped, a torn pair is an
// error (never a catalogue of mixed builds).
TEST(Schriftkatalog, PairCutShortIsFinishedAndATornPairRefused) {
  Ordner o;
  const auto ort = o.pfad / "katalog";
  const auto alt = katalog_fuer("kalt");
  const auto neu = katalog_fuer("kneu");
  const std::string liste_alt = [&] {
    EXPECT_TRUE(ablegen(alt, "p 1", "s", ort));
    return lesen(ort / "dateien.json");
  }();
  const std::string liste_neu = [&] {
    EXPECT_TRUE(ablegen(neu, "p 1", "s", ort));
    return lesen(ort / "dateien.json");
  }();
  struct Fall {
    const char* was;
    std::vector<std::pair<std::string, std::string>> dateien;
    std::string erwartet;  // generation found, or the start of the error
  };
  const std::vector<Fall> faelle{
      {"Liste umgestellt, Schriftliste noch nicht",
       {{"dateien.json", liste_neu}, {"AllFonts.js", alt.text}, {"AllFonts.js.neu", neu.text}},
       "kneu"},
      {"Schriftliste umgestellt, Liste noch nicht",
       {{"dateien.json", liste_alt}, {"dateien.json.neu", liste_neu}, {"AllFonts.js", neu.text}},
       "kneu"},
      {"beide geschrieben, keine umgestellt",
       {{"dateien.json", liste_alt},
        {"dateien.json.neu", liste_neu},
        {"AllFonts.js", alt.text},
        {"AllFonts.js.neu", neu.text}},
       "kalt"},
      {"Schriftliste halb geschrieben",
       {{"dateien.json", liste_alt}, {"AllFonts.js", alt.text}, {"AllFonts.js.neu", neu.text.substr(0, 9000)}},
       "kalt"},
      {"Liste und Schriftliste zweier Bauten",
       {{"dateien.json", liste_neu}, {"AllFonts.js", alt.text}},
       "Die abgelegte Schriftliste gehört nicht zu ihrer Dateiliste."},
      {"Schriftliste abgerissen",
       {{"dateien.json", liste_neu}, {"AllFonts.js", neu.text.substr(0, neu.text.size() - 2)}},
       "Die abgelegte Schriftliste gehört nicht zu ihrer Dateiliste."},
      {"Liste abgerissen",
       {{"dateien.json", liste_neu.substr(0, 500)}, {"AllFonts.js", neu.text}},
       "Die abgelegte Dateiliste ist unlesbar: "},
  };
  for (const auto& f : faelle) {
    fs::remove_all(ort);
    fs::create_directories(ort);
    for (const auto& [name, inhalt] : f.dateien) schreiben(ort / name, inhalt);
    auto r = abgelegt_holen("p 1", "s", ort);
    if (f.erwartet.starts_with("k")) {
      ASSERT_TRUE(r && *r) << f.was << ": " << (r ? "nichts" : r.error());
      EXPECT_EQ((*r)->generation, f.erwartet) << f.was;
      gleich_katalog(**r);
      EXPECT_FALSE(fs::exists(ort / "AllFonts.js.neu")) << f.was;
      EXPECT_FALSE(fs::exists(ort / "dateien.json.neu")) << f.was;
    } else {
      ASSERT_FALSE(r) << f.was;
      EXPECT_TRUE(r.error().starts_with(f.erwartet)) << f.was << ": " << r.error();
    }
  }
  // Storing after a switch cut short keeps a whole pair at every step.
  fs::remove_all(ort);
  fs::create_directories(ort);
  schreiben(ort / "dateien.json", liste_neu);
  schreiben(ort / "AllFonts.js", alt.text);
  schreiben(ort / "AllFonts.js.neu", neu.text);
  ASSERT_TRUE(ablegen(katalog_fuer("kdrei"), "p 1", "s", ort));
  EXPECT_EQ((*abgelegt_holen("p 1", "s", ort))->generation, "kdrei");
  // Discarding leaves nothing that reads as a catalogue, also after a crash in between.
  ASSERT_TRUE(verwerfen(ort));
  EXPECT_TRUE(fs::is_empty(ort));
}

// The child of the crash test: stores one catalogue after the other until it is killed.
TEST(SchriftkatalogAbsturz, Kind) {
  const char* ort = std::getenv("KORBEL_ABSTURZ_ORT");
  if (ort == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const std::string runde = std::getenv("KORBEL_ABSTURZ_RUNDE");
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int i = 0;; ++i) (void)ablegen(katalog_fuer(fmt::format("k{}x{}", runde, i)), "p 1", "s", ort);
}

// Killed at random moments while it stores catalogues: the reader always finds one whole catalogue of one build.
TEST(SchriftkatalogAbsturz, NachJedemAbsturzEinGanzerKatalog) {
  Ordner o;
  const auto ort = o.pfad / "katalog";
  const auto spanne =
      korbel_testing::absturz::spanne_us([&] { ASSERT_TRUE(ablegen(katalog_fuer("kerst"), "p 1", "s", ort)); });
  constexpr int runden = 40;
  std::mt19937 zufall(20260301);
  int zerrissen = 0;
  for (int runde = 0; runde < runden; ++runde) {
    korbel_testing::absturz::starten_und_toeten(
        "SchriftkatalogAbsturz.Kind",
        {"KORBEL_ABSTURZ_ORT=" + ort.string(), "KORBEL_ABSTURZ_RUNDE=" + std::to_string(runde)}, "KORBEL_ABSTURZ_FD",
        zufall, spanne);
    auto r = abgelegt_holen("p 1", "s", ort);
    if (!r || !*r) {
      ADD_FAILURE() << "Runde " << runde << ": " << (r ? "kein Katalog" : r.error());
      ++zerrissen;
      continue;
    }
    gleich_katalog(**r);
    if ((*r)->text != katalog_fuer((*r)->generation).text) ++zerrissen;
    EXPECT_FALSE(fs::exists(ort / "AllFonts.js.neu"));
  }
  EXPECT_EQ(zerrissen, 0);
}

TEST(Schriftkatalog, TheRootIsTheUsersOwn) {
  ::setenv("KORBEL_SCHRIFTEN", "/x/y", 1);
  EXPECT_EQ(wurzel(), "/x/y");
  ::unsetenv("KORBEL_SCHRIFTEN");
  ::setenv("XDG_CACHE_HOME", "/home/u/.cache", 1);
  EXPECT_EQ(wurzel(), "/home/u/.cache/korbel/schriften");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_FALSE(wurzel().string().starts_with(fs::temp_directory_path().string()));
  for (const auto& q : quellen()) EXPECT_TRUE(fs::is_directory(q)) << q;
}

}  // namespace
}  // namespace korbel_app::schriftkatalog
