#include <gtest/gtest.h>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_app::api {
namespace {

namespace be = korbel_core::backend;
using korbel_core::error::Error;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;

dto::AbwesenheitDto abwesend(std::string stand, std::string kreis, std::string innen = "Bin weg.") {
  return {std::move(stand), std::nullopt, std::nullopt, std::move(innen), "", std::move(kreis)};
}

class ApiRegeln : public ::testing::Test {
 protected:
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);
};

TEST_F(ApiRegeln, AbwesenheitPruefenVorDemServer) {
  struct Fall {
    dto::AbwesenheitDto neu;
    std::optional<std::string> konto;
    std::string erwartet;
  };
  const std::vector<Fall> faelle{
      {abwesend("An", "alle"), std::nullopt, "„An“ ist kein Stand des Abwesenheits-Assistenten."},
      {abwesend(" an", "alle"), std::nullopt, "„ an“ ist kein Stand des Abwesenheits-Assistenten."},
      {abwesend("an", "Alle"), std::nullopt, "„Alle“ ist kein Kreis fuer die Antwort nach draussen."},
      {abwesend("an", "alle "), std::nullopt, "„alle “ ist kein Kreis fuer die Antwort nach draussen."},
      {abwesend("x", "y"), std::nullopt, "„x“ ist kein Stand des Abwesenheits-Assistenten."},
      {abwesend("geplant", "alle", "   "), std::string("fremd@x.de"),
       "Ohne Text verschickt der Assistent leere Antworten. Schreib wenigstens einen Satz."},
      {abwesend("an", "niemand", ""), std::nullopt,
       "Ohne Text verschickt der Assistent leere Antworten. Schreib wenigstens einen Satz."},
      {abwesend("an", "alle"), std::string("fremd@x.de"), "Ablage: fremd@x.de ist hier nicht angebunden."},
      // Told here, never kept as if the server had refused them.
      {abwesend("geplant", "alle"), std::nullopt, "Eine geplante Abwesenheit braucht Beginn und Ende."},
      {{"geplant", 5'000, 4'000, "Bin weg.", "", "alle"},
       std::nullopt,
       "Das Ende der Abwesenheit liegt vor ihrem Beginn."},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlertext(api.abwesenheit_setzen(f.konto, f.neu)), f.erwartet);
  EXPECT_EQ(fake->anzahl("abwesenheit_setzen"), 0u);
  EXPECT_TRUE(api.entwuerfe(std::nullopt, std::nullopt).value().empty());

  // "aus" needs no text at all.
  ASSERT_TRUE(api.abwesenheit_setzen(std::nullopt, abwesend("aus", "bekannte", "")));
  ASSERT_TRUE(fake->abwesenheit_stand());
  EXPECT_EQ(fake->abwesenheit_stand()->stand, be::Abwesenheitsstand::aus);
  EXPECT_EQ(fake->abwesenheit_stand()->aussenkreis, be::Aussenkreis::bekannte);
}

TEST_F(ApiRegeln, AbwesenheitHinUndZurueck) {
  dto::AbwesenheitDto neu{"geplant", 1'700'000'000'000, 1'700'086'400'000, " Innen ", "", "niemand"};
  ASSERT_TRUE(api.abwesenheit_setzen(std::nullopt, neu));
  const auto gesetzt = fake->abwesenheit_stand().value();
  EXPECT_EQ(gesetzt.innen, " Innen ");
  EXPECT_EQ(gesetzt.von, std::optional<std::int64_t>(1'700'000'000'000));
  EXPECT_EQ(api.abwesenheit(std::nullopt).value(), neu);

  // Without times they stay absent both ways.
  neu = abwesend("an", "alle");
  ASSERT_TRUE(api.abwesenheit_setzen(std::nullopt, neu));
  EXPECT_EQ(fake->abwesenheit_stand()->von, std::nullopt);
  EXPECT_EQ(api.abwesenheit(std::nullopt).value(), neu);
}

