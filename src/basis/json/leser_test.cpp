#include "basis/json/leser.hpp"

#include "basis/json/baum.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korbel_basis::json {
namespace {

// A recursive record, to reach the nesting limit through ordinary typed reading.
struct Baum {
  std::vector<Baum> kinder;
};
Ergebnis<void> json_lesen(Leser& l, Baum& b) { return json::json_lesen(l, b.kinder); }

template <class T>
std::string fehlertext(std::string_view text) {
  auto r = aus_text<T>(text);
  return r ? std::string("ok") : r.error().text();
}

struct Fall {
  std::string eingabe;
  std::function<std::string(std::string_view)> lesen;
  std::string erwartet;
};

TEST(JsonLeser, BoesartigeEingabenGebenDieErwartetenFehler) {
  auto text = fehlertext<std::string>;
  auto u8 = fehlertext<std::uint8_t>;
  auto u64 = fehlertext<std::uint64_t>;
  auto i64 = fehlertext<std::int64_t>;
  auto liste = fehlertext<std::vector<std::uint8_t>>;
  auto karte = fehlertext<std::map<std::string, std::string>>;
  auto baum = fehlertext<Baum>;
  const std::string tief_offen(200, '[');
  const std::vector<Fall> faelle = {
      {"", text, "EOF while parsing a value at line 1 column 0"},
      {"   ", text, "EOF while parsing a value at line 1 column 3"},
      {"x", text, "expected value at line 1 column 1"},
      {"\"abc\" x", text, "trailing characters at line 1 column 7"},
      {"\"ab", text, "EOF while parsing a string at line 1 column 3"},
      {"\"a\\qb\"", text, "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", text, "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", text, "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", text, "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", text, "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", text, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", text, "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", text, "invalid unicode code point at line 1 column 2"},          // overlong '/'
      {"\"\xed\xa0\x80\"", text, "invalid unicode code point at line 1 column 2"},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", text, "invalid unicode code point at line 1 column 2"},  // beyond U+10FFFF
      {"\"\xe2\x82\"", text, "invalid unicode code point at line 1 column 2"},          // cut short
      {"tru", fehlertext<bool>, "EOF while parsing a value at line 1 column 3"},
      {"trux", fehlertext<bool>, "expected ident at line 1 column 4"},
      {"01", u64, "invalid number at line 1 column 2"},
      {"-", i64, "EOF while parsing a value at line 1 column 1"},
      {"-x", i64, "invalid number at line 1 column 2"},
      {"1.", u64, "EOF while parsing a value at line 1 column 2"},
      {"1.e3", u64, "invalid number at line 1 column 3"},
      {"1e", u64, "EOF while parsing a value at line 1 column 2"},
      {"1e400", u64, "number out of range at line 1 column 5"},
      {"18446744073709551616", u64,
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"256", u8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", u8, "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"1.5", u8, "invalid type: floating point `1.5`, expected u8 at line 1 column 3"},
      {"-0", u8, "invalid type: floating point `-0.0`, expected u8 at line 1 column 2"},
      {"\"7\"", u8, "invalid type: string \"7\", expected u8 at line 1 column 3"},
      {"-9223372036854775809", i64,
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
      {"true", text, "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"[1,2,]", liste, "trailing comma at line 1 column 6"},
      {"[1 2]", liste, "expected `,` or `]` at line 1 column 4"},
      {"[1", liste, "EOF while parsing a list at line 1 column 2"},
      {"[,1]", liste, "expected value at line 1 column 2"},
      {"{\"a\":\"1\",}", karte, "trailing comma at line 1 column 10"},
      {"{\"a\" \"1\"}", karte, "expected `:` at line 1 column 6"},
      {"{1:\"2\"}", karte, "key must be a string at line 1 column 2"},
      {"{\"a\":\"1\"", karte, "EOF while parsing an object at line 1 column 8"},
      {"{\"a\":\"1\" \"b\"}", karte, "expected `,` or `}` at line 1 column 10"},
      {"{\n  \"a\": \"1\",\n  \"a\": \"2\"\n}", karte, "duplicate field `a` at line 3 column 5"},
      {"{\"a\":\"1\"}", liste, "invalid type: map, expected a sequence at line 1 column 0"},
      {tief_offen, baum, "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.lesen(f.eingabe), f.erwartet) << "Eingabe: " << f.eingabe;
  }
}

TEST(JsonLeser, GueltigeWerte) {
  EXPECT_EQ(aus_text<std::string>(R"("a\"\\\/\b\f\n\r\t\u00e4\ud83d\ude00")").value(),
            "a\"\\/\b\f\n\r\t\xc3\xa4\xf0\x9f\x98\x80");
  EXPECT_EQ(aus_text<std::string>("\"Grüße €\"").value(), "Grüße €");
  EXPECT_EQ(aus_text<std::string>(R"("\u0000")").value(), std::string(1, '\0'));
  EXPECT_EQ(aus_text<std::uint64_t>("18446744073709551615").value(), 18446744073709551615ull);
  EXPECT_EQ(aus_text<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(aus_text<std::uint8_t>(" 255 ").value(), 255);
  EXPECT_EQ(aus_text<double>("1e-400").value(), 0.0);
  EXPECT_EQ(aus_text<double>("-2.5E+2").value(), -250.0);
  EXPECT_EQ(aus_text<std::optional<std::string>>("null").value(), std::nullopt);
  EXPECT_EQ(aus_text<std::vector<std::uint8_t>>("[ ]").value(), std::vector<std::uint8_t>{});
  EXPECT_EQ((aus_text<std::map<std::string, std::string>>(R"({"b":"2","a":"1"})").value()),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  std::string tief(126, '[');
  tief += std::string(126, ']');
  EXPECT_TRUE(aus_text<Baum>(tief).has_value());
}

TEST(JsonLeser, UeberspringtBeliebigTiefeWerteOhneRekursion) {
  constexpr std::size_t kTiefe = 200000;
  std::string wert;
  for (std::size_t i = 0; i < kTiefe; ++i) wert += i % 2 ? "{\"k\":" : "[";
  wert += R"("\u00e4")";
  for (std::size_t i = kTiefe; i-- > 0;) wert += i % 2 ? "}" : "]";
  Leser l(wert);
  EXPECT_TRUE(l.ueberspringen().has_value());
  EXPECT_TRUE(l.ende().has_value());

  const std::string nur_offen(kTiefe, '[');
  Leser offen(nur_offen);
  EXPECT_EQ(offen.ueberspringen().error().meldung, "EOF while parsing a value");

  const std::vector<std::pair<std::string, std::string>> kaputt = {
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"([1,])", "trailing comma at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"([nul])", "expected ident at line 1 column 5"},
      {R"({"a":"\x"})", "invalid escape at line 1 column 8"},
  };
  for (const auto& [text, erwartet] : kaputt) {
    Leser k(text);
    auto r = k.ueberspringen();
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text(), erwartet) << text;
  }
}

// Splitting a text into parts read one at a time passes a number beyond double; reading it still refuses it.
TEST(JsonLeser, GrosseZahlenGehenBeimUeberspringenDurchWennGewuenscht) {
  for (const std::string& text : std::vector<std::string>{"[1e400]", "[-1" + std::string(400, '0') + "]"}) {
    Leser streng(text);
    EXPECT_EQ(streng.ueberspringen().error().meldung, "number out of range") << text;
    Leser durch(text);
    durch.grosse_zahlen_durchlassen();
    EXPECT_TRUE(durch.ueberspringen().has_value()) << text;
    EXPECT_TRUE(durch.ende().has_value()) << text;
    EXPECT_FALSE(lesen(text).has_value()) << text;
  }
  Leser kaputt("[1e]");
  kaputt.grosse_zahlen_durchlassen();
  EXPECT_FALSE(kaputt.ueberspringen().has_value());
}

TEST(JsonLeser, PruefenBegrenztDieTiefeWieDieTypisiertenLeser) {
  const auto verschachtelt = [](std::size_t tiefe, bool objekte) {
    std::string t;
    for (std::size_t i = 0; i < tiefe; ++i) t += objekte && i % 2 ? "{\"k\":" : "[";
    t += "1";
    for (std::size_t i = tiefe; i-- > 0;) t += objekte && i % 2 ? "}" : "]";
    return t;
  };
  const auto listen = [](std::size_t tiefe) { return std::string(tiefe, '[') + std::string(tiefe, ']'); };
  EXPECT_TRUE(aus_text<Baum>(listen(Leser::kMaxTiefe - 1)).has_value());
  for (const bool objekte : {false, true}) {
    const std::string genug_text = verschachtelt(Leser::kMaxTiefe - 1, objekte);
    Leser genug(genug_text);
    EXPECT_TRUE(genug.pruefen().has_value());
    EXPECT_TRUE(genug.ende().has_value());
    for (const std::size_t tiefe : {static_cast<std::size_t>(Leser::kMaxTiefe), std::size_t{1000000}}) {
      const std::string text = verschachtelt(tiefe, objekte);
      Leser zu_tief(text);
      auto r = zu_tief.pruefen();
      ASSERT_FALSE(r.has_value()) << tiefe;
      EXPECT_EQ(r.error().meldung, "recursion limit exceeded");
      EXPECT_EQ(fehlertext<Baum>(listen(tiefe)).substr(0, 24), "recursion limit exceeded");
    }
  }
  Leser flach(R"([1,{"a":[2,3]},"x"])");
  EXPECT_TRUE(flach.pruefen().has_value());
}

TEST(JsonLeser, FehlerOhnePositionZeigtNurDieMeldung) {
  EXPECT_EQ((Fehler{"missing field `x`"}.text()), "missing field `x`");
  EXPECT_EQ((Fehler{"trailing characters", 2, 5}.text()), "trailing characters at line 2 column 5");
}

}  // namespace
}  // namespace korbel_basis::json
