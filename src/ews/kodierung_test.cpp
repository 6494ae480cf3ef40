#include "ews/kodierung.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using korbel_ews::kodierung::b64;
using korbel_ews::kodierung::b64_dekodieren;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Kodierung, EncodesWithPaddingAndWithoutLineBreaks) {
  EXPECT_EQ(b64(std::string_view("")), "");
  EXPECT_EQ(b64(std::string_view("f")), "Zg==");
  EXPECT_EQ(b64(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(b64(std::string_view("foo")), "Zm9v");
  EXPECT_EQ(b64(std::string_view("\xFB\xFF")), "+/8=");
  EXPECT_EQ(b64(std::string(100, 'x')).size(), 136u);
}

TEST(Kodierung, RoundTripsAnyBytes) {
  std::mt19937 zufall(7);
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> daten(n);
    for (auto& b : daten) b = static_cast<std::uint8_t>(zufall());
    EXPECT_EQ(b64_dekodieren(b64(daten)), daten);
  }
}

TEST(Kodierung, DecodesLenientlyButRefusesForeignCharacters) {
  struct Fall {
    std::string text;
    std::optional<std::vector<std::uint8_t>> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"Zm9v", bytes("foo")},
      {"Zm 9v\r\nYm\tFy", bytes("foobar")},
      {"Zg==", bytes("f")},
      {"Zg", bytes("f")},
      {"Z=g=", bytes("f")},
      {"Z", bytes("")},
      {"", bytes("")},
      {"+/8=", bytes("\xFB\xFF")},
      {"-_8", std::nullopt},
      {"Zm9v!", std::nullopt},
      {"Zm9v\xC3\xA4", std::nullopt},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(b64_dekodieren(f.text), f.erwartet) << f.text;
  }
}

}  // namespace
