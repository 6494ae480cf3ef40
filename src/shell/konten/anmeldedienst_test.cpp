#include "shell/konten/anmeldedienst.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/vorgang.hpp"
#include "plattform/http.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/konten/kerne.hpp"
#include "testing/fake_identitaet.hpp"

namespace korbel {
namespace {

// Failures that end a token request before any network request.
TEST(Tokenquelle, ScheitertOhneAnwendungsIdOderAnmeldung) {
  struct Fall {
    std::string client_id;
    std::string text;
  };
  for (const auto& f : std::vector<Fall>{
           {"", "KORBEL_MS_CLIENT_ID ist nicht gesetzt. Ohne Anwendungs-ID kann Vexo Pavon kein Postfach abrufen."},
           {"1111-2222",
            "KORBEL_MS_CLIENT_ID ist nicht gesetzt. Ohne Anwendungs-ID kann Vexo Pavon kein Postfach abrufen."},
           {"11112222-bbbb-3333-cccc-4444dddd5555",
            "Für a@b.de liegt keine Anmeldung vor. Bitte das Postfach neu verbinden."},
       }) {
    auto schluesselbund = std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
    auto dienst =
        std::make_shared<const Anmeldedienst>(korbel_auth::flow::Registrierung::korbel({}, f.client_id),
                                              std::make_shared<korbel_auth::speicher::Anmeldespeicher>(schluesselbund));
    auto token = Tokenquelle::neu(dienst, "a@b.de")->token();
    ASSERT_FALSE(token) << f.client_id;
    EXPECT_EQ(token.error(), korbel_graph::transport::TransportFehler::anmeldung(f.text)) << f.client_id;
  }
}

// The cached access token is handed out only while more than five minutes of validity remain; at exactly five
// minutes the source refreshes.
TEST(Tokenquelle, ErneuertBeiGenauFuenfMinutenRestzeit) {
  constexpr std::string_view client_id = "11112222-bbbb-3333-cccc-4444dddd5555";
  korbel_testing::FakeIdentitaet identitaet{std::string(client_id)};
  auto registrierung = korbel_auth::flow::Registrierung::korbel({}, std::string(client_id));
  registrierung.identitaetshost = identitaet.host();
  auto speicher = std::make_shared<korbel_auth::speicher::Anmeldespeicher>(
      std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>());
  auto jetzt = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  auto dienst = std::make_shared<const Anmeldedienst>(
      registrierung, speicher, korbel_plattform::http::curl_client({.ca_datei = identitaet.ca_datei()}),
      [jetzt] { return jetzt->load(); });
  ASSERT_TRUE(speicher->schreiben({"a@b.de", "", identitaet.refresh_token_ausgeben(), 0}));
  auto quelle = Tokenquelle::neu(dienst, "a@b.de");

  auto erstes = quelle->token();
  ASSERT_TRUE(erstes) << erstes.error().text;
  ASSERT_EQ(identitaet.erneuerungen(), 1u);
  // The fake's tokens live an hour from the refresh.
  const std::int64_t ablauf = jetzt->load() + 3'600'000;
  struct Fall {
    std::int64_t rest_ms;
    std::size_t erneuerungen;
  };
  for (const Fall& f : {Fall{300'001, 1}, Fall{300'000, 2}}) {
    jetzt->store(ablauf - f.rest_ms);
    auto token = quelle->token();
    ASSERT_TRUE(token) << f.rest_ms << ": " << token.error().text;
    EXPECT_EQ(identitaet.erneuerungen(), f.erneuerungen) << f.rest_ms;
    EXPECT_EQ(*token == *erstes, f.erneuerungen == 1) << f.rest_ms;
  }
  // The refreshed sign-in is what the keychain now holds.
  auto gespeichert = speicher->lesen("a@b.de");
  ASSERT_TRUE(gespeichert && *gespeichert);
  EXPECT_TRUE(identitaet.refresh_gueltig((*gespeichert)->refresh_token));
}

TEST(Registrierung, AusDerUmgebung) {
  struct Fall {
    const char* mandant;
    korbel_auth::flow::Mandant erwartet;
  };
  for (const auto& f : std::vector<Fall>{
           {nullptr, korbel_auth::flow::Mandant::organizations()},
           {"   ", korbel_auth::flow::Mandant::organizations()},
           {"common", korbel_auth::flow::Mandant::common()},
           {"Common", korbel_auth::flow::Mandant::fester("Common")},
           {" common", korbel_auth::flow::Mandant::fester(" common")},
       }) {
    if (f.mandant) {
      ::setenv("KORBEL_MS_MANDANT", f.mandant, 1);
    } else {
      ::unsetenv("KORBEL_MS_MANDANT");
    }
    EXPECT_EQ(registrierung_aus_umgebung().mandant, f.erwartet) << (f.mandant ? f.mandant : "(ungesetzt)");
  }
  ::unsetenv("KORBEL_MS_MANDANT");
  ::setenv("KORBEL_MS_CLIENT_ID", "  ", 1);
  EXPECT_EQ(registrierung_aus_umgebung().client_id, eingebaute_client_id);
  ::setenv("KORBEL_MS_CLIENT_ID", " 11112222-bbbb-3333-cccc-4444dddd5555 ", 1);
  EXPECT_EQ(registrierung_aus_umgebung().client_id, " 11112222-bbbb-3333-cccc-4444dddd5555 ");
  ::unsetenv("KORBEL_MS_CLIENT_ID");
}

// The stand-ins of Microsoft's services count only for loopback https addresses the test CA is trusted for: then
// the refresh reaches the fake identity platform, Graph is the given base URL and the sign-in page opens in the
// stand-in browser; otherwise (or unset) everything stays Microsoft's and the system's.
TEST(Anmeldedienst, StandInsNurFuerLoopbackMitTestCa) {
  constexpr const char* client_id = "11112222-bbbb-3333-cccc-4444dddd5555";
  korbel_testing::FakeIdentitaet identitaet{client_id};
  const std::string graph = "https://127.0.0.1:4711/v1.0";
  struct Fall {
    const char* name;
    bool ca;
    std::optional<std::string> identitaet, graph;
    bool gilt;
  };
  const auto standard = korbel_graph::transport::Optionen{}.basis_url;
  for (const auto& f : std::vector<Fall>{
           {"ungesetzt", true, std::nullopt, std::nullopt, false},
           {"Loopback", true, identitaet.host(), graph, true},
           {"ohne Test-CA", false, identitaet.host(), graph, false},
           {"fremde Hosts", true, "login.example.org:443", "https://graph.example.org/v1.0", false},
           {"Graph ohne TLS, Host mit Pfad", true, identitaet.host() + "/x", "http://127.0.0.1:4711/v1.0", false},
       }) {
    SCOPED_TRACE(f.name);
    ::setenv("KORBEL_MS_CLIENT_ID", client_id, 1);
    ::setenv("KORBEL_TEST_BROWSER", "/pfad/zum/browser", 1);
    if (f.ca) {
      ::setenv("KORBEL_TEST_CA", identitaet.ca_datei().c_str(), 1);
    } else {
      ::unsetenv("KORBEL_TEST_CA");
    }
    for (const auto& [name, wert] :
         {std::pair{"KORBEL_TEST_IDENTITAET", f.identitaet}, {"KORBEL_TEST_GRAPH", f.graph}}) {
      if (wert) {
        ::setenv(name, wert->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    auto speicher = std::make_shared<korbel_auth::speicher::Anmeldespeicher>(
        std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>());
    const std::shared_ptr<const Anmeldedienst> dienst = anmeldedienst_aus_umgebung(speicher);
    EXPECT_EQ(dienst->registrierung().identitaetshost,
              f.gilt ? identitaet.host() : std::string(korbel_auth::flow::standard_identitaetshost));
    EXPECT_EQ(dienst->graph_optionen.basis_url, f.gilt ? graph : standard);
    EXPECT_EQ(dienst->graph_optionen.client != nullptr, f.gilt);
    EXPECT_EQ(dienst->browserbefehl,
              f.gilt ? std::vector<std::string>{"/pfad/zum/browser"} : korbel_auth::vorgang::standard_browserbefehl());
    if (f.gilt) {
      ASSERT_TRUE(speicher->schreiben({"a@b.de", "", identitaet.refresh_token_ausgeben(), 0}));
      const auto vorher = identitaet.erneuerungen();
      auto token = Tokenquelle::neu(dienst, "a@b.de")->token();
      ASSERT_TRUE(token) << token.error().text;
      EXPECT_EQ(identitaet.erneuerungen(), vorher + 1);
    }
  }
  for (const char* name : {"KORBEL_MS_CLIENT_ID", "KORBEL_TEST_BROWSER", "KORBEL_TEST_CA", "KORBEL_TEST_IDENTITAET",
                           "KORBEL_TEST_GRAPH"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace korbel
