// The out-of-office assistant against the fake Exchange server: setting and reading back, the checks of a
// scheduled window, lenient reading of odd answers, and refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ews/ablage_test_hilfe.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

using kb::Abwesenheit;
using kb::Abwesenheitsstand;
using kb::Aussenkreis;
using korbel_testing::FakeAbwesenheit;
using korbel_testing::Stoerung;

constexpr std::int64_t beginn = 1740830400000;          // 2025-03-01T12:00:00Z
constexpr std::int64_t ende = beginn + 7 * 86'400'000;  // a week later

std::string oof_antwort(std::string_view einstellungen) {
  return soap_antwort(
      "<m:GetUserOofSettingsResponse xmlns:m=\"urn:m\" xmlns:t=\"urn:t\"><m:ResponseMessage "
      "ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode></m:ResponseMessage>" +
      std::string(einstellungen) + "</m:GetUserOofSettingsResponse>");
}

TEST(EwsAbwesenheit, SetzenUndZuruecklesen) {
  struct Fall {
    std::string name;
    Abwesenheit setzen;
    FakeAbwesenheit beim_server;
  };
  const std::vector<Fall> faelle = {
      {"aus",
       {Abwesenheitsstand::aus, "Bin da", "", Aussenkreis::bekannte, std::nullopt, std::nullopt},
       {"Disabled", "Known", std::nullopt, std::nullopt, "Bin da", ""}},
      {"an fuer niemand draussen",
       {Abwesenheitsstand::an, "Im Urlaub <bis> Montag & so", "On leave", Aussenkreis::niemand, std::nullopt,
        std::nullopt},
       {"Enabled", "None", std::nullopt, std::nullopt, "Im Urlaub <bis> Montag & so", "On leave"}},
      {"geplant fuer alle",
       {Abwesenheitsstand::geplant, "<p>Weg</p>", "<p>Away</p>", Aussenkreis::alle, beginn, ende},
       {"Scheduled", "All", beginn, ende, "<p>Weg</p>", "<p>Away</p>"}},
      {"an mit Fenster",
       {Abwesenheitsstand::an, "", "", Aussenkreis::alle, beginn, ende},
       {"Enabled", "All", beginn, ende, "", ""}},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    ASSERT_TRUE(u.backend->abwesenheit_setzen(f.setzen)) << f.name;
    EXPECT_EQ(u.server.abwesenheit(), f.beim_server) << f.name;
    EXPECT_EQ(wert(u.backend->abwesenheit()), f.setzen) << f.name;
  }
}

