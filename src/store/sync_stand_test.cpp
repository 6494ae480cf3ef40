#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;
using Liste = std::vector<std::string>;

Liste sortiert(Liste l) {
  std::sort(l.begin(), l.end());
  return l;
}

TEST(SyncStand, TokenJeSammlung) {
  Store s = speicher();
  EXPECT_EQ(ok(s.sync_state("a", "inbox")), std::nullopt);
  ok(s.set_sync_state("a", "inbox", "eins", 1));
  ok(s.set_sync_state("a", "inbox", "zwei", 2));
  ok(s.set_sync_state("a", "kontakte", "k", 3));
  EXPECT_EQ(ok(s.sync_state("a", "inbox")), std::optional<std::string>("zwei"));
  EXPECT_EQ(ok(s.sync_state("a", "kontakte")), std::optional<std::string>("k"));
  EXPECT_FALSE(s.set_sync_state("fremd", "inbox", "x", 1).has_value());
}

TEST(SyncStand, Baselinedurchgang) {
  Store s = speicher();
  EXPECT_FALSE(ok(s.baseline_offen("a", "f")));

  // Ids recorded without an open pass do not open one.
  ok(s.baseline_merken("a", "f", Liste{"x"}));
  EXPECT_FALSE(ok(s.baseline_offen("a", "f")));

  ok(s.baseline_beginnen("a", "f"));  // discards "x"
  ok(s.baseline_merken("a", "f", Liste{"a", "", "b", "a"}));
  ok(s.baseline_merken("a", "g", Liste{"anderswo"}));
  EXPECT_TRUE(ok(s.baseline_offen("a", "f")));
  EXPECT_EQ(sortiert(ok(s.baseline_stand("a", "f"))), (Liste{"a", "b"}));

  ok(s.baseline_beginnen("a", "f"));
  EXPECT_TRUE(ok(s.baseline_stand("a", "f")).empty());
  EXPECT_TRUE(ok(s.baseline_offen("a", "f")));

  ok(s.baseline_abschliessen("a", "f"));
  EXPECT_FALSE(ok(s.baseline_offen("a", "f")));
  EXPECT_TRUE(ok(s.baseline_stand("a", "f")).empty());
  EXPECT_EQ(ok(s.baseline_stand("a", "g")), Liste{"anderswo"});

  EXPECT_FALSE(s.baseline_beginnen("fremd", "f").has_value());
  EXPECT_FALSE(s.baseline_merken("fremd", "f", Liste{"x"}).has_value());
}

TEST(SyncStand, NichtGenannte) {
  Store s = speicher();
  ok(
      s.verbindung().skript("INSERT INTO messages (id, account, folder, thread, from_email, received_at) VALUES"
                            " ('m1', 'a', 'f', 't', 'x@y.de', 1), ('m2', 'a', 'f', 't', 'x@y.de', 1),"
                            " ('m3', 'a', 'f', 't', 'x@y.de', 1), ('m4', 'a', 'g', 't', 'x@y.de', 1)"));
  struct Fall {
    Liste genannt;
    Liste erwartet;
  };
  // A named list far beyond SQLite's parameter limit is no problem.
  Liste viele(40000);
  for (std::size_t i = 0; i < viele.size(); ++i) viele[i] = "n" + std::to_string(i);
  viele.push_back("m3");
  const std::vector<Fall> faelle = {
      {{"m2", "x"}, {"m1", "m3"}},  {{}, {"m1", "m2", "m3"}}, {{"m1", "m2", "m3"}, {}},
      {{"M1"}, {"m1", "m2", "m3"}}, {viele, {"m1", "m2"}},
  };
  for (const Fall& fall : faelle) {
    EXPECT_EQ(sortiert(ok(s.nicht_genannte("a", "f", fall.genannt))), fall.erwartet);
  }
  EXPECT_TRUE(ok(s.nicht_genannte("a", "leer", Liste{})).empty());
}

}  // namespace
}  // namespace korbel_store
