// The grants against the fake identity platform, through the real HTTP client over TLS.
#include <gtest/gtest.h>

#include "auth/flow.hpp"
#include "plattform/http.hpp"
#include "plattform/http_server.hpp"
#include "testing/fake_identitaet.hpp"
#include "testing/tiefe.hpp"

namespace korbel_auth::flow {
namespace {

using namespace std::chrono_literals;
using korbel_testing::FakeIdentitaet;

constexpr const char* kClient = "11111111-2222-3333-4444-555555555555";

class AnmelderTest : public ::testing::Test {
 protected:
  FakeIdentitaet fake{kClient};
  Registrierung registrierung = [this] {
    auto r = Registrierung::korbel(Mandant::organizations(), kClient);
    r.identitaetshost = fake.host();
    return r;
  }();

  Anmelder anmelder(Fristen fristen = {}) {
    return Anmelder::neu(registrierung, korbel_plattform::http::curl_client({fake.ca_datei()}), fristen);
  }
  std::string letzter_rumpf() { return fake.anfragen().back().rumpf; }
};

TEST_F(AnmelderTest, RefreshGrantSendsItsPairsInOrderAndKeepsWhatTheAnswerLacks) {
  const Anmeldung alt{"anna@firma.de", "", fake.refresh_token_ausgeben(), 0};
  fake.claims(R"({"upn":"Anna@Firma.de"})");
  auto neu = anmelder().erneuern(alt, 1'000);
  ASSERT_TRUE(neu.has_value()) << neu.error().text();
  EXPECT_EQ(letzter_rumpf().substr(0, letzter_rumpf().find("&scope=")),
            std::string("client_id=") + kClient + "&grant_type=refresh_token&refresh_token=" + alt.refresh_token);
  EXPECT_TRUE(letzter_rumpf().find("&scope=offline_access+openid+profile+https%3A%2F%2Fgraph.microsoft.com%2F") !=
              std::string::npos);
  EXPECT_EQ(fake.anfragen().back().content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(neu->konto, "Anna@Firma.de");
  EXPECT_EQ(neu->laeuft_ab_ms, 1'000 + 3'600'000);
  EXPECT_NE(neu->refresh_token, alt.refresh_token);
  EXPECT_TRUE(fake.refresh_gueltig(neu->refresh_token));
  EXPECT_FALSE(fake.refresh_gueltig(alt.refresh_token));

  // Without rotation the answer carries no refresh token: the current one stays, and so does the account.
  fake.rotation(false);
  fake.claims("");
  auto weiter = anmelder().erneuern(*neu, 2'000);
  ASSERT_TRUE(weiter.has_value()) << weiter.error().text();
  EXPECT_EQ(weiter->refresh_token, neu->refresh_token);
  EXPECT_EQ(weiter->konto, "Anna@Firma.de");
  EXPECT_NE(weiter->access_token, neu->access_token);
}

TEST_F(AnmelderTest, RefusalsBecomeCodeAndFirstLineOrAnExcerpt) {
  auto a = anmelder();
  const Anmeldung alt{"anna@firma.de", "", "verfallen", 0};
  const auto abgelehnt = a.erneuern(alt, 0).error();
  EXPECT_EQ(abgelehnt,
            AuthError::abgelehnt("invalid_grant", "AADSTS70000: The provided refresh token is invalid or expired."));
  EXPECT_FALSE(voruebergehend(abgelehnt));

  std::string html = "<html>";
  for (int i = 0; i < 250; ++i) html += "x";
  fake.antwort_einmal(502, html, "text/html");
  const auto gateway = a.erneuern(alt, 0).error();
  EXPECT_EQ(gateway, AuthError::abgelehnt("502", html.substr(0, 200) + " …"));
  EXPECT_TRUE(voruebergehend(gateway));

  fake.antwort_einmal(400, R"({"error":7,"error_description":["x"]})");
  EXPECT_EQ(a.erneuern(alt, 0).error(), AuthError::abgelehnt("unbekannt", R"({"error":7,"error_description":["x"]})"));

  // Refusals nested as deep as the answer's megabyte allows are no OAuth error: their status and an excerpt.
  for (const auto& tief : {korbel_testing::tiefe_liste(400'000), korbel_testing::tiefes_objekt(150'000)}) {
    fake.antwort_einmal(400, tief);
    EXPECT_EQ(a.erneuern(alt, 0).error(), AuthError::abgelehnt("400", tief.substr(0, 200) + " …"));
  }

  fake.antwort_einmal(200, R"({"access_token":"eyJ-geheim","expires_in":"bald"})");
  const auto kaputt = a.erneuern(alt, 0).error();
  EXPECT_EQ(kaputt.art, AuthError::Art::Unlesbar);
  EXPECT_EQ(kaputt.text().find("geheim"), std::string::npos) << kaputt.text();

  fake.zustimmung_fehlt(true);
  const auto zustimmung = a.erneuern(alt, 0).error();
  EXPECT_TRUE(zustimmung.braucht_zustimmung()) << zustimmung.text();
  EXPECT_EQ(zustimmung.text(),
            "Anmeldung abgelehnt (invalid_grant): AADSTS65001: The user or administrator has not consented to use the "
            "application.");
  EXPECT_EQ(registrierung.freigabe_bei(zustimmung, "anna@firma.de"),
            registrierung.admin_consent_url("firma.de", "http://localhost", "korbel-freigabe"));
}

TEST_F(AnmelderTest, AnUnreachableOrSilentServiceIsANetworkFailure) {
  const Anmeldung alt{"anna@firma.de", "", fake.refresh_token_ausgeben(), 0};
  fake.verzoegerung(700ms);
  Fristen kurz;
  kurz.gesamt = 300ms;
  const auto still = anmelder(kurz).erneuern(alt, 0).error();
  EXPECT_EQ(still, AuthError::unerreichbar("Der Anmeldedienst hat innerhalb von 1 Sekunden nicht geantwortet."));
  EXPECT_TRUE(voruebergehend(still));

  // A port nobody listens on any more.
  auto leer = korbel_plattform::http_server::HttpServer::starten(
      [](const korbel_plattform::http_server::Anfrage&) { return korbel_plattform::http_server::Antwort{}; });
  ASSERT_TRUE(leer.has_value());
  auto weg = registrierung;
  weg.identitaetshost = "127.0.0.1:" + std::to_string((*leer)->port());
  (*leer)->stoppen();
  leer->reset();
  const auto fehler = Anmelder::neu(weg).erneuern(alt, 0).error();
  EXPECT_EQ(fehler.art, AuthError::Art::Unerreichbar) << fehler.text();
  EXPECT_TRUE(voruebergehend(fehler));
}

}  // namespace
}  // namespace korbel_auth::flow
