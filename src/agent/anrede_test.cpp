#include "agent/anrede.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/vorpruefung.hpp"

namespace korbel_agent::anrede {
namespace {

struct Fall {
  std::string name;
  std::string text;
  Sicherheit sicherheit;
  bool sie;
};

class AnredeFaelle : public ::testing::TestWithParam<Fall> {};

TEST_P(AnredeFaelle, Befund) {
  const auto& f = GetParam();
  const auto b = anrede(f.text);
  EXPECT_EQ(b.sicherheit, f.sicherheit);
  if (b.sicherheit != Sicherheit::Offen) {
    EXPECT_EQ(b.sie, f.sie);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Anrede, AnredeFaelle,
    ::testing::Values(
        Fall{"leer", "", Sicherheit::Offen, false},
        Fall{"nur Zitat", "> Hallo du\n> wie geht es dir?", Sicherheit::Offen, false},
        Fall{"sehr geehrte", "Sehr geehrte Damen und Herren,\n\nanbei die Unterlagen.", Sicherheit::Sicher, true},
        Fall{"ein du", "Kannst du morgen?", Sicherheit::Vermutet, false},
        Fall{"du und dir", "Kannst du morgen? Ich schicke dir alles.", Sicherheit::Sicher, false},
        Fall{"hallo und liebe gruesse", "Hallo Nachbar,\nbis später.\nLiebe Grüße", Sicherheit::Vermutet, false},
        Fall{"sehr geehrt gegen liebe gruesse", "Sehr geehrter Herr Maier,\nanbei.\nLiebe Grüße", Sicherheit::Sicher,
             true},
        Fall{"Sie mitten im Satz", "Guten Tag,\nkönnen Sie mir das schicken? Ich danke Ihnen.", Sicherheit::Sicher,
             true},
        Fall{"Sie am Satzanfang zaehlt nicht", "Sie hat gestern angerufen.", Sicherheit::Offen, false},
        Fall{"Zitatkopf beendet", "Danke dir!\n\nAm 3. März 2025 um 10:00 schrieb der Vertrieb:\nDu und dir und dich",
             Sicherheit::Vermutet, false},
        Fall{"von-Zeile zuerst", "Von: a@b.de\nKannst du dir das ansehen?", Sicherheit::Offen, false},
        Fall{"englisch", "Could you please send me the report? I think that you have it and it would help us.",
             Sicherheit::Offen, false}),
    [](const ::testing::TestParamInfo<Fall>& i) {
      std::string n;
      for (char c : i.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST(Anrede, MerkmaleTragenIhreTexteUndZaehlenEinmal) {
  const auto b = anrede("Sehr geehrte Frau Beispiel,\nkönnen Sie, wenn Sie Zeit haben, Ihre Unterlagen senden?");
  ASSERT_FALSE(b.merkmale.empty());
  EXPECT_EQ(b.merkmale.front().text, "Anrede „Sehr geehrte Frau Beispiel,“");
  EXPECT_EQ(b.merkmale.front().gewicht, 4u);
  std::size_t sie = 0;
  for (const auto& m : b.merkmale) sie += m.text == "„Sie“ mitten im Satz";
  EXPECT_EQ(sie, 1u);
  EXPECT_EQ(b.sicherheit, Sicherheit::Sicher);
  EXPECT_TRUE(b.sie);
}

TEST(Vorpruefung, SpracheAusFunktionswoertern) {
  EXPECT_EQ(vorpruefung::sprache("Das ist nicht gut."), std::nullopt);  // too short
  EXPECT_EQ(vorpruefung::sprache("Wir haben das Angebot geprüft und können es nicht annehmen."),
            std::optional<std::string>("de"));
  EXPECT_EQ(vorpruefung::sprache("Please let me know whether the offer is still valid for us."),
            std::optional<std::string>("en"));
  EXPECT_EQ(vorpruefung::sprache("1234567890 1234567890 1234567890 1234567890 xyz"), std::nullopt);
  EXPECT_EQ(vorpruefung::sprache("the der the der xxxxxxxx yyyyyyyyy zzzzzzzzzz wwwwwww"), std::nullopt);  // tie
}

TEST(Anrede, GewichteUndEntscheidung) {
  struct Fall {
    const char* text;
    Sicherheit sicherheit;
    bool sie;
    std::vector<std::string> merkmale;
  };
  const std::vector<Fall> faelle = {
      {"Danke, Sie hat angerufen.", Sicherheit::Offen, false, {}},
      {"Danke, Sie haben recht", Sicherheit::Vermutet, true, {"„Sie“ mitten im Satz"}},
      {"Sehr geehrte Damen und Herren,\nSie erhalten die Unterlagen.",
       Sicherheit::Sicher,
       true,
       {"Anrede „Sehr geehrte Damen und Herren,“", "„Sie“ mitten im Satz"}},
      {"Guten Tag,\nich danke Ihnen, Ihnen und Ihnen.", Sicherheit::Vermutet, true, {"„Ihnen“ mitten im Satz"}},
      {"Hallo Anna,\nwie besprochen.\nvg", Sicherheit::Vermutet, false, {"Anrede „Hallo Anna,“", "Grussformel „vg“"}},
      {"Hallo Anna,\nwie besprochen.\nlg, Bernd",
       Sicherheit::Vermutet,
       false,
       {"Anrede „Hallo Anna,“", "Grussformel „lg, Bernd“"}},
      {"Hallo Anna,\nwie besprochen.\nViele Grüße", Sicherheit::Offen, false, {"Anrede „Hallo Anna,“"}},
      {"Hallo zusammen,\nwie besprochen.", Sicherheit::Offen, false, {}},
      {"Sehr geehrter Herr K,\nanbei.\nMit freundlichen Grüßen aus dem sonnigen Süden",
       Sicherheit::Sicher,
       true,
       {"Anrede „Sehr geehrter Herr K,“"}},
      {"Hallo Anna,\nanbei.\nlg und bis zum nächsten Mal", Sicherheit::Offen, false, {"Anrede „Hallo Anna,“"}},
      {"Mit freundlichen Grüßen", Sicherheit::Offen, false, {}},
      {"Hallo Anna,\nkannst du das machen?\nMit freundlichen Grüßen",
       Sicherheit::Vermutet,
       false,
       {"Anrede „Hallo Anna,“", "„du“ im Text", "Grussformel „Mit freundlichen Grüßen“"}},
      {"Guten Tag,\nich schreibe dir, weil du und dich und Ihnen und Ihre Sache.",
       Sicherheit::Vermutet,
       false,
       {"„dir“ im Text", "„du“ im Text", "„dich“ im Text", "„Ihnen“ mitten im Satz", "„Ihre“ mitten im Satz"}},
      {"Guten Tag,\nich schreibe dir, weil du und dich und Ihnen.",
       Sicherheit::Sicher,
       false,
       {"„dir“ im Text", "„du“ im Text", "„dich“ im Text", "„Ihnen“ mitten im Satz"}},
      {"Danke dir!\n\nAm 3. März 2025 um 10:00 schrieb der Vertrieb:\nDu und dich",
       Sicherheit::Vermutet,
       false,
       {"„dir“ im Text"}},
  };
  for (const auto& f : faelle) {
    const auto b = anrede(f.text);
    EXPECT_EQ(b.sicherheit, f.sicherheit) << f.text;
    if (b.sicherheit != Sicherheit::Offen) {
      EXPECT_EQ(b.sie, f.sie) << f.text;
    }
    std::vector<std::string> texte;
    for (const auto& m : b.merkmale) texte.push_back(m.text);
    EXPECT_EQ(texte, f.merkmale) << f.text;
  }
  const std::string lang(60, 'x');
  const auto b = anrede("Sehr geehrte " + lang + ",\nanbei.");
  ASSERT_FALSE(b.merkmale.empty());
  EXPECT_EQ(b.merkmale.front().text, "Anrede „Sehr geehrte " + lang.substr(0, 35) + "…“");
}

TEST(Anrede, OhneZitat) { EXPECT_EQ(ohne_zitat("Danke!\n\nAm 03.03.2024 um 10:00 schrieb Anna:\n> alt"), "Danke!"); }

}  // namespace
}  // namespace korbel_agent::anrede
