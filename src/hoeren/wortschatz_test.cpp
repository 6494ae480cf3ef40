#include "hoeren/wortschatz.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hoeren/testhilfe.hpp"

namespace korbel_hoeren {
namespace {

// "Ġ" is the space byte, "Ã" and "¼" are the bytes 0xC3 0xBC of "ü", "ł" stands for the byte 0xAD.
const char* const kDatei = R"({
  "version": "1.0",
  "added_tokens": [
    {"id": 5, "content": "<|endoftext|>", "special": true, "lstrip": false},
    {"id": 6, "content": "<|de|>", "special": true},
    {"id": 7, "content": "[Musik]", "special": false},
    {"id": 3, "content": "ersetzt", "special": false}
  ],
  "normalizer": null,
  "model": {"type": "BPE", "dropout": null, "vocab": {"Ġgr": 0, "Ã¼": 1, "n": 2, "ersetzt": 30, "Ã": 4, "<|endoftext|>": 5, "ł": 8, "5€": 9},
            "merges": ["Ġ g", "g r"]},
  "decoder": {"type": "ByteLevel"}
})";

std::string text(const Wortschatz& w, std::vector<std::uint32_t> ids) {
  auto t = w.text(ids);
  return t ? *t : "Fehler: " + t.error();
}

TEST(Wortschatz, LooksUpTokensAddedOnesFirst) {
  auto w = Wortschatz::lesen(kDatei);
  ASSERT_TRUE(w.has_value()) << w.error().text();
  EXPECT_EQ(w->id("<|de|>"), 6u);
  EXPECT_EQ(w->id("<|endoftext|>"), 5u);
  EXPECT_EQ(w->id("ersetzt"), 3u);
  EXPECT_EQ(w->id("n"), 2u);
  EXPECT_EQ(w->id("<|translate|>"), std::nullopt);
}

TEST(Wortschatz, DecodesByteLevelTokensAndLeavesOutSpecialOnes) {
  auto w = Wortschatz::lesen(kDatei);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(text(*w, {0, 1, 2, 5, 6}), " grün");
  EXPECT_EQ(text(*w, {7, 0}), "[Musik] gr");     // a non-special added token is its own text
  EXPECT_EQ(text(*w, {9}), "5€");                // a character outside the byte alphabet: the token as it stands
  EXPECT_EQ(text(*w, {4, 2}), "\xEF\xBF\xBDn");  // a lone lead byte becomes U+FFFD
  EXPECT_EQ(text(*w, {8}), "\xEF\xBF\xBD");
  EXPECT_EQ(text(*w, {}), "");
  EXPECT_EQ(text(*w, {2, 11}), "Fehler: das Token 11 steht nicht im Wortschatz");
}

TEST(Wortschatz, RefusesBrokenFiles) {
  const struct {
    const char* datei;
    const char* text;
  } faelle[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `model` at line 1 column 2"},
      {R"({"model": {"vocab": {"a": 1, "a": 2}}})", "duplicate field `a` at line 1 column 34"},
      {R"({"model": {"vocab": {"a": -1}}})", "invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {R"({"model": {"vocab": []}})", "invalid type: sequence, expected a map at line 1 column 20"},
      {R"({"model": {"vocab": {}}, "added_tokens": [{"id": 1}]})", "missing field `content` at line 1 column 51"},
  };
  for (const auto& f : faelle) {
    auto w = Wortschatz::lesen(f.datei);
    ASSERT_FALSE(w.has_value()) << f.datei;
    EXPECT_EQ(w.error().text(), f.text) << f.datei;
  }
}

TEST(Wortschatz, TruncatedAndCorruptedFilesNeverReadOutOfBounds) {
  const std::string gut = kDatei;
  for (std::size_t n = 0; n <= gut.size(); ++n) {
    const std::vector<char> teil(gut.begin(), gut.begin() + static_cast<std::ptrdiff_t>(n));
    (void)Wortschatz::lesen(std::string_view(teil.data(), teil.size()));
  }
  for (const auto& v : test::verdorbene(std::vector<std::uint8_t>(gut.begin(), gut.end()), 2000)) {
    auto w = Wortschatz::lesen(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    if (w) (void)w->text(std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  }
}

}  // namespace
}  // namespace korbel_hoeren
