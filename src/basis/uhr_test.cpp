#include "basis/uhr.hpp"

#include <gtest/gtest.h>

TEST(Uhr, SystemClockIsAfter2020) {
  EXPECT_GT(korbel_basis::now_ms(), 1577836800000);
  EXPECT_GE(korbel_basis::system_uhr()(), 1577836800000);
}
