#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dto.hpp"

namespace korbel_app::dto {
namespace {

namespace km = korbel_core::model;

TEST(AnlassDto, AusDemGespeichertenAnlass) {
  struct Fall {
    std::string name;
    km::Anlass anlass;
    AnlassDto erwartet;
  };
  const std::vector<Fall> faelle{
      {"Aufgabe ohne Frist", km::AnlassAufgabe{}, {"aufgabe", {}, {}, {}, {}, {}, false}},
      {"Aufgabe mit Frist", km::AnlassAufgabe{.faellig = 9}, {"aufgabe", 9, {}, {}, {}, {}, false}},
      {"schlichter Termin",
       km::AnlassTermin{.start = 1, .ende = 2, .ort = "Raum"},
       {"termin", 1, 2, "Raum", {}, {}, false}},
      {"Anfrage",
       km::AnlassTermin{.start = 1, .einladung = km::Einladungsart::anfrage},
       {"termin", 1, {}, {}, "anfrage", "offen", true}},
      {"Aktualisierung, zugesagt",
       km::AnlassTermin{.start = 1, .einladung = km::Einladungsart::aktualisierung, .zusage = km::Zusage::zugesagt},
       {"termin", 1, {}, {}, "aktualisierung", "zugesagt", true}},
      {"eigene Besprechung",
       km::AnlassTermin{.start = 1, .einladung = km::Einladungsart::anfrage, .zusage = km::Zusage::organisator},
       {"termin", 1, {}, {}, "anfrage", "organisator", false}},
      {"Absage",
       km::AnlassTermin{.start = 1, .einladung = km::Einladungsart::absage},
       {"termin", 1, {}, {}, "absage", "offen", false}},
  };
  for (const auto& f : faelle) EXPECT_EQ(anlass_dto(f.anlass), f.erwartet) << f.name;
}

}  // namespace
}  // namespace korbel_app::dto
