#include "ews/entdecken.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_ews::entdecken {
namespace {

std::string antwort(const std::string& eintraege) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Autodiscover xmlns="http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006">
 <Response xmlns="http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a">
  <User><DisplayName>Nutzer</DisplayName></User>
  <Account>)" +
         eintraege + R"(</Account>
 </Response>
</Autodiscover>)";
}

std::string eintrag(const std::string& typ, const std::string& name, const std::string& smtp) {
  std::string s = "<AlternativeMailbox>";
  if (!typ.empty()) s += "<Type>" + typ + "</Type>";
  if (!name.empty()) s += "<DisplayName>" + name + "</DisplayName>";
  if (!smtp.empty()) s += "<SmtpAddress>" + smtp + "</SmtpAddress>";
  return s + "</AlternativeMailbox>";
}

struct Fall {
  const char* titel;
  std::string text;
  std::vector<Entdeckt> erwartet;
};

TEST(AlternativePostfaecher, LiestNurDelegiertePostfaecher) {
  const std::vector<Fall> faelle = {
      {"Delegat und Archiv",
       antwort(eintrag("Delegate", "Team", "team@example.org") + eintrag("Archive", "Archiv", "archiv@example.org")),
       {{"team@example.org", "Team"}}},
      {"Adresse getrimmt und klein, Name unveraendert",
       antwort(eintrag("Delegate", "  Chefin  ", "  Chefin.Mueller@Example.ORG ")),
       {{"chefin.mueller@example.org", "  Chefin  "}}},
      {"ohne Adresse oder nur Leerzeichen",
       antwort(eintrag("Delegate", "A", "") + eintrag("Delegate", "B", "   ")),
       {}},
      {"ohne Anzeigename", antwort(eintrag("Delegate", "", "x@example.org")), {{"x@example.org", ""}}},
      {"Typ mit Leerzeichen oder anderer Schreibung zaehlt nicht",
       antwort(eintrag(" Delegate", "A", "a@example.org") + eintrag("delegate", "B", "b@example.org")),
       {}},
      {"ohne Typ", antwort(eintrag("", "A", "a@example.org")), {}},
      {"doppelt bleibt doppelt",
       antwort(eintrag("Delegate", "A", "a@example.org") + eintrag("Delegate", "A", "a@example.org")),
       {{"a@example.org", "A"}, {"a@example.org", "A"}}},
      {"Grossbuchstaben ausserhalb von ASCII",
       antwort(eintrag("Delegate", "Ä", "ÄRGER@example.org")),
       {{"ärger@example.org", "Ä"}}},
      {"kein XML", "das ist kein XML", {}},
      {"leer", "", {}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(alternative_postfaecher(f.text), f.erwartet) << f.titel;
  }
}

}  // namespace
}  // namespace korbel_ews::entdecken