TEST_F(ApiRegeln, ServerfehlerKommenAlsSynchronisierungsfehler) {
  const Error fehler = Error::other("verweigert");
  const std::string text = "Synchronisierung: Adapter: verweigert";
  fake->fehler_einreihen("rules", fehler);
  EXPECT_EQ(fehlertext(api.regeln(std::nullopt)), text);
  fake->fehler_einreihen("rule_create", fehler);
  EXPECT_EQ(fehlertext(api.regel_anlegen(std::nullopt, {"n", "a@x.de", "F"})), text);
  fake->fehler_einreihen("rule_delete", fehler);
  EXPECT_EQ(fehlertext(api.regel_loeschen(std::nullopt, "R")), text);
  fake->fehler_einreihen("abwesenheit", fehler);
  EXPECT_EQ(fehlertext(api.abwesenheit(std::nullopt)), text);
  // A setting the server did not take is kept on this computer with the mailbox's reason, as an editor's entry is.
  fake->fehler_einreihen("abwesenheit_setzen", fehler);
  EXPECT_EQ(fehlertext(api.abwesenheit_setzen(std::nullopt, abwesend("an", "alle"))), "Postfach: verweigert");
  fake->fehler_einreihen("attachment", fehler);
  EXPECT_EQ(fehlertext(api.anhang_holen(std::nullopt, "M", "A")), text);
}

TEST_F(ApiRegeln, RegelnUndAnhaengeGehenUnveraendertDurch) {
  const std::vector<be::Regel> regeln{{"R1", "Chef", true, {"chef@x.de"}, korbel_core::ids::FolderId{"F"}},
                                      {"R2", "Alt", false, {}, std::nullopt}};
  fake->rules_setzen(regeln);
  EXPECT_EQ(api.regeln(std::nullopt).value(), regeln);

  ASSERT_TRUE(api.regel_anlegen(std::nullopt, {"Chef", "chef@x.de", "F"}));
  EXPECT_EQ(fake->neue_regeln(), (std::vector<be::NeueRegel>{{"Chef", "chef@x.de", "F"}}));
  ASSERT_TRUE(api.regel_loeschen(std::nullopt, " R1 "));
  EXPECT_EQ(fake->aufrufe().back(), "rule_delete( R1 )");

  const be::Anhanginhalt inhalt{"application/pdf", std::string("%PDF\0binär", 11)};
  fake->anhang_setzen(korbel_core::ids::ItemId{"M1"}, "A1", inhalt);
  EXPECT_EQ(api.anhang_holen(std::nullopt, "M1", "A1").value(), inhalt);
}

TEST(ApiRegelnOhneKonto, KeinKontoAntwortetMitSeinenFehlern) {
  auto api = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(api);
  EXPECT_FALSE(api->kann_abwesenheit(std::nullopt));
  EXPECT_EQ(fehlertext(api->regeln(std::nullopt)),
            "Synchronisierung: Adapter: Unerwartete Antwort des Anbieters: Regeln führt dieser Anbieter nicht.");
  EXPECT_EQ(fehlertext(api->abwesenheit(std::nullopt)),
            "Synchronisierung: Adapter: Nicht unterstützt: Dieses Postfach fuehrt keinen Abwesenheits-Assistenten.");
  EXPECT_EQ(fehlertext(api->ordner_anlegen(std::nullopt, "X", std::nullopt)),
            "Postfach: Nicht unterstützt: Dieser Anbieter kann keinen Ordner anlegen.");
}

TEST_F(ApiRegeln, KannAbwesenheit) {
  EXPECT_TRUE(api.kann_abwesenheit(std::nullopt));
  EXPECT_FALSE(api.kann_abwesenheit(std::string("fremd@x.de")));
  be::Capabilities c;
  c.mail = true;
  fake->capabilities_setzen(c);
  EXPECT_FALSE(api.kann_abwesenheit(std::string("  ")));
}

// The same operations through the EWS backend against the fake Exchange server on loopback.
class ApiUeberEws : public ::testing::Test {
 protected:
  korbel_testing::FakeEws server;
  std::optional<Api> api;

