#include "basis/json/textkuerzer.hpp"

#include <gtest/gtest.h>

#include <optional>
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
  std::optional<Schnitt> rest = {};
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
      *os << ": " << s.behalten << "/" << s.gesamt << (s.weggelassen ? " weg" : "") << (s.weitere ? " weitere" : "");
      if (s.oben) *os << " oben " << *s.oben;
    }
    if (e.rest) *os << " | Rest ab " << (e.rest->oben ? *e.rest->oben : 999) << "/" << e.rest->pfad.size();
  }
};

Ergebnis filtern(const std::vector<std::string_view>& stuecke, Textkuerzer::Grenzen g) {
  Textkuerzer k(g);
  for (const auto s : stuecke) {
    if (auto r = k.weiter(s); !r) return {"Fehler: " + r.error(), {}};
  }
  if (auto r = k.ende(); !r) return {"Fehler: " + r.error(), {}};
  return {k.ausgabe(), k.schnitte(), k.rest_ab()};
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
      {"lang wird gekürzt", R"({"a" : "abcdefgh" })", 4, {R"({"a" : "abcd" })", {{{"a"}, 4, 8, false, false, 0}}}},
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
        {{{"value", std::size_t{1}, "body", "content"}, 6, 13, false, false, 0}}}},
      {"zu tief wird null",
       R"({"a":[[[1,"]\"["],{"b":[]}],2],"c":[[3]]})",
       2,
       {R"({"a":[null,2],"c":[null]})",
        {{{"a", std::size_t{0}}, 0, 0, true, false, 0}, {{"c", std::size_t{0}}, 0, 0, true, false, 1}}}},
      {"nur Leerraum", " \n ", 2, {" \n ", {}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto g = je_text(f.je_text);
    if (f.name == "zu tief wird null") g.tiefe = 2;
    pruefen_in_stuecken(f.eingabe, g, f.erwartet);
  }
}

// A member name is read with its escapes resolved, so that a name written with escapes is the same name; a name
// longer than its budget is cut like a text, and a number longer than any a reader takes is left out (null), each
// named as a cut, so that the entry still comes and says it lost something.
TEST(Textkuerzer, NamenUndZahlenWieTexte) {
  struct Fall {
    std::string name;
    std::string eingabe;
    Textkuerzer::Grenzen grenzen;
    Ergebnis erwartet;
  };
  auto g = [](std::size_t schluessel, std::size_t zahl) {
    auto r = je_text(4);
    r.je_schluessel = schluessel;
    r.je_zahl = zahl;
    return r;
  };
  const std::vector<Fall> faelle = {
      {"Escapes im Namen aufgelöst",
       R"({"\u0076alue":["abcdef"],"r\u00e9s\ud83d\ude00\"\\\/\n":{"x":"abcdef"}})",
       g(100, 100),
       {R"({"\u0076alue":["abcd"],"r\u00e9s\ud83d\ude00\"\\\/\n":{"x":"abcd"}})",
        {{{"value", std::size_t{0}}, 4, 6, false, false, 0},
         {{"r\u00e9s\U0001F600\"\\/\n", "x"}, 4, 6, false, false, 1}}}},
      {"langer Name gekürzt",
       R"({"a":1,"abcdefgh":[1]})",
       g(4, 100),
       {R"({"a":1,"abcd":[1]})", {{{"abcdefgh"}, 4, 8, false, false, 1}}}},
      {"Name mit Escape nie halb",
       R"({"abc\u00e4":1})",
       g(8, 100),
       {R"({"abc":1})", {{{"abcä"}, 3, 4, false, false, 0}}}},
      {"lange Zahl weggelassen",
       R"({"a":[1,-12345.5e7,22]})",
       g(100, 4),
       {R"({"a":[1,null,22]})", {{{"a", std::size_t{1}}, 0, 0, true, false, 0}}}},
      {"lange Zahl am Ende", "123456", g(100, 4), {"null", {{{}, 0, 0, true}}}},
      {"Zahl an der Grenze ganz", "[1234,12345]", g(100, 4), {"[1234,null]", {{{std::size_t{1}}, 0, 0, true}}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    pruefen_in_stuecken(f.eingabe, f.grenzen, f.erwartet);
  }
}

