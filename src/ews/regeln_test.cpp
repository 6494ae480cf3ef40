// Inbox rules against the fake Exchange server: reading, creating, deleting, and the refusals of a change.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ews/ablage_test_hilfe.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace ki = korbel_core::ids;
using korbel_testing::FakeRegel;
using korbel_testing::Stoerung;

std::string regelantwort(std::string_view inhalt) {
  return soap_antwort(
      "<m:GetInboxRulesResponse ResponseClass=\"Success\" xmlns:m=\"urn:m\" xmlns:t=\"urn:t\">"
      "<m:ResponseCode>NoError</m:ResponseCode>" +
      std::string(inhalt) + "</m:GetInboxRulesResponse>");
}

// A rule of this system's kind, enabled, at priority 1.
FakeRegel regel(std::string name, std::vector<std::string> von, std::string ziel) {
  FakeRegel r;
  r.name = std::move(name);
  r.von = std::move(von);
  r.ziel = std::move(ziel);
  return r;
}

TEST(EwsRegeln, ListetAlleRegelnMitAbsendernUndZiel) {
  Umgebung u;
  const std::string chef = u.server.ordner_anlegen(u.ordner("inbox"), "Chef");
  const std::string listen = u.server.ordner_anlegen(u.ordner("inbox"), "Listen");
  const std::string r1 = u.server.regel_anlegen(regel("Von Chef", {"chef@example.org"}, chef));
  FakeRegel zwei = regel("Zwei Absender", {"a@example.org", "b@example.org"}, listen);
  zwei.prioritaet = 2;
  zwei.aktiv = false;
  const std::string r2 = u.server.regel_anlegen(zwei);
  FakeRegel fremd = regel("Werbung weg", {}, "");
  fremd.prioritaet = 3;
  fremd.weitere_bedingungen = "<t:ContainsSubjectStrings><t:String>Werbung</t:String></t:ContainsSubjectStrings>";
  fremd.weitere_aktionen = "<t:Delete>true</t:Delete>";
  const std::string r3 = u.server.regel_anlegen(fremd);
  const std::vector<kb::Regel> erwartet = {
      {r1, "Von Chef", true, {"chef@example.org"}, ki::FolderId(chef)},
      {r2, "Zwei Absender", false, {"a@example.org", "b@example.org"}, ki::FolderId(listen)},
      {r3, "Werbung weg", true, {}, std::nullopt},
  };
  EXPECT_EQ(wert(u.backend->rules()), erwartet);
  EXPECT_NE(u.server.anfragen("GetInboxRules").at(0).rumpf.find("<m:MailboxSmtpAddress>nutzer@example.org<"),
            std::string::npos);
}

TEST(EwsRegeln, LueckenhafteRegelnNehmenIhreVorgaben) {
  struct Fall {
    std::string name;
    std::string antwort;
    std::vector<kb::Regel> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"ohne InboxRules", regelantwort(""), {}},
      {"leere InboxRules", regelantwort("<m:InboxRules/>"), {}},
      {"ohne Namen und Kennung",
       regelantwort("<m:InboxRules><t:Rule><t:IsEnabled>True</t:IsEnabled></t:Rule><t:Fremd/></m:InboxRules>"),
       {{"", "(ohne Namen)", false, {}, std::nullopt}}},
      {"leerer Name",
       regelantwort("<m:InboxRules><t:Rule><t:RuleId>R</t:RuleId><t:DisplayName/><t:IsEnabled>true</t:IsEnabled>"
                    "</t:Rule></m:InboxRules>"),
       {{"R", "", true, {}, std::nullopt}}},
      {"Adresse ohne Mail und Ziel ohne Kennung",
       regelantwort("<m:InboxRules><t:Rule><t:RuleId>R</t:RuleId><t:DisplayName>D</t:DisplayName><t:Conditions>"
                    "<t:FromAddresses><t:Address><t:Name>nur Name</t:Name></t:Address><t:Address><t:EmailAddress>"
                    "x@example.org</t:EmailAddress></t:Address></t:FromAddresses></t:Conditions><t:Actions>"
                    "<t:MoveToFolder><t:DistinguishedFolderId Id=\"junkemail\"/></t:MoveToFolder></t:Actions>"
                    "</t:Rule></m:InboxRules>"),
       {{"R", "D", false, {"x@example.org"}, std::nullopt}}},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.einspeisen("GetInboxRules", Stoerung::roh_antwort(200, f.antwort));
    EXPECT_EQ(wert(u.backend->rules()), f.erwartet) << f.name;
  }
}

