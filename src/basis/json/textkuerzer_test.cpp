#include "basis/json/textkuerzer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"

namespace korbel_basis::json {
namespace {

using Schnitt = Textkuerzer::Schnitt;

struct Ergebnis {
  std::string ausgabe;  // or the error
  std::vector<Schnitt> schnitte;
  friend bool operator==(const Ergebnis&, const Ergebnis&) = default;
  friend void PrintTo(const Ergebnis& e, std::ostream* os) {
    *os << e.ausgabe;
    for (const auto& s : e.schnitte) {
      *os << " |";
      for (const auto& g : s.pfad) {
        if (const auto* n = std::get_if<std::string>(&g)) {
          *os << " " << *n;
        } else {
          *os << " " << std::get<std::size_t>(g);
        }
      }
      *os << ": " << s.behalten << "/" << s.gesamt << (s.weggelassen ? " weg" : "");
    }
  }
};

Ergebnis filtern(const std::vector<std::string_view>& stuecke, Textkuerzer::Grenzen g) {
  Textkuerzer k(g);
  for (const auto s : stuecke) {
    if (auto r = k.weiter(s); !r) return {"Fehler: " + r.error(), {}};
  }
  if (auto r = k.ende(); !r) return {"Fehler: " + r.error(), {}};
  return {k.ausgabe(), k.schnitte()};
}

void pruefen_in_stuecken(std::string_view eingabe, Textkuerzer::Grenzen g, const Ergebnis& erwartet) {
  EXPECT_EQ(filtern({eingabe}, g), erwartet);
  // However the text is split as it streams in, the result is the same: in two pieces at every place, and byte for
  // byte.
  for (std::size_t teil = 0; teil <= eingabe.size(); ++teil) {
    EXPECT_EQ(filtern({eingabe.substr(0, teil), eingabe.substr(teil)}, g), erwartet) << "geteilt bei " << teil;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < eingabe.size(); ++i) bytes.push_back(eingabe.substr(i, 1));
  EXPECT_EQ(filtern(bytes, g), erwartet) << "Byte für Byte";
  if (!erwartet.ausgabe.starts_with("Fehler: ") && unicode::ist_gueltig(erwartet.ausgabe) &&
      !unicode::trimmen(erwartet.ausgabe).empty()) {
    EXPECT_TRUE(lesen(erwartet.ausgabe).has_value()) << erwartet.ausgabe;
  }
}

Textkuerzer::Grenzen je_text(std::size_t n) { return {.je_text = n, .ausgabe = 1'000, .tiefe = 8, .schnitte = 10}; }

TEST(Textkuerzer, KuerztLangeTexteAnZeichengrenzen) {
  struct Fall {
    std::string name;
    std::string eingabe;
    std::size_t je_text;
    Ergebnis erwartet;
  };
  const std::vector<Fall> faelle = {
      {"kurz bleibt ganz",
       R"({"a":"abcd","b":[1,-2.5e3,true,false,null,{}],"c":[]})",
       4,
       {R"({"a":"abcd","b":[1,-2.5e3,true,false,null,{}],"c":[]})", {}}},
      {"lang wird gekürzt", R"({"a" : "abcdefgh" })", 4, {R"({"a" : "abcd" })", {{{"a"}, 4, 8, false}}}},
      {"Schlüssel nie", R"({"langer-schluessel":"ab"})", 2, {R"({"langer-schluessel":"ab"})", {}}},
      {"Texte auf der obersten Ebene", R"("abcdef")", 3, {R"("abc")", {{{}, 3, 6, false}}}},
      {"Escape davor ganz", R"(["ab\"cd"])", 4, {R"(["ab\""])", {{{std::size_t{0}}, 3, 5, false}}}},
      {"Escape nie halb", R"(["ab\"cd"])", 3, {R"(["ab"])", {{{std::size_t{0}}, 2, 5, false}}}},
      {"Backslash nie halb", R"(["a\\b"])", 2, {R"(["a"])", {{{std::size_t{0}}, 1, 3, false}}}},
      {"\\u nie halb", R"(["a\u00e4b"])", 6, {R"(["a"])", {{{std::size_t{0}}, 1, 3, false}}}},
      {"\\u ganz", R"(["a\u00e4b"])", 7, {R"(["a\u00e4"])", {{{std::size_t{0}}, 2, 3, false}}}},
      {"Ersatzpaar nie halb", R"(["a\ud83d\ude00b"])", 12, {R"(["a"])", {{{std::size_t{0}}, 1, 3, false}}}},
      {"Ersatzpaar ganz", R"(["a\ud83d\ude00b"])", 13, {R"(["a\ud83d\ude00"])", {{{std::size_t{0}}, 2, 3, false}}}},
      {"UTF-8 nie halb", "[\"aäb\"]", 2, {"[\"a\"]", {{{std::size_t{0}}, 1, 3, false}}}},
      {"UTF-8 ganz", "[\"aäb\"]", 3, {"[\"aä\"]", {{{std::size_t{0}}, 2, 3, false}}}},
      {"vier Bytes nie halb", "[\"a😀\"]", 4, {"[\"a\"]", {{{std::size_t{0}}, 1, 2, false}}}},
      {"abgebrochenes UTF-8 geht durch", "[\"a\xC3z\"]", 8, {"[\"a\xC3z\"]", {}}},
      {"Pfad durch Listen und Objekte",
       R"({"value":[{"id":"1"},{"id":"2","body":{"contentType":"html","content":"<p>123456</p>"}}],"n":"l"})",
       6,
       {R"({"value":[{"id":"1"},{"id":"2","body":{"contentType":"html","content":"<p>123"}}],"n":"l"})",
        {{{"value", std::size_t{1}, "body", "content"}, 6, 13, false}}}},
      {"zu tief wird null",
       R"({"a":[[[1,"]\"["],{"b":[]}],2],"c":[[3]]})",
       2,
       {R"({"a":[null,2],"c":[null]})", {{{"a", std::size_t{0}}, 0, 0, true}, {{"c", std::size_t{0}}, 0, 0, true}}}},
      {"nur Leerraum", " \n ", 2, {" \n ", {}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto g = je_text(f.je_text);
    if (f.name == "zu tief wird null") g.tiefe = 2;
    pruefen_in_stuecken(f.eingabe, g, f.erwartet);
  }
}

