// Refreshing one account from many threads at once, against the fake identity platform with rotating refresh
// tokens long enough to need several keychain pieces.
#include "auth/erneuerung.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plattform/http.hpp"
#include "plattform/schluesselbund.hpp"
#include "testing/fake_identitaet.hpp"

namespace korbel_auth::erneuerung {
namespace {

constexpr const char* kClient = "11111111-2222-3333-4444-555555555555";

class ErneuerungTest : public ::testing::Test {
 protected:
  korbel_testing::FakeIdentitaet fake{kClient};
  std::shared_ptr<const flow::Anmelder> anmelder = [this] {
    auto r = flow::Registrierung::korbel(flow::Mandant::organizations(), kClient);
    r.identitaetshost = fake.host();
    return std::make_shared<flow::Anmelder>(
        flow::Anmelder::neu(r, korbel_plattform::http::curl_client({fake.ca_datei()})));
  }();
  std::shared_ptr<korbel_plattform::schluesselbund::Speicherschluesselbund> bund =
      std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
  std::shared_ptr<speicher::Anmeldespeicher> speicher = std::make_shared<speicher::Anmeldespeicher>(bund);
  std::int64_t jetzt = 1'000'000;
  Erneuerer erneuerer{anmelder, speicher, [this] { return jetzt; }};
};

TEST_F(ErneuerungTest, ConcurrentRefreshesLeaveOneReadableRecordWithTheLiveToken) {
  fake.refresh_laenge(3'000);
  const flow::Anmeldung gespeichert{"anna@firma.de", "", fake.refresh_token_ausgeben(), 0};
  ASSERT_TRUE(speicher->schreiben(gespeichert).has_value());

  constexpr int kFaeden = 8;
  std::vector<std::expected<flow::Anmeldung, AuthError>> ergebnisse(kFaeden, std::unexpected(AuthError{}));
  {
    std::vector<std::jthread> faeden;
    for (int i = 0; i < kFaeden; ++i) {
      faeden.emplace_back([&, i] { ergebnisse[i] = erneuerer.erneuern("anna@firma.de", gespeichert); });
    }
  }
  for (const auto& e : ergebnisse) {
    ASSERT_TRUE(e.has_value()) << e.error().text();
    EXPECT_EQ(*e, *ergebnisse.front());
  }
  EXPECT_EQ(fake.erneuerungen(), 1u);
  const auto abgelegt = speicher->lesen("anna@firma.de");
  ASSERT_TRUE(abgelegt.has_value() && abgelegt->has_value()) << (abgelegt ? "" : abgelegt.error().text());
  EXPECT_EQ((*abgelegt)->refresh_token, ergebnisse.front()->refresh_token);
  EXPECT_TRUE(fake.refresh_gueltig((*abgelegt)->refresh_token));
  EXPECT_EQ(bund->eintraege().size(), 3u);

  // Once the access token is due, the next caller refreshes with the newest refresh token, even when it still holds
  // the voided one.
  jetzt += 3'600'000 - vorlauf_ms;
  auto spaeter = erneuerer.erneuern("anna@firma.de", gespeichert);
  ASSERT_TRUE(spaeter.has_value()) << spaeter.error().text();
  EXPECT_EQ(fake.erneuerungen(), 2u);
  EXPECT_EQ(speicher->lesen("anna@firma.de")->value().refresh_token, spaeter->refresh_token);
}

TEST_F(ErneuerungTest, TheRecordStaysUnderTheNameItWasReadWith) {
  fake.claims(R"({"preferred_username":"Anna@Firma.DE"})");
  const flow::Anmeldung gespeichert{"anna@firma.de", "", fake.refresh_token_ausgeben(), 0};
  auto neu = erneuerer.erneuern("anna@firma.de", gespeichert);
  ASSERT_TRUE(neu.has_value()) << neu.error().text();
  EXPECT_EQ(neu->konto, "Anna@Firma.DE");
  EXPECT_EQ(speicher->lesen("anna@firma.de")->value().refresh_token, neu->refresh_token);
  EXPECT_EQ(speicher->lesen("Anna@Firma.DE")->has_value(), false);

  // A new interactive sign-in brings a refresh token never seen here: it is redeemed, not the remembered one.
  jetzt += 3'600'000;
  const flow::Anmeldung neu_verbunden{"anna@firma.de", "", fake.refresh_token_ausgeben(), 0};
  auto danach = erneuerer.erneuern("anna@firma.de", neu_verbunden);
  ASSERT_TRUE(danach.has_value()) << danach.error().text();
  EXPECT_FALSE(fake.refresh_gueltig(neu_verbunden.refresh_token));
  EXPECT_TRUE(fake.refresh_gueltig(neu->refresh_token));
}

TEST_F(ErneuerungTest, AFailedRefreshOrKeychainWriteChangesNothing) {
  const flow::Anmeldung gespeichert{"anna@firma.de", "", fake.refresh_token_ausgeben(), 0};
  ASSERT_TRUE(speicher->schreiben(gespeichert).has_value());
  bund->stoerung_setzen(
      [](auto v, std::string_view, std::string_view) -> std::optional<korbel_plattform::schluesselbund::Fehler> {
        if (v == korbel_plattform::schluesselbund::Speicherschluesselbund::Vorgang::Schreiben) return {{"gesperrt"}};
        return std::nullopt;
      });
  EXPECT_EQ(erneuerer.erneuern("anna@firma.de", gespeichert).error(), AuthError::speicherfehler("gesperrt"));

  const flow::Anmeldung verfallen{"anna@firma.de", "", "verfallen", 0};
  EXPECT_EQ(erneuerer.erneuern("ben@firma.de", verfallen).error().code, "invalid_grant");
  EXPECT_EQ(speicher->lesen("anna@firma.de")->value().refresh_token, gespeichert.refresh_token);
}

}  // namespace
}  // namespace korbel_auth::erneuerung
