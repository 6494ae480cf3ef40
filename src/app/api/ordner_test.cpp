#include <gtest/gtest.h>

#include <algorithm>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"
#include "core/docs.hpp"

namespace korbel_app::api {
namespace {

namespace model = korbel_core::model;
using korbel_core::ids::FolderId;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;

constexpr const char* ich = "ich@firma.de";

model::Folder ordner(std::string id, std::string name, model::FolderRole rolle = model::FolderRole::other,
                     std::optional<std::string> eltern = std::nullopt) {
  model::Folder f;
  f.id = FolderId{std::move(id)};
  f.name = std::move(name);
  f.role = rolle;
  if (eltern) f.parent = FolderId{std::move(*eltern)};
  return f;
}

std::vector<std::string> ids_von(const std::vector<model::Folder>& liste) {
  std::vector<std::string> aus;
  for (const auto& f : liste) aus.push_back(f.id.text());
  return aus;
}

class ApiOrdner : public ::testing::Test {
 protected:
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);

  void liste(const std::vector<model::Folder>& folders) { ASSERT_TRUE(api.store().set_folders(ich, folders)); }
  std::vector<model::Folder> gespeichert() { return api.store().folders(ich).value(); }
};

TEST_F(ApiOrdner, AnlegenPrueftNameUndStelle) {
  liste({ordner("I", "Posteingang", model::FolderRole::inbox), ordner("P", "projekte"), ordner("L", " Leer"),
         ordner("AE", "ärger"), ordner("U", "Unter", model::FolderRole::other, "I")});
  struct Fall {
    std::string name;
    std::optional<std::string> eltern;
    std::string erwartet;  // "ok" or the error text
  };
  const std::vector<Fall> faelle{
      {"   ", std::nullopt, "Ein Ordner braucht einen Namen."},
      {"Projekte", std::nullopt, "„Projekte\" gibt es an dieser Stelle schon."},
      {" UNTER ", "I", "„UNTER\" gibt es an dieser Stelle schon."},
      {"Neu", "SERVERONLY", "Diesen Ordner gibt es in diesem Postfach nicht: SERVERONLY"},
      {"Neu", " I", "Diesen Ordner gibt es in diesem Postfach nicht:  I"},
      {"Projekte", "I", "ok"},
      {"Unter", std::nullopt, "ok"},
      {"Ärger", std::nullopt, "ok"},
      {"Leer", std::nullopt, "ok"},
  };
  std::size_t erfolge = 0;
  for (const auto& f : faelle) {
    auto r = api.ordner_anlegen(std::nullopt, f.name, f.eltern);
    EXPECT_EQ(fehlertext(r), f.erwartet) << f.name;
    if (r) ++erfolge;
  }
  // Only the accepted ones reached the server, each appended to the local list.
  EXPECT_EQ(fake->anzahl("folder_create"), erfolge);
  EXPECT_EQ(gespeichert().size(), 5 + erfolge);
}

TEST_F(ApiOrdner, AnlegenHaengtDenNeuenOrdnerAn) {
  liste({ordner("I", "Posteingang", model::FolderRole::inbox)});
  fake->id_einreihen("folder_create", "NEU1");
  auto r = api.ordner_anlegen(std::nullopt, "  Rechnungen ", std::string("I"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (dto::FolderDto{"NEU1", "Rechnungen", ich, std::string("I"), "other", 0, 0, 0, 0, false}));
  EXPECT_EQ(fake->aufrufe().back(), "folder_create(Rechnungen, I)");
  const auto l = gespeichert();
  ASSERT_EQ(ids_von(l), (std::vector<std::string>{"I", "NEU1"}));
  EXPECT_EQ(l.back().parent, FolderId{"I"});
  EXPECT_EQ(l.back().name, "Rechnungen");
}

TEST_F(ApiOrdner, AnlegenScheitertBeimServerOderBeimKonto) {
  liste({ordner("I", "Posteingang", model::FolderRole::inbox)});
  fake->fehler_einreihen("folder_create", korbel_core::error::Error::other("Kein Platz"));
  EXPECT_EQ(fehlertext(api.ordner_anlegen(std::nullopt, "X", std::nullopt)), "Postfach: Kein Platz");
  EXPECT_EQ(gespeichert().size(), 1u);

  EXPECT_EQ(fehlertext(api.ordner_anlegen(std::string("fremd@x.de"), "X", std::nullopt)),
            "Ablage: fremd@x.de ist hier nicht angebunden.");
  EXPECT_EQ(fake->anzahl("folder_create"), 1u);
}

model::Message mail(std::string id, std::string folder) {
  model::Message m;
  m.id = korbel_core::ids::ItemId{std::move(id)};
  m.account = korbel_core::ids::AccountId{ich};
  m.folder = FolderId{std::move(folder)};
  m.subject = "s";
  m.received_at = 1'700'000'000'000;
  return m;
}

class ApiOrdnerLeeren : public ApiOrdner {
 protected:
  void SetUp() override {
    liste({ordner("I", "Posteingang", model::FolderRole::inbox), ordner("T", "Papierkorb", model::FolderRole::trash),
           ordner("A", "Alt", model::FolderRole::other, "T"), ordner("B", "Uralt", model::FolderRole::other, "A"),
           ordner("J", "Spam", model::FolderRole::junk), ordner("U", "Eigenes")});
    const std::vector<std::pair<std::string, std::string>> mails{
        {"t1", "T"}, {"t2", "T"}, {"a1", "A"}, {"b1", "B"}, {"i1", "I"}};
    for (const auto& [id, folder] : mails) {
      ASSERT_TRUE(api.store().upsert_message(mail(id, folder)));
      korbel_search::Document d;
      d.key = korbel_core::docs::doc_key(korbel_core::ids::AccountId{ich}, korbel_core::ids::ItemId{id});
      d.account = ich;
      d.subject = "s";
      ASSERT_TRUE(api.index().upsert(d));
    }
    ASSERT_TRUE(api.index().commit());
    for (const char* c : {"T", "A", "B"}) ASSERT_TRUE(api.store().set_sync_state(ich, c, "st", 1));
  }
};

TEST_F(ApiOrdnerLeeren, PapierkorbMitUnterordnernAufAllenEbenen) {
  auto r = api.ordner_leeren(std::nullopt, " T ");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 4u);
  EXPECT_EQ(fake->aufrufe().back(), "folder_empty(T)");
  EXPECT_EQ(api.store().message_count(ich).value(), 1);
  EXPECT_EQ(api.index().doc_count(), 1u);
  EXPECT_EQ(ids_von(gespeichert()), (std::vector<std::string>{"I", "T", "J", "U"}));
  EXPECT_EQ(api.store().sync_state(ich, "T").value(), std::optional<std::string>("st"));
  EXPECT_EQ(api.store().sync_state(ich, "A").value(), std::nullopt);
  EXPECT_EQ(api.store().sync_state(ich, "B").value(), std::nullopt);
}

TEST_F(ApiOrdnerLeeren, LeererSpamordnerFragtTrotzdemDenServer) {
  EXPECT_EQ(api.ordner_leeren(std::nullopt, "J").value(), 0u);
  EXPECT_EQ(fake->anzahl("folder_empty"), 1u);
}

TEST_F(ApiOrdnerLeeren, VerweigertOhneServeraufruf) {
  const std::string endgueltig =
      "\" lässt sich nicht leeren. Das geht nur beim Papierkorb und beim Spam-Ordner — endgültiges Löschen kennt "
      "keinen Rückweg.";
  struct Fall {
    std::string ordner;
    std::string erwartet;
  };
  const std::vector<Fall> faelle{
      {"  ", "Kein Ordner genannt."},     {"X", "Diesen Ordner gibt es nicht: X"},
      {"I", "„Posteingang" + endgueltig}, {"U", "„Eigenes" + endgueltig},
      {"A", "„Alt" + endgueltig},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlertext(api.ordner_leeren(std::nullopt, f.ordner)), f.erwartet);
  EXPECT_EQ(fake->anzahl("folder_empty"), 0u);
  EXPECT_EQ(api.store().message_count(ich).value(), 5);
}

TEST_F(ApiOrdnerLeeren, ServerfehlerLaesstAllesStehen) {
  fake->fehler_einreihen("folder_empty", korbel_core::error::Error::server(503, "Wartung"));
  auto r = api.ordner_leeren(std::nullopt, "T");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ist<api_fehler::Anbieter>());
  EXPECT_EQ(api.store().message_count(ich).value(), 5);
  EXPECT_EQ(api.index().doc_count(), 5u);
  EXPECT_EQ(gespeichert().size(), 6u);
}

TEST_F(ApiOrdnerLeeren, KreisInDenElternlinksEndet) {
  // T hangs below B, which hangs below A, which hangs below T.
  liste({ordner("T", "Papierkorb", model::FolderRole::trash, "B"), ordner("A", "Alt", model::FolderRole::other, "T"),
         ordner("B", "Uralt", model::FolderRole::other, "A"), ordner("I", "Posteingang", model::FolderRole::inbox)});
  EXPECT_EQ(api.ordner_leeren(std::nullopt, "T").value(), 4u);
  EXPECT_EQ(ids_von(gespeichert()), (std::vector<std::string>{"T", "I"}));
}

}  // namespace
}  // namespace korbel_app::api
