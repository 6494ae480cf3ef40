#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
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

// The counts the store keeps must equal the counts of the rows after every kind of change, through the store's own
// writes and through plain SQL alike.
TEST(Ordner, GefuehrteZaehlerGleichenDenGezaehlten) {
  Store s = speicher({"a", "b"});
  const auto mail = [](const char* konto, const char* id, const char* folder, bool gelesen) {
    model::Message m;
    m.id = korbel_core::ids::ItemId(id);
    m.account = AccountId(konto);
    m.folder = FolderId(folder);
    m.thread = "t";
    m.from = {"Absender", "ab@x.de"};
    m.received_at = 1000 + static_cast<int64_t>(std::string_view(id).back());
    m.is_read = gelesen;
    return m;
  };
  struct Schritt {
    const char* was;
    std::function<void()> tun;
  };
  const std::vector<Schritt> schritte = {
      {"neue Nachrichten",
       [&] {
         ok(s.upsert_message(mail("a", "m1", "f", false)));
         ok(s.upsert_message(mail("a", "m2", "f", true)));
         ok(s.upsert_messages(std::vector{mail("a", "m3", "g", false), mail("b", "m1", "f", false)}));
       }},
      {"dieselbe noch einmal", [&] { ok(s.upsert_message(mail("a", "m1", "f", false))); }},
      {"verschoben und gelesen", [&] { ok(s.upsert_message(mail("a", "m1", "g", true))); }},
      {"als ungelesen markiert", [&] { ok(s.set_read("a", "m2", false)); }},
      {"als gelesen markiert", [&] { ok(s.set_read("a", "m2", true)); }},
      {"markiert, ohne Wirkung auf die Zahlen", [&] { ok(s.set_flagged("a", "m2", true)); }},
      {"is_read 2 zählt als gelesen", [&] { ok(s.verbindung().skript("UPDATE messages SET is_read = 2")); }},
      {"in ein anderes Konto umgeschrieben",
       [&] { ok(s.verbindung().skript("UPDATE messages SET account = 'b' WHERE id = 'm3'")); }},
      {"gelöscht", [&] { EXPECT_TRUE(ok(s.delete_message("a", "m2"))); }},
      {"zu alt", [&] { ok(s.delete_messages_older_than("b", 1052)); }},
      {"Ordner geleert",
       [&] {
         ok(s.upsert_message(mail("a", "m4", "f", false)));
         ok(s.ordner_leeren("a", Liste{"f"}, Liste{}));
       }},
      {"Konto entfernt", [&] { ok(s.delete_account("b")); }},
  };
  const auto gezaehlt = [&](const char* konto) {
    std::map<std::string, OrdnerZaehler> z;
    auto zeilen = s.verbindung().alle(
        "SELECT folder, COUNT(*), SUM(is_read = 0) FROM messages WHERE account = ?1 GROUP BY folder",
        [](sqlite::Anweisung& st) -> sqlite::Ergebnis<std::pair<std::string, OrdnerZaehler>> {
          return std::pair{*st.text(0), OrdnerZaehler{static_cast<uint32_t>(*st.ganzzahl(1)),
                                                      static_cast<uint32_t>(*st.ganzzahl(2))}};
        },
        konto);
    for (auto& [k, v] : ok(std::move(zeilen))) z[k] = v;
    return z;
  };
  for (const auto& schritt : schritte) {
    schritt.tun();
    for (const char* konto : {"a", "b"}) {
      const auto soll = gezaehlt(konto);
      EXPECT_EQ(ok(s.ordner_zaehler(konto)), soll) << schritt.was << ", Konto " << konto;
      int64_t summe = 0;
      for (const auto& [k, v] : soll) summe += v.anzahl;
      EXPECT_EQ(ok(s.message_count(konto)), summe) << schritt.was << ", Konto " << konto;
    }
  }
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
