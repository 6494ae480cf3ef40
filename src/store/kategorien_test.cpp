#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;
using Namen = std::vector<std::string>;

std::optional<int64_t> zuletzt(Store& s, const char* name) {
  return ok(s.verbindung().erste(
      "SELECT zuletzt FROM kategorien_bekannt WHERE name = ?1", [](sqlite::Anweisung& st) { return st.ganzzahl(0); },
      name));
}

TEST(Kategorien, GesehenGetrimmtUndZeitNurVorwaerts) {
  Store s = speicher();
  EXPECT_TRUE(ok(s.kategorien_in_gebrauch()).empty());
  ok(s.kategorien_gesehen(Namen{" Rot ", "", "  ", "rot", "Blau"}, 100));
  ok(s.kategorien_gesehen(Namen{"Rot"}, 50));
  ok(s.kategorien_gesehen(Namen{"Blau"}, 150));
  EXPECT_EQ(ok(s.kategorien_in_gebrauch()), (Namen{"Blau", "Rot", "rot"}));
  EXPECT_EQ(zuletzt(s, "Rot"), 100);
  EXPECT_EQ(zuletzt(s, "Blau"), 150);
}

// A name that is not UTF-8 is kept in one form: the message's (U+FFFD for each ill-formed sequence).
TEST(Kategorien, UngueltigesUtf8InEinerForm) {
  Store s = speicher();
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId("m1");
  m.account = korbel_core::ids::AccountId("a");
  m.folder = korbel_core::ids::FolderId("f");
  m.thread = "t";
  m.from = {"Absender", "ab@x.de"};
  m.received_at = 10;
  m.kategorien = {"Gr\xFCn"};
  ok(s.upsert_message(m));

  const std::string heil = "Gr\xEF\xBF\xBDn";
  EXPECT_EQ(ok(s.message_row("a", "m1"))->kategorien, Namen{heil});
  EXPECT_EQ(ok(s.kategorien_in_gebrauch()), Namen{heil});
  // A raw name recorded by an earlier version reads in the same form, once.
  ok(s.verbindung().ausfuehren("INSERT INTO kategorien_bekannt (name, zuletzt) VALUES (?1, 5)", "Gr\xFCn"));
  EXPECT_EQ(ok(s.kategorien_in_gebrauch()), Namen{heil});
}

TEST(Kategorien, NachtragenEinmalig) {
  Store s = speicher();
  int n = 0;
  for (const auto& [kategorien, zeit] :
       {std::pair{R"(["Projekt"," Privat "])", 10}, std::pair{R"(["Projekt"])", 30}, std::pair{"[]", 99},
        std::pair{"kein json", 99}, std::pair{R"({"Projekt":1})", 99}, std::pair{R"(["Projekt",""])", 20}}) {
    ok(s.verbindung().ausfuehren(
        "INSERT INTO messages (id, account, folder, thread, from_email, received_at, kategorien)"
        " VALUES (?1, 'a', 'in', 't', 'x@y.de', ?2, ?3)",
        "m" + std::to_string(n++), zeit, kategorien));
  }
  ok(s.kategorien_gesehen(Namen{"Projekt"}, 40));
  EXPECT_TRUE(ok(s.kategorien_nachtragen()));
  EXPECT_EQ(ok(s.kategorien_in_gebrauch()), (Namen{"Privat", "Projekt"}));
  EXPECT_EQ(zuletzt(s, "Projekt"), 40);
  EXPECT_EQ(zuletzt(s, "Privat"), 10);
  EXPECT_EQ(ok(s.meta("kategorien_nachgetragen")), std::optional<std::string>("1"));

  // A second run reads no messages (even unreadable ones) and changes nothing.
  ok(s.verbindung().ausfuehren("UPDATE messages SET kategorien = '[\"Neu\"]', received_at = 1000"));
  EXPECT_FALSE(ok(s.kategorien_nachtragen()));
  EXPECT_EQ(ok(s.kategorien_in_gebrauch()), (Namen{"Privat", "Projekt"}));
}

}  // namespace
}  // namespace korbel_store
