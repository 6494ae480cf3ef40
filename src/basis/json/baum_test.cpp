#include "basis/json/baum.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/tiefe.hpp"

namespace korbel_basis::json {
namespace {

using korbel_testing::tiefe_liste;
using korbel_testing::tiefes_objekt;

TEST(JsonBaum, LiestWasDerStrengeLeserZulaesst) {
  for (const std::string& text : {std::string(" {\"b\":[1,2.5,-3,true,null],\"a\":\"\\u00e4\"} "),
                                  tiefe_liste(Leser::kMaxTiefe), tiefes_objekt(Leser::kMaxTiefe)}) {
    auto wert = lesen(text);
    ASSERT_TRUE(wert) << wert.error().text();
    EXPECT_TRUE(pruefen(text));
    EXPECT_EQ(*wert, nlohmann::json::parse(text));
    // A tree read here may be copied and written recursively.
    const nlohmann::json kopie = *wert;
    EXPECT_EQ(kopie.dump(), nlohmann::json::parse(text).dump());
  }
  auto geordnet = lesen_geordnet(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(geordnet);
  EXPECT_EQ(geordnet->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(JsonBaum, FeindlicheEingabenGebenDenFehlerDesStrengenLesers) {
  struct Fall {
    std::string name, text, fehler;
  };
  std::vector<Fall> faelle = {
      {"eine Ebene zu tief", tiefe_liste(Leser::kMaxTiefe + 1), "recursion limit exceeded at line 1 column 128"},
      {"Objekt eine Ebene zu tief", tiefes_objekt(Leser::kMaxTiefe + 1),
       "recursion limit exceeded at line 1 column 640"},
      {"nur geöffnet", std::string(1'000'000, '['), "recursion limit exceeded at line 1 column 128"},
      {"leer", "", "EOF while parsing a value at line 1 column 0"},
      {"Bytereihenfolgemarke", "\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"zweiter Wert", "{} {}", "trailing characters at line 1 column 4"},
      {"kaputtes UTF-8", "[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
  };
  for (auto& eingabe : korbel_testing::millionenfach_verschachtelt()) {
    faelle.push_back({eingabe.name + " 1.000.000 tief", std::move(eingabe.text), "recursion limit exceeded"});
  }
  for (const auto& f : faelle) {
    auto wert = lesen(f.text);
    ASSERT_FALSE(wert) << f.name;
    EXPECT_TRUE(wert.error().text().starts_with(f.fehler)) << f.name << ": " << wert.error().text();
    auto geordnet = lesen_geordnet(f.text);
    ASSERT_FALSE(geordnet) << f.name;
    EXPECT_EQ(geordnet.error(), wert.error()) << f.name;
    EXPECT_EQ(pruefen(f.text), std::unexpected(wert.error())) << f.name;
    EXPECT_THROW((void)aus_eigenem_text(f.text), nlohmann::json::parse_error) << f.name;
  }
}

TEST(JsonBaum, WerteSindBegrenztWennEinLeserEsVerlangt) {
  std::string tausend_nullen = "[0";
  for (int i = 1; i < 1000; ++i) tausend_nullen += ",0";
  tausend_nullen += "]";
  struct Fall {
    std::string text;
    std::size_t werte;
    bool liest;
  };
  const std::vector<Fall> faelle = {
      {R"({"a":[1,{"b":null}],"c":"x"})", 6, true},  // object, list, 1, object, null, "x"; keys do not count
      {R"({"a":[1,{"b":null}],"c":"x"})", 5, false},
      {"[]", 1, true},
      {"[]", 0, false},
      {"[{},{},{}]", 4, true},
      {"[{},{},{},{}]", 4, false},
      {tausend_nullen, 1001, true},
      {tausend_nullen, 1000, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text.substr(0, 40));
    auto wert = lesen(f.text, Grenzen{.werte = f.werte});
    ASSERT_EQ(wert.has_value(), f.liest);
    if (!f.liest) {
      EXPECT_TRUE(wert.error().text().starts_with("too many values at line 1 column ")) << wert.error().text();
    }
  }
}

TEST(JsonBaum, RueckrufSiehtJedenSchluessel) {
  std::vector<std::string> schluessel;
  auto wert = lesen(R"({"a":{"b":1},"a":2})", [&](int, nlohmann::json::parse_event_t ereignis, nlohmann::json& w) {
    if (ereignis == nlohmann::json::parse_event_t::key) schluessel.push_back(w.get<std::string>());
    return true;
  });
  ASSERT_TRUE(wert);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_FALSE(lesen(tiefe_liste(1'000'000), [](int, nlohmann::json::parse_event_t, nlohmann::json&) {
    ADD_FAILURE() << "zu tiefer Text erreicht den Rückruf";
    return true;
  }));
}

}  // namespace
}  // namespace korbel_basis::json
