#include "app/plugin/manifest.hpp"

#include <gtest/gtest.h>

#include "app/plugin/holen.hpp"
#include "basis/json/leser.hpp"
#include "testing/tiefe.hpp"

namespace korbel_app::plugin {
namespace {

namespace json = korbel_basis::json;

const std::string kBasis = R"("kennung":"plugchat","name":"Chat","fassung":"1.0","vertrag":2)";
const std::string kEditor = kBasis + R"(,"schema":"plugchat","einstieg":"index.html")";
const std::string kUnbrauchbar = "Ablage: Das Plugin-Manifest ist unbrauchbar: ";

std::string ui(const std::string& beitraege) { return R"(,"ui":{"vertrag":1,"beitraege":[)" + beitraege + "]}"; }
std::string beitrag(const std::string& id, const std::string& ort = "sidebar", const std::string& titel = "Chat",
                    const std::string& seite = "chat.html") {
  return R"({"id":")" + id + R"(","ort":")" + ort + R"(","titel":")" + titel + R"(","icon":"chat-circle","seite":")" +
         seite + R"("})";
}

std::string pruefung(const std::string& glieder) {
  auto m = json::aus_text<Manifest>("{" + glieder + "}");
  if (!m) return "Leser: " + m.error().text();
  auto r = m->pruefen();
  return r ? "" : r.error().text();
}

