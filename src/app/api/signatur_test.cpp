#include "app/api/signatur.hpp"

#include <gtest/gtest.h>

#include "app/api/testhilfe.hpp"

namespace korbel_app::api {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using dto::Feldlage;
using korbel_agent::tasks::Signaturkontakt;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;

constexpr std::string_view ich = "ich@firma.de";

km::Contact kontakt(std::vector<std::string> adressen, std::vector<std::string> nummern) {
  km::Contact k;
  k.id = ki::ItemId("K1");
  k.account = ki::AccountId(ich);
  k.display_name = "Erika Muster";
  k.emails = std::move(adressen);
  k.phones = std::move(nummern);
  return k;
}

// ---- merge ----

TEST(SignaturVerschmelzen, FuelltNurWasFehltUndNotiertDenRest) {
  struct Fall {
    std::string name;
    std::optional<km::Contact> kontakt;
    Signaturkontakt signatur;
    std::string absender;
    Verschmolzen erwartet;
  };
  const std::vector<Fall> faelle{
      {"gleiche Adresse anders geschrieben, gleiche Nummer anders gegliedert",
       kontakt({"Erika@Muster.de"}, {"+49 (30) 123-45"}),
       {.name = "E. Muster", .telefon = "4930/12345", .email = "mailto:ERIKA@muster.de"},
       "",
       {.name = "Erika Muster", .adressen = {"Erika@Muster.de"}, .telefone = {"+49 (30) 123-45"}}},
      {"Vorwahl mit Landeskennung und mit Null sind verschieden; Nummer ohne Ziffern zaehlt nicht",
       kontakt({}, {"+49 30 12345"}),
       {.telefon = "030 12345", .mobil = "n/a"},
       "",
       {.name = "Erika Muster", .telefone = {"+49 30 12345", "030 12345"}, .ergaenzt = {"Telefon 030 12345"}}},
      {"zwei Nummern und drei neue: Fax und Mobil fallen weg",
       kontakt({}, {"1", "2"}),
       {.telefon = " 3 ", .mobil = "4", .fax = "5"},
       "",
       {.name = "Erika Muster",
        .telefone = {"1", "2", "3"},
        .ergaenzt = {"Telefon 3"},
        .uebergangen = {"Fax 5 — ein Kontakt fuehrt hoechstens 3 Rufnummern.",
                        "Mobil 4 — ein Kontakt fuehrt hoechstens 3 Rufnummern."}}},
      {"vier Adressen bleiben, neue fallen weg (die der Signatur zuerst)",
       kontakt({"a@x.de", "b@x.de", "c@x.de", "d@x.de"}, {}),
       {.email = "sig@x.de"},
       "Absender <absender@x.de>",
       {.name = "Erika Muster",
        .adressen = {"a@x.de", "b@x.de", "c@x.de", "d@x.de"},
        .uebergangen = {"Mailadresse sig@x.de — ein Kontakt fuehrt hoechstens 3.",
                        "Mailadresse absender@x.de — ein Kontakt fuehrt hoechstens 3."}}},
      {"Absender vor Signatur, als Schluessel; ohne Schluessel kommt nichts hinzu",
       kontakt({}, {}),
       {.email = "kein Mail"},
       "Neu@X.de",
       {.name = "Erika Muster", .adressen = {"neu@x.de"}, .ergaenzt = {"Mailadresse neu@x.de"}}},
      {"leerer Name und leere Firma werden gefuellt, Anschrift notiert",
       [] {
         auto k = kontakt({}, {});
         k.display_name = " ";
         k.organization = "";
         return k;
       }(),
       {.name = " Erika ", .firma = "ACME", .strasse = "Weg 1", .plz = " 10115 ", .ort = "Berlin"},
       "",
       {.name = "Erika",
        .ergaenzt = {"Name „Erika“", "Firma „ACME“", "Anschrift Weg 1, 10115, Berlin"},
        .firma = "ACME",
        .anschrift = km::Anschrift{.art = km::Anschriftsart::geschaeftlich,
                                   .strasse = "Weg 1",
                                   .plz = "10115",
                                   .ort = "Berlin",
                                   .region = "",
                                   .land = ""}}},
      {"vorhandene Anschrift bleibt ohne Notiz",
       [] {
         auto k = kontakt({}, {});
         k.address = km::Anschrift{.art = km::Anschriftsart::privat, .ort = "Bonn"};
         return k;
       }(),
       {.ort = "Berlin", .land = "DE"},
       "",
       {.name = "Erika Muster", .anschrift = km::Anschrift{.art = km::Anschriftsart::privat, .ort = "Bonn"}}},
      {"neuer Kontakt: keine Ergaenzungsnotizen, Rolle und Webseite uebergangen",
       std::nullopt,
       {.name = "Max", .rolle = " Leitung ", .strasse = " ", .plz = " ", .webseite = "www.x.de"},
       "",
       {.name = "Max",
        .uebergangen = {"Funktion „Leitung“ — dafuer gibt es am Kontakt kein Feld.",
                        "Webseite www.x.de — dafuer gibt es am Kontakt kein Feld."}}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(signatur_verschmelzen(f.kontakt, f.signatur, f.absender), f.erwartet) << f.name;
  }
}

// ---- comparison and take-over on a store ----

struct SignaturTest : ::testing::Test {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);

  void nachricht(std::string id, std::string absender) {
    km::Message m;
    m.id = ki::ItemId(std::move(id));
    m.account = ki::AccountId(ich);
    m.folder = ki::FolderId("INBOX");
    m.from = km::Address{.name = std::nullopt, .email = std::move(absender)};
    m.subject = "Hallo";
    m.received_at = 1;
    ASSERT_TRUE(api.store().upsert_message(m));
  }
};

TEST_F(SignaturTest, AbgleichListetNurGefuellteFelderInFesterReihenfolge) {
  auto k = kontakt({"erika@muster.de"}, {"030 12345"});
  k.organization = "ACME GmbH";
  k.address = km::Anschrift{.ort = "Bonn"};
  ASSERT_TRUE(api.store().kontakt_merken(k));
  ASSERT_TRUE(api.store().anrede_setzen(ich, "ERIKA@muster.de", korbel_store::Anrede::du, 5));
  ASSERT_TRUE(api.store().eigene_adresse_setzen("erika@muster.de", 5));

  Signaturkontakt s{.name = "Erika M.",
                    .firma = "ACME",
                    .rolle = "Chefin",
                    .telefon = "(030) 123 45",
                    .mobil = "0170 1",
                    .fax = "---",
                    .email = " Mailto:Erika@Muster.de ",
                    .strasse = "  ",
                    .plz = "53111",
                    .ort = "Bonn",
                    .land = std::nullopt,
                    .webseite = "x.de"};
  auto a = signatur_abgleichen(api.store(), ich, "", s);
  ASSERT_EQ(fehlertext(a), "ok");
  const std::vector<dto::SignaturFeldDto> erwartet{
      {"name", "Erika M.", "Erika Muster", Feldlage::vorhanden},
      {"firma", "ACME", "ACME GmbH", Feldlage::vorhanden},
      {"rolle", "Chefin", "", Feldlage::kein},
      // `vorhanden` shows the contact's own spelling of the matching address and number.
      {"email", "Mailto:Erika@Muster.de", "erika@muster.de", Feldlage::vorhanden},
      {"telefon", "(030) 123 45", "030 12345", Feldlage::vorhanden},
      {"mobil", "0170 1", "", Feldlage::neu},
      {"fax", "---", "", Feldlage::neu},
      {"webseite", "x.de", "", Feldlage::kein},
      {"plz", "53111", "", Feldlage::vorhanden},
      {"ort", "Bonn", "Bonn", Feldlage::vorhanden},
  };
  EXPECT_EQ(a->felder, erwartet);
  ASSERT_TRUE(a->kontakt);
  EXPECT_EQ(a->kontakt->id, "K1");
  EXPECT_EQ(a->kontakt->anrede, "du");
  EXPECT_TRUE(a->kontakt->anredeGesetzt);
  EXPECT_TRUE(a->kontakt->binIch);
}

TEST_F(SignaturTest, OhneKontaktIstAllesNeu) {
  auto a = signatur_abgleichen(api.store(), ich, "M-fehlt", {.name = "Max", .email = "max@x.de", .ort = "Ulm"});
  ASSERT_EQ(fehlertext(a), "ok");
  EXPECT_FALSE(a->kontakt);
  const std::vector<dto::SignaturFeldDto> erwartet{
      {"name", "Max", "", Feldlage::neu}, {"email", "max@x.de", "", Feldlage::neu}, {"ort", "Ulm", "", Feldlage::neu}};
  EXPECT_EQ(a->felder, erwartet);
}

TEST_F(SignaturTest, UebernahmeErgaenztDenKontaktDesAbsenders) {
  ASSERT_TRUE(api.store().kontakt_merken(kontakt({"erika@muster.de"}, {})));
  nachricht("M1", "erika@muster.de");
  const Signaturkontakt s{.name = "Anders", .telefon = "0301", .email = "e.muster@firma.de"};

  auto a = signatur_abgleichen(api.store(), ich, " M1 ", s);
  ASSERT_EQ(fehlertext(a), "ok");
  ASSERT_TRUE(a->kontakt);
  EXPECT_EQ(a->felder[1], (dto::SignaturFeldDto{"email", "e.muster@firma.de", "", Feldlage::neu}));

  auto u = api.signaturkontakt_uebernehmen(std::nullopt, "Anderswo", "M1", s);
  ASSERT_EQ(fehlertext(u), "ok");
  EXPECT_FALSE(u->angelegt);
  EXPECT_EQ(u->ergaenzt, (std::vector<std::string>{"Mailadresse e.muster@firma.de", "Telefon 0301"}));
  EXPECT_TRUE(u->uebergangen.empty());
  EXPECT_EQ(u->kontakt.id, "K1");
  EXPECT_EQ(u->kontakt.name, "Erika Muster");
  EXPECT_EQ(u->kontakt.ordner, "");  // a known contact stays in its folder
  EXPECT_EQ(u->kontakt.adressen, (std::vector<std::string>{"erika@muster.de", "e.muster@firma.de"}));
  EXPECT_EQ(fake->aufrufe(), std::vector<std::string>{"contact_save(K1, Erika Muster)"});
}

TEST_F(SignaturTest, UebernahmeLegtNeuenKontaktAn) {
  nachricht("M1", "max@x.de");
  fake->id_einreihen("contact_save", "SRV-K");
  const Signaturkontakt s{.rolle = "Leitung", .strasse = "Weg 1", .land = "DE", .webseite = "x.de"};

  auto u = api.signaturkontakt_uebernehmen(std::nullopt, std::nullopt, "M1", s);
  ASSERT_EQ(fehlertext(u), "ok");
  EXPECT_TRUE(u->angelegt);
  EXPECT_TRUE(u->ergaenzt.empty());
  EXPECT_EQ(u->uebergangen.size(), 2u);
  EXPECT_EQ(u->kontakt.id, "SRV-K");
  EXPECT_EQ(u->kontakt.adressen, std::vector<std::string>{"max@x.de"});
  EXPECT_EQ(u->kontakt.anschrift, (km::Anschrift{.art = km::Anschriftsart::geschaeftlich,
                                                 .strasse = "Weg 1",
                                                 .plz = "",
                                                 .ort = "",
                                                 .region = "",
                                                 .land = "DE"}));

  // Present but blank fields still count as something: the sender alone makes the new contact.
  nachricht("M2", "leer@x.de");
  const std::optional<std::string> b = " ";
  const Signaturkontakt blank{b, b, b, b, b, b, b, b, b, b, b, b};
  auto leer = api.signaturkontakt_uebernehmen(std::nullopt, std::nullopt, "M2", blank);
  ASSERT_EQ(fehlertext(leer), "ok");
  EXPECT_TRUE(leer->angelegt);
  EXPECT_EQ(leer->kontakt.adressen, std::vector<std::string>{"leer@x.de"});
  EXPECT_EQ(leer->kontakt.name, "");
  EXPECT_FALSE(leer->kontakt.anschrift);
  EXPECT_TRUE(leer->uebergangen.empty());
}

TEST_F(SignaturTest, UebernahmeScheitertWieDasSpeichern) {
  struct Fall {
    std::string name;
    Signaturkontakt signatur;
    std::string nachricht;
    std::string text;
  };
  ASSERT_TRUE(api.store().kontakt_merken(kontakt({"a@x.de", "b@x.de", "c@x.de", "d@x.de"}, {})));
  const std::vector<Fall> faelle{
      {"nichts in der Signatur",
       {},
       "",
       "In dieser Signatur steht nichts, was sich in einen Kontakt uebernehmen liesse."},
      {"nur Rolle und Webseite, kein Absender",
       {.rolle = "Chef", .webseite = "x.de"},
       "",
       "Ein Kontakt braucht mindestens einen Namen, eine Adresse, eine Nummer oder eine Firma."},
      {"Kontakt mit vier Adressen",
       {.fax = "0301", .email = "a@x.de"},
       "",
       "Ein Kontakt fuehrt hoechstens 3 Mailadressen; dieser hat 4. Entferne eine, dann laesst er sich speichern."},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(fehlertext(api.signaturkontakt_uebernehmen(std::nullopt, std::nullopt, f.nachricht, f.signatur)), f.text)
        << f.name;
  }
  EXPECT_TRUE(fake->aufrufe().empty());
}

}  // namespace
}  // namespace korbel_app::api
