#include "basis/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace u = korbel_basis::unicode;

TEST(Unicode, KleinMapsFullCase) {
  struct Fall {
    std::string ein;
    std::string aus;
  };
  const std::vector<Fall> faelle = {
      {"", ""},
      {"Hallo WELT 123", "hallo welt 123"},
      {"STRASSE", "strasse"},
      {"ÄÖÜ", "äöü"},
      {"Straße", "straße"},
      {"ẞ", "ß"},
      {"İstanbul", "i\xCC\x87stanbul"},  // root locale: dotted capital I keeps its dot as U+0307
      {"ΟΔΟΣ", "οδος"},                  // final sigma
      {"a\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte becomes U+FFFD
  };
  for (const auto& f : faelle) EXPECT_EQ(u::klein(f.ein), f.aus) << f.ein;
}

TEST(Unicode, Trimmen) {
  struct Fall {
    std::string ein, beide, anfang, ende;
  };
  const std::string nbsp = "\xC2\xA0";
  const std::string ideo = "\xE3\x80\x80";  // U+3000
  const std::vector<Fall> faelle = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {nbsp + "Grüße" + ideo, "Grüße", "Grüße" + ideo, nbsp + "Grüße"},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // ZWSP is no White_Space
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"\x85"
       "a",
       "\x85"
       "a",
       "\x85"
       "a",
       "\x85"
       "a"},  // a lone 0x85 byte is not U+0085
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(u::trimmen(f.ein), f.beide) << f.ein;
    EXPECT_EQ(u::trimmen_anfang(f.ein), f.anfang) << f.ein;
    EXPECT_EQ(u::trimmen_ende(f.ein), f.ende) << f.ein;
  }
}