TEST(EwsRegeln, LegtAnUndLoeschtGanzeRegeln) {
  Umgebung u;
  const std::string ziel = u.server.ordner_anlegen(u.ordner("inbox"), "Rundbriefe & Co");
  const std::string alt = u.server.regel_anlegen(regel("Alt", {"alt@example.org"}, ziel));

  ASSERT_TRUE(u.backend->rule_create(kb::NeueRegel{"Rundbrief <neu>", "news@example.org", ziel}));
  const std::string rumpf = u.server.anfragen("UpdateInboxRules").at(0).rumpf;
  std::size_t operationen = 0;
  for (auto pos = rumpf.find("<t:CreateRuleOperation>"); pos != std::string::npos;
       pos = rumpf.find("<t:CreateRuleOperation>", pos + 1)) {
    ++operationen;
  }
  EXPECT_EQ(operationen, 1u);
  EXPECT_NE(rumpf.find("<t:DisplayName>Rundbrief &lt;neu&gt;</t:DisplayName><t:Priority>1</t:Priority>"
                       "<t:IsEnabled>true</t:IsEnabled>"),
            std::string::npos);
  EXPECT_EQ(rumpf.find("RemoveOutlookRuleBlob"), std::string::npos);

  auto regeln = u.server.regeln();
  ASSERT_EQ(regeln.size(), 2u);
  EXPECT_EQ(regeln[0].name, "Rundbrief <neu>");
  EXPECT_EQ(regeln[0].prioritaet, 1);
  EXPECT_TRUE(regeln[0].aktiv);
  EXPECT_EQ(regeln[0].von, std::vector<std::string>{"news@example.org"});
  EXPECT_EQ(regeln[0].ziel, ziel);
  EXPECT_EQ(regeln[1].id, alt);

  const auto gelesen = wert(u.backend->rules());
  ASSERT_EQ(gelesen.size(), 2u);
  EXPECT_EQ(gelesen[0].id, regeln[0].id);

  ASSERT_TRUE(u.backend->rule_delete(alt));
  regeln = u.server.regeln();
  ASSERT_EQ(regeln.size(), 1u);
  EXPECT_EQ(regeln[0].name, "Rundbrief <neu>");
}

TEST(EwsRegeln, AenderungenScheitern) {
  struct Fall {
    std::string name;
    bool anlegen;  // otherwise delete
    bool blob = false;
    bool gesperrt = false;
    std::optional<Stoerung> stoerung;
    std::string text;
  };
  const std::string blobtext =
      "Unerwartete Antwort des Anbieters: Outlook hält die Regeln dieses Postfachs noch im alten "
      "Nur-Outlook-Format. Öffne die Regeln einmal in Outlook (Datei → Regeln und Benachrichtigungen) und "
      "speichere sie neu — danach kann Vexo Pavon eigene anlegen.";
  const std::vector<Fall> faelle = {
      {"Regel-Blob beim Anlegen", true, true, false, std::nullopt, blobtext},
      {"Regel-Blob beim Loeschen", false, true, false, std::nullopt, blobtext},
      {"Postfach gesperrt", true, false, true, std::nullopt,
       "Der Server meldet einen Fehler (200): Regeln (UpdateInboxRules): Der Server verweigert den Zugriff auf "
       "nutzer@example.org. Fehlt der Vollzugriff?"},
      {"unbekannte Regel", false, false, false, std::nullopt,
       "Der Server meldet einen Fehler (200): Regeln (UpdateInboxRules): ErrorInboxRulesValidationError — A "
       "validation error occurred while executing the rule operation."},
      {"keine Antwort", true, false, false, Stoerung::roh_antwort(200, soap_antwort("<m:Anders/>")),
       "Unerwartete Antwort des Anbieters: Regeln (UpdateInboxRules): keine Antwort"},
      {"SOAP-Fehler", false, false, false, Stoerung::soap("Kaputt"),
       "Der Server meldet einen Fehler (500): Regeln (UpdateInboxRules): Kaputt"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.regel_blob_setzen(f.blob);
    if (f.gesperrt) u.server.postfach_sperren(u.server.optionen().adresse);
    if (f.stoerung) u.server.einspeisen("UpdateInboxRules", *f.stoerung);
    auto ergebnis = f.anlegen ? u.backend->rule_create(kb::NeueRegel{"N", "a@example.org", u.ordner("inbox")})
                              : u.backend->rule_delete("UnbekannteRegel");
    ASSERT_FALSE(ergebnis) << f.name;
    EXPECT_EQ(ergebnis.error().text(), f.text) << f.name;
    EXPECT_TRUE(u.server.regeln().empty()) << f.name;
  }
}

TEST(EwsRegeln, LesenScheitert) {
  struct Fall {
    std::string name;
    std::optional<Stoerung> stoerung;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"Postfach gesperrt", std::nullopt,
       "Der Server meldet einen Fehler (200): Regeln (GetInboxRules): Der Server verweigert den Zugriff auf "
       "nutzer@example.org. Fehlt der Vollzugriff?"},
      {"keine Antwort", Stoerung::roh_antwort(200, soap_antwort("<m:GetInboxRulesResponses/>")),
       "Unerwartete Antwort des Anbieters: Regeln (GetInboxRules): keine Antwort"},
      {"Anmeldung abgelehnt", Stoerung::http_antwort(401),
       "Anmeldung erforderlich: Regeln (GetInboxRules): 401 — Der Server lehnt die Anmeldung ab."},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    if (f.stoerung) {
      u.server.einspeisen("GetInboxRules", *f.stoerung);
    } else {
      u.server.postfach_sperren(u.server.optionen().adresse);
    }
    auto ergebnis = u.backend->rules();
    ASSERT_FALSE(ergebnis) << f.name;
    EXPECT_EQ(ergebnis.error().text(), f.text) << f.name;
  }
}

}  // namespace
}  // namespace korbel_ews::backend::test
