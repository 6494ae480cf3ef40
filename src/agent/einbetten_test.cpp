#include "agent/einbetten.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fake_einbettung.hpp"
#include "testing/tiefe.hpp"

namespace korbel_agent::einbetten {
namespace {

using korbel_testing::EinbettSchritt;
using korbel_testing::FakeEinbettung;
using provider::LlmError;
using provider::Verbrauch;
using Art = LlmError::Art;

std::vector<std::string> texte_ab(std::initializer_list<const char*> t) { return {t.begin(), t.end()}; }

TEST(LlmError, DisplayTexts) {
  struct Fall {
    LlmError fehler;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {LlmError::unerreichbar("weg"), "Modell nicht erreichbar: weg"},
      {LlmError::fehlermeldung(401, "nein"), "Modell meldet einen Fehler (401): nein"},
      {LlmError::unlesbar("kaputt", Verbrauch{3, 0}), "Antwort des Modells unlesbar: kaputt"},
      {LlmError::kein_endpunkt(), "Kein Endpunkt eingerichtet"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.fehler.text(), f.text);
}

TEST(Kurz, CleansAndCuts) {
  const std::string lang300(300, 'x');
  const std::string lang301(301, 'y');
  std::string umlaute;
  for (int i = 0; i < 301; ++i) umlaute += "ä";
  std::string umlaute299;
  for (int i = 0; i < 299; ++i) umlaute299 += "ä";
  struct Fall {
    std::string ein;
    std::string aus;
  };
  const std::vector<Fall> faelle = {
      {"", ""},
      {"a\nb\tc\rd", "a b c d"},
      {std::string("x\0y", 3) + "\x7f" + "\xc2\x85" + "z", "x y  z"},  // NUL, DEL and the C1 control U+0085
      {lang300, lang300},                                              // exactly 300 characters stay whole
      {lang301, std::string(299, 'y') + "…"},
      {umlaute, umlaute299 + "…"},  // characters, not bytes, are counted
  };
  for (const auto& f : faelle) EXPECT_EQ(kurz(f.ein), f.aus) << f.ein.substr(0, 20);
}

TEST(AusAntwort, ChecksAndOrder) {
  struct Fall {
    std::string name;
    std::string json;
    std::size_t anzahl;
    std::vector<std::vector<float>> vektoren;  // expected on success
    std::string fehler;                        // expected error text otherwise
    std::uint32_t token = 0;
  };
  const std::vector<Fall> faelle = {
      {"in order",
       R"({"data":[{"index":0,"embedding":[1,2]},{"index":1,"embedding":[3.5]}]})",
       2,
       {{1, 2}, {3.5F}},
       ""},
      {"reversed with index",
       R"({"data":[{"index":1,"embedding":[2]},{"index":0,"embedding":[1]}]})",
       2,
       {{1}, {2}},
       ""},
      {"no index: array order", R"({"data":[{"embedding":[1]},{"embedding":[2]}]})", 2, {{1}, {2}}, ""},
      {"index not an integer: position",
       R"({"data":[{"index":"1","embedding":[1]},{"index":-1,"embedding":[2]}]})",
       2,
       {{1}, {2}},
       ""},
      {"prompt tokens",
       R"({"data":[{"embedding":[1]}],"usage":{"prompt_tokens":7,"total_tokens":9}})",
       1,
       {{1}},
       "",
       7},
      {"total tokens only", R"({"data":[{"embedding":[1]}],"usage":{"total_tokens":9}})", 1, {{1}}, "", 9},
      {"negative tokens ignored",
       R"({"data":[{"embedding":[1]}],"usage":{"prompt_tokens":-1,"total_tokens":4}})",
       1,
       {{1}},
       "",
       4},
      {"huge tokens held at the 32-bit maximum",
       R"({"data":[{"embedding":[1]}],"usage":{"prompt_tokens":4294967301}})",
       1,
       {{1}},
       "",
       4294967295U},
      {"no data", R"({"daten":[]})", 1, {}, "Antwort ohne `data`"},
      {"data not an array", R"({"data":{}})", 1, {}, "Antwort ohne `data`"},
      {"not an object", R"([1,2])", 1, {}, "Antwort ohne `data`"},
      {"three for two",
       R"({"data":[{"embedding":[1]},{"embedding":[2]},{"embedding":[3]}]})",
       2,
       {},
       "3 Vektoren für 2 Texte"},
      {"index too large",
       R"({"data":[{"index":2,"embedding":[1]},{"index":0,"embedding":[2]}]})",
       2,
       {},
       "Vektor mit index 2 bei 2 Texten"},
      {"no embedding",
       R"({"data":[{"index":0,"vector":[1]}]})",
       1,
       {},
       "Ein Eintrag der Antwort trägt kein `embedding`"},
      {"embedding not an array",
       R"({"data":[{"index":0,"embedding":"1,2"}]})",
       1,
       {},
       "Ein Eintrag der Antwort trägt kein `embedding`"},
      {"null inside", R"({"data":[{"embedding":[1,null]}]})", 1, {}, "Einbettungsvektor enthält ungültige Zahlen"},
      {"string inside", R"({"data":[{"embedding":["1"]}]})", 1, {}, "Einbettungsvektor enthält ungültige Zahlen"},
      {"too large for float",
       R"({"data":[{"embedding":[1e39]}]})",
       1,
       {},
       "Einbettungsvektor enthält ungültige Zahlen"},
      {"duplicate index leaves a gap",
       R"({"data":[{"index":1,"embedding":[1]},{"index":1,"embedding":[2]}]})",
       2,
       {},
       "Zu Text 0 kam kein Vektor — der Endpunkt hat die Stapelreihenfolge verschoben"},
      {"empty embedding",
       R"({"data":[{"embedding":[1]},{"embedding":[]}]})",
       2,
       {},
       "Zu Text 1 kam kein Vektor — der Endpunkt hat die Stapelreihenfolge verschoben"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto r = aus_antwort(nlohmann::json::parse(f.json), f.anzahl);
    if (f.fehler.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->vektoren, f.vektoren);
      EXPECT_EQ(r->verbrauch, (Verbrauch{f.token, 0}));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), LlmError::unlesbar(f.fehler));
    }
  }
}

class EinbettClient : public ::testing::Test {
 protected:
  EinbettAnbieter anbieter(std::optional<std::string> schluessel = std::nullopt,
                           std::chrono::milliseconds zeitlimit = standard_zeitlimit) {
    return EinbettAnbieter::mit_zeitlimit(fake.basis_url(), "modell-x", std::move(schluessel), zeitlimit);
  }
  FakeEinbettung fake{4};
};

TEST_F(EinbettClient, SendsOneRequestAndReturnsVectorsInInputOrder) {
  const auto texte = texte_ab({"Haus", "Straße", ""});
  struct Fall {
    std::string name;
    EinbettSchritt schritt;
    std::size_t breite;
  };
  EinbettSchritt breit;
  breit.breite = 6;
  EinbettSchritt umgekehrt;
  umgekehrt.umgekehrt = true;
  EinbettSchritt ohne_index;
  ohne_index.ohne_index = true;
  const std::vector<Fall> faelle = {
      {"normal", {}, 4}, {"width 6", breit, 6}, {"reversed", umgekehrt, 4}, {"without index", ohne_index, 4}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fake.planen(f.schritt);
    const auto r = anbieter().einbetten(texte);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_EQ(r->vektoren.size(), texte.size());
    for (std::size_t i = 0; i < texte.size(); ++i)
      EXPECT_EQ(r->vektoren[i], FakeEinbettung::vektor(texte[i], f.breite));
    // The fake counts one token per byte: 4 + 7 + 0.
    EXPECT_EQ(r->verbrauch, (Verbrauch{11, 0}));
  }
}

TEST_F(EinbettClient, RequestShape) {
  struct Fall {
    std::string name;
    std::string url_anhang;
    std::optional<std::string> schluessel;
    std::string autorisierung;
  };
  const std::vector<Fall> faelle = {
      {"no key, no authorization", "", std::nullopt, ""},
      {"key as bearer token", "/", "geheim", "Bearer geheim"},
      {"empty key still sent", "///", "", "Bearer"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto a =
        EinbettAnbieter::mit_zeitlimit(fake.basis_url() + f.url_anhang, "modell-x", f.schluessel, standard_zeitlimit);
    EXPECT_EQ(a.url(), fake.basis_url());
    ASSERT_TRUE(a.einbetten(texte_ab({"eins", "zwei \"drei\""})).has_value());
    const auto aufruf = fake.aufrufe().back();
    EXPECT_EQ(aufruf.methode, "POST");
    EXPECT_EQ(aufruf.pfad, "/v1/embeddings");
    EXPECT_EQ(aufruf.inhaltstyp, "application/json");
    EXPECT_EQ(aufruf.autorisierung, f.autorisierung);
    EXPECT_EQ(aufruf.rumpf, R"({"input":["eins","zwei \"drei\""],"model":"modell-x"})");
  }
}

