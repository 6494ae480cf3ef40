#include "basis/json/nachsichtig.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korbel_basis::json {
namespace {

TEST(JsonNachsichtig, ListeUeberspringtUnlesbareElemente) {
  using L = std::vector<std::string>;
  EXPECT_EQ(liste_nachsichtig<std::string>(R"(["a", 1, {"x":["y"]}, null, "b"])"), (L{"a", "b"}));
  EXPECT_EQ(liste_nachsichtig<std::string>(" [ ] "), L{});
  EXPECT_FALSE(liste_nachsichtig<std::string>(R"(["a", )"));
  EXPECT_FALSE(liste_nachsichtig<std::string>(R"({"a":"b"})"));
  EXPECT_FALSE(liste_nachsichtig<std::string>(R"(["a"] x)"));
  EXPECT_FALSE(liste_nachsichtig<std::string>(""));
}

TEST(JsonNachsichtig, KarteBehaeltTexteUndDenErstenWert) {
  using K = std::map<std::string, std::string>;
  EXPECT_EQ(textkarte_nachsichtig(R"({"a":"1","b":2,"c":{"d":"e"},"a":"3","e":"4"})"), (K{{"a", "1"}, {"e", "4"}}));
  EXPECT_EQ(textkarte_nachsichtig("{}"), K{});
  EXPECT_FALSE(textkarte_nachsichtig(R"(["a"])"));
  EXPECT_FALSE(textkarte_nachsichtig(R"({"a":"1")"));
  EXPECT_FALSE(textkarte_nachsichtig(R"({"a":"1"} {})"));
}

}  // namespace
}  // namespace korbel_basis::json
