#include <gtest/gtest.h>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"

namespace korbel_app::api {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace ke = korbel_core::error;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;

constexpr std::string_view ich = "ich@firma.de";

km::Contact gespeicherter_kontakt(std::string id, std::string ordner) {
  km::Contact k;
  k.id = ki::ItemId(std::move(id));
  k.account = ki::AccountId(ich);
  k.collection = ki::CollectionId(std::move(ordner));
  k.display_name = "Erika Muster";
  k.emails = {"erika@muster.de"};
  k.phones = {"0301234"};
  k.extensions = {{"ews.changekey", "CK7"}};
  return k;
}

struct KontakteTest : ::testing::Test {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);

  void ordner_anlegen(std::string id, bool standard) {
    ASSERT_TRUE(api.store().kontaktordner_merken(km::Sammelordner{
        .id = std::move(id), .account = ki::AccountId(ich), .name = "Kontakte", .standard = standard}));
  }
  km::Contact gespeichert(std::string_view id) {
    auto k = api.store().kontakt(ich, id);
    EXPECT_TRUE(k && *k) << id;
    return k && *k ? **k : km::Contact{};
  }
};

TEST_F(KontakteTest, EingabenWerdenGeprueftBevorEtwasGelesenOderGesendetWird) {
  const std::string voll = "Ein Kontakt braucht mindestens einen Namen, eine Adresse, eine Nummer oder eine Firma.";
  auto adressen = [](int n) {
    return "Ein Kontakt fuehrt hoechstens 3 Mailadressen; dieser hat " + std::to_string(n) +
           ". Entferne eine, dann laesst er sich speichern.";
  };
  const std::string nummern =
      "Ein Kontakt fuehrt hoechstens 3 Rufnummern (geschaeftlich, mobil, privat); dieser hat 4. Entferne eine, dann "
      "laesst er sich speichern.";
  struct Fall {
    std::string name;
    KontaktEingabe eingabe;
    std::string text;  // "ok" when accepted
  };
  const std::vector<Fall> faelle{
      {"nur eine Firma", {.firma = "ACME"}, "ok"},
      {"leere Firma", {.name = "  ", .adressen = {" "}, .firma = " "}, voll},
      {"nur eine Anschrift", {.anschrift = km::Anschrift{.strasse = "Weg 1"}}, voll},
      {"drei Adressen", {.adressen = {"a@x.de", "b@x.de", "c@x.de"}}, "ok"},
      {"vier Adressen", {.adressen = {"a@x.de", "b@x.de", "c@x.de", "d@x.de"}}, adressen(4)},
      {"Doppelte zaehlen", {.adressen = {"a@x.de", "a@x.de", "a@x.de", "a@x.de"}}, adressen(4)},
      {"Leere zaehlen nicht", {.adressen = {"a@x.de", " ", "", "b@x.de", "c@x.de"}}, "ok"},
      {"vier Nummern", {.telefone = {"1", "2", "3", "4"}}, nummern},
      {"Adressen vor Nummern",
       {.adressen = {"a@x", "b@x", "c@x", "d@x", "e@x"}, .telefone = {"1", "2", "3", "4"}},
       adressen(5)},
  };
  for (const auto& f : faelle) {
    const auto vorher = fake->anzahl("contact_save");
    EXPECT_EQ(fehlertext(api.kontakt_speichern(std::nullopt, f.eingabe)), f.text) << f.name;
    EXPECT_EQ(fake->anzahl("contact_save") - vorher, f.text == "ok" ? 1u : 0u) << f.name;
  }
}

TEST_F(KontakteTest, NeuerKontaktWirdBereinigtUndImStandardordnerAngelegt) {
  ordner_anlegen("K-Privat", false);
  ordner_anlegen("K-Standard", true);
  fake->id_einreihen("contact_save", "SRV-K1");
  KontaktEingabe e{.name = " Max  ",
                   .adressen = {"max@x.de", "  ", " max2@x.de "},
                   .telefone = {" 030 1 "},
                   .ordner = "  ",
                   .firma = " ACME ",
                   .anschrift = km::Anschrift{.strasse = " ", .ort = "  "}};
  auto id = api.kontakt_speichern(std::nullopt, e);
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_EQ(*id, "SRV-K1");

  km::Contact erwartet;
  erwartet.id = ki::ItemId("SRV-K1");
  erwartet.account = ki::AccountId(ich);
  erwartet.collection = ki::CollectionId("K-Standard");
  erwartet.display_name = "Max";
  erwartet.emails = {"max@x.de", "max2@x.de"};
  erwartet.phones = {"030 1"};
  erwartet.organization = "ACME";
  EXPECT_EQ(gespeichert("SRV-K1"), erwartet);
  ASSERT_EQ(fake->kontakte().size(), 1u);
  EXPECT_EQ(fake->kontakte()[0], erwartet);
}

TEST_F(KontakteTest, OhneStandardordnerBleibtDerOrdnerLeer) {
  ordner_anlegen("K-Privat", false);
  auto id = api.kontakt_speichern(std::nullopt, {.name = "Max"});
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_EQ(gespeichert(*id).collection.text(), "");
}

