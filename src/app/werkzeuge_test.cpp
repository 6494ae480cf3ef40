#include "app/werkzeuge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace korbel_app::werkzeuge {
namespace {

std::vector<std::string> namen(const std::vector<const Werkzeug*>& liste) {
  std::vector<std::string> aus;
  for (const auto* w : liste) aus.emplace_back(w->name);
  return aus;
}

TEST(Werkzeugkatalog, OrderNamesAndCountsPerRight) {
  const std::vector<std::string> erwartet{"zeit.umrechnen",
                                          "mail.aktionsstand",
                                          "mail.postausgang",
                                          "mail.gespraech",
                                          "kontakte.lesen",
                                          "aufgaben.lesen",
                                          "notizen.lesen",
                                          "buero.funktionen",
                                          "mail.kategorien",
                                          "mail.entfernen",
                                          "mail.ordner_anlegen",
                                          "kalender.lesen",
                                          "kalender.speichern",
                                          "kalender.konflikte",
                                          "kalender.einladung_beantworten",
                                          "kontakte.liste",
                                          "kontakte.entfernen",
                                          "kontakte.ordner",
                                          "kontakte.verschieben",
                                          "aufgaben.entfernen",
                                          "aufgaben.ordner",
                                          "aufgaben.ordner_anlegen",
                                          "aufgaben.verschieben",
                                          "aufgaben.ordner_entfernen",
                                          "notizen.entfernen",
                                          "notizen.ordner",
                                          "notizen.ordner_anlegen",
                                          "notizen.verschieben",
                                          "notizen.ordner_entfernen",
                                          "quarantaene.anmelden",
                                          "quarantaene.verbinden",
                                          "quarantaene.trennen",
                                          "quarantaene.liste",
                                          "quarantaene.freigeben",
                                          "quarantaene.whitelisten",
                                          "quarantaene.spam",
                                          "quarantaene.blockieren",
                                          "mail.suchen",
                                          "mail.lesen",
                                          "mail.liste",
                                          "mail.ordner",
                                          "mail.entwurf",
                                          "mail.senden",
                                          "mail.verschieben",
                                          "mail.markieren",
                                          "kalender.termine",
                                          "kalender.anlegen",
                                          "kalender.absagen",
                                          "kontakte.suchen",
                                          "kontakte.speichern",
                                          "aufgaben.liste",
                                          "aufgaben.speichern",
                                          "notizen.suchen",
                                          "notizen.speichern",
                                          "dateien.ordner",
                                          "dateien.lesen"};
  std::vector<std::string> ist;
  std::map<Recht, int> je_recht;
  int folgenreich = 0;
  for (const auto& w : katalog()) {
    ist.emplace_back(w.name);
    ++je_recht[w.recht];
    if (w.folgenreich) {
      ++folgenreich;
      EXPECT_EQ(static_cast<int>(w.recht) % 2, 1) << w.name << ": consequential tools need a writing right";
    }
  }
  EXPECT_EQ(ist, erwartet);
  // Signing in to and connecting the quarantine relay need the writing right and an approval.
  const std::map<Recht, int> zahlen{
      {Recht::QuarantaeneLesen, 2},  {Recht::QuarantaeneSchreiben, 6}, {Recht::MailLesen, 9},
      {Recht::MailSchreiben, 7},     {Recht::KalenderLesen, 3},        {Recht::KalenderSchreiben, 4},
      {Recht::KontakteLesen, 4},     {Recht::KontakteSchreiben, 3},    {Recht::AufgabenLesen, 3},
      {Recht::AufgabenSchreiben, 5}, {Recht::NotizenLesen, 3},         {Recht::NotizenSchreiben, 5},
      {Recht::DateienLesen, 2}};
  EXPECT_EQ(je_recht, zahlen);
  EXPECT_EQ(folgenreich, 18);
}

TEST(Werkzeugkatalog, SchemasAreCompactAndStable) {
  for (const auto& w : katalog()) {
    auto geparst = nlohmann::ordered_json::parse(w.schema, nullptr, false);
    ASSERT_FALSE(geparst.is_discarded()) << w.name;
    EXPECT_EQ(geparst.dump(-1, ' ', false), w.schema) << w.name;
    EXPECT_EQ(geparst.begin().key(), "type");
    EXPECT_FALSE(geparst.contains("required") && geparst["required"].empty()) << w.name;
  }
  const std::map<std::string, std::string> genau{
      {"kalender.einladung_beantworten",
       R"~({"type":"object","properties":{"konto":{"type":"string"},"kennung":{"type":"string"},"antwort":{"type":"string","enum":["zusagen","vorlaeufig","absagen"]},"kommentar":{"type":"string"},"senden":{"type":"boolean"}},"required":["kennung","antwort"]})~"},
      {"quarantaene.liste", R"~({"type":"object","properties":{"seite":{"type":"integer","minimum":1}}})~"},
      {"mail.suchen",
       R"~({"type":"object","properties":{"frage":{"type":"string","description":"Suchwörter"},"konto":{"type":"string","description":"Optional: nur in diesem Postfach suchen; ohne Auswahl in allen"},"grenze":{"type":"integer","description":"Höchstens so viele Treffer","default":20}},"required":["frage"]})~"},
      {"mail.senden",
       R"~({"type":"object","properties":{"konto":{"type":"string","description":"Optionales Postfach; ohne Auswahl das Hauptpostfach"},"an":{"type":"array","items":{"type":"string"}},"kopie":{"type":"array","items":{"type":"string"}},"betreff":{"type":"string"},"text":{"type":"string"},"blindkopie":{"type":"array","items":{"type":"string"}},"antwortAuf":{"type":"string"},"weiterleitungVon":{"type":"string"},"anhaenge":{"type":"array","items":{"type":"object","properties":{"konto":{"type":"string"},"kennung":{"type":"string"},"anhang":{"type":"string"}},"required":["kennung","anhang"],"additionalProperties":false},"maxItems":12}},"required":["an","betreff","text"]})~"},
      {"mail.postausgang", R"~({"type":"object","properties":{}})~"},
      {"quarantaene.trennen", R"~({"type":"object","properties":{}})~"},
      {"quarantaene.anmelden", R"~({"type":"object","properties":{}})~"},
      {"quarantaene.verbinden", R"~({"type":"object","properties":{"token":{"type":"string"}},"required":["token"]})~"},
  };
  for (const auto& [name, schema] : genau) {
    const auto* w = werkzeug(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->schema, schema) << name;
  }
  EXPECT_NE(werkzeug("kontakte.speichern")->schema.find(R"("anschrift":{"type":["object","null"]})"),
            std::string_view::npos);
  EXPECT_EQ(werkzeug("mail.senden")->beschreibung, "Sendet eine Nachricht. Sie verlässt damit das Haus.");
}

TEST(Werkzeugkatalog, LookupIsExact) {
  ASSERT_NE(werkzeug("mail.senden"), nullptr);
  EXPECT_EQ(werkzeug("mail.senden"), &katalog()[42]);
  for (const char* name : {"Mail.senden", " mail.senden", "mail", ""}) EXPECT_EQ(werkzeug(name), nullptr) << name;
}

TEST(Werkzeugkatalog, ReachableKeepsCatalogueOrder) {
  EXPECT_EQ(namen(erreichbar(std::vector{Recht::DateienLesen})),
            (std::vector<std::string>{"dateien.ordner", "dateien.lesen"}));
  EXPECT_EQ(namen(erreichbar(std::vector{Recht::KalenderLesen, Recht::KalenderLesen})),
            (std::vector<std::string>{"kalender.lesen", "kalender.konflikte", "kalender.termine"}));
  std::vector<Recht> alle;
  for (int i = anzahl_rechte - 1; i >= 0; --i) alle.push_back(static_cast<Recht>(i));
  auto voll = erreichbar(alle);
  ASSERT_EQ(voll.size(), katalog().size());
  for (size_t i = 0; i < voll.size(); ++i) EXPECT_EQ(voll[i], &katalog()[i]);
  EXPECT_TRUE(erreichbar({}).empty());
}

TEST(Werkzeugrechte, TextsAndJson) {
  EXPECT_EQ(aus_text("notizen-lesen"), Recht::NotizenLesen);
  EXPECT_EQ(static_cast<int>(*aus_text("notizen-lesen")), 10);
  EXPECT_EQ(aus_text("Notizen-lesen"), std::nullopt);
  EXPECT_EQ(aus_text("notizen_lesen"), std::nullopt);
  for (int i = 0; i < anzahl_rechte; ++i) {
    auto recht = static_cast<Recht>(i);
    EXPECT_EQ(aus_text(text(recht)), recht);
    EXPECT_EQ(text(recht).ends_with("-lesen"), i % 2 == 0) << text(recht);
  }
  const std::vector<std::string> manifest{"mail-lesen", "foo", "mail-lesen"};
  EXPECT_EQ(rechte_aus_namen(manifest), (std::vector{Recht::MailLesen, Recht::MailLesen}));

  const std::vector<Recht> liste{Recht::DateienLesen, Recht::QuarantaeneLesen};
  EXPECT_EQ(als_json(liste).dump(), R"(["dateien-lesen","quarantaene-lesen"])");
  const std::vector<std::pair<Recht, std::string>> paare{{Recht::MailSchreiben, "Senden"}};
  EXPECT_EQ(als_json(paare).dump(), R"([["mail-schreiben","Senden"]])");
  EXPECT_EQ(rechte_aus_json(nlohmann::json::parse(R"(["mail-lesen","dateien-lesen"])")),
            (std::vector{Recht::MailLesen, Recht::DateienLesen}));
  auto falsch = recht_aus_json("Mail-lesen");
  ASSERT_FALSE(falsch);
  EXPECT_NE(falsch.error().find("variant identifier"), std::string::npos);
  EXPECT_FALSE(rechte_aus_json(nlohmann::json::parse(R"(["mail-lesen",3])")));
}

TEST(Werkzeugrechte, PermissionMatrix) {
  // Each tool is permitted exactly by its own right.
  for (const auto& w : katalog()) {
    for (int i = 0; i < anzahl_rechte; ++i) {
      auto recht = static_cast<Recht>(i);
      auto ergebnis = pruefen(w.name, std::vector{recht});
      EXPECT_EQ(ergebnis.has_value(), recht == w.recht) << w.name << " " << text(recht);
      if (ergebnis) {
        EXPECT_EQ(*ergebnis, &w);
      }
    }
  }
  auto ohne = pruefen("mail.senden", std::vector{Recht::MailLesen});
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().text(),
            "„mail.senden\" braucht das Recht „mail-schreiben\", und dieses Plugin hat es nicht verlangt. Es steht "
            "im Manifest, und du müsstest ihm beim Einspielen zustimmen.");
  std::vector<Recht> alle;
  for (int i = 0; i < anzahl_rechte; ++i) alle.push_back(static_cast<Recht>(i));
  auto unbekannt = pruefen(" mail.senden ", alle);
  ASSERT_FALSE(unbekannt);
  EXPECT_TRUE(std::holds_alternative<absage::Unbekannt>(unbekannt.error().art()));
  EXPECT_EQ(unbekannt.error().text(), "Das Werkzeug „ mail.senden \" gibt es in dieser Fassung von Vexo Pavon nicht.");
}

TEST(Werkzeugrechte, ChangingAnExistingItemNeedsApproval) {
  struct Fall {
    const char* name;
    const char* argumente;
    bool freigabe;
  };
  const Fall faelle[] = {
      {"notizen.speichern", R"({"titel":"a","text":"b"})", false},
      {"notizen.speichern", R"({"kennung":"  ","titel":"a","text":"b"})", false},
      {"notizen.speichern", R"({"kennung":"N1","titel":"a","text":"b"})", true},
      {"kontakte.speichern", R"({"kennung":"K1","name":"a"})", true},
      {"aufgaben.speichern", R"({"kennung":"A1","titel":"a"})", true},
      {"mail.kategorien", R"({"kennung":"M1","kategorien":[]})", true},
      {"mail.markieren", R"({"kennung":"M1","gelesen":true})", false},
      {"mail.senden", R"({})", true},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(braucht_freigabe(*werkzeug(fall.name), nlohmann::json::parse(fall.argumente)), fall.freigabe)
        << fall.name << " " << fall.argumente;
  }
}

}  // namespace
}  // namespace korbel_app::werkzeuge