TEST_F(EinbettClient, EmptyListMakesNoRequest) {
  const auto r = anbieter().einbetten({});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->vektoren.empty());
  EXPECT_EQ(r->verbrauch, Verbrauch{});
  EXPECT_TRUE(fake.aufrufe().empty());
}

TEST_F(EinbettClient, ErrorsOfTheAnswer) {
  std::string lang = "Zeile 1\nZeile\t2 ";
  lang += std::string(400, 'x');
  struct Fall {
    std::string name;
    EinbettSchritt schritt;
    LlmError erwartet;
  };
  auto mit = [](int status, std::optional<std::string> rumpf) {
    EinbettSchritt s;
    s.status = status;
    s.rumpf = std::move(rumpf);
    return s;
  };
  EinbettSchritt einer_fehlt;
  einer_fehlt.fehlende = 1;
  einer_fehlt.usage = R"({"total_tokens":5})";
  EinbettSchritt breiten;
  breiten.breite_bei = {{1, 0}};
  const std::vector<Fall> faelle = {
      {"500 with control characters, cut", mit(500, lang),
       LlmError::fehlermeldung(500, "Zeile 1 Zeile 2 " + std::string(283, 'x') + "…")},
      {"429", mit(429, "langsam"), LlmError::fehlermeldung(429, "langsam")},
      {"400 JSON body", mit(400, R"({"error":"nein"})"), LlmError::fehlermeldung(400, R"({"error":"nein"})")},
      {"invalid UTF-8 replaced", mit(503, "a\xff"), LlmError::fehlermeldung(503, "a\xEF\xBF\xBD")},
      {"one vector missing: usage still reported", einer_fehlt,
       LlmError::unlesbar("1 Vektoren für 2 Texte", Verbrauch{5, 0})},
      {"empty vector", breiten,
       LlmError::unlesbar("Zu Text 1 kam kein Vektor — der Endpunkt hat die Stapelreihenfolge verschoben",
                          Verbrauch{8, 0})},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fake.planen(f.schritt);
    const auto r = anbieter().einbetten(texte_ab({"abcd", "efgh"}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), f.erwartet) << r.error().text();
  }
}

