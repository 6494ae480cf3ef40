#include "dokument/paket.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "dokument/testpaket.hpp"

namespace korbel_dokument::paket {
namespace {

using testpaket::zip_bauen;

constexpr std::uint64_t MiB = 1'048'576;

TEST(Paket, DateigroesseGiltBisEinschliesslichDerGrenze) {
  Grenzen g;
  std::string genau(64 * MiB, '\0');
  std::memcpy(genau.data(), "PK\x03\x04", 4);
  auto r = Paket::oeffnen(genau, g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().art, Fehler::Art::KeinOffice);  // read as ZIP, not refused for its size
  genau.push_back('\0');
  r = Paket::oeffnen(std::move(genau), g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Fehler::zu_gross("die Datei selbst — 64 MB, erlaubt sind 64 MB"));
}

TEST(Paket, VerbunddateiHeisstKennwortVorJederZipPruefung) {
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole += std::string(504, '\0');
  EXPECT_EQ(Paket::oeffnen(ole, {}).error(), Fehler::kennwort());
  // Seven bytes of the signature are no compound file.
  EXPECT_EQ(Paket::oeffnen(ole.substr(0, 7), {}).error().art, Fehler::Art::KeinOffice);
  EXPECT_EQ(Paket::oeffnen("%PDF-1.7\n", {}).error(),
            Fehler::kein_office("sie fängt nicht an wie eine .docx- oder .xlsx-Datei"));
  auto kaputt = Paket::oeffnen(std::string("PK\x03\x04 abgerissen", 15), {});
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error().art, Fehler::Art::KeinOffice);
  EXPECT_FALSE(kaputt.error().angabe.empty());
}

TEST(Paket, EintragszahlBis4096) {
  std::vector<testpaket::Eintrag> e;
  for (int i = 0; i < 4'096; ++i) e.push_back({"x/" + std::to_string(i), "", false});
  EXPECT_TRUE(Paket::oeffnen(zip_bauen(e), {}));
  e.push_back({"x/mehr", "", false});
  EXPECT_EQ(Paket::oeffnen(zip_bauen(e), {}).error(), Fehler::zu_gross("4097 Teile im Dokument"));
}

TEST(Paket, TeilnamenWerdenGeprueftBevorDasArchivGefragtWird) {
  auto p = Paket::oeffnen(zip_bauen({{"../../boese", "x"}, {"a/b", "inhalt"}}), {});
  ASSERT_TRUE(p);
  for (const std::string& name : std::vector<std::string>{"/a/b", "\\a", "a/../b", "../../boese", "C:/x", "a\\.\\b", "",
                                                          std::string(513, 'a'), std::string("a\0b", 3)}) {
    auto r = p->teil(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().art, Fehler::Art::Unlesbar) << name;
    if (name == "/a/b") {
      EXPECT_EQ(r.error().angabe, "ein Teil des Dokuments heisst „/a/b“ — das ist kein Name, den ein Dokument vergibt");
    }
  }
  EXPECT_EQ(p->teil("A/B").error(), Fehler::teil_fehlt("A/B"));
  EXPECT_EQ(*p->teil("a/b"), "inhalt");
  EXPECT_EQ(p->entpackt(), 6u);
  EXPECT_EQ(p->namen_mit("a/"), std::vector<std::string>{"a/b"});
}

TEST(Paket, TeilgrenzeZaehltEntpackteBytes) {
  auto p =
      Paket::oeffnen(zip_bauen({{"genau", std::string(64 * MiB, 'a')}, {"mehr", std::string(64 * MiB + 1, 'a')}}), {});
  ASSERT_TRUE(p);
  auto genau = p->teil("genau");
  ASSERT_TRUE(genau);
  EXPECT_EQ(genau->size(), 64 * MiB);
  EXPECT_EQ(p->teil("mehr").error(), Fehler::zu_gross("der Teil „mehr“"));
}

TEST(Paket, GesamtbudgetUeberAlleTeile) {
  // The same rule at a smaller scale: two parts of 200 each against 256 in total.
  Grenzen g;
  g.entpackt_gesamt = 256;
  g.teil = 64 * MiB;
  auto p = Paket::oeffnen(
      zip_bauen({{"eins", std::string(200, 'a')}, {"zwei", std::string(200, 'b')}, {"klein", std::string(56, 'c')}}),
      g);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->teil("eins"));
  EXPECT_EQ(p->teil("zwei").error(), Fehler::zu_gross("der Teil „zwei“"));
  EXPECT_TRUE(p->teil("klein"));  // exactly what is left
  EXPECT_EQ(p->entpackt(), 256u);
}

// Rewrites the uncompressed size of every entry in the local headers and the central directory.
std::string groessen_luegen(std::string zip, std::uint32_t groesse) {
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    if (zip.compare(i, 4, "PK\x03\x04") == 0 && i + 26 <= zip.size()) std::memcpy(&zip[i + 22], &groesse, 4);
    if (zip.compare(i, 4, "PK\x01\x02") == 0 && i + 28 <= zip.size()) std::memcpy(&zip[i + 24], &groesse, 4);
  }
  return zip;
}

