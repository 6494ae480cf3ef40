#include <nlohmann/json.hpp>

#include "app/mime.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/dateien/weiterleitung.hpp"

namespace korbel::mailtest {
namespace {

using J = nlohmann::json;

class Weiterleitung : public MailTest {
 protected:
  Weiterleitung() {
    gemerkt = kerntakt();
    kerntakt() = Kerntakt{std::chrono::milliseconds(1), std::chrono::milliseconds(40), 5};
  }
  ~Weiterleitung() override { kerntakt() = gemerkt; }

  km::Message mit_anhaengen(std::string id, bool liste_da = true) {
    auto m = nachricht(std::move(id));
    m.has_attachments = true;
    if (liste_da) {
      m.anhaenge = {{"a1", "bericht.pdf", "application/pdf", 12}, {"a2", "bild.png", "image/png", 4}};
    }
    return m;
  }
  // The state once the worker has nothing left to do.
  J fertig(const std::string& marke) {
    laufzeit.abwarten();
    return J::parse(json("weiterleitung_stand", J{{"marke", marke}}.dump()));
  }
  std::vector<std::string> gesendet() {
    std::vector<std::string> r;
    for (const auto& m : fake->angewandt()) {
      if (const auto* s = std::get_if<kb::Mutation::Send>(&m.wert)) r.push_back(s->raw_mime);
    }
    return r;
  }

  Kerntakt gemerkt;
};

TEST_F(Weiterleitung, FetchesTheListedAttachmentsAndSendsThemFirst) {
  ablegen(mit_anhaengen("m1"));
  fake->anhang_setzen(ki::ItemId{"m1"}, "a1", {"application/pdf", "%PDF-1.4 Bericht"});
  fake->anhang_setzen(ki::ItemId{"m1"}, "a2", {"", "PNG!"});
  auto a = rufen("weiterleitung_vorbereiten", R"({"id":"m1"})");
  ASSERT_TRUE(a.ok) << a.json;
  auto erst = J::parse(a.json);
  const std::string marke = erst.at("marke");
  EXPECT_EQ(erst.at("anhaenge").size(), 2u);
  EXPECT_EQ(erst.at("klage"), "");
  auto s = fertig(marke);
  EXPECT_EQ(
      s.dump(),
      J::parse(
          R"({"marke":")" + marke +
          R"(","anhaenge":[)"
          R"({"anhang":"a1","name":"bericht.pdf","groesse":16,"art":"application/pdf","zustand":"bereit","klage":""},)"
          R"({"anhang":"a2","name":"bild.png","groesse":4,"art":"image/png","zustand":"bereit","klage":""}],)"
          R"("laeuft":false,"sendbar":true,"klage":""})")
          .dump());