TEST(Textkuerzer, UngueltigesWirdAbgelehnt) {
  const auto fehler = [](std::string text) {
    return Ergebnis{"Fehler: Die Antwort ist kein gültiges JSON: " + text, {}};
  };
  const std::vector<std::pair<std::string, Ergebnis>> faelle = {
      {R"({"a" 1})", fehler("ein Doppelpunkt fehlt (Byte 6).")},
      {"[1,]", fehler("ein Wert fehlt (Byte 4).")},
      {"[1 2]", fehler("ein Komma oder eine schließende Klammer fehlt (Byte 4).")},
      {"[1}", fehler("ein Komma oder eine schließende Klammer fehlt (Byte 3).")},
      {"{1:2}", fehler("ein Schlüssel fehlt (Byte 2).")},
      {R"({"a":1}})", fehler("nach dem Wert folgt noch etwas (Byte 8).")},
      {R"({"a":tru})", fehler("unbekanntes Wort (Byte 9).")},
      {"[truex]", fehler("unbekanntes Wort (Byte 6).")},
      {"[\"a\x01\"]", fehler("ein Steuerzeichen in einem Text (Byte 4).")},
      {R"(["\x"])", fehler("ein ungültiges Escape in einem Text (Byte 4).")},
      {R"(["\u12g4"])", fehler("ein ungültiges Escape in einem Text (Byte 7).")},
      {R"(["\ud83d"])", fehler("ein Ersatzzeichen ohne sein zweites (Byte 9).")},
      {R"(["\ud83d\u0041"])", fehler("ein Ersatzzeichen ohne sein zweites (Byte 14).")},
      {R"(["\ude00"])", fehler("ein Ersatzzeichen ohne sein erstes (Byte 8).")},
      {R"({"a":"abc)", fehler("sie bricht nach 9 Bytes ab.")},
      {"[", fehler("sie bricht nach 1 Bytes ab.")},
      {"nul", fehler("sie bricht nach 3 Bytes ab.")},
  };
  for (const auto& [eingabe, erwartet] : faelle) {
    SCOPED_TRACE(eingabe);
    pruefen_in_stuecken(eingabe, je_text(2), erwartet);
  }
}

// The output stays within its bound however the input is made: texts are cut, and what cannot be cut (a long
// number, many members) is refused.
TEST(Textkuerzer, AusgabeBleibtBegrenzt) {
  std::string lang = R"({"a":")" + std::string(100'000, 'x') + R"(","b":")" + std::string(50'000, 'y') + R"("})";
  Textkuerzer k({.je_text = 10, .ausgabe = 100});
  for (std::size_t i = 0; i < lang.size(); i += 4'096) ASSERT_TRUE(k.weiter(std::string_view(lang).substr(i, 4'096)));
  ASSERT_TRUE(k.ende());
  EXPECT_EQ(k.ausgabe(), R"({"a":"xxxxxxxxxx","b":"yyyyyyyyyy"})");
  EXPECT_EQ(k.schnitte(), (std::vector<Schnitt>{{{"a"}, 10, 100'000, false}, {{"b"}, 10, 50'000, false}}));

  Textkuerzer zahl({.je_text = 10, .ausgabe = 100});
  const std::string ziffern = "[" + std::string(200, '1') + "]";
  const auto r = zahl.weiter(ziffern);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Die Antwort ist auch mit gekürzten Texten größer als erlaubt (100 Bytes).");
  EXPECT_FALSE(zahl.weiter("]"));
}

}  // namespace
}  // namespace korbel_basis::json