TEST(EwsAbwesenheit, FensterUndAntwortenImAuftrag) {
  struct Fall {
    std::string name;
    Abwesenheit setzen;
    std::string fehler;     // empty: the request goes out
    std::string enthalten;  // part of the request
    bool mit_dauer = false;
  };
  const std::vector<Fall> faelle = {
      {"geplant ohne Ende",
       {Abwesenheitsstand::geplant, "", "", Aussenkreis::alle, beginn, std::nullopt},
       "Eine geplante Abwesenheit braucht Beginn und Ende.",
       ""},
      {"geplant ohne Beginn",
       {Abwesenheitsstand::geplant, "", "", Aussenkreis::alle, std::nullopt, ende},
       "Eine geplante Abwesenheit braucht Beginn und Ende.",
       ""},
      {"geplant ohne Dauer",
       {Abwesenheitsstand::geplant, "", "", Aussenkreis::alle, beginn, beginn},
       "Das Ende der Abwesenheit liegt vor ihrem Beginn.",
       ""},
      {"geplant rueckwaerts",
       {Abwesenheitsstand::geplant, "", "", Aussenkreis::alle, ende, beginn},
       "Das Ende der Abwesenheit liegt vor ihrem Beginn.",
       ""},
      {"an rueckwaerts",
       {Abwesenheitsstand::an, "", "", Aussenkreis::alle, ende, beginn},
       "",
       "<t:Duration><t:StartTime>2025-03-08T12:00:00Z</t:StartTime><t:EndTime>2025-03-01T12:00:00Z</t:EndTime>"
       "</t:Duration>",
       true},
      {"an nur mit Beginn",
       {Abwesenheitsstand::an, "", "", Aussenkreis::alle, beginn, std::nullopt},
       "",
       "<t:OofState>Enabled</t:OofState><t:ExternalAudience>All</t:ExternalAudience><t:InternalReply>"},
      {"leere Antworten",
       {Abwesenheitsstand::aus, "", "", Aussenkreis::bekannte, std::nullopt, std::nullopt},
       "",
       "<t:InternalReply><t:Message></t:Message></t:InternalReply><t:ExternalReply><t:Message></t:Message>"
       "</t:ExternalReply>"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    auto ergebnis = u.backend->abwesenheit_setzen(f.setzen);
    const auto anfragen = u.server.anfragen("SetUserOofSettingsRequest");
    if (!f.fehler.empty()) {
      ASSERT_FALSE(ergebnis) << f.name;
      EXPECT_EQ(ergebnis.error().text(), f.fehler) << f.name;
      EXPECT_TRUE(anfragen.empty()) << f.name;
      continue;
    }
    ASSERT_TRUE(ergebnis) << f.name << ": " << ergebnis.error().text();
    ASSERT_EQ(anfragen.size(), 1u) << f.name;
    EXPECT_NE(anfragen[0].rumpf.find(f.enthalten), std::string::npos) << f.name;
    EXPECT_EQ(anfragen[0].rumpf.find("<t:Duration>") != std::string::npos, f.mit_dauer) << f.name;
  }
}

TEST(EwsAbwesenheit, LiestUngewoehnlicheAntwortenNachsichtig) {
  struct Fall {
    std::string name;
    std::string einstellungen;
    Abwesenheit erwartet;
  };
  const std::vector<Fall> faelle = {
      {"Zustand klein geschrieben",
       "<t:OofSettings><t:OofState>enabled</t:OofState></t:OofSettings>",
       {Abwesenheitsstand::aus, "", "", Aussenkreis::bekannte, std::nullopt, std::nullopt}},
      {"Known",
       "<t:OofSettings><t:OofState>Enabled</t:OofState><t:ExternalAudience>Known</t:ExternalAudience>"
       "</t:OofSettings>",
       {Abwesenheitsstand::an, "", "", Aussenkreis::bekannte, std::nullopt, std::nullopt}},
      {"unbekannter Kreis",
       "<t:OofSettings><t:ExternalAudience>Everyone</t:ExternalAudience></t:OofSettings>",
       {Abwesenheitsstand::aus, "", "", Aussenkreis::bekannte, std::nullopt, std::nullopt}},
      {"None",
       "<t:OofSettings><t:ExternalAudience>None</t:ExternalAudience></t:OofSettings>",
       {Abwesenheitsstand::aus, "", "", Aussenkreis::niemand, std::nullopt, std::nullopt}},
      {"unlesbares Ende",
       "<t:OofSettings><t:OofState>Scheduled</t:OofState><t:Duration><t:StartTime>2025-03-01T13:00:00+01:00"
       "</t:StartTime><t:EndTime>naechste Woche</t:EndTime></t:Duration></t:OofSettings>",
       {Abwesenheitsstand::geplant, "", "", Aussenkreis::bekannte, beginn, std::nullopt}},
      {"UserOofSettings mit Antworten",
       "<t:UserOofSettings><t:ExternalAudience>All</t:ExternalAudience><t:InternalReply><t:Message> drinnen "
       "</t:Message></t:InternalReply><t:ExternalReply/></t:UserOofSettings>",
       {Abwesenheitsstand::aus, " drinnen ", "", Aussenkreis::alle, std::nullopt, std::nullopt}},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.einspeisen("GetUserOofSettingsRequest", Stoerung::roh_antwort(200, oof_antwort(f.einstellungen)));
    EXPECT_EQ(wert(u.backend->abwesenheit()), f.erwartet) << f.name;
  }
}

TEST(EwsAbwesenheit, Ablehnungen) {
  const std::string verweigert = "Der Server verweigert den Zugriff auf nutzer@example.org. Fehlt der Vollzugriff?";
  struct Fall {
    std::string name;
    bool lesen;
    std::optional<Stoerung> stoerung;  // none: the mailbox is blocked
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"Lesen gesperrt", true, std::nullopt,
       "Der Server meldet einen Fehler (200): Abwesenheit lesen (GetUserOofSettings): " + verweigert},
      {"Setzen gesperrt", false, std::nullopt,
       "Der Server meldet einen Fehler (200): Abwesenheit setzen (SetUserOofSettings): " + verweigert},
      {"Ablehnung nur am Antwortelement", true,
       Stoerung::roh_antwort(200, soap_antwort("<m:GetUserOofSettingsResponse ResponseClass=\"Error\" "
                                               "xmlns:m=\"urn:m\"><m:MessageText>nein</m:MessageText><m:ResponseCode>"
                                               "ErrorInvalidUserOofSettings</m:ResponseCode>"
                                               "</m:GetUserOofSettingsResponse>")),
       "Der Server meldet einen Fehler (200): Abwesenheit lesen (GetUserOofSettings): ErrorInvalidUserOofSettings — "
       "nein"},
      {"Lesen ohne Antwort", true, Stoerung::roh_antwort(200, soap_antwort("")),
       "Unerwartete Antwort des Anbieters: Abwesenheit lesen (GetUserOofSettings): keine Antwort"},
      {"Lesen ohne Einstellungen", true, Stoerung::roh_antwort(200, oof_antwort("")),
       "Unerwartete Antwort des Anbieters: Abwesenheit lesen (GetUserOofSettings): keine OofSettings in der "
       "Antwort"},
      {"Setzen ohne Antwort", false, Stoerung::roh_antwort(200, soap_antwort("<m:Anders/>")),
       "Unerwartete Antwort des Anbieters: Abwesenheit setzen (SetUserOofSettings): keine Antwort"},
      {"Setzen ohne Antwortmeldung", false,
       Stoerung::roh_antwort(200, soap_antwort("<m:SetUserOofSettingsResponse xmlns:m=\"urn:m\"/>")),
       "Unerwartete Antwort des Anbieters: Abwesenheit setzen (SetUserOofSettings): keine Antwortmeldung"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    if (f.stoerung) {
      u.server.einspeisen(f.lesen ? "GetUserOofSettingsRequest" : "SetUserOofSettingsRequest", *f.stoerung);
    } else {
      u.server.postfach_sperren(u.server.optionen().adresse);
    }
    const Abwesenheit an{Abwesenheitsstand::an, "x", "y", Aussenkreis::alle, std::nullopt, std::nullopt};
    std::string text = "gelungen";
    if (f.lesen) {
      if (auto e = u.backend->abwesenheit(); !e) text = e.error().text();
    } else {
      if (auto e = u.backend->abwesenheit_setzen(an); !e) text = e.error().text();
    }
    EXPECT_EQ(text, f.text) << f.name;
  }
}

}  // namespace
}  // namespace korbel_ews::backend::test