  J brief = {{"an", J::array({"anna@beispiel.de"})},
             {"betreff", "WG: Bericht"},
             {"html", "<p>zur Kenntnis</p>"},
             {"uebernahme", marke},
             {"anhaenge", J::array({{{"name", "eigen.txt"}, {"art", "text/plain"}, {"daten", "ZWlnZW4="}}})}};
  EXPECT_EQ(json("senden", brief.dump()), "null");
  auto mails = gesendet();
  ASSERT_EQ(mails.size(), 1u);
  const auto pdf = mails[0].find("bericht.pdf"), png = mails[0].find("bild.png"), eigen = mails[0].find("eigen.txt");
  ASSERT_NE(pdf, std::string::npos);
  EXPECT_LT(pdf, png);
  EXPECT_LT(png, eigen);
  // Sent: the store is gone.
  EXPECT_NE(json("weiterleitung_stand", J{{"marke", marke}}.dump()).find("keine übernommenen Anhänge"),
            std::string::npos);
}

TEST_F(Weiterleitung, FailuresCanBeRetriedOrDiscarded) {
  ablegen(mit_anhaengen("m1"));
  fake->anhang_setzen(ki::ItemId{"m1"}, "a1", {"application/pdf", "PDF"});
  const std::string marke = J::parse(json("weiterleitung_vorbereiten", R"({"id":"m1"})")).at("marke");
  auto s = fertig(marke);
  EXPECT_EQ(s.at("anhaenge")[1].at("zustand"), "fehler");
  EXPECT_EQ(s.at("anhaenge")[1].at("klage"), "Synchronisierung: Adapter: Nicht gefunden: a2");
  EXPECT_FALSE(s.at("sendbar"));
  J brief = {{"an", J::array({"anna@beispiel.de"})}, {"betreff", "WG"}, {"html", "x"}, {"uebernahme", marke}};
  EXPECT_NE(json("senden", brief.dump()).find("„bild.png“ liess sich nicht holen"), std::string::npos);
  EXPECT_TRUE(gesendet().empty());

  fake->anhang_setzen(ki::ItemId{"m1"}, "a2", {"image/png", "PNG"});
  (void)json("weiterleitung_erneut", J{{"marke", marke}}.dump());
  s = fertig(marke);
  EXPECT_TRUE(s.at("sendbar"));
  EXPECT_EQ(fake->anzahl("attachment"), 3u);
  // Nothing failed: retrying starts nothing.
  (void)json("weiterleitung_erneut", J{{"marke", marke}}.dump());
  EXPECT_EQ(fake->anzahl("attachment"), 3u);

  s = J::parse(json("weiterleitung_verwerfen", J{{"marke", marke}, {"anhang", "a1"}}.dump()));
  EXPECT_EQ(s.at("anhaenge")[0].at("zustand"), "verworfen");
  EXPECT_EQ(json("weiterleitung_verwerfen", J{{"marke", marke}, {"anhang", "zz"}}.dump()),
            fehler("Ablage: Anhang zz gehört nicht zu " + marke + "."));
  EXPECT_EQ(json("weiterleitung_freigeben", J{{"marke", marke}}.dump()), "null");
  EXPECT_EQ(json("weiterleitung_freigeben", R"({"marke":"gibt-es-nicht"})"), "null");
}

TEST_F(Weiterleitung, AMissingListIsLookedUpFirst) {
  ablegen(mit_anhaengen("m1", false));
  auto voll = mit_anhaengen("m1");
  fake->item_setzen(voll);
  fake->anhang_setzen(ki::ItemId{"m1"}, "a1", {"application/pdf", "PDF"});
  fake->anhang_setzen(ki::ItemId{"m1"}, "a2", {"image/png", "PNG"});
  // The core is busy while the window asks, so the first answer shows the list still missing.
  kerntakt().grenze = std::chrono::milliseconds(60'000);
  J erst;
  {
    Halter sync(*zustand->kern);
    erst = J::parse(rufen("weiterleitung_vorbereiten", R"({"id":"m1"})").json);
  }
  EXPECT_TRUE(erst.at("laeuft"));
  EXPECT_EQ(erst.at("klage"),
            "Diese Nachricht trägt Anhänge, deren Liste hier noch fehlt — Vexo Pavon schlägt sie "
            "beim Anbieter nach. Sie erscheinen gleich.");
  auto s = fertig(erst.at("marke"));
  EXPECT_TRUE(s.at("sendbar")) << s.dump();
  EXPECT_EQ(s.at("anhaenge").size(), 2u);

  // The provider does not know the message: one item "Anhangliste" fails.
  kerntakt().grenze = std::chrono::milliseconds(40);
  ablegen(mit_anhaengen("m2", false));
  s = fertig(J::parse(json("weiterleitung_vorbereiten", R"({"id":"m2"})")).at("marke"));
  ASSERT_EQ(s.at("anhaenge").size(), 1u);
  EXPECT_EQ(s.at("anhaenge")[0].at("name"), "Anhangliste");
  EXPECT_EQ(s.at("anhaenge")[0].at("klage"),
            "Die Nachricht m2 liess sich beim Anbieter nicht nachschlagen — ist das Postfach verbunden?");

  EXPECT_EQ(json("weiterleitung_vorbereiten", R"({"id":"fehlt"})"),
            fehler("Die Nachricht fehlt liegt hier nicht ab — ihre Anhänge lassen sich nicht übernehmen."));
  ablegen(nachricht("ohne"));
  s = J::parse(json("weiterleitung_vorbereiten", R"({"id":"ohne"})"));
  EXPECT_EQ(s.at("anhaenge"), J::array());
  EXPECT_TRUE(s.at("sendbar"));
}

TEST_F(Weiterleitung, ABusyCoreFailsTheItemWithTheWaitingText) {
  ablegen(mit_anhaengen("m1"));
  J s;
  {
    Halter sync(*zustand->kern);
    s = fertig(J::parse(json("weiterleitung_vorbereiten", R"({"id":"m1"})")).at("marke"));
  }
  const std::string warten =
      "Der Kern gleicht seit 5 Minuten ab — in dieser Zeit war kein Anhang zu holen. „Noch "
      "einmal versuchen“ nimmt einen neuen Anlauf.";
  EXPECT_EQ(s.at("anhaenge")[0].at("klage"), warten);
  EXPECT_EQ(s.at("anhaenge")[1].at("klage"), warten);
  EXPECT_EQ(fake->anzahl("attachment"), 0u);
}

// A download held up at the server leaves the core free: a synchronisation could take it meanwhile, and the
// attachment arrives as without the wait.
TEST_F(Weiterleitung, ADownloadLeavesTheCoreFree) {
  ablegen(mit_anhaengen("m1"));
  fake->anhang_setzen(ki::ItemId{"m1"}, "a1", {"application/pdf", "PDF"});
  fake->anhang_setzen(ki::ItemId{"m1"}, "a2", {"image/png", "PNG"});
  auto halt = fake->anhang_anhalten();
  auto a = rufen("weiterleitung_vorbereiten", R"({"id":"m1"})");
  ASSERT_TRUE(a.ok) << a.json;
  const std::string marke = J::parse(a.json).at("marke");
  const bool gehalten = halt.erreicht(std::chrono::seconds(10));
  bool frei = false;
  if (gehalten) {
    auto kern = zustand->kern->versuchen();
    frei = kern && *kern;
  }
  halt.freigeben();
  EXPECT_TRUE(gehalten);
  EXPECT_TRUE(frei);
  auto s = fertig(marke);
  EXPECT_EQ(s.at("anhaenge")[0].at("zustand"), "bereit");
  EXPECT_EQ(s.at("anhaenge")[1].at("zustand"), "bereit");
  EXPECT_TRUE(s.at("sendbar"));
}

}  // namespace
}  // namespace korbel::mailtest
