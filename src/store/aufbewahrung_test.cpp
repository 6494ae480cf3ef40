#include "store/aufbewahrung.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;

korbel_core::model::Message nachricht(std::string konto, std::string id, int64_t empfangen) {
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId(std::move(id));
  m.account = korbel_core::ids::AccountId(std::move(konto));
  m.folder = korbel_core::ids::FolderId("in");
  m.received_at = empfangen;
  if (empfangen != 0) {
    m.subject = "Betreff";
    m.from.email = "x@y.de";
  }
  return m;
}

TEST(Aufbewahrung, LoeschtNurAlteVollstaendigeZeilenDesKontos) {
  Store s = testhilfe::speicher({"a", "b"});
  ok(s.upsert_message(nachricht("a", "alt", 100)));
  ok(s.upsert_message(nachricht("a", "grenze", 1000)));
  ok(s.upsert_message(nachricht("a", "neu", 5000)));
  ok(s.upsert_message(nachricht("a", "platzhalter", 0)));
  ok(s.upsert_message(nachricht("b", "fremd", 100)));

  auto weg = ok(aufbewahrung::veraltete_loeschen(s, "a", 1000));

  EXPECT_EQ(weg, std::vector<std::string>{"alt"});
  EXPECT_FALSE(ok(s.message_row("a", "alt")).has_value());
  for (const char* bleibt : {"grenze", "neu", "platzhalter"}) {
    EXPECT_TRUE(ok(s.message_row("a", bleibt)).has_value()) << bleibt;
  }
  EXPECT_TRUE(ok(s.message_row("b", "fremd")).has_value());
}

// A message the retention deletes leaves its folder's retry list; the others on the list, and other accounts'
// lists, stay.
TEST(Aufbewahrung, EineGeloeschteNachrichtVerlaesstDieNachholliste) {
  Store s = testhilfe::speicher({"a", "b"});
  ok(s.upsert_message(nachricht("a", "alt", 100)));
  ok(s.upsert_message(nachricht("a", "neu", 5000)));
  ok(s.upsert_message(nachricht("b", "alt", 100)));
  const std::vector<std::string> liste{"alt", "neu"};
  ok(s.nachholen_merken("a", "in", liste));
  ok(s.nachholen_merken("b", "in", liste));
  ok(s.baseline_beginnen("a", "in"));
  ok(s.baseline_merken("a", "in", liste));

  ok(aufbewahrung::veraltete_loeschen(s, "a", 1000));

  EXPECT_EQ(ok(s.nachholen_liste("a", "in", 10)), std::vector<std::string>{"neu"});
  EXPECT_EQ(ok(s.nachholen_liste("b", "in", 10)), liste);
  EXPECT_EQ(ok(s.baseline_stand("a", "in")), liste);
}

}  // namespace
}  // namespace korbel_store
