#include "app/sicht/pim_dto.hpp"

#include <gtest/gtest.h>

namespace korbel_app::sicht {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

TEST(TerminDto, SerienUndAnzeigenamen) {
  struct Fall {
    std::string name;
    std::optional<std::string> regel;
    km::Extensions ext;
    bool serie;
    std::optional<std::string> master;
  };
  const std::vector<Fall> faelle{
      {"Einzeltermin", std::nullopt, {}, false, std::nullopt},
      {"Serienmaster", "FREQ=DAILY", {}, true, std::nullopt},
      {"EWS-Vorkommen", std::nullopt, {{"ews.serientermin", "M-E"}}, true, "M-E"},
      {"Graph geht vor", std::nullopt, {{"ews.serientermin", "M-E"}, {"graph.serientermin", "M-G"}}, true, "M-G"},
  };
  for (const auto& f : faelle) {
    km::CalendarEvent t;
    t.id = ki::ItemId("T1");
    t.wiederholung = f.regel;
    t.extensions = f.ext;
    const auto d = termin_dto(t);
    EXPECT_EQ(d.serie, f.serie) << f.name;
    EXPECT_EQ(d.serienMaster, f.master) << f.name;
    EXPECT_EQ(d.wiederholung, f.regel) << f.name;
  }

  km::CalendarEvent t;
  t.organisator = km::Address{.name = "", .email = "chef@x.de"};
  t.teilnehmer = {{std::nullopt, "a@x.de"}, {"Bea", "b@x.de"}};
  const auto d = termin_dto(t);
  EXPECT_EQ(d.organisator, "");  // a present but empty name is shown as such
  EXPECT_EQ(d.teilnehmer, (std::vector<std::string>{"a@x.de", "Bea"}));
  EXPECT_EQ(d.hinweis, std::nullopt);
  // What the backend noted about a stored copy that lacks part of its attendees reaches the view.
  t.extensions[std::string(km::unvollstaendig_erweiterung)] = "Nur ein Teil der Teilnehmer ist gespeichert — 2 von 9.";
  EXPECT_EQ(termin_dto(t).hinweis, "Nur ein Teil der Teilnehmer ist gespeichert — 2 von 9.");
}

TEST(KontaktDto, AnredeVonDerErstenAdresseMitEintrag) {
  km::Contact k;
  k.id = ki::ItemId("K1");
  k.account = ki::AccountId("ich@x.de");
  k.emails = {"kein Schluessel", " Zweit@X.de ", "erst@x.de"};
  const std::map<std::string, korbel_store::AnredeEintrag> anreden{
      {"erst@x.de", {"erst@x.de", korbel_store::Anrede::du, korbel_store::AnredeHerkunft::gesetzt, 1}},
      {"zweit@x.de", {"zweit@x.de", korbel_store::Anrede::sie, korbel_store::AnredeHerkunft::erschlossen, 1}},
  };
  auto d = kontakt_dto(k, anreden, {"zweit@x.de"});
  EXPECT_EQ(d.anrede, "sie");
  EXPECT_FALSE(d.anredeGesetzt);
  EXPECT_TRUE(d.binIch);
  EXPECT_EQ(d.adressen, k.emails);

  d = kontakt_dto(k, {}, {"erst@x.de "});
  EXPECT_EQ(d.anrede, "");
  EXPECT_FALSE(d.binIch);
}

}  // namespace
}  // namespace korbel_app::sicht
