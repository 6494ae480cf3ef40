#include "basis/zahl.hpp"

#include <gtest/gtest.h>

namespace korbel_basis::zahl {
namespace {

TEST(Zahl, MitPunkten) {
  const struct {
    std::uint64_t n;
    const char* text;
  } faelle[] = {
      {0, "0"},           {999, "999"},         {1'000, "1.000"},
      {16'384, "16.384"}, {100'000, "100.000"}, {18'446'744'073'709'551'615ULL, "18.446.744.073.709.551.615"}};
  for (const auto& f : faelle) EXPECT_EQ(mit_punkten(f.n), f.text);
}

TEST(Zahl, Ziffern) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> n;
  } faelle[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", UINT64_MAX},
      {"123456789012345678901234567890", UINT64_MAX},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"-123456789012345678901234567890", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"123456789012345678901234567890x", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(ziffern(f.text), f.n) << f.text;
}

}  // namespace
}  // namespace korbel_basis::zahl
