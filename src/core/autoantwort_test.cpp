#include "core/autoantwort.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace a = korbel_core::autoantwort;

namespace {

struct Fall {
  std::string betreff;
  std::optional<std::string> erwartet;
};

}  // namespace

TEST(Autoantwort, AutomatischeAntwort) {
  const std::vector<Fall> faelle = {
      {"Automatische Antwort: Urlaub", "automatische antwort"},
      {"AW: Re: Automatische Antwort: Urlaub", "automatische antwort"},
      {"Re: Re: Re: Automatische Antwort: x", "automatische antwort"},
      {"Re: Re: Re: Re: Automatische Antwort: x", std::nullopt},
      {"  Out of Office : bis Montag", "out of office"},
      {"Out of office until Monday", std::nullopt},
      {"Auto: Bin weg", "auto"},
      {"Autohaus: Angebot", std::nullopt},
      {"Automatic reply: Away", "automatic reply"},
      {"RÉPONSE AUTOMATIQUE: absent", "réponse automatique"},
      {"Fwd : Abwesend: x", "abwesend"},
      {"Undeliverable: Angebot", "undeliverable"},
      {"Unzustellbare Nachricht: Angebot", "unzustellbare nachricht"},
      {"Unzustellbar: Angebot", "unzustellbar"},
      {"Mail delivery failed: returning message to sender", "mail delivery failed"},
      {"Delivery Status Notification (Failure)", "delivery status notification"},
      {"failure notice", "failure notice"},
      {"Re: Angebot", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xFF\xFE: x", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(a::automatische_antwort(f.betreff), f.erwartet) << f.betreff;
}

TEST(Autoantwort, Empfangsbestaetigung) {
  const std::vector<Fall> faelle = {
      {"Gelesen: Angebot", "gelesen"},
      {"Nicht gelesen: Angebot", "nicht gelesen"},
      {"Read: Angebot", "read"},
      {"Read receipt: Angebot", "read receipt"},
      {"Reading list: Angebot", std::nullopt},
      {"LESEBESTÄTIGUNG: x", "lesebestätigung"},
      {"AW: Übermittelt: x", "übermittelt"},
      {"Delivered : x", "delivered"},
      {"Gelesen Angebot", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(a::empfangsbestaetigung(f.betreff), f.erwartet) << f.betreff;
}

TEST(Autoantwort, Antwortvorsilbe) {
  struct VFall {
    std::string_view text;
    std::optional<std::string_view> rest;
  };
  const std::vector<VFall> faelle = {
      {"re: hallo", "hallo"},   {"aw :  x", "x"},
      {"fwd: x", "x"},          {"fw:x", "x"},
      {"antw: x", "x"},         {"tr:", ""},
      {"rex: x", std::nullopt}, {"r", std::nullopt},
      {"", std::nullopt},       {"read: x", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(a::antwortvorsilbe_ab(f.text), f.rest) << f.text;
}
