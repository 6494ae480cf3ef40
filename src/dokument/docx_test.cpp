#include "dokument/docx.hpp"

#include <gtest/gtest.h>

#include "dokument/testpaket.hpp"

namespace korbel_dokument::docx {
namespace {

using testpaket::absatz;

std::string als_json(const Dokument& d) {
  json::Schreiber s;
  json::schreiben(s, d);
  return std::move(s).ergebnis();
}

Dokument lies(std::string_view rumpf, std::vector<testpaket::Eintrag> weitere = {}) {
  auto d = lesen(testpaket::docx(rumpf, std::move(weitere)), Grenzen{});
  EXPECT_TRUE(d) << (d ? "" : d.error().text());
  return d ? std::move(*d) : Dokument{};
}

const Absatz& absatz_nr(const Dokument& d, std::size_t i) { return std::get<Absatz>(d.bloecke.at(i)); }

TEST(Docx, LaeufeWerdenNachFormatZusammengefasst) {
  auto d = lies(
      absatz(R"(<w:r><w:t xml:space="preserve">Sehr </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>geehrte</w:t></w:r>)"
             R"(<w:r><w:t xml:space="preserve"> Frau</w:t></w:r><w:r><w:t>,</w:t></w:r>)") +
      absatz(
          R"(<w:pPr><w:rPr><w:b/></w:rPr><w:tabs><w:tab w:val="left"/><w:tab w:val="right"/></w:tabs></w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/></w:r>)"));
  EXPECT_EQ(absatz_nr(d, 0).laeufe, (std::vector<Lauf>{{"Sehr "}, {"geehrte", true}, {" Frau,"}}));
  EXPECT_EQ(absatz_nr(d, 1).laeufe, (std::vector<Lauf>{{"a\tb\n"}}));
}

TEST(Docx, SchalterDerLaufeigenschaften) {
  struct Fall {
    const char* eigenschaft;
    Lauf erwartet;
  };
  for (const auto& f : std::initializer_list<Fall>{
           {R"(<w:b w:val="0"/>)", {"x"}},
           {R"(<w:b/>)", {"x", true}},
           {R"(<w:i w:val="false"/><w:strike w:val="1"/>)", {"x", false, false, false, true}},
           {R"(<w:u w:val="none"/>)", {"x"}},
           {R"(<w:u w:val="single"/>)", {"x", false, false, true}},
           {R"(<w:u/>)", {"x", false, false, true}},
       }) {
    auto d = lies(absatz(std::string("<w:r><w:rPr>") + f.eigenschaft + "</w:rPr><w:t>x</w:t></w:r>"));
    EXPECT_EQ(absatz_nr(d, 0).laeufe, std::vector<Lauf>{f.erwartet}) << f.eigenschaft;
  }
}

TEST(Docx, StileAusNamenUndListen) {
  struct Fall {
    const char* name;
    std::optional<Absatzstil> stil;
  };
  for (const auto& f : std::initializer_list<Fall>{
           {"Heading 2", stil::Ueberschrift{2}},
           {"berschrift2", stil::Ueberschrift{2}},
           {"Überschrift +3", stil::Ueberschrift{3}},
           {"Heading 7", std::nullopt},
           {"Title", stil::Ueberschrift{1}},
           {"IntenseQuote", stil::Zitat{}},
           {"ListParagraph", stil::Liste{}},
           {"Normal", std::nullopt},
       }) {
    EXPECT_EQ(stil_aus_name(f.name), f.stil) << f.name;
  }
  auto liste = [](std::string_view ppr) {
    return absatz(std::string("<w:pPr>") + std::string(ppr) + "</w:pPr><w:r><w:t>x</w:t></w:r>");
  };
  auto d =
      lies(liste(R"(<w:numPr><w:ilvl w:val="3"/></w:numPr>)") + liste(R"(<w:numPr><w:ilvl w:val="12"/></w:numPr>)") +
           liste(R"(<w:pStyle w:val="Heading1"/><w:numPr><w:ilvl w:val="2"/></w:numPr>)") +
           liste(R"(<w:numPr><w:ilvl w:val="x"/></w:numPr>)"));
  EXPECT_EQ(absatz_nr(d, 0).stil, Absatzstil(stil::Liste{3, false}));
  EXPECT_EQ(absatz_nr(d, 1).stil, Absatzstil(stil::Liste{8, false}));
  EXPECT_EQ(absatz_nr(d, 2).stil, Absatzstil(stil::Ueberschrift{1}));
  EXPECT_EQ(absatz_nr(d, 3).stil, Absatzstil(stil::Liste{0, false}));
}

TEST(Docx, LeereAbsaetzeUndTabellen) {
  auto zelle = [](std::string_view inhalt) { return "<w:tc>" + std::string(inhalt) + "</w:tc>"; };
  const std::string innen = "<w:tbl><w:tr>" + zelle(absatz("<w:r><w:t>innen</w:t></w:r>")) + "</w:tr></w:tbl>";
  auto d = lies(absatz("<w:r><w:t>a</w:t></w:r>") + absatz("") + absatz("<w:r><w:t>b</w:t></w:r>") + "<w:tbl></w:tbl>" +
                "<w:tbl><w:tr>" + zelle(absatz("") + absatz("<w:r><w:t> </w:t></w:r>")) +
                zelle(absatz("<w:r><w:t>c</w:t></w:r>") + innen) + "</w:tr><w:tr>" + zelle("") + "</w:tr></w:tbl>");
  EXPECT_EQ(
      als_json(d),
      R"({"bloecke":[{"art":"absatz","stil":{"art":"standard"},"laeufe":[{"text":"a"}]},)"
      R"({"art":"absatz","stil":{"art":"standard"},"laeufe":[]},)"
      R"({"art":"absatz","stil":{"art":"standard"},"laeufe":[{"text":"b"}]},)"
      R"({"art":"tabelle","zeilen":[[{"absaetze":[]},{"absaetze":[{"stil":{"art":"standard"},"laeufe":[{"text":"c"}]},{"stil":{"art":"standard"},"laeufe":[{"text":"innen"}]}]}],[{"absaetze":[]}]]}],"warnungen":[]})");
}

TEST(Docx, GeloeschtesFeldfunktionenBilderUndObjekte) {
  auto d = lies(
      absatz(
          R"(<w:del><w:r><w:delText>weg</w:delText></w:r></w:del>)"
          R"(<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:instrText>DATE</w:instrText></w:r>)"
          R"(<w:ins><w:r><w:t>neu</w:t></w:r></w:ins>)"
          R"(<w:r><w:drawing/></w:r><w:r><w:pict/></w:r><w:r><w:object><o:OLEObject xmlns:o="o"/></w:object></w:r>)"),
      {{"word/vbaProject.bin", "x"}});
  EXPECT_EQ(absatz_nr(d, 0).laeufe, std::vector<Lauf>{{"neu"}});
  std::vector<std::pair<Warnart, std::uint64_t>> warnungen;
  for (const auto& w : d.warnungen) warnungen.emplace_back(w.art, w.anzahl);
  EXPECT_EQ(warnungen, (std::vector<std::pair<Warnart, std::uint64_t>>{{Warnart::makros, 1},
                                                                       {Warnart::feldfunktion, 2},
                                                                       {Warnart::ohne_bilder, 2},
                                                                       {Warnart::eingebettetes_objekt, 2}}));
}

TEST(Docx, TextgrenzeLaesstDasUeberzaehligeStueckWeg) {
  Grenzen g;
  g.text = 10;
  auto d = lesen(testpaket::docx(absatz("<w:r><w:t>12345</w:t></w:r>") + absatz("<w:r><w:t>67890</w:t></w:r>") +
                                 absatz("<w:r><w:t>x</w:t></w:r>")),
                 g);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->bloecke.size(), 2u);
  ASSERT_EQ(d->warnungen.size(), 1u);
  g.text = 9;
  d = lesen(testpaket::docx(absatz("<w:r><w:t>12345</w:t></w:r>") + absatz("<w:r><w:t>67890</w:t></w:r>") +
                            absatz("<w:r><w:t>x</w:t></w:r>")),
            g);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bloecke.size(), 1u);
  EXPECT_EQ(d->warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
}

TEST(Docx, BlockgrenzeGiltNurFuerTabellen) {
  Grenzen g;
  g.bloecke = 3;
  const std::string tabelle = "<w:tbl><w:tr><w:tc>" + absatz("<w:r><w:t>t</w:t></w:r>") + "</w:tc></w:tr></w:tbl>";
  const std::string a = absatz("<w:r><w:t>a</w:t></w:r>");
  auto d = lesen(testpaket::docx(a + a + tabelle + tabelle + a), g);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bloecke.size(), 3u);  // the second table would be the fourth block: dropped, reading stops
  EXPECT_EQ(d->warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
  d = lesen(testpaket::docx(a + a + a + a + a), g);
  EXPECT_EQ(d->bloecke.size(), 5u);
}

std::string mal(std::string_view stueck, std::size_t n) {
  std::string aus;
  aus.reserve(stueck.size() * n);
  for (std::size_t i = 0; i < n; ++i) aus += stueck;
  return aus;
}

TEST(Docx, KleineDateienWachsenNichtUnbegrenzt) {
  // Pieces that cost no text: without a count of their own a package of a few hundred KB would expand them
  // by the million into the model and the answer.
  struct Fall {
    const char* name;
    std::string rumpf;
    std::size_t bloecke;
    std::size_t erste_elemente;  // runs of the first paragraph, or rows of the first table
  };
  const std::string wechsel = "<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r>";
  Grenzen g;
  g.elemente = 50'000;  // a tenth of the real limit keeps the test quick; the rule is the same
  const std::vector<Fall> faelle{
      {"leere Absätze", mal("<w:p/>", 200'000), 50'000, 0},
      {"Läufe mit wechselndem Format", absatz(mal(wechsel, 100'000)), 1, 50'000},
      // A row and its cell are two elements: the table stops after 25,000 rows and is kept as read.
      {"Zeilen leerer Zellen", "<w:tbl>" + mal("<w:tr><w:tc/></w:tr>", 100'000) + "</w:tbl>", 1, 25'000},
  };
  for (const auto& f : faelle) {
    auto d = lesen(testpaket::docx(f.rumpf), g);
    ASSERT_TRUE(d) << f.name;
    EXPECT_EQ(d->bloecke.size(), f.bloecke) << f.name;
    if (const auto* a = std::get_if<Absatz>(&d->bloecke.front()); a && f.erste_elemente > 0) {
      EXPECT_EQ(a->laeufe.size(), f.erste_elemente) << f.name;
    } else if (const auto* t = std::get_if<Tabelle>(&d->bloecke.front())) {
      EXPECT_EQ(t->zeilen.size(), f.erste_elemente) << f.name;
    }
    ASSERT_EQ(d->warnungen.size(), 1u) << f.name;
    EXPECT_EQ(d->warnungen[0].text, "Das Dokument ist länger als das, was hier steht — der Betrachter hat abgebrochen.")
        << f.name;
    EXPECT_LT(als_json(*d).size(), 6u << 20) << f.name;
  }
  // With the real limit the millions of empty paragraphs of a 100 KB file become 500,000 blocks.
  auto d = lesen(testpaket::docx(mal("<w:p/>", 600'000)), Grenzen{});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bloecke.size(), 500'000u);
  EXPECT_EQ(d->warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
}

TEST(Docx, TextknotenUeberZehnMegabyteWirdAbgeschnitten) {
  // The XML parser's default refuses a text node above 10 MB and with it the whole document; the text limit
  // drops that piece and keeps what came before.
  auto d = lesen(testpaket::docx(absatz("<w:r><w:t>vorher</w:t></w:r>") +
                                 absatz("<w:r><w:t>" + std::string(11'000'000, 'x') + "</w:t></w:r>") +
                                 absatz("<w:r><w:t>nachher</w:t></w:r>")),
                 Grenzen{});
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_EQ(d->bloecke.size(), 1u);
  EXPECT_EQ(absatz_nr(*d, 0).laeufe, std::vector<Lauf>{{"vorher"}});
  EXPECT_EQ(d->warnungen, std::vector<Warnung>{Warnung::neu(Warnart::abgeschnitten, 1)});
}

TEST(Docx, FehlerDesPaketsUndDesTeils) {
  EXPECT_EQ(lesen(testpaket::zip_bauen({{"word/andere.xml", "<x/>"}}), {}).error(),
            Fehler::teil_fehlt("word/document.xml"));
  EXPECT_EQ(lesen(testpaket::docx("<!DOCTYPE x>"), {}).error(), Fehler::dokumenttyp());
  EXPECT_EQ(lesen(testpaket::docx("<w:p><w:r></w:p>"), {}).error().art, Fehler::Art::Unlesbar);
  EXPECT_TRUE(lesen(testpaket::docx(""), {}));
}

}  // namespace
}  // namespace korbel_dokument::docx
