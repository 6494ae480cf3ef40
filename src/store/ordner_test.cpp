#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

namespace model = korbel_core::model;
using korbel_core::ids::AccountId;
using korbel_core::ids::FolderId;
using testhilfe::ok;
using testhilfe::speicher;
using Liste = std::vector<std::string>;

model::Folder ordner(const char* id, model::FolderRole rolle, std::optional<const char*> parent = std::nullopt) {
  model::Folder f;
  f.id = FolderId(id);
  f.account = AccountId("egal");  // the store uses the account argument instead
  f.name = std::string("Name ") + id;
  if (parent) f.parent = FolderId(*parent);
  f.role = rolle;
  f.total = 7;
  f.unread = 2;
  f.extensions = {{"nicht", "gespeichert"}};
  return f;
}

void nachricht(Store& s, const char* konto, const char* id, const char* folder, bool gelesen) {
  auto r = s.verbindung().ausfuehren(
      "INSERT INTO messages (id, account, folder, thread, from_email, received_at, is_read)"
      " VALUES (?1, ?2, ?3, 't', 'x@y.de', 1, ?4)",
      id, konto, folder, gelesen);
  ASSERT_TRUE(r.has_value()) << r.error().meldung;
}

TEST(Ordner, ListeWirdAlsGanzesErsetzt) {
  Store s = speicher({"a", "b"});
  const std::vector<model::Folder> liste = {
      ordner("z", model::FolderRole::inbox),
      ordner("a", model::FolderRole::other, "z"),
      ordner("m", model::FolderRole::trash),
  };
  ok(s.set_folders("a", liste));
  ok(s.set_folders("b", std::vector{ordner("b1", model::FolderRole::sent)}));
  auto gelesen = ok(s.folders("a"));
  ASSERT_EQ(gelesen.size(), 3u);
  for (std::size_t i = 0; i < liste.size(); ++i) {
    model::Folder erwartet = liste[i];
    erwartet.account = AccountId("a");
    erwartet.extensions.clear();
    EXPECT_EQ(gelesen[i], erwartet) << i;
  }

  // A favourite mark attaches again by id; the other account's list stays.
  ok(s.set_folder_favorit("a", "m", true));
  ok(s.set_folders("a", std::vector{ordner("m", model::FolderRole::trash)}));
  EXPECT_EQ(ok(s.folders("a")).size(), 1u);
  EXPECT_TRUE(ok(s.folder_settings("a")).at("m").favorit);
  EXPECT_EQ(ok(s.folders("b")).size(), 1u);

  // Two folders with one id fail and leave the earlier list.
  EXPECT_FALSE(
      s.set_folders("a", std::vector{ordner("x", model::FolderRole::other), ordner("x", model::FolderRole::other)})
          .has_value());
  EXPECT_EQ(ok(s.folders("a")).size(), 1u);

  ok(s.set_folders("a", std::vector<model::Folder>{}));
  EXPECT_TRUE(ok(s.folders("a")).empty());
  EXPECT_FALSE(s.set_folders("fremd", liste).has_value());
}

TEST(Ordner, RollenAusDemText) {
  struct Fall {
    const char* text;
    model::FolderRole rolle;
  };
  const std::vector<Fall> faelle = {
      {"inbox", model::FolderRole::inbox},  {"drafts", model::FolderRole::drafts},
      {"sent", model::FolderRole::sent},    {"trash", model::FolderRole::trash},
      {"junk", model::FolderRole::junk},    {"archive", model::FolderRole::archive},
      {"other", model::FolderRole::other},  {"Inbox", model::FolderRole::other},
      {"outbox", model::FolderRole::other},
  };
  Store s = speicher();
  for (const Fall& fall : faelle) {
    ok(s.verbindung().skript("DELETE FROM folders"));
    ASSERT_TRUE(s.verbindung()
                    .ausfuehren("INSERT INTO folders (id, account, name, role) VALUES ('f', 'a', 'F', ?1)", fall.text)
                    .has_value());
    auto liste = ok(s.folders("a"));
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0].role, fall.rolle) << fall.text;
  }
}

TEST(Ordner, UnlesbareZaehlerSindEinFehler) {
  for (const char* sql :
       {"UPDATE folders SET total = -1", "UPDATE folders SET unread = 4294967296", "UPDATE folders SET role = x'00'"}) {
    Store s = speicher();
    ok(s.set_folders("a", std::vector{ordner("f", model::FolderRole::inbox)}));
    ok(s.verbindung().skript(sql));
    EXPECT_FALSE(s.folders("a").has_value()) << sql;
  }
}

TEST(Ordner, Zaehler) {
  Store s = speicher({"a", "b"});
  EXPECT_TRUE(ok(s.ordner_zaehler("a")).empty());
  nachricht(s, "a", "m1", "f", true);
  nachricht(s, "a", "m2", "f", false);
  nachricht(s, "a", "m3", "f", true);
  nachricht(s, "a", "m4", "g", true);
  nachricht(s, "b", "m1", "f", false);
  const std::map<std::string, OrdnerZaehler> erwartet = {{"f", {3, 1}}, {"g", {1, 0}}};
  EXPECT_EQ(ok(s.ordner_zaehler("a")), erwartet);
}

TEST(Ordner, LeerenEntferntInhalteUndUnterordner) {
  Store s = speicher({"a", "b"});
  ok(s.set_folders("a", std::vector{ordner("papierkorb", model::FolderRole::trash),
                                    ordner("kind", model::FolderRole::other, "papierkorb"),
                                    ordner("eingang", model::FolderRole::inbox)}));
  nachricht(s, "a", "m1", "papierkorb", true);
  nachricht(s, "a", "m2", "kind", true);
  nachricht(s, "a", "m3", "eingang", true);
  nachricht(s, "b", "m4", "papierkorb", true);
  for (const char* f : {"papierkorb", "kind", "eingang"}) ok(s.set_sync_state("a", f, "s", 1));

  auto ids = ok(s.ordner_leeren("a", Liste{"papierkorb", "kind"}, Liste{"kind"}));
  EXPECT_EQ(ids, (Liste{"m1", "m2"}));
  Liste uebrig;
  for (const auto& f : ok(s.folders("a"))) uebrig.push_back(f.id.text());
  EXPECT_EQ(uebrig, (Liste{"papierkorb", "eingang"}));
  EXPECT_EQ(ok(s.sync_state("a", "papierkorb")), std::optional<std::string>("s"));
  EXPECT_EQ(ok(s.sync_state("a", "kind")), std::nullopt);
  EXPECT_EQ(ok(s.message_count("a")), 1);
  EXPECT_EQ(ok(s.message_count("b")), 1);

  EXPECT_EQ(ok(s.ordner_leeren("a", Liste{}, Liste{})), Liste{});
}

}  // namespace
}  // namespace korbel_store