TEST(Unicode, Klassen) {
  struct Fall {
    char32_t c;
    bool leer, alpha, zahl;
  };
  const std::vector<Fall> faelle = {
      {U' ', true, false, false},      {U'\u00A0', true, false, false},
      {U'\u2028', true, false, false}, {U'\u200B', false, false, false},
      {U'a', false, true, false},      {U'ß', false, true, false},
      {U'Ä', false, true, false},      {U'5', false, false, true},
      {U'\u0663', false, false, true},  // Arabic-Indic 3
      {U'\u2163', false, true, true},   // Roman numeral four: Nl and Alphabetic
      {U'\u00BD', false, false, true},  // ½ (No)
      {U'-', false, false, false},     {char32_t{0x110000}, false, false, false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(u::ist_leerraum(f.c), f.leer) << static_cast<unsigned>(f.c);
    EXPECT_EQ(u::ist_alphabetisch(f.c), f.alpha) << static_cast<unsigned>(f.c);
    EXPECT_EQ(u::ist_numerisch(f.c), f.zahl) << static_cast<unsigned>(f.c);
  }
}

TEST(Unicode, DecodesScalarsAndReplacesIllFormedSequences) {
  struct Fall {
    std::string ein;
    std::vector<char32_t> werte;
    std::vector<std::size_t> laengen;
  };
  const std::vector<Fall> faelle = {
      {"", {}, {}},
      {"aä€😀", {U'a', U'ä', U'€', U'😀'}, {1, 2, 3, 4}},
      {"\xC3", {u::ersatzzeichen}, {1}},                                     // truncated at the end
      {"\xF0\x9F\x98", {u::ersatzzeichen}, {3}},                             // truncated four-byte form: one U+FFFD
      {"\xC0\xAF", {u::ersatzzeichen, u::ersatzzeichen}, {1, 1}},            // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1}},                 // surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1, 1}},  // above U+10FFFF
      {"\xE2\x82"
       "a",
       {u::ersatzzeichen, U'a'},
       {2, 1}},
      {"\x80", {u::ersatzzeichen}, {1}},
  };
  for (const auto& f : faelle) {
    std::vector<char32_t> werte;
    std::vector<std::size_t> laengen;
    for (std::size_t pos = 0; pos < f.ein.size();) {
      const auto s = u::naechster_skalar(f.ein, pos);
      ASSERT_GT(s.laenge, 0u);
      werte.push_back(s.wert);
      laengen.push_back(s.laenge);
      pos += s.laenge;
    }
    EXPECT_EQ(werte, f.werte) << f.ein;
    EXPECT_EQ(laengen, f.laengen) << f.ein;
    EXPECT_EQ(u::skalare_zaehlen(f.ein), f.werte.size()) << f.ein;
  }
  EXPECT_EQ(u::naechster_skalar("a", 5).laenge, 0u);
  // The input must not be read past its view even when the underlying buffer continues.
  const std::string_view abgeschnitten = std::string_view("\xC3\xA4", 1);
  EXPECT_EQ(u::naechster_skalar(abgeschnitten).laenge, 1u);
  EXPECT_FALSE(u::naechster_skalar(abgeschnitten).gueltig);
}

TEST(Unicode, GueltigkeitUndReparatur) {
  EXPECT_TRUE(u::ist_gueltig(""));
  EXPECT_TRUE(u::ist_gueltig("Grüße \xEF\xBF\xBD"));  // a real U+FFFD is fine
  EXPECT_FALSE(u::ist_gueltig("\xF0\x9F\x98"));
  EXPECT_EQ(u::reparieren("a\xF0\x9F\x98"
                          "b\xFF"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  std::string s;
  for (char32_t c : {U'A', U'ä', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}}) u::anhaengen(s, c);
  EXPECT_EQ(s, "Aä€😀\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, RueckwaertsUndGrenzen) {
  const std::string t = "aä€😀";  // byte offsets 0,1,3,6,10
  EXPECT_EQ(u::vorheriger_skalar(t, 10).wert, U'😀');
  EXPECT_EQ(u::vorheriger_skalar(t, 6).wert, U'€');
  EXPECT_EQ(u::vorheriger_skalar(t, 3).wert, U'ä');
  EXPECT_EQ(u::vorheriger_skalar(t, 0).laenge, 0u);
  EXPECT_FALSE(u::vorheriger_skalar(t, 5).gueltig);
  const std::vector<std::pair<std::size_t, std::size_t>> grenzen = {{0, 0}, {2, 1},   {4, 3},  {5, 3},
                                                                    {9, 6}, {10, 10}, {99, 10}};
  for (auto [pos, erwartet] : grenzen) EXPECT_EQ(u::grenze_abrunden(t, pos), erwartet) << pos;
  const std::vector<std::pair<std::size_t, std::size_t>> auf = {{0, 0},  {2, 3},   {4, 6},  {5, 6},
                                                                {7, 10}, {10, 10}, {99, 10}};
  for (auto [pos, erwartet] : auf) EXPECT_EQ(u::grenze_aufrunden(t, pos), erwartet) << pos;
  EXPECT_EQ(u::grenze_aufrunden("\xF0\x9F\x98"
                                "x",
                                1),
            3u);                                      // inside a truncated sequence: after its U+FFFD
  EXPECT_EQ(u::grenze_abrunden("a\x80\x80", 2), 2u);  // stray continuation bytes are their own scalars
}

TEST(Unicode, ErsteSkalareUndTeilen) {
  EXPECT_EQ(u::erste_skalare("Grüße", 3), "Grü");
  EXPECT_EQ(u::erste_skalare("Grüße", 0), "");
  EXPECT_EQ(u::erste_skalare("Grüße", 50), "Grüße");
  EXPECT_EQ(u::erste_skalare("", 2), "");
  EXPECT_EQ(u::erste_skalare("\xF0\x9F\x98"
                             "x",
                             1),
            "\xF0\x9F\x98");
  EXPECT_EQ(u::skalare_zaehlen("Grüße"), 5u);

  const std::vector<std::string_view> erwartet = {"eins", "zwei", "drei"};
  EXPECT_EQ(u::an_leerraum_teilen("  eins\u00A0zwei\n\tdrei "), erwartet);
  EXPECT_TRUE(u::an_leerraum_teilen(" \u3000 ").empty());
  EXPECT_TRUE(u::an_leerraum_teilen("").empty());
}
