// The relay client against the fake Sendrik relay over HTTPS with a test CA: base addresses and token forms, the
// token answer checks, sign-in through the real loopback listener, refresh, revocation, the quarantine tools, the
// relay's refusals and size limits, and feedback on delivered messages.
#include "app/sendrik/sendrik.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "plattform/http.hpp"
#include "plattform/schluesselbund.hpp"
#include "testing/fake_sendrik.hpp"
#include "testing/tiefe.hpp"

namespace korbel_app::sendrik {
namespace {

using namespace std::chrono_literals;
using korbel_testing::FakeSendrik;
using nlohmann::json;
namespace http = korbel_plattform::http;
namespace sb = korbel_plattform::schluesselbund;

const std::string kHex64(64, 'a');

std::string fehler_von(const Antwort& a) { return a ? std::string("(Erfolg) ") + a->dump() : a.error(); }

TEST(SendrikBasis, OnlyBareHttpsAddressesAreAccepted) {
  const std::string nur_basis = "Bitte die HTTPS-Serveradresse ohne Pfad, Zugangsdaten oder Parameter eingeben.";
  struct Fall {
    std::string eingabe, erwartet;
    bool gut;
  };
  const std::vector<Fall> faelle{
      {"https://relay.example", "https://relay.example/", true},
      {"https://relay.example/", "https://relay.example/", true},
      {"https://relay.example:8443", "https://relay.example:8443/", true},
      {"http://relay.example/", nur_basis, false},
      {"https://relay.example/api/", nur_basis, false},
      {"https://anna@relay.example/", nur_basis, false},
      {"https://anna:geheim@relay.example/", nur_basis, false},
      {"https://relay.example/?", nur_basis, false},
      {"https://relay.example/?a=1", nur_basis, false},
      {"https://relay.example/#", nur_basis, false},
      {"https://relay.example/#teil", nur_basis, false},
      {"", "Ungültige Serveradresse.", false},
      {"relay.example", "Ungültige Serveradresse.", false},
  };
  for (const auto& f : faelle) {
    const auto r = basis(f.eingabe);
    EXPECT_EQ(r.has_value(), f.gut) << f.eingabe;
    EXPECT_EQ(r ? *r : r.error(), f.erwartet) << f.eingabe;
  }
}

TEST(SendrikBasis, TokenFormsHaveTheirPrefixAndSixtyFourHexDigits) {
  EXPECT_TRUE(ist_schluessel("sk_" + kHex64));
  EXPECT_TRUE(ist_schluessel("sk_" + std::string(32, 'F') + std::string(32, '9')));
  EXPECT_FALSE(ist_schluessel("sk_" + kHex64.substr(1) + "g"));  // a letter beyond f
  EXPECT_FALSE(ist_schluessel("sk_" + kHex64 + "a"));            // 68 characters
  EXPECT_FALSE(ist_schluessel("skr_" + kHex64));                 // a refresh token is no key
  EXPECT_TRUE(ist_refresh_token("skr_" + kHex64));
  EXPECT_FALSE(ist_refresh_token("sk_" + kHex64));
  EXPECT_FALSE(ist_refresh_token("skr_" + kHex64.substr(1)));
}

TEST(SendrikBasis, StoredSignInNeedsAllThreeTextsAndIgnoresOthers) {
  const auto gut =
      zugang_lesen(R"({"server":"https://r.example/","refresh":"x","until":"2027-01-01T00:00:00Z","neu":[1]})");
  ASSERT_TRUE(gut.has_value()) << gut.error();
  EXPECT_EQ(gut->until, "2027-01-01T00:00:00Z");
  for (const auto* text : {R"({"server":"s","refresh":"r"})", R"({"server":"s","refresh":"r","until":1})",
                           R"({"server":"s","refresh":"r","until":"u","until":"v"})", R"(["s","r"])", "",
                           R"({"server":"s","refresh":"r","until":"u"} x)"}) {
    EXPECT_FALSE(zugang_lesen(text).has_value()) << text;
  }
  EXPECT_EQ(zugang_text({"https://r.example/", "skr_1", "2027-01-01T00:00:00Z"}),
            R"({"server":"https://r.example/","refresh":"skr_1","until":"2027-01-01T00:00:00Z"})");
}

TEST(SendrikBasis, TimesInAndOutOfRfc3339) {
  EXPECT_EQ(rfc3339_text(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_text(1'765'703'700'000), "2025-12-14T09:15:00+00:00");
  EXPECT_EQ(rfc3339_text(1'765'703'700'042), "2025-12-14T09:15:00.042+00:00");
  EXPECT_EQ(rfc3339_text(-1), "1969-12-31T23:59:59.999+00:00");
  EXPECT_FALSE(rfc3339_text(253'402'300'800'000).has_value());
  EXPECT_FALSE(rfc3339_text(INT64_MIN).has_value());

  EXPECT_EQ(rfc3339_sekunden("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(rfc3339_sekunden("1970-01-01T01:00:00.999+01:00"), 0);
  EXPECT_EQ(rfc3339_sekunden("2024-02-29T00:00:00-00:30"), 1'709'166'600);
  for (const auto* falsch : {"2023-02-29T00:00:00Z", "2027-01-01T00:00:00", "2027-01-01 00:00Z", "2027-13-01T00:00:00Z",
                             "2027-01-01T24:00:00Z", "2027-01-01T00:00:00.Z", "morgen"}) {
    EXPECT_FALSE(rfc3339_sekunden(falsch).has_value()) << falsch;
  }
}

// Follows the relay's authorize redirect to the loopback listener, as a browser would.
void folgen(http::HttpClient& client, const std::string& url) {
  http::Anfrage a;
  a.url = url;
  a.umleitungen_folgen = false;
  auto antwort = client.senden(a);
  if (!antwort || !antwort->kopf("Location")) return;
  a.url = *antwort->kopf("Location");
  (void)client.senden(a);
}

enum class Bund { Speicher, SecretService };
[[maybe_unused]] void PrintTo(Bund b, std::ostream* os) {
  *os << (b == Bund::Speicher ? "in-memory keychain" : "Secret Service");
}

class SendrikTest : public ::testing::TestWithParam<Bund> {
 protected:
  void SetUp() override {
    if (GetParam() == Bund::SecretService) {
      if (!std::getenv("KORBEL_SCHLUESSELBUND_TEST")) {
        GTEST_SKIP() << "läuft nur unter src/auth/mit_schluesselbund.sh (CTest: korbel_app_schluesselbund)";
      }
      bund = sb::secret_service();
    } else {
      speicherbund = std::make_shared<sb::Speicherschluesselbund>();
      bund = speicherbund;
    }
    (void)bund->loeschen(kDienst, kKonto);
    relais = std::make_unique<Relais>(umgebung());
  }
  void TearDown() override {
    for (auto& t : browser_laeufe) t.join();
    if (bund) (void)bund->loeschen(kDienst, kKonto);
  }

  Umgebung umgebung() {
    Umgebung u;
    u.http = client;
    u.schluesselbund = bund;
    u.uhr = [this] { return jetzt_ms.load(); };
    u.browser = [this](const std::string& url) -> std::expected<void, std::string> {
      browser_urls.push_back(url);
      browser_laeufe.emplace_back([c = client, url] { folgen(*c, url); });
      return {};
    };
    u.anmeldefrist = 20s;
    return u;
  }

  std::optional<std::string> gespeichert() {
    auto r = bund->lesen(kDienst, kKonto);
    return r ? *r : std::nullopt;
  }
  // A sign-in stored as if from an earlier run, confirmed for another 30 days.
  std::string zugang_ablegen() {
    const auto refresh = fake.refresh_ausgeben();
    const auto bis = *rfc3339_text((jetzt_ms / 1000 + 30 * 86400) * 1000);
    EXPECT_TRUE(bund->schreiben(kDienst, kKonto, zugang_text({fake.basis(), refresh, bis})).has_value());
    return refresh;
  }
  Antwort rufen(std::string_view name, json argumente = json::object()) { return relais->rufen(name, argumente); }
  std::uint64_t verbindung_von(const Antwort& a) {
    return a && a->contains("verbindung") ? (*a)["verbindung"].get<std::uint64_t>() : 0;
  }

  FakeSendrik fake;
  std::shared_ptr<http::HttpClient> client = http::curl_client({.ca_datei = fake.ca_datei()});
  std::shared_ptr<sb::Speicherschluesselbund> speicherbund;
  std::shared_ptr<sb::Schluesselbund> bund;
  std::atomic<std::int64_t> jetzt_ms{korbel_basis::now_ms()};
  std::vector<std::string> browser_urls;
  std::vector<std::thread> browser_laeufe;
  std::unique_ptr<Relais> relais;
};

INSTANTIATE_TEST_SUITE_P(Schluesselbund, SendrikTest, ::testing::Values(Bund::Speicher, Bund::SecretService),
                         [](const auto& p) { return p.param == Bund::Speicher ? "Speicher" : "SecretService"; });

TEST_P(SendrikTest, SignInListsTheQuarantineAndStoresOnlyServerRefreshAndUntil) {
  const auto seite = rufen("quarantaene.anmelden", {{"server", fake.basis()}});
  ASSERT_TRUE(seite.has_value()) << seite.error();
  EXPECT_EQ((*seite)["email"], "anna@firma.de");
  EXPECT_EQ((*seite)["data"].size(), 3u);
  EXPECT_EQ((*seite)["server"], fake.basis());
  EXPECT_TRUE((*seite)["confirmation_expires_at"].is_string());
  EXPECT_GE(verbindung_von(seite), 1u);

  // The authorize URL carries the seven parameters in their order, with a loopback redirect.
  ASSERT_EQ(browser_urls.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      browser_urls[0], std::regex(fake.basis() + R"(portal/oauth/authorize\?client_id=korbel)"
                                                 R"(&response_type=code&scope=mailbox&redirect_uri=)"
                                                 R"(http%3A%2F%2F127\.0\.0\.1%3A\d+%2F&state=[A-Za-z0-9_-]{43})"
                                                 R"(&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256)")))
      << browser_urls[0];

  const auto text = gespeichert();
  ASSERT_TRUE(text.has_value());
  const auto zugang = json::parse(*text);
  EXPECT_EQ(zugang.size(), 3u);
  EXPECT_EQ(zugang["server"], fake.basis());
  EXPECT_TRUE(fake.refresh_gueltig(zugang["refresh"]));
  EXPECT_EQ(zugang["until"], (*seite)["confirmation_expires_at"]);
  EXPECT_EQ(text->find("sk_"), std::string::npos) << "the access token stays in memory";
}

TEST_P(SendrikTest, ASignInStaysInForceWhenItsFirstPageFails) {
  fake.antwort_einmal("/api/mailbox/v1/quarantine", 500, "{}");
  EXPECT_EQ(fehler_von(rufen("quarantaene.anmelden", {{"server", fake.basis()}})),
            "Sendrik hat die Anfrage abgelehnt (HTTP 500).");
  EXPECT_TRUE(gespeichert().has_value());
  const auto liste = rufen("quarantaene.liste");
  ASSERT_TRUE(liste.has_value()) << liste.error();
  EXPECT_EQ(fake.erneuerungen(), 0u) << "the access token from the sign-in is used";
}

TEST_P(SendrikTest, ACallbackWithAForeignStateIsRefusedAndThePreviousSignInStays) {
  const auto frueher = zugang_ablegen();
  fake.rueckruf(FakeSendrik::Rueckruf::FremderState);
  auto u = umgebung();
  u.anmeldefrist = 400ms;
  relais = std::make_unique<Relais>(u);
  const auto r = rufen("quarantaene.anmelden", {{"server", fake.basis()}});
  EXPECT_EQ(fehler_von(r), "Der Rückruf gehört nicht zu dieser Anmeldung und wurde verworfen.");
  EXPECT_TRUE(fake.refresh_gueltig(frueher));
  EXPECT_NE(gespeichert().value_or("").find(frueher), std::string::npos);
  for (const auto& a : fake.anfragen()) EXPECT_NE(a.ziel, "/api/mailbox/oauth/token");
}

TEST_P(SendrikTest, WaitingForTheBrowserDoesNotHoldBackOtherRelayCalls) {
  std::promise<std::string> url;
  auto u = umgebung();
  u.browser = [&url](const std::string& adresse) -> std::expected<void, std::string> {
    url.set_value(adresse);
    return {};
  };
  relais = std::make_unique<Relais>(u);
  ASSERT_TRUE(rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", fake.schluessel_ausgeben()}}));
  auto anmeldung = std::async(std::launch::async, [&] {
    return rufen("quarantaene.anmelden", {{"server", fake.basis()}});
  });
  const auto adresse = url.get_future().get();
  // The sign-in waits for the browser now; the quarantine still answers.
  const auto liste = rufen("quarantaene.liste");
  EXPECT_TRUE(liste.has_value()) << liste.error();
  folgen(*client, adresse);
  const auto r = anmeldung.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_GT(verbindung_von(r), verbindung_von(liste));
}

TEST_P(SendrikTest, TokenAnswersOutsideTheirLimitsAreRefused) {
  const auto jetzt = jetzt_ms / 1000;
  const auto in = [&](std::int64_t s) { return json(*rfc3339_text((jetzt + s) * 1000)); };
  const std::string antwort = "Ungültige Anmeldeantwort.";
  struct Fall {
    json access, refresh, expires_in, bis;
    std::string erwartet;
  };
  const json zugriff = "sk_" + kHex64, refresh = "skr_" + kHex64;
  const std::vector<Fall> faelle{
      {zugriff, refresh, 0, in(600), antwort},
      {zugriff, refresh, 3601, in(600), antwort},
      {zugriff, refresh, 60.0, in(600), antwort},
      {zugriff, refresh, "60", in(600), antwort},
      {zugriff, refresh, json(), in(600), antwort},
      {zugriff, refresh, 3600, in(31 * 86400), antwort},
      {zugriff, refresh, 3600, in(2'592'061), antwort},
      {zugriff, refresh, 3600, in(0), antwort},
      {zugriff, refresh, 3600, in(-60), antwort},
      {"sk_" + kHex64.substr(1), refresh, 3600, in(600), antwort},
      {"skr_" + kHex64, refresh, 3600, in(600), antwort},
      {zugriff, "skr_" + kHex64 + "0", 3600, in(600), antwort},
      {zugriff, refresh, 3600, "in dreissig Tagen", "Ungültige Gültigkeitsdauer."},
      {zugriff, refresh, 3600, json(), "Ungültige Gültigkeitsdauer."},
  };
  for (const auto& f : faelle) {
    json a{{"access_token", f.access}, {"refresh_token", f.refresh}, {"confirmation_expires_at", f.bis}};
    if (!f.expires_in.is_null()) a["expires_in"] = f.expires_in;
    const auto r = relais->uebernehmen(fake.basis(), a, 7);
    EXPECT_EQ(r ? std::string("(Erfolg)") : r.error(), f.erwartet) << a.dump();
  }
  EXPECT_FALSE(gespeichert().has_value());

  // Thirty days and one minute is the longest confirmation; a near confirmation caps the access token.
  const auto lang = relais->uebernehmen(fake.basis(),
                                        {{"access_token", zugriff},
                                         {"refresh_token", refresh},
                                         {"expires_in", 3600},
                                         {"confirmation_expires_at", in(2'592'060)}},
                                        7);
  ASSERT_TRUE(lang.has_value()) << lang.error();
  EXPECT_EQ(lang->ablauf, jetzt + 3600);
  const auto kurz = relais->uebernehmen(fake.basis(),
                                        {{"access_token", zugriff},
                                         {"refresh_token", refresh},
                                         {"expires_in", 3600},
                                         {"confirmation_expires_at", in(600)}},
                                        7);
  ASSERT_TRUE(kurz.has_value()) << kurz.error();
  EXPECT_EQ(kurz->ablauf, jetzt + 600);
  EXPECT_EQ(kurz->nummer, 7u);
  EXPECT_EQ(json::parse(*gespeichert())["until"], in(600));
}

TEST_P(SendrikTest, AccessTokenIsRefreshedWithinItsLastMinuteAndKeepsTheConnectionNumber) {
  zugang_ablegen();
  const auto erste = rufen("quarantaene.liste");
  ASSERT_TRUE(erste.has_value()) << erste.error();
  EXPECT_EQ(fake.erneuerungen(), 1u);
  const auto ablauf = *relais->gespeichert()->ablauf;

  jetzt_ms = (ablauf - 61) * 1000;
  ASSERT_TRUE(rufen("quarantaene.liste"));
  EXPECT_EQ(fake.erneuerungen(), 1u) << "61 seconds left: used as it is";

  jetzt_ms = (ablauf - 59) * 1000;
  const auto dritte = rufen("quarantaene.liste");
  ASSERT_TRUE(dritte.has_value()) << dritte.error();
  EXPECT_EQ(fake.erneuerungen(), 2u) << "59 seconds left: refreshed first";
  EXPECT_EQ(verbindung_von(dritte), verbindung_von(erste));
  // An id listed before the refresh is still good for an action.
  EXPECT_TRUE(rufen("quarantaene.freigeben", {{"id", 1}, {"verbindung", verbindung_von(erste)}}));

  // A new process gets a new number for the same sign-in.
  relais = std::make_unique<Relais>(umgebung());
  (void)rufen("quarantaene.liste");
  const auto neu = rufen("quarantaene.liste");
  ASSERT_TRUE(neu.has_value()) << neu.error();
  EXPECT_EQ(fake.erneuerungen(), 3u);
}

TEST_P(SendrikTest, StoredSignInStatesBeforeAnyRequest) {
  struct Fall {
    std::optional<std::string> gespeichert;
    std::string erwartet;
  };
  const auto bis = *rfc3339_text((jetzt_ms / 1000 + 86400) * 1000);
  const std::vector<Fall> faelle{
      {std::nullopt, "Bitte unter Einstellungen → Spamfilter mit Sendrik verbinden."},
      {"kein json", "Gespeicherte Anmeldung ungültig. Bitte neu verbinden."},
      {zugang_text({fake.basis(), "skr_x", "bald"}), "Gespeicherte Anmeldung ungültig."},
      {zugang_text({fake.basis(), "skr_x", *rfc3339_text(jetzt_ms / 1000 * 1000)}),
       "Bitte unter Einstellungen → Spamfilter die Verbindung nach 30 Tagen erneut bestätigen."},
      {zugang_text({"http://127.0.0.1/", "skr_x", bis}),
       "Bitte die HTTPS-Serveradresse ohne Pfad, Zugangsdaten oder Parameter eingeben."},
      {zugang_text({fake.basis(), "skr_unbekannt", bis}),
       "Die Bestätigung ist abgelaufen oder wurde widerrufen. Bitte unter Einstellungen → Spamfilter erneut anmelden."},
  };
  for (const auto& f : faelle) {
    (void)bund->loeschen(kDienst, kKonto);
    if (f.gespeichert) {
      ASSERT_TRUE(bund->schreiben(kDienst, kKonto, *f.gespeichert).has_value());
    }
    EXPECT_EQ(fehler_von(rufen("quarantaene.liste")), f.erwartet) << f.gespeichert.value_or("(nichts)");
  }
}

TEST_P(SendrikTest, SignOutRevokesThenDeletesAndKeepsTheSignInWhenRevokingFails) {
  auto getrennt = rufen("quarantaene.trennen");
  ASSERT_TRUE(getrennt.has_value()) << getrennt.error();
  EXPECT_EQ(*getrennt, json({{"getrennt", true}}));
  EXPECT_TRUE(fake.anfragen().empty()) << "nothing stored: no request";

  const auto refresh = zugang_ablegen();
  ASSERT_TRUE(rufen("quarantaene.liste"));
  fake.widerruf_scheitert(true);
  EXPECT_EQ(fehler_von(rufen("quarantaene.trennen")), "Anmeldung abgelehnt (HTTP 503).");
  EXPECT_TRUE(gespeichert().has_value());
  EXPECT_TRUE(rufen("quarantaene.liste").has_value()) << "the connection is not forgotten";

  fake.widerruf_scheitert(false);
  ASSERT_TRUE(rufen("quarantaene.trennen"));
  EXPECT_FALSE(gespeichert().has_value());
  EXPECT_FALSE(fake.refresh_gueltig(refresh));
  EXPECT_EQ(fehler_von(rufen("quarantaene.liste")), "Bitte unter Einstellungen → Spamfilter mit Sendrik verbinden.");
}

TEST_P(SendrikTest, KeyConnectionReplacesASignInOnlyAfterItsRevocation) {
  const auto refresh = zugang_ablegen();
  const auto alt = rufen("quarantaene.liste");
  ASSERT_TRUE(alt.has_value()) << alt.error();
  const auto schluessel = fake.schluessel_ausgeben();

  fake.widerruf_scheitert(true);
  EXPECT_EQ(fehler_von(rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", schluessel}})),
            "Anmeldung abgelehnt (HTTP 503).");
  EXPECT_EQ(relais->gespeichert()->nummer, verbindung_von(alt));

  fake.widerruf_scheitert(false);
  const auto neu = rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", schluessel}});
  ASSERT_TRUE(neu.has_value()) << neu.error();
  EXPECT_FALSE(neu->contains("confirmation_expires_at"));
  EXPECT_FALSE(neu->dump().contains(schluessel));
  EXPECT_FALSE(gespeichert().has_value());
  EXPECT_FALSE(fake.refresh_gueltig(refresh));
  EXPECT_EQ(fehler_von(rufen("quarantaene.spam", {{"id", 1}, {"verbindung", verbindung_von(alt)}})),
            "Die Verbindung wurde gewechselt. Bitte die Liste aktualisieren.");
  EXPECT_TRUE(rufen("quarantaene.spam", {{"id", 1}, {"verbindung", verbindung_von(neu)}}));
  EXPECT_EQ(fake.aktionen(), std::vector<std::string>{"1/report-spam"});
}

TEST_P(SendrikTest, AnUnreadableStoredSignInGivesWayToANewConnection) {
  ASSERT_TRUE(bund->schreiben(kDienst, kKonto, R"({"server":"https://relay.example/"})").has_value());
  EXPECT_EQ(fehler_von(rufen("quarantaene.trennen")), "Gespeicherte Anmeldung ungültig.");
  EXPECT_TRUE(gespeichert().has_value()) << "signing out alone keeps it";
  const auto mit_schluessel =
      rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", fake.schluessel_ausgeben()}});
  ASSERT_TRUE(mit_schluessel.has_value()) << mit_schluessel.error();
  EXPECT_FALSE(gespeichert().has_value());

  ASSERT_TRUE(bund->schreiben(kDienst, kKonto, zugang_text({"http://relay.example/", "skr_x", "bald"})).has_value());
  const auto angemeldet = rufen("quarantaene.anmelden", {{"server", fake.basis()}});
  ASSERT_TRUE(angemeldet.has_value()) << angemeldet.error();
  EXPECT_EQ(json::parse(gespeichert().value_or("{}"))["server"], fake.basis());
  for (const auto& a : fake.anfragen()) EXPECT_NE(a.ziel, "/api/mailbox/oauth/revoke") << "nothing to revoke";
}

TEST_P(SendrikTest, ToolArgumentsAreCheckedBeforeAnythingIsSent) {
  const auto schluessel = fake.schluessel_ausgeben();
  // The key is checked before the server is looked at.
  EXPECT_EQ(
      fehler_von(rufen("quarantaene.verbinden", {{"server", "kaputt"}, {"token", "sk_" + kHex64.substr(1) + "g"}})),
      "Ein postfachgebundener Sendrik-Schlüssel ist erforderlich.");
  EXPECT_EQ(fehler_von(rufen("quarantaene.verbinden", {{"server", "http://x/"}, {"token", schluessel}})),
            "Bitte die HTTPS-Serveradresse ohne Pfad, Zugangsdaten oder Parameter eingeben.");
  EXPECT_EQ(fehler_von(rufen("quarantaene.anmelden")), "Ungültige Serveradresse.");
  EXPECT_EQ(fehler_von(rufen("quarantaene.loeschen")), "Unbekannte Quarantäneaktion.");
  EXPECT_TRUE(fake.anfragen().empty());

  const auto v = rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", schluessel}});
  ASSERT_TRUE(v.has_value()) << v.error();
  const auto n = verbindung_von(v);
  struct Seite {
    json seite;
    std::string erwartet;  // the requested path, or the error
  };
  for (const auto& f : std::vector<Seite>{{json(), "page=1"},
                                          {-3, "page=1"},
                                          {2.5, "page=1"},
                                          {"4", "page=1"},
                                          {100'000, "page=100000"},
                                          {0, "Ungültige Seite."},
                                          {100'001, "Ungültige Seite."}}) {
    json a = json::object();
    if (!f.seite.is_null()) a["seite"] = f.seite;
    const auto r = rufen("quarantaene.liste", a);
    const auto ziel = fake.anfragen().back().ziel;
    EXPECT_EQ(r ? ziel.substr(ziel.find('?') + 1) : r.error(), f.erwartet) << a.dump();
  }
  for (const auto& [args, erwartet] : std::vector<std::pair<json, std::string>>{
           {{{"id", 1}}, "Die Verbindung wurde gewechselt. Bitte die Liste aktualisieren."},
           {{{"id", 1}, {"verbindung", n + 1}}, "Die Verbindung wurde gewechselt. Bitte die Liste aktualisieren."},
           {{{"id", 1}, {"verbindung", std::to_string(n)}},
            "Die Verbindung wurde gewechselt. Bitte die Liste aktualisieren."},
           {{{"id", 0}, {"verbindung", n}}, "Ungültige Nachrichtenkennung."},
           {{{"id", -1}, {"verbindung", n}}, "Ungültige Nachrichtenkennung."},
           {{{"id", 1.0}, {"verbindung", n}}, "Ungültige Nachrichtenkennung."},
           {{{"verbindung", n}}, "Ungültige Nachrichtenkennung."},
       }) {
    EXPECT_EQ(fehler_von(rufen("quarantaene.freigeben", args)), erwartet) << args.dump();
  }
  EXPECT_TRUE(fake.aktionen().empty());
}

TEST_P(SendrikTest, RelayRefusalsAndMalformedAnswersBecomeTheirTexts) {
  const auto schluessel = fake.schluessel_ausgeben();
  const auto v = rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", schluessel}});
  ASSERT_TRUE(v.has_value()) << v.error();
  const json args{{"id", 2}, {"verbindung", verbindung_von(v)}};
  struct Fall {
    int status;
    std::string rumpf;
    std::string erwartet;
  };
  const std::vector<Fall> faelle{
      {422, R"({"state":"own-domain"})", "Die eigene Domain kann nicht blockiert werden. Bitte als Spam melden."},
      {422, R"({"state":"no-sender"})", "Der Absender lässt sich nicht eindeutig bestimmen."},
      {422, R"({"state":"no-org"})", "Für diese Nachricht ist keine Organisations-Sperrliste verfügbar."},
      {422, R"({"state":"later"})", "Sendrik konnte diese Aktion nicht ausführen."},
      {422, R"({"state":7})", "Sendrik konnte diese Aktion nicht ausführen."},
      {422, "<html>", "Sendrik hat keine gültige API-Antwort geliefert."},
      {500, "<html>", "Sendrik hat die Anfrage abgelehnt (HTTP 500)."},
      {302, "", "Sendrik hat die Anfrage abgelehnt (HTTP 302)."},
      {404, "", "Die Nachricht ist nicht mehr verfügbar oder die Postfach-API fehlt auf dem Server."},
      {401, "", "Der Postfachschlüssel ist ungültig oder abgelaufen. Bitte neu verbinden."},
      {200, "", "Sendrik hat keine gültige API-Antwort geliefert."},
      {200, std::string(200, '[') + std::string(200, ']'), "Sendrik hat keine gültige API-Antwort geliefert."},
      // As deep as the answer's 2,000,000 bytes allow.
      {200, korbel_testing::tiefe_liste(1'000'000), "Sendrik hat keine gültige API-Antwort geliefert."},
      {422, korbel_testing::tiefes_objekt(300'000), "Sendrik hat keine gültige API-Antwort geliefert."},
  };
  for (const auto& f : faelle) {
    fake.antwort_einmal("/api/mailbox/v1/quarantine/2/", f.status, f.rumpf,
                        {{"Location", fake.basis() + "api/mailbox/v1/quarantine/3/block-sender"}});
    const auto r = rufen("quarantaene.blockieren", args);
    EXPECT_EQ(fehler_von(r), f.erwartet) << f.status << " " << f.rumpf;
    EXPECT_FALSE(fehler_von(r).contains(schluessel));
  }
  EXPECT_TRUE(fake.aktionen().empty()) << "no redirect was followed";
  EXPECT_EQ(fehler_von(rufen("quarantaene.blockieren", {{"id", 3}, {"verbindung", verbindung_von(v)}})),
            "Die eigene Domain kann nicht blockiert werden. Bitte als Spam melden.");
  EXPECT_EQ(fehler_von(rufen("quarantaene.freigeben", {{"id", 99}, {"verbindung", verbindung_von(v)}})),
            "Die Nachricht ist nicht mehr verfügbar oder die Postfach-API fehlt auf dem Server.");
  // A key connection whose first page is not a mailbox page is not kept.
  fake.antwort_einmal("/api/mailbox/v1/quarantine", 200, R"({"data":[]})");
  EXPECT_EQ(fehler_von(rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", schluessel}})),
            "Die Postfach-API hat ein unerwartetes Format.");
  EXPECT_EQ(relais->gespeichert()->nummer, verbindung_von(v));
}

TEST_P(SendrikTest, AnswersAreCappedAtTheirSizeLimits) {
  const auto v = rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", fake.schluessel_ausgeben()}});
  ASSERT_TRUE(v.has_value()) << v.error();
  const auto rumpf = [](std::size_t laenge) { return "{\"x\":\"" + std::string(laenge - 8, 'a') + "\"}"; };
  fake.antwort_einmal("/api/mailbox/v1/quarantine", 200, rumpf(2'000'000));
  const auto gross = rufen("quarantaene.liste");
  ASSERT_TRUE(gross.has_value()) << gross.error();
  EXPECT_EQ((*gross)["x"].get<std::string>().size(), 2'000'000u - 8);
  fake.antwort_einmal("/api/mailbox/v1/quarantine", 200, rumpf(2'000'001));
  EXPECT_EQ(fehler_von(rufen("quarantaene.liste")), "Die Antwort von Sendrik ist zu groß.");

  // The sign-in endpoints take at most 32,000 bytes, and an error without JSON is no OAuth answer.
  const auto refresh = zugang_ablegen();
  (void)refresh;
  ASSERT_TRUE(rufen("quarantaene.trennen"));
  zugang_ablegen();
  fake.antwort_einmal("/api/mailbox/oauth/token", 200, rumpf(32'001));
  EXPECT_EQ(fehler_von(rufen("quarantaene.liste")), "Ungültige Anmeldeantwort.");
  fake.antwort_einmal("/api/mailbox/oauth/token", 200, rumpf(32'000));
  EXPECT_EQ(fehler_von(rufen("quarantaene.liste")), "Ungültige Gültigkeitsdauer.");
  fake.antwort_einmal("/api/mailbox/oauth/token", 502, "Bad Gateway");
  EXPECT_EQ(fehler_von(rufen("quarantaene.liste")), "OAuth ist auf diesem Sendrik noch nicht verfügbar.");
  fake.antwort_einmal("/api/mailbox/oauth/token", 400, R"({"error":"invalid_request"})");
  EXPECT_EQ(fehler_von(rufen("quarantaene.liste")), "Anmeldung abgelehnt (HTTP 400).");
}

TEST_P(SendrikTest, FeedbackPostsTheMessageWithItsReceiptTime) {
  dto::MessageDetailDto m;
  m.fromEmail = "werbung@spam.example";
  m.subject = "Gewinn!";
  m.receivedAt = 1'765'703'700'000;
  EXPECT_EQ(fehler_von(relais->mail_feedback("delete", "anna@firma.de", m)), "Unbekannte Aktion.");
  EXPECT_EQ(fehler_von(relais->mail_feedback("report-spam", "anna@firma.de", m)),
            "Bitte unter Einstellungen → Spamfilter mit Sendrik verbinden.");
  EXPECT_TRUE(fake.anfragen().empty());

  ASSERT_TRUE(rufen("quarantaene.verbinden", {{"server", fake.basis()}, {"token", fake.schluessel_ausgeben()}}));
  const auto erst = relais->mail_feedback("report-spam", "anna@firma.de", m);
  ASSERT_TRUE(erst.has_value()) << erst.error();
  EXPECT_EQ((*erst)["state"], "done");
  const auto anfrage = fake.anfragen().back();
  EXPECT_EQ(anfrage.ziel, "/api/mailbox/v1/messages/report-spam");
  EXPECT_EQ(anfrage.content_type, "application/json");
  EXPECT_EQ(anfrage.rumpf, R"({"mailbox":"anna@firma.de","received_at":"2025-12-14T09:15:00+00:00",)"
                           R"("sender":"werbung@spam.example","subject":"Gewinn!"})");
  EXPECT_EQ((*relais->mail_feedback("report-spam", "anna@firma.de", m))["state"], "already-done");

  m.receivedAt += 5;
  ASSERT_TRUE(relais->mail_feedback("block-sender", "anna@firma.de", m));
  EXPECT_EQ(fake.rueckmeldungen().back().second["received_at"], "2025-12-14T09:15:00.005+00:00");
  m.receivedAt = INT64_MAX;
  EXPECT_EQ(fehler_von(relais->mail_feedback("block-sender", "anna@firma.de", m)), "Ungültiges Empfangsdatum.");
}

TEST(SendrikOhne, WithoutKeychainOrReachableRelayTheTextsSaySo) {
  Umgebung u;
  u.http = http::curl_client();
  Relais relais(u);
  EXPECT_EQ(fehler_von(relais.rufen("quarantaene.liste", json::object())), "Anmeldespeicher nicht verfügbar.");
  // A port nobody listens on.
  EXPECT_EQ(fehler_von(
                relais.rufen("quarantaene.verbinden", {{"server", "https://127.0.0.1:1/"}, {"token", "sk_" + kHex64}})),
            "Sendrik ist nicht erreichbar. Serveradresse und Verbindung prüfen.");
}

}  // namespace
}  // namespace korbel_app::sendrik
