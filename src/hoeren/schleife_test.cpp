#include "hoeren/schleife.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korbel_hoeren {
namespace {

std::vector<std::uint32_t> mal(std::vector<std::uint32_t> block, std::size_t n,
                               std::vector<std::uint32_t> vorher = {}) {
  for (std::size_t i = 0; i < n; ++i) vorher.insert(vorher.end(), block.begin(), block.end());
  return vorher;
}

TEST(Schleife, CutsLongRepetitionsBackToOneBlock) {
  const struct {
    const char* fall;
    std::vector<std::uint32_t> tokens;
    bool schleife;
    std::vector<std::uint32_t> danach;
  } faelle[] = {
      {"ein Token 20-mal", mal({7}, 20, {1, 2}), true, {1, 2, 7}},
      {"ein Token 19-mal", mal({7}, 19), false, mal({7}, 19)},
      {"zwei Token 10-mal", mal({3, 4}, 10, {9}), true, {9, 3, 4}},
      {"zwei Token 9-mal", mal({3, 4}, 9), false, mal({3, 4}, 9)},
      {"fünf Token viermal", mal({1, 2, 3, 4, 5}, 4), true, {1, 2, 3, 4, 5}},
      {"fünf Token dreimal", mal({1, 2, 3, 4, 5}, 3), false, mal({1, 2, 3, 4, 5}, 3)},
      {"zwölf Token viermal",
       mal({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 4),
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"Satz ohne Wiederholung",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
       false,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
      {"leer", {}, false, {}},
  };
  for (const auto& f : faelle) {
    auto tokens = f.tokens;
    EXPECT_EQ(schleife_kuerzen(tokens), f.schleife) << f.fall;
    EXPECT_EQ(tokens, f.danach) << f.fall;
  }
}

}  // namespace
}  // namespace korbel_hoeren