TEST_F(EinbettClient, VectorsWiderThanAnyModelAndOversizedAnswersAreRefused) {
  const auto nullen = [](std::size_t anzahl) {
    std::string zahlen = "0";
    for (std::size_t i = 1; i < anzahl; ++i) zahlen += ",0";
    return R"({"data":[{"embedding":[)" + zahlen + "]}]}";
  };
  struct Fall {
    std::string name;
    EinbettSchritt schritt;
    std::string erwartet;
  };
  EinbettSchritt zu_breit;
  zu_breit.breite = hoechste_breite + 1;
  EinbettSchritt viele_werte;  // 400 KB: under the answer's byte limit, far over its values
  viele_werte.rumpf = nullen(200'000);
  EinbettSchritt viele_bytes;
  viele_bytes.rumpf = nullen(1'000'000);
  const std::vector<Fall> faelle = {
      {"16,385 values", zu_breit, "Ein Vektor hat 16.385 Werte; mehr als 16.384 liefert kein Einbettungsmodell"},
      {"200,000 values", viele_werte, "Die Antwort ist zu groß für 1 Vektor mit je höchstens 16.384 Werten"},
      {"2 MB", viele_bytes, "Die Antwort ist zu groß für 1 Vektor mit je höchstens 16.384 Werten"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fake.planen(f.schritt);
    const auto r = anbieter().einbetten(texte_ab({"a"}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, LlmError::Art::Unlesbar);
    EXPECT_EQ(r.error().inhalt, f.erwartet);
  }
  // The widest vectors there may be, for a batch.
  fake.breite_setzen(hoechste_breite);
  const auto r = anbieter().einbetten(texte_ab({"a", "b", "c"}));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->vektoren.at(2).size(), hoechste_breite);
}

TEST_F(EinbettClient, MalformedJsonNamesReaderErrorAndBody) {
  struct Fall {
    std::string rumpf;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"<html>Proxy</html>", "Kein JSON: expected value at line 1 column 1 — <html>Proxy</html>"},
      {"{\"data\": [", "Kein JSON: EOF while parsing a value at line 1 column 10 — {\"data\": ["},
      {"{} x", "Kein JSON: trailing characters at line 1 column 4 — {} x"},
      {"", "Kein JSON: EOF while parsing a value at line 1 column 0 — "},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.rumpf);
    EinbettSchritt s;
    s.rumpf = f.rumpf;
    fake.planen(s);
    const auto r = anbieter().einbetten(texte_ab({"a"}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), LlmError::unlesbar(f.erwartet)) << r.error().text();
  }
  // A batch whose answer may be as long as these: the nesting itself is refused.
  const std::vector<std::string> stapel(16, "a");
  for (const auto& tief : korbel_testing::millionenfach_verschachtelt()) {
    EinbettSchritt s;
    s.rumpf = tief.text;
    fake.planen(s);
    const auto r = anbieter().einbetten(stapel);
    ASSERT_FALSE(r.has_value()) << tief.name;
    EXPECT_EQ(r.error().art, LlmError::Art::Unlesbar) << tief.name;
    EXPECT_TRUE(r.error().inhalt.starts_with("Kein JSON: recursion limit exceeded at line 1 column "))
        << r.error().text();
  }
}

