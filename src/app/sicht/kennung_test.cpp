#include "app/sicht/kennung.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace korbel_app::sicht {
namespace {

TEST(EigeneKennung, ErkenntNurVorsilbeHexStrichHex) {
  struct Fall {
    std::string vorsilbe;
    std::string id;
    bool eigen;
  };
  const std::vector<Fall> faelle{
      {"n", "n18f2a-0011aabb", true},
      {"n", "nABCDEF-0f", true},
      {"a", "a0-0", true},
      {"n", "n-0011aabb", false},        // no digit before the hyphen
      {"n", "n18f2a-", false},           // none after it
      {"n", "n18f2a0011aabb", false},    // no hyphen
      {"n", "n18f2a-00-11", false},      // a second hyphen
      {"n", "n18g2a-0011aabb", false},   // not a hexadecimal digit
      {"n", "a18f2a-0011aabb", false},   // another first letter
      {"a", "AAMkAGI2TG93AAA=", false},  // a server id
      {"n", "", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(ist_eigene_kennung(f.vorsilbe, f.id), f.eigen) << f.id;
}

TEST(EigeneKennung, NeueKennungenHabenDieFormUndSindEinmalig) {
  const std::int64_t jetzt = 0x18f2a3b4c5d;
  std::set<std::string> gesehen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = neue_kennung("a", jetzt);
    ASSERT_TRUE(id.starts_with("a18f2a3b4c5d-")) << id;
    const std::string zufall = id.substr(std::string("a18f2a3b4c5d-").size());
    EXPECT_GE(zufall.size(), 8u);
    EXPECT_EQ(zufall.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(ist_eigene_kennung("a", id));
    gesehen.insert(id);
  }
  std::string anderer_faden;
  std::thread([&] { anderer_faden = neue_kennung("a", jetzt); }).join();
  gesehen.insert(anderer_faden);
  EXPECT_EQ(gesehen.size(), 1001u);
}

}  // namespace
}  // namespace korbel_app::sicht