// Past the cuts it names one by one, every entry that lost something is still named once (`weitere`: it may have
// lost more); past the bound of those, the first entry not named is where the rest begins. An entry that lost
// nothing is never named.
TEST(Textkuerzer, JederGekuerzteEintragBleibtBenannt) {
  const std::string eingabe =
      R"({"n":1,"value":[["abcdef","abcdef"],["ab"],["abcdef","abcdef","abcdef"],{"x":[[1]]},["abcdef"],["ab"]]})";
  auto g = je_text(4);
  g.ausgabe = 10'000;
  g.tiefe = 3;
  g.schnitte = 1;
  g.eintraege = 2;
  const auto pfad = [](std::size_t eintrag, std::size_t element) {
    return std::vector<Textkuerzer::Glied>{"value", eintrag, element};
  };
  const Schnitt rest{pfad(4, 0), 4, 6, false, true, 1};
  pruefen_in_stuecken(eingabe, g,
                      {R"({"n":1,"value":[["abcd","abcd"],["ab"],["abcd","abcd","abcd"],{"x":null},["abcd"],["ab"]]})",
                       {{pfad(0, 0), 4, 6, false, true, 1},
                        {pfad(2, 0), 4, 6, false, true, 1},
                        {{"value", std::size_t{3}, "x"}, 0, 0, true, true, 1}},
                       rest});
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
  EXPECT_EQ(k.schnitte(),
            (std::vector<Schnitt>{{{"a"}, 10, 100'000, false, false, 0}, {{"b"}, 10, 50'000, false, false, 1}}));

  Textkuerzer zahl({.je_text = 10, .ausgabe = 100});
  const std::string ziffern = "[" + std::string(200, '1') + "]";
  const auto r = zahl.weiter(ziffern);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Die Antwort ist auch mit gekürzten Texten größer als erlaubt (100 Bytes).");
  EXPECT_TRUE(zahl.zu_gross());
  EXPECT_FALSE(zahl.weiter("]"));
}

// An entry of many plain members is bounded too: a member that ends beyond the entry's bytes is left out whole and
// named, however the text streams in, while the entry keeps what names it and the members of other entries stay.
TEST(Textkuerzer, EinEintragBleibtBegrenzt) {
  const Textkuerzer::Grenzen g{.je_text = 100, .ausgabe = 1'000, .tiefe = 3, .je_eintrag = 20, .schnitte = 10};
  struct Fall {
    std::string name;
    std::string eingabe;
    Ergebnis erwartet;
  };
  const std::vector<Fall> faelle = {
      {"Kennung nach vielen Feldern",
       R"({"value":[{"a":"1234567890","b":"1234567890","id":"E1","c":"x"}],"n":"weiter"})",
       {R"({"value":[{"a":"1234567890","id":"E1"}],"n":"weiter"})",
        {{{"value", std::size_t{0}, "b"}, 0, 0, true, false, 0},
         {{"value", std::size_t{0}, "c"}, 0, 0, true, false, 0}}}},
      {"gleich das erste Feld zu groß",
       R"({"value":[{"a":"123456789012345678901234","id":"E1"},{"id":"E2"}]})",
       {R"({"value":[{"id":"E1"},{"id":"E2"}]})", {{{"value", std::size_t{0}, "a"}, 0, 0, true, false, 0}}}},
      {"ein Feld zu groß, ein kleines danach passt",
       R"({"value":[{"a":"123456789012345678901234","b":2}]})",
       {R"({"value":[{"b":2}]})", {{{"value", std::size_t{0}, "a"}, 0, 0, true, false, 0}}}},
      {"kein Feld passt",
       R"({"value":[{"a":"123456789012345678901234"}]})",
       {R"({"value":[{}]})", {{{"value", std::size_t{0}, "a"}, 0, 0, true, false, 0}}}},
      {"kleine Einträge bleiben ganz",
       R"({"value":[{"id":"E1","a":1},{"id":"E2"}]})",
       {R"({"value":[{"id":"E1","a":1},{"id":"E2"}]})", {}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    pruefen_in_stuecken(f.eingabe, g, f.erwartet);
  }
}

}  // namespace
}  // namespace korbel_basis::json
