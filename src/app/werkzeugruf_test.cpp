#include "app/werkzeugruf.hpp"

#include <gtest/gtest.h>

#include "app/werkzeuge.hpp"

namespace korbel_app::werkzeugruf {
namespace {

using nlohmann::json;

TEST(Werkzeugruf, Routing) {
  EXPECT_EQ(weg("quarantaene.anmelden"), Weg::Huelle);
  EXPECT_EQ(weg("dateien.lesen"), Weg::Huelle);
  EXPECT_EQ(weg("kalender.lesen"), Weg::Kern);
  EXPECT_EQ(weg("kontakte.speichern"), Weg::Kern);
  for (const char* name : {"kalender.konflikte", "kontakte.lesen", "mail.senden", "", "gibt.esnicht"}) {
    EXPECT_EQ(weg(name), Weg::Leser) << name;
  }
  int je_weg[3] = {0, 0, 0};
  for (const auto& w : werkzeuge::katalog()) ++je_weg[static_cast<int>(weg(w.name))];
  EXPECT_EQ(je_weg[0], 26);
  EXPECT_EQ(je_weg[1], 20);
  EXPECT_EQ(je_weg[2], 10);
  EXPECT_EQ(Ruffehler(ruffehler::Huelle{"dateien.lesen"}).text(),
            "„dateien.lesen\" bedient die Hülle, nicht der Kern.");
}

TEST(Werkzeugruf, TextAndRequiredReaders) {
  auto a = json::parse(R"({"leer":"   ","zahl":5,"name":"  Anna \n"})");
  EXPECT_EQ(text(a, "leer"), "");
  EXPECT_EQ(text(a, "zahl"), "");
  EXPECT_EQ(text(a, "name"), "Anna");
  EXPECT_EQ(text(json::array({"x"}), "name"), "");
  EXPECT_EQ(*pflicht(a, "name"), "Anna");
  auto fehlt = pflicht(a, "kennung");
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().text(), "Das Feld „kennung\" fehlt oder ist leer.");
  EXPECT_FALSE(pflicht(a, "leer"));
}

TEST(Werkzeugruf, NumberReader) {
  struct Fall {
    const char* wert;
    std::optional<int64_t> zahl;
  };
  const Fall faelle[] = {{"-5", -5},
                         {"0", 0},
                         {"9223372036854775807", INT64_MAX},
                         {"9223372036854775808", std::nullopt},
                         {"2.5", std::nullopt},
                         {"3.0", std::nullopt},
                         {"1e3", std::nullopt},
                         {R"("12")", std::nullopt},
                         {"true", std::nullopt},
                         {"null", std::nullopt}};
  for (const auto& fall : faelle) {
    auto a = json::parse(std::string(R"({"n":)") + fall.wert + "}");
    auto ergebnis = zahl(a, "n");
    EXPECT_EQ(ergebnis ? std::optional(*ergebnis) : std::nullopt, fall.zahl) << fall.wert;
    if (!ergebnis) {
      EXPECT_EQ(ergebnis.error().text(), "Das Feld „n\" fehlt oder ist keine Zahl.");
    }
  }
}

TEST(Werkzeugruf, ListAndLimitReaders) {
  EXPECT_EQ(liste(json::parse(R"({"an":" anna@x.de ,  bert@y.de ,"})"), "an"),
            (std::vector<std::string>{"anna@x.de", "bert@y.de"}));
  EXPECT_EQ(liste(json::parse(R"({"an":["anna@x.de", 3, "  "]})"), "an"), (std::vector<std::string>{"anna@x.de"}));
  EXPECT_TRUE(liste(json::parse(R"({"an":{}})"), "an").empty());
  struct Fall {
    const char* argumente;
    uint32_t standard;
    uint32_t ergebnis;
  };
  const Fall faelle[] = {{"{}", 25, 25},
                         {R"({"grenze":-3})", 25, 25},
                         {R"({"grenze":0})", 25, 1},
                         {R"({"grenze":5000})", 25, 100},
                         {R"({"grenze":7})", 25, 7},
                         {"{}", 0, 1},
                         {R"({"grenze":2.5})", 25, 25},
                         {R"({"grenze":"9"})", 25, 25}};
  for (const auto& fall : faelle) {
    EXPECT_EQ(grenze(json::parse(fall.argumente), fall.standard), fall.ergebnis) << fall.argumente;
  }
}

TEST(Werkzeugruf, Paragraphs) {
  EXPECT_EQ(absaetze(""), "<div><br></div>");
  EXPECT_EQ(absaetze("eins\n\nzwei"), "<div>eins</div><div><br></div><div>zwei</div>");
  EXPECT_EQ(absaetze("a<&b\n"), "<div>a&lt;&amp;b</div><div><br></div>");
  EXPECT_EQ(absaetze("&<"), "<div>&amp;&lt;</div>");
  EXPECT_EQ(absaetze(" x \"'>\r"), "<div> x \"'&gt;\r</div>");
  EXPECT_EQ(absaetze("  \t"), "<div><br></div>");
}

}  // namespace
}  // namespace korbel_app::werkzeugruf

