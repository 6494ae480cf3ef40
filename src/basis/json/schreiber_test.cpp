#include "basis/json/schreiber.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {
namespace {

TEST(JsonSchreiber, MaskiertNurWasJsonVerlangt) {
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string(1, '\0'), R"("\u0000")"},
      {"/", R"("/")"},
      {"Zeile 1\nZeile 2 \"zitiert\"\tEnde", R"("Zeile 1\nZeile 2 \"zitiert\"\tEnde")"},
      {"Grüße € 😀", "\"Grüße € 😀\""},
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},  // invalid byte becomes U+FFFD
      {"abc\xff", "\"abc\xef\xbf\xbd\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // cut-off sequence
  };
  for (const auto& [roh, erwartet] : faelle) {
    EXPECT_EQ(zitiert(roh), erwartet);
    if (roh.find('\xff') == std::string::npos && roh.find('\xe2') == std::string::npos) {
      EXPECT_EQ(aus_text<std::string>(zitiert(roh)).value(), roh);
    }
  }
}

TEST(JsonSchreiber, SetztKommasUndDoppelpunkteSelbst) {
  Schreiber s;
  s.objekt()
      .schluessel("b")
      .zahl(-1)
      .schluessel("a")
      .liste()
      .zahl(std::uint64_t{18446744073709551615ull})
      .wahr(false)
      .null()
      .objekt()
      .ende()
      .ende()
      .schluessel("c")
      .text("x")
      .schluessel("d")
      .roh(R"({"e":1})")
      .ende();
  EXPECT_EQ(s.ergebnis(), R"({"b":-1,"a":[18446744073709551615,false,null,{}],"c":"x","d":{"e":1}})");
}

}  // namespace
}  // namespace korbel_basis::json