TEST(PluginManifest, RegelnInIhrerReihenfolge) {
  std::string siebzehn;
  for (int i = 0; i < 17; ++i) siebzehn += (i ? "," : "") + beitrag("b" + std::to_string(i));
  std::string umlaute31, umlaute60;
  for (int i = 0; i < 31; ++i) umlaute31 += "ä";
  for (int i = 0; i < 60; ++i) umlaute60 += "ä";
  const std::string ui_fehler = "Ablage: UI-Vertrag 1 benötigt ein eigenes plug…-Schema und 1–16 Beiträge.";
  const std::string doppelt = "Ablage: Ungültiger oder doppelter UI-Beitrag.";
  const struct {
    std::string glieder, erwartet;
  } faelle[] = {
      {kEditor, ""},
      {kBasis, kUnbrauchbar + "„schema“ ist leer oder länger als 20 Zeichen."},
      {R"("kennung":"-chat","name":"C","fassung":"1","vertrag":2)",
       kUnbrauchbar + "„kennung“ fängt oder endet mit einem Strich."},
      {R"("kennung":"Chat","name":"C","fassung":"1","vertrag":2)",
       kUnbrauchbar + "„kennung“ enthält Zeichen, die dort nicht stehen dürfen (Chat)."},
      {kEditor + ui(siebzehn), ui_fehler},
      {R"("kennung":"c","name":"C","fassung":"1","vertrag":1,"schema":"plugc","einstieg":"i.html")" + ui(beitrag("a")),
       ui_fehler},
      {R"("kennung":"c","name":"C","fassung":"1","vertrag":2,"schema":"plug","einstieg":"i.html")" + ui(beitrag("a")),
       ui_fehler},
      {R"("kennung":"c","name":"C","fassung":"1","vertrag":2,"schema":"plugx","einstieg":"i.html")" + ui(beitrag("a")),
       ""},
      {kEditor + ui(beitrag("a") + "," + beitrag("a")), doppelt},
      {kEditor + ui(beitrag("a", "sidebar", std::string(61, 'x'))), doppelt},
      {kEditor + ui(beitrag("a", "sidebar", "a\\tb")), doppelt},
      {kEditor + ui(beitrag("a", "sidebar", umlaute60)), ""},
      {kEditor + ui(beitrag("a", "oben")), doppelt},
      {kEditor + ui(beitrag("a", "mail-kontext")), "Ablage: Mail-Kontext benötigt das Recht mail-lesen."},
      {kEditor + R"(,"rechte":["Mail-lesen"])" + ui(beitrag("a", "mail-kontext")),
       "Ablage: Mail-Kontext benötigt das Recht mail-lesen."},
      {kEditor + R"(,"rechte":["Mail-lesen"])",
       "Ablage: Das Plugin-Manifest verlangt das Recht „Mail-lesen“, das es nicht gibt.                      Bekannt "
       "sind: quarantaene-lesen, quarantaene-schreiben, mail-lesen, mail-schreiben, kalender-lesen, "
       "kalender-schreiben, kontakte-lesen, kontakte-schreiben, aufgaben-lesen, aufgaben-schreiben, notizen-lesen, "
       "notizen-schreiben, dateien-lesen."},
      {kEditor + R"(,"rechte":["mail-lesen"])" + ui(beitrag("a", "mail-kontext")), ""},
      {kEditor + ui(beitrag("a", "sidebar", "Chat", "../chat.html")),
       kUnbrauchbar + "„ui.seite“ ist kein Pfad im Paket (../chat.html)."},
      {kEditor + ui(beitrag("a", "sidebar", "Chat", "a//b.html")),
       kUnbrauchbar + "„ui.seite“ ist kein Pfad im Paket (a//b.html)."},
      {kEditor + ui(beitrag("a", "sidebar", "Chat", "c:b.html")),
       kUnbrauchbar + "„ui.seite“ ist kein Pfad im Paket (c:b.html)."},
      {kEditor + ui(beitrag("a", "sidebar", "Chat", "/b.html")),
       kUnbrauchbar + "„ui.seite“ ist kein Pfad im Paket (/b.html)."},
      {kEditor + ui(beitrag("a", "sidebar", "Chat", "a\\\\b.html")),
       kUnbrauchbar + "„ui.seite“ ist kein Pfad im Paket (a\\b.html)."},
      {kEditor + ui(beitrag("a", "sidebar", "Chat", std::string(196, 'x') + ".html")),
       kUnbrauchbar + "„ui.seite“ fehlt."},
      {kEditor + ui(beitrag("a", "sidebar", "Chat", "chat.htm")), "Ablage: Eine Plugin-Seite muss auf .html enden."},
      {R"("kennung":"c","name":"C","fassung":"..","vertrag":2,"schema":"x","einstieg":"i.html")",
       kUnbrauchbar + "„fassung“ muss mit einem Buchstaben oder einer Ziffer beginnen (..)."},
      {R"("kennung":"c","name":"C","fassung":".neu-1","vertrag":2,"schema":"x","einstieg":"i.html")",
       kUnbrauchbar + "„fassung“ muss mit einem Buchstaben oder einer Ziffer beginnen (.neu-1)."},
      {R"("kennung":"c","name":"C","fassung":"1 0","vertrag":2,"schema":"x","einstieg":"i.html")",
       kUnbrauchbar + "„fassung“ enthält Zeichen, die dort nicht stehen dürfen (1 0)."},
      {kBasis + R"(,"art":"modell","schema":"x")",
       "Ablage: Ein Modell-Plugin darf weder „schema“ noch „einstieg“ nennen — es hat keine Seite und bekommt keinen "
       "eigenen Ursprung."},
      {kBasis + R"(,"art":"modell")", kUnbrauchbar + "art ist „modell“, aber „modell“ fehlt."},
      {kBasis + R"(,"art":"modell","modell":{"zweck":"Diktat","gewichte":"g","wortschatz":"w","aufbau":"a"})",
       kUnbrauchbar + "„modell.zweck“ enthält Zeichen, die dort nicht stehen dürfen (Diktat)."},
      {kBasis + R"(,"art":"modell","modell":{"zweck":"diktat","gewichte":"g","wortschatz":"../w","aufbau":"a"})",
       kUnbrauchbar + "„modell.wortschatz“ ist kein Pfad im Paket (../w)."},
      {kBasis + R"(,"art":"modell","modell":{"zweck":"diktat","gewichte":"g","wortschatz":"w","aufbau":"a"})", ""},
      {kBasis + R"(,"schema":"chat","einstieg":"index.htm")", kUnbrauchbar + "„einstieg“ ist keine .html-Seite."},
      {kEditor + R"(,"endungen":["docx","DOCX"])",
       kUnbrauchbar + "„endungen“ enthält Zeichen, die dort nicht stehen dürfen (DOCX)."},
      {kEditor + R"(,"vorlagen":{"docx":"vorlagen/leer.docx","xlsx":"../x"})",
       kUnbrauchbar + "„vorlagen“ ist kein Pfad im Paket (../x)."},
      {R"("kennung":"c","name":")" + umlaute31 + R"(","fassung":"1","vertrag":2,"schema":"x","einstieg":"i.html")",
       kUnbrauchbar + "„name“ fehlt oder ist zu lang."},
      {R"("kennung":"c","name":"  ","fassung":"1","vertrag":2,"schema":"x","einstieg":"i.html")",
       kUnbrauchbar + "„name“ fehlt oder ist zu lang."},
      {R"("kennung":"c","name":"Chat","fassung":"1","vertrag":3,"schema":"x","einstieg":"i.html")",
       "Ablage: „Chat“ ist für eine andere Fassung von Vexo Pavon gebaut (Plugin-Vertrag 3, Vexo Pavon spricht 2). "
       "Bitte das passende Paket installieren."},
  };
  for (const auto& f : faelle) EXPECT_EQ(pruefung(f.glieder), f.erwartet) << f.glieder;
}