TEST_F(EinbettClient, TransportFailuresAreUnreachableOrUnreadable) {
  const auto zeitlimit = std::chrono::milliseconds{200};
  {
    SCOPED_TRACE("no head within the time limit");
    EinbettSchritt s;
    s.verzoegerung = std::chrono::seconds{30};
    fake.planen(s);
    const auto r = anbieter(std::nullopt, zeitlimit).einbetten(texte_ab({"a"}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, Art::Unerreichbar);
    EXPECT_TRUE(r.error().inhalt.ends_with(" (Endpunkt " + fake.basis_url() + "/embeddings)")) << r.error().inhalt;
    EXPECT_TRUE(r.error().text().starts_with("Modell nicht erreichbar: Zeitüberschreitung")) << r.error().text();
  }
  {
    SCOPED_TRACE("head, then the body stalls");
    EinbettSchritt s;
    s.rumpf_haengt = true;
    fake.planen(s);
    // Long enough for the head to arrive on a loaded machine: only the body may be what the time runs out on.
    const auto r = anbieter(std::nullopt, std::chrono::seconds{2}).einbetten(texte_ab({"a"}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, Art::Unlesbar);
    EXPECT_TRUE(r.error().inhalt.starts_with("Antwort nicht lesbar: Zeitüberschreitung")) << r.error().inhalt;
  }
  {
    SCOPED_TRACE("nobody listens");
    std::string url;
    {
      FakeEinbettung weg;
      url = weg.basis_url();
    }
    const auto r = EinbettAnbieter::mit_zeitlimit(url, "m", std::nullopt, zeitlimit).einbetten(texte_ab({"a"}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().art, Art::Unerreichbar);
    EXPECT_TRUE(r.error().inhalt.ends_with(" (Endpunkt " + url + "/embeddings)")) << r.error().inhalt;

    // Credentials written into the address stay out of the error text.
    const std::string mit_geheimnis = "http://nutzer:geheim@" + url.substr(7) + "?key=geheim";
    const auto g =
        EinbettAnbieter::mit_zeitlimit(mit_geheimnis, "m", std::nullopt, zeitlimit).einbetten(texte_ab({"a"}));
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().text().find("geheim"), std::string::npos) << g.error().text();
  }
}

}  // namespace
}  // namespace korbel_agent::einbetten