TEST_F(KontakteTest, SpeichernVerschiebtNieUndGibtErweiterungenZurueck) {
  ASSERT_TRUE(api.store().kontakt_merken(gespeicherter_kontakt("K1", "K-Alt")));
  auto id = api.kontakt_speichern(std::nullopt, {.name = "Erika", .ordner = "K-Neu", .id = " K1 "});
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_EQ(*id, "K1");
  ASSERT_EQ(fake->kontakte().size(), 1u);
  EXPECT_EQ(fake->kontakte()[0].collection.text(), "K-Alt");
  EXPECT_EQ(fake->kontakte()[0].extensions, (km::Extensions{{"ews.changekey", "CK7"}}));
  const km::Contact k = gespeichert("K1");
  EXPECT_EQ(k.collection.text(), "K-Alt");
  EXPECT_EQ(k.display_name, "Erika");
  EXPECT_TRUE(k.emails.empty());
}

TEST_F(KontakteTest, AbgelehntesSpeichernHinterlaesstNichts) {
  fake->fehler_einreihen("contact_save", ke::Error::auth("Token abgelaufen"));
  EXPECT_EQ(fehlertext(api.kontakt_speichern(std::nullopt, {.name = "Max"})),
            "Postfach: Anmeldung erforderlich: Token abgelaufen");
  EXPECT_TRUE(api.store().kontakte_in(ich, std::nullopt).value().empty());
}

TEST_F(KontakteTest, EntfernenNenntDemAnbieterDenOrdner) {
  ordner_anlegen("K-Standard", true);
  ASSERT_TRUE(api.store().kontakt_merken(gespeicherter_kontakt("K1", "")));
  EXPECT_EQ(fehlertext(api.kontakt_entfernen(std::nullopt, "  ")), "Kein Kontakt genannt.");

  fake->fehler_einreihen("contact_delete", ke::Error::other("ErrorItemNotFound"));
  EXPECT_EQ(fehlertext(api.kontakt_entfernen(std::nullopt, " K1 ")), "Postfach: ErrorItemNotFound");
  EXPECT_TRUE(api.store().kontakt(ich, "K1").value());

  EXPECT_EQ(fehlertext(api.kontakt_entfernen(std::nullopt, "K1")), "ok");
  EXPECT_FALSE(api.store().kontakt(ich, "K1").value());
  // Unknown here: the provider is still asked, without a folder.
  EXPECT_EQ(fehlertext(api.kontakt_entfernen(std::nullopt, "K9")), "ok");
  const auto aufrufe = fake->aufrufe();
  EXPECT_EQ(aufrufe[aufrufe.size() - 2], "contact_delete(K1, K-Standard)");
  EXPECT_EQ(aufrufe.back(), "contact_delete(K9, )");
}

TEST_F(KontakteTest, VerschiebenBrauchtDenGespeichertenOrdner) {
  ordner_anlegen("K-Standard", true);
  ASSERT_TRUE(api.store().kontakt_merken(gespeicherter_kontakt("K1", "")));

  EXPECT_EQ(fehlertext(api.kontakt_verschieben(std::nullopt, "K9", "K-Neu")),
            "Der Kontakt K9 liegt in diesem Postfach nicht vor — ohne seinen bisherigen Ordner laesst er sich nicht "
            "verschieben.");
  // Blank target = the standard folder, where the contact already lies.
  auto gleich = api.kontakt_verschieben(std::nullopt, " K1 ", " ");
  ASSERT_EQ(fehlertext(gleich), "ok");
  EXPECT_EQ(*gleich, "K1");
  EXPECT_EQ(fake->anzahl("contact_move"), 0u);

  fake->fehler_einreihen("contact_move", ke::Error::network("weg"));
  EXPECT_EQ(fehlertext(api.kontakt_verschieben(std::nullopt, "K1", "K-Neu")), "Postfach: Netzwerkfehler: weg");
  EXPECT_EQ(gespeichert("K1").collection.text(), "");

  fake->id_einreihen("contact_move", "K1-neu");
  auto neu = api.kontakt_verschieben(std::nullopt, "K1", "K-Neu");
  ASSERT_EQ(fehlertext(neu), "ok");
  EXPECT_EQ(*neu, "K1-neu");
  EXPECT_EQ(fake->aufrufe().back(), "contact_move(K1, K-Standard, K-Neu)");
  auto alle = api.store().kontakte_in(ich, std::nullopt).value();
  ASSERT_EQ(alle.size(), 1u);
  km::Contact erwartet = gespeicherter_kontakt("K1-neu", "K-Neu");
  EXPECT_EQ(alle[0], erwartet);
}

TEST(KontakteOhnePostfach, PlatzhalterLehntJedesSchreibenAb) {
  auto api = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(api);
  EXPECT_EQ(fehlertext(api->kontakt_speichern(std::nullopt, {.name = "Max"})),
            "Postfach: Nicht unterstützt: Dieses Postfach kann keine Kontakte schreiben.");
  EXPECT_EQ(fehlertext(api->kontakt_entfernen(std::nullopt, "K1")),
            "Postfach: Nicht unterstützt: Dieses Postfach kann keine Kontakte loeschen.");
  EXPECT_TRUE(api->store().kontakte_in("", std::nullopt).value().empty());
}

}  // namespace
}  // namespace korbel_app::api