  void SetUp() override {
    auto uebergang =
        korbel_ews::transport::HttpUebergang::neu(server.url(), server.optionen().benutzer, server.optionen().passwort);
    auto backend = korbel_ews::backend::EwsBackend::neu(uebergang, server.optionen().adresse);
    auto kern = Api::mit_backend(std::nullopt, std::make_unique<be::Geteilt>(backend), server.optionen().adresse,
                                 server.optionen().adresse);
    ASSERT_TRUE(kern) << kern.error().text();
    api.emplace(std::move(*kern));
  }
  void TearDown() override {
    for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }
  const std::string& konto() const { return server.optionen().adresse; }
};

TEST_F(ApiUeberEws, AbwesenheitRegelUndAnhang) {
  dto::AbwesenheitDto neu{"geplant", 1'700'000'000'000, 1'700'086'400'000, "Innen", "Aussen", "bekannte"};
  ASSERT_TRUE(api->abwesenheit_setzen(std::nullopt, neu)) << fehlertext(api->abwesenheit_setzen(std::nullopt, neu));
  EXPECT_EQ(server.abwesenheit().zustand, "Scheduled");
  EXPECT_EQ(server.abwesenheit().kreis, "Known");
  EXPECT_EQ(api->abwesenheit(std::nullopt).value(), neu);

  const std::string ziel = server.ordner_id("inbox");
  ASSERT_TRUE(api->regel_anlegen(std::nullopt, {"Chef", "chef@x.de", ziel}));
  auto regeln = api->regeln(std::nullopt);
  ASSERT_TRUE(regeln) << regeln.error().text();
  ASSERT_EQ(regeln->size(), 1u);
  EXPECT_EQ(regeln->front().name, "Chef");
  ASSERT_TRUE(api->regel_loeschen(std::nullopt, regeln->front().id));
  EXPECT_TRUE(server.regeln().empty());

  korbel_testing::FakeNachricht n;
  n.betreff = "Mit Anhang";
  korbel_testing::FakeAnhang a;
  a.name = "a.bin";
  a.inhalt = "Inhalt";
  n.anhaenge.push_back(a);
  const std::string id = server.nachricht_ablegen(ziel, n);
  const std::string anhang = server.nachricht(id)->anhaenge.at(0).id;
  auto geholt = api->anhang_holen(std::nullopt, id, anhang);
  ASSERT_TRUE(geholt) << geholt.error().text();
  EXPECT_EQ(geholt->content, "Inhalt");
}

TEST_F(ApiUeberEws, ServerfehlerUndOrdner) {
  server.einspeisen("GetUserOofSettingsRequest", korbel_testing::Stoerung::http_antwort(403, "verboten"));
  auto r = api->abwesenheit(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Synchronisierung: Adapter: ")) << r.error().text();

  // The local folder list comes from the server, as after a synchronisation.
  auto liste = api->engine().backend().folders();
  ASSERT_TRUE(liste) << liste.error().text();
  ASSERT_TRUE(api->store().set_folders(konto(), *liste));
  const std::string eingang = server.ordner_id("inbox");
  auto neu = api->ordner_anlegen(std::nullopt, " Projekte ", eingang);
  ASSERT_TRUE(neu) << neu.error().text();
  EXPECT_EQ(neu->name, "Projekte");
  EXPECT_EQ(neu->parent, std::optional<std::string>(eingang));
  ASSERT_TRUE(server.ordner(neu->id));
  EXPECT_EQ(server.ordner(neu->id)->eltern, eingang);

  const std::string papierkorb = server.ordner_id("deleteditems");
  server.nachricht_ablegen(papierkorb, korbel_testing::FakeNachricht{});
  auto geleert = api->ordner_leeren(std::nullopt, papierkorb);
  ASSERT_TRUE(geleert) << geleert.error().text();
  EXPECT_TRUE(server.nachrichten(papierkorb).empty());
}

}  // namespace
}  // namespace korbel_app::api
