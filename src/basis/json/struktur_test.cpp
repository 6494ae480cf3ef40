#include "basis/json/struktur.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

#include "basis/json/wert.hpp"

namespace probe {

namespace json = korbel_basis::json;

struct Probe {
  std::string a;
  std::optional<std::uint8_t> b;
  std::vector<std::string> c;
  friend bool operator==(const Probe&, const Probe&) = default;
};

constexpr auto kProbe = json::struktur<Probe>("struct Probe", json::feld("a", &Probe::a), json::feld("b", &Probe::b),
                                              json::feld("c", &Probe::c));
json::Ergebnis<void> json_lesen(json::Leser& l, Probe& p) { return kProbe.lesen_in(l, p); }

struct Vorgabe {
  std::string x = "vorher";
  std::uint8_t y = 7;
  friend bool operator==(const Vorgabe&, const Vorgabe&) = default;
};
constexpr auto kVorgabe = json::struktur<Vorgabe>("struct Vorgabe", json::feld_vorgabe("x", &Vorgabe::x),
                                                  json::feld_vorgabe("y", &Vorgabe::y));
json::Ergebnis<void> json_lesen(json::Leser& l, Vorgabe& v) { return kVorgabe.lesen_in(l, v); }

enum class Farbe { rot, gruen, blau };
constexpr std::array<std::string_view, 3> kFarben{"rot", "gruen", "blau"};
json::Ergebnis<void> json_lesen(json::Leser& l, Farbe& f) { return json::einheit_lesen(l, kFarben, f); }

enum class Seite { links, rechts };
constexpr std::array<std::string_view, 2> kSeiten{"links", "rechts"};
json::Ergebnis<void> json_lesen(json::Leser& l, Seite& s) { return json::einheit_lesen(l, kSeiten, s); }

namespace form {
struct Kreis {
  std::uint8_t r = 0;
  friend bool operator==(const Kreis&, const Kreis&) = default;
};
struct Linie {
  std::uint8_t von = 0;
  std::uint8_t bis = 0;
  friend bool operator==(const Linie&, const Linie&) = default;
};
}  // namespace form
struct Form {
  std::variant<form::Kreis, form::Linie> wert;
  friend bool operator==(const Form&, const Form&) = default;
};
constexpr auto kForm = json::varianten<Form>(
    json::variante("Kreis",
                   json::struktur<form::Kreis>("struct variant Form::Kreis", json::feld("r", &form::Kreis::r))),
    json::variante("Linie",
                   json::struktur<form::Linie>("struct variant Form::Linie", json::feld("von", &form::Linie::von),
                                               json::feld("bis", &form::Linie::bis))));
json::Ergebnis<void> json_lesen(json::Leser& l, Form& f) { return kForm.lesen_in(l, f); }

template <class T>
std::string ergebnis(std::string_view text) {
  auto r = json::aus_text<T>(text);
  return r ? std::string("ok") : r.error().text();
}

struct Fall {
  std::string eingabe;
  std::string (*lesen)(std::string_view);
  std::string erwartet;
};

TEST(JsonStruktur, ObjektReiheUndFehler) {
  const std::vector<Fall> faelle = {
      {R"({"a":"x","c":[]})", ergebnis<Probe>, "ok"},
      {R"({"a":"x","b":null,"c":[]})", ergebnis<Probe>, "ok"},
      {R"({"zz":{"q":[1,{"r":null}],"s":"\u00e4"},"a":"x","c":[],"w":[[[]]]})", ergebnis<Probe>, "ok"},
      {R"(["x",1,["k"]])", ergebnis<Probe>, "ok"},
      {R"({"c":[],"b":1})", ergebnis<Probe>, "missing field `a` at line 1 column 14"},
      {R"({"a":"x","a":"y","c":[]})", ergebnis<Probe>, "duplicate field `a` at line 1 column 12"},
      {R"(["x",1])", ergebnis<Probe>, "invalid length 2, expected struct Probe with 3 elements at line 1 column 7"},
      {R"(["x",1,[],4])", ergebnis<Probe>, "trailing characters at line 1 column 11"},
      {R"(["x",1,[],])", ergebnis<Probe>, "trailing comma at line 1 column 11"},
      {R"("x")", ergebnis<Probe>, "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      {"5", ergebnis<Probe>, "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      {"null", ergebnis<Probe>, "invalid type: null, expected struct Probe at line 1 column 4"},
      {R"({"a":1,"c":[]})", ergebnis<Probe>, "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"a":"x","b":300,"c":[]})", ergebnis<Probe>, "invalid value: integer `300`, expected u8 at line 1 column 16"},
      {R"({"a":"x","c":[]} {})", ergebnis<Probe>, "trailing characters at line 1 column 18"},
      {R"({"a":"x","c":[])", ergebnis<Probe>, "EOF while parsing an object at line 1 column 15"},
      {"{}", ergebnis<Vorgabe>, "ok"},
      {"[]", ergebnis<Vorgabe>, "ok"},
      {R"(["a",1,2])", ergebnis<Vorgabe>, "trailing characters at line 1 column 8"},
      {R"("gruen")", ergebnis<Farbe>, "ok"},
      {R"({"blau":null})", ergebnis<Farbe>, "ok"},
      {R"( { "blau" : null } )", ergebnis<Farbe>, "ok"},
      {R"("lila")", ergebnis<Farbe>,
       "unknown variant `lila`, expected one of `rot`, `gruen`, `blau` at line 1 column 6"},
      {R"("mitte")", ergebnis<Seite>, "unknown variant `mitte`, expected `links` or `rechts` at line 1 column 7"},
      {R"({"blau":1})", ergebnis<Farbe>, "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"blau":null,"rot":null})", ergebnis<Farbe>, "expected value at line 1 column 12"},
      {R"({"blau":null)", ergebnis<Farbe>, "EOF while parsing an object at line 1 column 12"},
      {R"({"blau")", ergebnis<Farbe>, "EOF while parsing an object at line 1 column 7"},
      {"5", ergebnis<Farbe>, "expected value at line 1 column 1"},
      {"{}", ergebnis<Farbe>, "expected value at line 1 column 2"},
      {R"({"Kreis":{"r":3}})", ergebnis<Form>, "ok"},
      {R"({"Linie":[1,2]})", ergebnis<Form>, "ok"},
      {R"("Kreis")", ergebnis<Form>,
       "invalid type: string \"Kreis\", expected struct variant Form::Kreis at line 1 column 7"},
      {R"("Quadrat")", ergebnis<Form>, "unknown variant `Quadrat`, expected `Kreis` or `Linie` at line 1 column 9"},
      {R"({"Linie":[1]})", ergebnis<Form>,
       "invalid length 1, expected struct variant Form::Linie with 2 elements at line 1 column 12"},
      {R"({"Kreis":[]})", ergebnis<Form>,
       "invalid length 0, expected struct variant Form::Kreis with 1 element at line 1 column 11"},
      {R"({"Kreis":7})", ergebnis<Form>,
       "invalid type: integer `7`, expected struct variant Form::Kreis at line 1 column 10"},
      {R"({"Kreis":{"r":1},"Linie":[1,2]})", ergebnis<Form>, "expected value at line 1 column 16"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.lesen(f.eingabe), f.erwartet) << "Eingabe: " << f.eingabe;
  }
}

TEST(JsonStruktur, WerteKommenVollstaendigAn) {
  EXPECT_EQ(json::aus_text<Probe>(R"({"c":["p","q"],"b":9,"a":"x","extra":{"a":1}})").value(),
            (Probe{"x", 9, {"p", "q"}}));
  EXPECT_EQ(json::aus_text<Probe>(R"(["x",null,[]])").value(), (Probe{"x", std::nullopt, {}}));
  EXPECT_EQ(json::aus_text<Vorgabe>(R"({"y":1})").value(), (Vorgabe{"vorher", 1}));
  EXPECT_EQ(json::aus_text<Vorgabe>(R"(["neu"])").value(), (Vorgabe{"neu", 7}));
  EXPECT_EQ(json::aus_text<Farbe>(R"("blau")").value(), Farbe::blau);
  EXPECT_EQ(json::aus_text<Form>(R"({"Linie":{"bis":4,"von":3}})").value(), (Form{form::Linie{3, 4}}));
}

TEST(JsonStruktur, WertWirdWieTextGelesenAberOhnePosition) {
  const auto wert = nlohmann::json::parse(R"({"a":"ä","c":["x"],"fremd":[1,2]})");
  EXPECT_EQ(json::aus_wert<Probe>(wert).value(), (Probe{"ä", std::nullopt, {"x"}}));

  auto fehlt = json::aus_wert<Probe>(nlohmann::json::parse(R"({"a":"x"})"));
  ASSERT_FALSE(fehlt.has_value());
  EXPECT_EQ(fehlt.error().text(), "missing field `c`");

  auto art = json::aus_wert<Probe>(nlohmann::json(5));
  ASSERT_FALSE(art.has_value());
  EXPECT_EQ(art.error().text(), "invalid type: integer `5`, expected struct Probe");

  auto kaputt = json::aus_wert<std::string>(nlohmann::json("\xff"));
  ASSERT_FALSE(kaputt.has_value());
  EXPECT_EQ(kaputt.error().text(), "invalid unicode code point");
}

TEST(JsonStruktur, FehlschlagLaesstZielUnveraendert) {
  Probe p{"alt", 1, {"z"}};
  json::Leser l(R"({"a":"neu","c":[1]})");
  EXPECT_FALSE(json_lesen(l, p).has_value());
  EXPECT_EQ(p, (Probe{"alt", 1, {"z"}}));
}

}  // namespace probe