TEST(Paket, FalscheGroessenangabenErgebenNieMehrAlsErlaubt) {
  Grenzen g;
  g.teil = 1'000;
  // Declares 10 bytes but inflates to 2,000: refused by what came out, never trusted.
  auto klein = Paket::oeffnen(groessen_luegen(zip_bauen({{"t", std::string(2'000, 'x')}}), 10), g);
  ASSERT_TRUE(klein);
  auto r = klein->teil("t");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().art == Fehler::Art::ZuGross || r.error().art == Fehler::Art::Unlesbar) << r.error().text();
  // Declares 4 GiB−1 but holds 10 bytes: read as what it holds (or refused), never a huge allocation.
  auto gross = Paket::oeffnen(groessen_luegen(zip_bauen({{"t", std::string(10, 'x')}}), 0xFFFFFFFEu), {});
  ASSERT_TRUE(gross);
  auto r2 = gross->teil("t");
  if (r2) {
    EXPECT_EQ(r2->size(), 10u);
  }
  EXPECT_LE(gross->entpackt(), 10u);
}

TEST(Paket, VerschluesselterTeilFehlt) {
  std::string zip = zip_bauen({{"word/document.xml", "<w/>"}});
  // Set the "encrypted" flag of the entry in both headers.
  for (std::size_t i = 0; i + 10 <= zip.size(); ++i) {
    if (zip.compare(i, 4, "PK\x03\x04") == 0) zip[i + 6] |= 1;
    if (zip.compare(i, 4, "PK\x01\x02") == 0) zip[i + 8] |= 1;
  }
  auto p = Paket::oeffnen(zip, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->teil("word/document.xml").error(), Fehler::teil_fehlt("word/document.xml"));
}

// What the archive reader finds wrong reaches the user in German, not in libzip's English.
TEST(Paket, ArchivfehlerAufDeutsch) {
  const auto kaputt = Paket::oeffnen(std::string("PK\x03\x04 abgerissen", 15), {});
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error(), Fehler::kein_office("Die Datei ist kein ZIP-Archiv"));
  // A stored part whose bytes no longer match their checksum.
  const std::string inhalt = "<w:document>Inhalt, einmal im Archiv</w:document>";
  auto zip = zip_bauen({{"word/document.xml", inhalt, false}});
  const auto stelle = zip.find(inhalt);
  ASSERT_NE(stelle, std::string::npos);
  zip[stelle + 3] ^= 1;
  auto p = Paket::oeffnen(zip, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->teil("word/document.xml").error(),
            Fehler::unlesbar("Die Prüfsumme stimmt nicht, die Daten sind beschädigt"));
}

TEST(Paket, MakroprojektWirdEinmalVermerkt) {
  auto p = Paket::oeffnen(zip_bauen({{"word/vbaProject.bin", "x"}, {"word/vbaData.xml", "x"}}), {});
  Warnkorb k;
  p->makros_vermerken(k);
  auto w = std::move(k).ernten();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].art, Warnart::makros);
  EXPECT_EQ(w[0].anzahl, 1u);
}

}  // namespace
}  // namespace korbel_dokument::paket