namespace korbel_app::werkzeugruf {
namespace {

TEST(Zeitumrechnung, LocalTimesAndInstants) {
  struct Fall {
    const char* argumente;
    const char* antwort;
  };
  const Fall faelle[] = {
      {R"({"ortszeit":"2024-03-31T02:30"})", "Diese Ortszeit existiert wegen der Zeitumstellung nicht."},
      {R"({"ortszeit":"2024-10-27T02:30"})",
       "Diese Ortszeit tritt bei der Zeitumstellung zweimal auf. Bitte den gewünschten Zeitpunkt mit eindeutigem "
       "UTC-Bezug klären."},
      {R"({"ortszeit":"2024-07-01"})",
       R"({"ortszeit":"2024-07-01T00:00:00+02:00","utc":"2024-06-30T22:00:00+00:00","zeitMs":1719784800000,"zeitzone":"Europe/Berlin"})"},
      {R"({"zeitMs":0,"zeitzone":"UTC"})",
       R"({"ortszeit":"1970-01-01T00:00:00+00:00","utc":"1970-01-01T00:00:00+00:00","zeitMs":0,"zeitzone":"UTC"})"},
      {R"({"zeitMs":1500,"zeitzone":"America/St_Johns"})",
       R"({"ortszeit":"1969-12-31T20:30:01.500-03:30","utc":"1970-01-01T00:00:01.500+00:00","zeitMs":1500,"zeitzone":"America/St_Johns"})"},
      {R"({"ortszeit":"2024-07-01T12:00:30","zeitzone":"Europe/Berlin"})",
       R"({"ortszeit":"2024-07-01T12:00:30+02:00","utc":"2024-07-01T10:00:30+00:00","zeitMs":1719828030000,"zeitzone":"Europe/Berlin"})"},
      {R"({"ortszeit":"2024-07-01","zeitzone":"europe/berlin"})", "Unbekannte IANA-Zeitzone."},
      {R"({"ortszeit":"2024-07-01","zeitzone":"../../../etc/passwd"})", "Unbekannte IANA-Zeitzone."},
      {R"({"ortszeit":"2024-07-01","zeitzone":" UTC"})", "Unbekannte IANA-Zeitzone."},
      {R"({"zeitMs":"5"})", "Das Feld „ortszeit\" fehlt oder ist leer."},
      {R"({"ortszeit":null,"zeitMs":5})", "Bitte entweder Ortszeit oder zeitMs angeben."},
      {R"({"ortszeit":"2024-07-01T12:00:30.5"})", "Ortszeit bitte als JJJJ-MM-TTTHH:MM angeben."},
      {R"({"ortszeit":"2024-07-01 12:00"})", "Ortszeit bitte als JJJJ-MM-TTTHH:MM angeben."},
      {R"({"ortszeit":"2024-02-30"})", "Ortszeit bitte als JJJJ-MM-TTTHH:MM angeben."},
      {R"({"zeitMs":9223372036854775807})", "Dieser Zeitpunkt ist ungültig."},
  };
  for (const auto& fall : faelle) {
    auto e = zeit_umrechnen(nlohmann::json::parse(fall.argumente));
    EXPECT_EQ(e ? e->dump() : e.error().text(), fall.antwort) << fall.argumente;
  }
}

}  // namespace
}  // namespace korbel_app::werkzeugruf