TEST(PluginManifest, LeserLehntFremdesAb) {
  const std::string faelle[] = {
      kEditor + R"(,"ui":{"vertrag":1,"beitraege":[],"extra":1})",
      kEditor + ui(R"({"id":"a","ort":"sidebar","titel":"t","icon":"i","seite":"s.html","farbe":"rot"})"),
      kEditor + ui(R"({"id":"a","ort":"sidebar","titel":"t","icon":"i"})"),
      kEditor + R"(,"art":"werkzeug")",
      R"("kennung":"c","name":"C","fassung":"1","vertrag":-1)",
      R"("kennung":"c","kennung":"d","name":"C","fassung":"1","vertrag":2)",
      R"("name":"C","fassung":"1","vertrag":2)",
  };
  for (const auto& f : faelle) EXPECT_TRUE(pruefung(f).starts_with("Leser: ")) << f;
  EXPECT_EQ(pruefung(kEditor + R"(,"unbekannt":{"x":[1]})"), "");
}

// Hostile nesting is refused where a value is read, and passed over without recursion where it is not.
TEST(PluginManifest, TiefVerschachtelteTexte) {
  for (const auto& tief : korbel_testing::millionenfach_verschachtelt()) {
    for (const auto& glied : {R"(,"ui":)", R"(,"modell":)", R"(,"rechte":)"}) {
      EXPECT_TRUE(pruefung(kEditor + glied + tief.text).starts_with("Leser: ")) << tief.name << glied;
    }
    EXPECT_EQ(pruefung(kEditor + R"(,"unbekannt":)" + tief.text), "") << tief.name;
    auto angebot = nachschub_lesen(tief.text, "https://plugins.example/chat.json", "plugchat", "1.0");
    ASSERT_FALSE(angebot) << tief.name;
    EXPECT_TRUE(angebot.error().text().starts_with(
        "Ablage: Die Auskunft unter https://plugins.example/chat.json ist unlesbar: "))
        << angebot.error().text();
  }
}

TEST(PluginManifest, AbfragenUndGleichheit) {
  auto m = json::aus_text<Manifest>(
      "{" + kEditor +
      R"(,"rechte":["mail-lesen","kalender-lesen","mail-lesen","gibtsnicht"],"endungen":["docx"],"vorlagen":{"docx":"v/leer.docx"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->vorlage("DOCX"), "v/leer.docx");
  EXPECT_EQ(m->vorlage("xlsx"), std::nullopt);
  EXPECT_TRUE(m->bearbeitet(" Bericht.DOCX "));
  EXPECT_FALSE(m->bearbeitet("Bericht.xlsx"));
  using werkzeuge::Recht;
  EXPECT_EQ(m->rechte_liste(), (std::vector<Recht>{Recht::MailLesen, Recht::KalenderLesen, Recht::MailLesen}));
  auto n = *m;
  EXPECT_EQ(n, *m);
  n.gebaut = "x";
  EXPECT_NE(n, *m);
  n = *m;
  n.ui = PluginUi{};
  EXPECT_NE(n, *m);
}

TEST(PluginManifest, EndungVon) {
  const std::pair<std::string, std::optional<std::string>> faelle[] = {
      {"Bericht.DOCX ", "docx"},  {"a.tar.gz", "gz"},        {"Bericht.", std::nullopt},
      {"Bericht", std::nullopt},  {".profil", std::nullopt}, {"a.abcdefghi", std::nullopt},
      {"a.abcdefgh", "abcdefgh"}, {"a.dät", std::nullopt},
  };
  for (const auto& [name, erwartet] : faelle) EXPECT_EQ(endung_von(name), erwartet) << name;
}

TEST(PluginManifest, FassungenVergleichen) {
  const struct {
    std::string a, b;
    int erwartet;
  } faelle[] = {
      {"1.10", "1.9", 1}, {"1.0", "1.0", 0},  {"1.0", "1.0.1", -1}, {"2", "10", -1},
      {"007", "7", 0},    {"1.a", "1.b", -1}, {"1.2", "1.a", 1},
  };
  for (const auto& f : faelle) {
    const auto c = fassung_vergleichen(f.a, f.b);
    EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, f.erwartet) << f.a << " " << f.b;
  }
}

}  // namespace
}  // namespace korbel_app::plugin
