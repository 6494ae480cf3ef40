#include <gtest/gtest.h>

#include "app/sicht/leser.hpp"
#include "app/sicht/pim_testhilfe.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;
using korbel_store::Anrede;
using korbel_store::AnredeHerkunft;

constexpr const char* kSie = "Sehr geehrte Damen und Herren,\n\nanbei die Unterlagen.";
constexpr const char* kDu = "Kannst du morgen? Ich schicke dir alles.";

TEST(Anreden, GesetztUndNachgeschlagenUeberDenSchluessel) {
  auto l = leser();
  EXPECT_EQ(wert(l.anrede_setzen(std::nullopt, "Anna Berg <Anna@Berg.DE>", true, 5)), true);
  const auto e = wert(l.anrede(std::nullopt, "mailto:anna@berg.de"));
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (korbel_store::AnredeEintrag{"anna@berg.de", Anrede::sie, AnredeHerkunft::gesetzt, 5}));
  EXPECT_EQ(wert(l.anreden(std::nullopt)).size(), 1u);
  EXPECT_EQ(wert(l.anrede_setzen(std::nullopt, "keine adresse", false, 5)), false);
  EXPECT_FALSE(wert(l.anrede(std::nullopt, "keine adresse")));
  EXPECT_EQ(wert(l.anrede_vergessen(std::nullopt, "fehlt@berg.de")), false);
  EXPECT_EQ(wert(l.anrede_vergessen(std::nullopt, "ANNA@berg.de")), true);
  EXPECT_TRUE(wert(l.anreden(std::nullopt)).empty());
}

TEST(Anreden, ErschlossenAusEmpfangenerPost) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.upsert_message(nachricht("S1", "Bea@x.de", kSie, "ich@firma.de", "INBOX", 100)));
  ASSERT_TRUE(s.upsert_message(nachricht("D1", "bea@x.de", kDu, "ich@firma.de", "INBOX", 50)));
  ASSERT_TRUE(s.upsert_message(nachricht("D2", "bea@x.de", kDu, "ich@firma.de", "INBOX", 100)));
  ASSERT_TRUE(s.upsert_message(nachricht("E", "ICH@Firma.de", kDu)));
  ASSERT_TRUE(s.upsert_message(nachricht("O", "o@x.de", "Kannst du morgen?")));

  // Recorded at the earlier of now and the receipt time.
  EXPECT_EQ(wert(l.anrede_erschliessen(std::nullopt, "S1", 1000)), std::optional<Anrede>(Anrede::sie));
  EXPECT_EQ(wert(l.anrede(std::nullopt, "bea@x.de"))->wann_ms, 100);
  // An older message does not replace a newer inference; one of the same time does.
  EXPECT_EQ(wert(l.anrede_erschliessen(std::nullopt, "D1", 1000)), std::optional<Anrede>());
  EXPECT_EQ(wert(l.anrede_erschliessen(std::nullopt, "D2", 1000)), std::optional<Anrede>(Anrede::du));
  // The user's choice stays.
  ASSERT_TRUE(l.anrede_setzen(std::nullopt, "bea@x.de", true, 2000));
  EXPECT_EQ(wert(l.anrede_erschliessen(std::nullopt, "D2", 3000)), std::optional<Anrede>());
  EXPECT_EQ(wert(l.anrede(std::nullopt, "bea@x.de"))->herkunft, AnredeHerkunft::gesetzt);
  // Own mail, an unsure finding and a missing message infer nothing.
  EXPECT_EQ(wert(l.anrede_erschliessen(std::nullopt, "E", 1000)), std::optional<Anrede>());
  EXPECT_EQ(wert(l.anrede_erschliessen(std::nullopt, "O", 1000)), std::optional<Anrede>());
  EXPECT_EQ(wert(l.anrede_erschliessen(std::nullopt, "fehlt", 1000)), std::optional<Anrede>());
  EXPECT_FALSE(wert(l.anrede(std::nullopt, "o@x.de")));
}

TEST(Anreden, EigeneAdressenUndVorschlaege) {
  auto l = leser();
  const std::vector<std::string> meine{" Privat@Firma.DE ", ""};
  ASSERT_TRUE(l.bin_ich_setzen(meine, true, 5));
  ASSERT_TRUE(l.bin_ich_setzen(meine, true, 9));
  EXPECT_EQ(wert(l.eigene_adressen()), (std::vector<std::string>{"ich@firma.de", "privat@firma.de"}));
  const std::vector<std::string> falsch{"weg@firma.de", "kein-at"};
  EXPECT_NE(fehlertext(l.bin_ich_setzen(falsch, true, 5)), "ok");
  EXPECT_EQ(wert(l.eigene_adressen()).size(), 3u);  // the address before the bad one stays marked
  const std::vector<std::string> weg{" PRIVAT@firma.de", "weg@firma.de"};
  ASSERT_TRUE(l.bin_ich_setzen(weg, false, 5));
  EXPECT_EQ(wert(l.eigene_adressen()), std::vector<std::string>{"ich@firma.de"});

  // Score: 5 per sending, 3 per contact, 1 per sighting; ties by address.
  auto& s = l.store();
  const std::vector<km::Address> gesendet{{"Carla", "carla@x.de"}, {std::nullopt, "carla@x.de"}};
  ASSERT_TRUE(s.gesendet_vermerken(gesendet, 1));
  km::Contact k;
  k.id = korbel_core::ids::ItemId("K");
  k.account = korbel_core::ids::AccountId("ich@firma.de");
  k.display_name = "Carla C.";
  k.emails = {"carla@x.de"};
  ASSERT_TRUE(s.kontakt_merken(k));
  for (int i = 0; i < 12; ++i) {
    auto m = nachricht("M" + std::to_string(i), "viel@x.de", "x");
    m.from.name = "Viel";
    ASSERT_TRUE(s.upsert_message(m));
  }
  auto m = nachricht("Z", "b@x.de", "x");
  m.an = {{std::nullopt, "a@x.de"}};
  ASSERT_TRUE(s.upsert_message(m));
  const auto liste = wert(l.adressen());
  EXPECT_EQ(
      liste,
      (std::vector<dto::AdresseDto>{
          {"Carla C.", "carla@x.de"}, {"Viel", "viel@x.de"}, {std::nullopt, "a@x.de"}, {std::nullopt, "b@x.de"}}));
}

}  // namespace
}  // namespace korbel_app::sicht
