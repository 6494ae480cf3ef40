#include "dokument/xlsx.hpp"

#include <gtest/gtest.h>

#include "dokument/testpaket.hpp"

namespace korbel_dokument::xlsx {
namespace {

namespace tp = korbel_dokument::testpaket;

std::string stile(std::string_view numfmts, std::string_view xfs) {
  return std::string(R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts>)") +
         std::string(numfmts) + "</numFmts><cellXfs>" + std::string(xfs) + "</cellXfs></styleSheet>";
}

Mappe lies(const std::string& datei, const Grenzen& g = {}) {
  auto m = lesen(datei, g);
  EXPECT_TRUE(m) << (m ? "" : m.error().text());
  return m ? std::move(*m) : Mappe{};
}

std::vector<std::string> texte(const std::vector<Feld>& zeile) {
  std::vector<std::string> aus;
  for (const auto& f : zeile) aus.push_back(f.text);
  return aus;
}

TEST(Xlsx, ZellwerteNachTypUndStil) {
  const std::string st =
      stile(R"(<numFmt numFmtId="164" formatCode="dd/mm/yyyy"/><numFmt numFmtId="165" formatCode="0&quot;m&quot;"/>)"
            R"(<numFmt numFmtId="166" formatCode="[Red]0.00"/>)",
            R"(<xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/>)");
  auto m = lies(tp::xlsx(
      {R"(<row r="1"><c r="A1"><v>3.5</v></c><c r="B1"><v>1E-3</v></c><c r="C1"><v>abc</v></c><c r="D1" t="b"><v>1</v></c><c r="E1" t="b"><v>0</v></c></row>)"
       R"(<row r="2"><c r="A2" s="1"><v>45306</v></c><c r="B2" s="1"><v>45306.75</v></c><c r="C2" s="1"><v>60</v></c><c r="D2" s="1"><v>0.5</v></c><c r="E2" s="2"><v>45306.5</v></c></row>)"
       R"(<row r="3"><c r="A3" s="3"><v>2</v></c><c r="B3" s="4"><v>2</v></c><c r="C3" t="s"><v>1</v></c><c r="D3" t="s"><v>5</v></c><c r="E3" t="e"><v>#DIV/0!</v></c></row>)"
       R"(<row r="4"><c r="A4"><f>1+2</f><v>3</v></c><c r="B4" t="str"><f>A1</f><v>x</v></c><c r="C4" t="inlineStr"><is><t>inline</t></is></c></row>)"},
      {{"xl/styles.xml", st}, {"xl/sharedStrings.xml", tp::gemeinsame({"null", "eins", "zwei"})}}));
  ASSERT_EQ(m.blaetter.size(), 1u);
  const auto& z = m.blaetter[0].zeilen;
  ASSERT_EQ(z.size(), 4u);
  EXPECT_EQ(z[0], (std::vector<Feld>{{"3.5", true}, {"1E-3", true}, {"abc"}, {"WAHR"}, {"FALSCH"}}));
  EXPECT_EQ(z[1], (std::vector<Feld>{{"15.01.2024"}, {"15.01.2024 18:00"}, {"60"}, {"0.5"}, {"15.01.2024 12:00"}}));
  EXPECT_EQ(z[2], (std::vector<Feld>{{"2", true}, {"2", true}, {"eins"}, {""}, {"#DIV/0!"}}));
  EXPECT_EQ(z[3], (std::vector<Feld>{{"3", true, true}, {"x", false, true}, {"inline"}}));
  ASSERT_EQ(m.warnungen.size(), 1u);
  EXPECT_EQ(m.warnungen[0], Warnung::neu(Warnart::formeln, 2));
}

TEST(Xlsx, Datumsformate) {
  EXPECT_TRUE(datumsformat("dd/mm/yyyy"));
  EXPECT_TRUE(datumsformat("[$-407]h:mm"));
  EXPECT_FALSE(datumsformat("0\"m\""));
  EXPECT_FALSE(datumsformat("[Red]0.00"));
  EXPECT_FALSE(datumsformat("0\\m"));
  EXPECT_EQ(datum_aus_seriell(1), "01.01.1900");
  EXPECT_EQ(datum_aus_seriell(59), "28.02.1900");
  EXPECT_EQ(datum_aus_seriell(61), "01.03.1900");
  EXPECT_EQ(datum_aus_seriell(2'958'465.99999999), "31.12.9999 23:59");
}

TEST(Xlsx, LueckenRaenderUndSpalten) {
  auto m = lies(tp::xlsx({R"(<row r="2"><c r="B2" t="str"><v>B2</v></c><c r="D2" t="str"><v>D2</v></c></row>)"
                          R"(<row r="3"><c r="IV3" t="str"><v>iv</v></c><c r="IW3" t="str"><v>iw</v></c></row>)"
                          R"(<row r="5"><c r="A5" t="str"><v></v></c></row><row r="6"/>)"}));
  const auto& z = m.blaetter.at(0).zeilen;
  ASSERT_EQ(z.size(), 3u);  // the empty rows 4 to 6 at the end are gone
  EXPECT_TRUE(z[0].empty());
  EXPECT_EQ(texte(z[1]), (std::vector<std::string>{"", "B2", "", "D2"}));
  ASSERT_EQ(z[2].size(), 256u);
  EXPECT_EQ(z[2][255].text, "iv");
}

TEST(Xlsx, ZeilengrenzeBeendetDasBlatt) {
  auto zeile = [](int r) { return "<row r=\"" + std::to_string(r) + "\"><c t=\"str\"><v>z</v></c></row>"; };
  auto m = lies(tp::xlsx({zeile(20'000) + zeile(20'001) + zeile(20'002)}));
  EXPECT_EQ(m.blaetter.at(0).zeilen.size(), 20'000u);
  EXPECT_EQ(m.warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
}

TEST(Xlsx, ZellgrenzeZaehltAuchAufgefuellteZellen) {
  Grenzen g;
  g.zellen = 5;
  // One cell far to the right creates four padding cells: five in all, exactly the cap.
  auto m = lies(tp::xlsx({R"(<row r="1"><c r="E1"><v>1</v></c></row>)"}), g);
  EXPECT_EQ(m.blaetter.at(0).zeilen.at(0).size(), 5u);
  EXPECT_TRUE(m.warnungen.empty());
  // A cell whose padding would pass the cap ends the sheet before it.
  m = lies(tp::xlsx({R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="E2"><v>1</v></c></row>)"}), g);
  EXPECT_EQ(m.blaetter.at(0).zeilen.size(), 1u);
  // Once the cap is reached every later sheet ends at its first cell.
  m = lies(tp::xlsx({R"(<row r="1"><c r="E1"><v>1</v></c></row><row r="2"><c r="A2"><v>1</v></c></row>)",
                     R"(<row r="1"><c r="A1"><v>1</v></c></row>)"}),
           g);
  ASSERT_EQ(m.blaetter.size(), 2u);
  EXPECT_EQ(m.blaetter[0].zeilen.size(), 1u);
  EXPECT_TRUE(m.blaetter[1].zeilen.empty());
  EXPECT_EQ(m.warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 2)});
  // With the real cap a sheet of 256 columns × 2,000 rows stops at 500,000 cells, not at 512,000.
  std::string reihen;
  for (int r = 1; r <= 2'000; ++r)
    reihen += "<row r=\"" + std::to_string(r) + "\"><c r=\"IV" + std::to_string(r) + "\"><v>1</v></c></row>";
  m = lies(tp::xlsx({reihen}));
  EXPECT_EQ(m.blaetter.at(0).zeilen.size(), 500'000u / 256u);
}

TEST(Xlsx, BlattnamenUndFehlendeTeile) {
  const std::string eins = tp::blatt(R"(<row><c t="str"><v>a</v></c></row>)");
  // No workbook part: names from the template, as many as there are sheet parts.
  auto m = lies(tp::zip_bauen({{"xl/worksheets/sheet1.xml", eins}, {"xl/worksheets/sheet2.xml", eins}}));
  ASSERT_EQ(m.blaetter.size(), 2u);
  EXPECT_EQ(m.blaetter[1].name, "Blatt 2");
  // The workbook names three sheets, the second part is missing.
  m = lies(tp::zip_bauen({{"xl/workbook.xml", tp::arbeitsmappe({"A", "B", "C"})},
                          {"xl/worksheets/sheet1.xml", eins},
                          {"xl/worksheets/sheet3.xml", eins}}));
  ASSERT_EQ(m.blaetter.size(), 2u);
  EXPECT_EQ(m.blaetter[0].name, "A");
  EXPECT_EQ(m.blaetter[1].name, "C");
  EXPECT_EQ(lesen(tp::zip_bauen({{"xl/workbook.xml", tp::arbeitsmappe({"A"})}}), {}).error(),
            Fehler::teil_fehlt("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(blattnamen(2), (std::vector<std::string>{"Blatt 1", "Blatt 2"}));
}

std::string mal(std::string_view stueck, std::size_t n) {
  std::string aus;
  aus.reserve(stueck.size() * n);
  for (std::size_t i = 0; i < n; ++i) aus += stueck;
  return aus;
}

std::size_t json_laenge(const Mappe& m) {
  json::Schreiber s;
  json::schreiben(s, m);
  return std::move(s).ergebnis().size();
}

std::size_t zeilen_gesamt(const Mappe& m) {
  std::size_t n = 0;
  for (const auto& b : m.blaetter) n += b.zeilen.size();
  return n;
}

TEST(Xlsx, AufgefuellteZeilenZaehlenWieZellen) {
  // 4,000 sheets with one cell in row 20,000 each: 19,999 empty rows are padded in before it, in every sheet.
  const std::vector<std::string> blaetter(4'000, R"(<row r="20000"><c r="A20000"><v>1</v></c></row>)");
  auto m = lies(tp::xlsx(blaetter));
  ASSERT_EQ(m.blaetter.size(), 4'000u);
  EXPECT_EQ(m.blaetter[24].zeilen.size(), 20'000u);  // 25 sheets of 20,000 rows reach the 500,000 exactly
  EXPECT_TRUE(m.blaetter[25].zeilen.empty());
  EXPECT_EQ(zeilen_gesamt(m), 500'000u);
  EXPECT_EQ(m.warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 3'975)});
  EXPECT_LT(json_laenge(m), 64u << 20);
  // Rows without cells cost the same.
  Grenzen g;
  g.zellen = 10;
  m = lies(tp::xlsx({mal("<row/>", 20) + R"(<row><c t="str"><v>x</v></c></row>)"}), g);
  EXPECT_TRUE(m.blaetter.at(0).zeilen.empty());
  EXPECT_EQ(m.warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
}

TEST(Xlsx, TextDerMappeIstBegrenzt) {
  // One shared string of 32,000 bytes, shown by 300 cells: the shown text stops before 8 MiB and no later
  // sheet is read.
  const std::string reihen = mal(R"(<row><c t="s"><v>0</v></c></row>)", 300);
  auto m = lies(tp::xlsx({reihen, reihen}, {{"xl/sharedStrings.xml", tp::gemeinsame({std::string(32'000, 'x')})}}));
  ASSERT_EQ(m.blaetter.size(), 1u);
  EXPECT_EQ(m.blaetter[0].zeilen.size(), (8'388'608u - 4) / 32'000u);  // the sheet name "Eins" takes 4 bytes
  EXPECT_EQ(m.warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
  EXPECT_LT(json_laenge(m), 64u << 20);
}

TEST(Xlsx, MillionenLeererGemeinsamerTexte) {
  auto m =
      lies(tp::xlsx({R"(<row><c t="s"><v>2000000</v></c><c t="s"><v>1999999</v></c></row>)"},
                    {{"xl/sharedStrings.xml", "<sst>" + mal("<si/>", 2'000'000) + "<si><t>letzter</t></si></sst>"}}));
  EXPECT_EQ(texte(m.blaetter.at(0).zeilen.at(0)), (std::vector<std::string>{"letzter", ""}));
}

TEST(Xlsx, LangeTextknotenWerdenGekuerzt) {
  // Text nodes above the XML parser's default of 10 MB are read; a value or shared string keeps at most 131,072
  // bytes and is never cut inside a character.
  const std::string lang(11'000'000, 'x');
  std::string euro;
  for (int i = 0; i < 50'000; ++i) euro += "€";
  auto m = lies(tp::xlsx(
      {R"(<row><c t="str"><v>)" + lang + R"(</v></c><c t="s"><v>0</v></c><c t="str"><v>)" + euro + "</v></c></row>"},
      {{"xl/sharedStrings.xml", tp::gemeinsame({lang})}}));
  const auto& zeile = m.blaetter.at(0).zeilen.at(0);
  ASSERT_EQ(zeile.size(), 3u);
  EXPECT_EQ(zeile[0].text.size(), 131'072u);
  EXPECT_EQ(zeile[1].text.size(), 131'072u);
  EXPECT_EQ(zeile[0].text.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(zeile[2].text.size(), 131'070u);
  EXPECT_EQ(zeile[2].text.substr(131'067), "€");
}

TEST(Xlsx, MappeMitHunderttausendBlattnamen) {
  std::vector<std::string> namen(100'000, "x");
  namen[0] = "Erstes";
  auto m = lies(tp::zip_bauen({{"xl/workbook.xml", tp::arbeitsmappe(namen)},
                               {"xl/worksheets/sheet1.xml", tp::blatt(R"(<row><c t="str"><v>a</v></c></row>)")}}));
  ASSERT_EQ(m.blaetter.size(), 1u);
  EXPECT_EQ(m.blaetter[0].name, "Erstes");
}

TEST(Xlsx, DokumenttypImStilteilKostetNurDieDaten) {
  const std::string zeile = R"(<row><c s="1"><v>45306</v></c></row>)";
  auto m = lies(tp::xlsx({zeile}, {{"xl/styles.xml", "<!DOCTYPE s><styleSheet/>"}}));
  EXPECT_EQ(m.blaetter.at(0).zeilen.at(0).at(0), (Feld{"45306", true}));
  EXPECT_EQ(lesen(tp::zip_bauen({{"xl/worksheets/sheet1.xml", "<!DOCTYPE x>" + tp::blatt(zeile)}}), {}).error(),
            Fehler::dokumenttyp());
  EXPECT_EQ(lesen(tp::xlsx({zeile}, {{"xl/sharedStrings.xml", "<sst><si></sst>"}}), {}).error().art,
            Fehler::Art::Unlesbar);
}

}  // namespace
}  // namespace korbel_dokument::xlsx
