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

}  // namespace
}  // namespace korbel_basis::zahl
