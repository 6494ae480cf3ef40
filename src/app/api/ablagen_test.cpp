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

struct AblagenTest : ::testing::Test {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);
};

TEST_F(AblagenTest, AnlegenAntwortetMitDemRecordDesServers) {
  fake->id_einreihen("task_folder_create", "AO-1");
  fake->id_einreihen("note_folder_create", "NO-1");
  auto a = api.aufgabenordner_anlegen(std::nullopt, "  ");
  auto n = api.notizordner_anlegen(" ", " Ideen ");
  ASSERT_EQ(fehlertext(a), "ok");
  ASSERT_EQ(fehlertext(n), "ok");
  // Name and account as the backend returned them (this fake names no account), the name passed unchanged.
  EXPECT_EQ(*a, (dto::SammelordnerDto{.id = "AO-1", .konto = "", .name = "  ", .standard = false, .anzahl = 0}));
  EXPECT_EQ(*n, (dto::SammelordnerDto{.id = "NO-1", .konto = "", .name = " Ideen ", .standard = false, .anzahl = 0}));

  // The rows belong to the mailbox that was asked.
  auto aufgabenordner = api.store().aufgabenordner(ich).value();
  ASSERT_EQ(aufgabenordner.size(), 1u);
  EXPECT_EQ(aufgabenordner[0].id, "AO-1");
  auto notizordner = api.store().notizordner(ich).value();
  ASSERT_EQ(notizordner.size(), 1u);
  EXPECT_EQ(notizordner[0].name, " Ideen ");
}

TEST_F(AblagenTest, WiederAngelegterOrdnerBehaeltSeinenRang) {
  ASSERT_TRUE(api.store().aufgabenordner_merken({.id = "AO-1", .account = ki::AccountId(ich), .name = "Alt"}));
  ASSERT_TRUE(api.store().aufgabenordner_merken({.id = "AO-2", .account = ki::AccountId(ich), .name = "B"}));
  const std::vector<std::string> rang{"AO-2", "AO-1"};
  ASSERT_TRUE(api.store().aufgabenordner_rang(ich, rang));
  fake->id_einreihen("task_folder_create", "AO-1");
  ASSERT_EQ(fehlertext(api.aufgabenordner_anlegen(std::nullopt, "Neu")), "ok");
  auto liste = api.store().aufgabenordner(ich).value();
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].id, "AO-2");
  EXPECT_EQ(liste[1].name, "Neu");
}

TEST_F(AblagenTest, EntfernenLaesstDieEintraegeImOrdner) {
  ASSERT_TRUE(api.store().notizordner_merken({.id = "NO-1", .account = ki::AccountId(ich), .name = "Ideen"}));
  km::Note n{.id = ki::ItemId("N1"),
             .account = ki::AccountId(ich),
             .collection = ki::CollectionId("NO-1"),
             .title = "T",
             .body = "",
             .html = "",
             .created_at = 1,
             .updated_at = 1};
  ASSERT_TRUE(api.store().notiz_merken(n));

  fake->fehler_einreihen("note_folder_delete", ke::Error::other("ErrorItemNotFound"));
  EXPECT_EQ(fehlertext(api.notizordner_entfernen(std::nullopt, "NO-1")), "Postfach: ErrorItemNotFound");
  EXPECT_EQ(api.store().notizordner(ich).value().size(), 1u);

  EXPECT_EQ(fehlertext(api.notizordner_entfernen(std::nullopt, "NO-1")), "ok");
  EXPECT_TRUE(api.store().notizordner(ich).value().empty());
  EXPECT_EQ(api.store().notiz(ich, "N1").value()->collection.text(), "NO-1");

  // Unknown here: the server is asked all the same.
  EXPECT_EQ(fehlertext(api.aufgabenordner_entfernen(std::nullopt, "AO-9")), "ok");
  EXPECT_EQ(fake->aufrufe().back(), "task_folder_delete(AO-9)");
}

TEST(AblagenOhnePostfach, PlatzhalterKannKeineOrdner) {
  auto api = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(api);
  struct Fall {
    std::string name;
    std::string ergebnis;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {"aufgabenordner_anlegen", fehlertext(api->aufgabenordner_anlegen(std::nullopt, "X")),
       "Postfach: Nicht unterstützt: Dieses Postfach kann keine Aufgabenordner anlegen."},
      {"notizordner_anlegen", fehlertext(api->notizordner_anlegen(std::nullopt, "X")),
       "Postfach: Nicht unterstützt: Dieses Postfach kann keine Notizordner anlegen."},
      {"aufgabenordner_entfernen", fehlertext(api->aufgabenordner_entfernen(std::nullopt, "X")),
       "Postfach: Nicht unterstützt: Dieses Postfach kann keine Aufgabenordner loeschen."},
      {"notizordner_entfernen", fehlertext(api->notizordner_entfernen(std::nullopt, "X")),
       "Postfach: Nicht unterstützt: Dieses Postfach kann keine Notizordner loeschen."},
      {"nicht angebunden", fehlertext(api->aufgabenordner_anlegen("team@firma.de", "X")),
       "Ablage: team@firma.de ist hier nicht angebunden."},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.ergebnis, f.text) << f.name;
}

}  // namespace
}  // namespace korbel_app::api
