#include "basis/fnv.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fnv = korbel_basis::fnv;

TEST(Fnv, Testvektoren) {
  struct Fall {
    std::string_view ein;
    std::uint64_t h64;
    std::uint32_t h32;
  };
  const std::vector<Fall> faelle = {
      {"", 0xcbf29ce484222325ULL, 0x811c9dc5U},
      {"a", 0xaf63dc4c8601ec8cULL, 0xe40c292cU},
      {"foobar", 0x85944171f73967e8ULL, 0xbf9cf968U},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(fnv::fnv1a_64(f.ein), f.h64) << f.ein;
    EXPECT_EQ(fnv::fnv1a_32(f.ein), f.h32) << f.ein;
  }
  // Bytes above 0x7F are taken unsigned.
  EXPECT_EQ(fnv::fnv1a_64("\xFF"), (fnv::offset64 ^ 0xFFULL) * fnv::prime64);
  EXPECT_EQ(fnv::fnv1a_64("bar", fnv::fnv1a_64("foo")), fnv::fnv1a_64("foobar"));
}

TEST(Fnv, Hex16) {
  EXPECT_EQ(fnv::hex16(0), "0000000000000000");
  EXPECT_EQ(fnv::hex16(0xcbf29ce484222325ULL), "cbf29ce484222325");
  EXPECT_EQ(fnv::hex16(0xABC), "0000000000000abc");
}
