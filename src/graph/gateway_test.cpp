// The core over the Graph backend when a gateway or proxy stands in for Microsoft 365 with an HTML page: the status
// is what the core hears.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/testhilfe.hpp"
#include "core/mutation_json.hpp"
#include "graph/kern_testhilfe.hpp"
#include "testing/durchreiche.hpp"

namespace korbel_graph {
namespace {

using korbel_testing::GraphStoerung;

constexpr std::int64_t jetzt = 1'700'000'000'000;

// Every listing of contacts, events, tasks and notes meets a gateway that says the service is away: the run says
// once that the server is not reachable, in the user's words, and keeps what is stored; no listing is called an
// unreadable answer.
TEST(GraphGateway, EinFortesM365IstEineKlageDerAbgleichLaeuft) {
  for (const int status : {502, 503, 504}) {
    SCOPED_TRACE(status);
    testhilfe::GraphKern k;
    k.u.server.einspeisen("GET /v1.0/me/", GraphStoerung::html_seite(status), 1000);
    auto r = k.api->sync_zubehoer(std::nullopt, jetzt);
    k.u.server.einspeisungen_leeren();
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->klagen.size(), 1u) << testing::PrintToString(r->klagen);
    const std::string& klage = r->klagen.front();
    EXPECT_NE(klage.find(": Der Server ist gerade nicht erreichbar; was hier gespeichert ist, bleibt erhalten."),
              std::string::npos)
        << klage;
    EXPECT_NE(klage.find(": HTTP " + std::to_string(status)), std::string::npos) << klage;
    EXPECT_EQ(klage.find("expected value"), std::string::npos) << klage;
    EXPECT_EQ(klage.find("nicht lesen"), std::string::npos) << klage;
  }
}

// A core over Microsoft 365 behind a gateway that passes a write on over a kept-alive connection, drops the answer
// and closes the connection.
struct HinterDemGateway {
  korbel_testing::FakeGraph server{[] {
    korbel_testing::FakeGraph::Optionen o;
    o.anfragen_je_verbindung = 1000;
    return o;
  }()};
  korbel_testing::Durchreiche gateway{{.ziel_port = korbel_testing::Durchreiche::port_aus(server.basis_url())}};
  korbel_app::api::testhilfe::Verzeichnis dir;
  const std::string ich = "nutzer@example.org";
  std::optional<korbel_app::api::Api> api;

  HinterDemGateway() {
    auto t = transport::HttpTransport::neu(
        std::make_shared<testhilfe::FesteQuelle>(server.optionen().token),
        transport::Optionen{.basis_url = gateway.umleiten(server.basis_url()),
                            .client = korbel_plattform::http::curl_client({.ca_datei = server.ca_datei()})});
    auto a = korbel_app::api::Api::mit_backend(
        dir.pfad(), std::make_unique<korbel_core::backend::Geteilt>(backend::GraphBackend::neu(t, ich)), ich, ich);
    if (!a) ADD_FAILURE() << a.error().text();
    api.emplace(std::move(*a));
    // The requests of a first run leave a connection open for the next one.
    auto r = api->sync_now(jetzt);
    if (!r) ADD_FAILURE() << r.error().text();
  }
  ~HinterDemGateway() { api.reset(); }  // its connections close before the server stops
};

// The mail went once; the outbox, told that the answer was lost, looks before it sends again and finds it sent.
TEST(GraphGateway, EineGesendetePostGehtEinmal) {
  HinterDemGateway k;
  namespace kb = korbel_core::backend;
  ASSERT_TRUE(k.api->store().enqueue(
      "senden-1", k.ich,
      kb::mutation_json(kb::Mutation{kb::Mutation::Send{"senden-1", "Subject: Angebot\r\n\r\nAnbei.\r\n"}}), jetzt));
  const auto sendmail = [&] {
    std::size_t n = 0;
    for (const auto& a : k.server.anfragen()) n += a.methode == "POST" && a.ziel == "/v1.0/me/sendMail";
    return n;
  };
  // A new mail is looked for first (it may have left before the program ended); the answer lost is the sending's.
  k.gateway.antworten_verwerfen(1, {}, 1);
  auto erst = k.api->postausgang_leeren(jetzt + 1);
  ASSERT_TRUE(erst) << erst.error().text();
  EXPECT_EQ(*erst, 0u);
  EXPECT_EQ(k.gateway.verworfen(), 1);
  EXPECT_EQ(sendmail(), 1u);
  EXPECT_EQ(k.server.gesendet(), std::vector<std::string>{"Angebot"});
  EXPECT_FALSE(k.api->store().outbox_stand_von("senden-1").value()->done());

  auto dann = k.api->postausgang_leeren(jetzt + 2);
  ASSERT_TRUE(dann) << dann.error().text();
  EXPECT_EQ(*dann, 1u);
  EXPECT_TRUE(k.api->store().outbox_stand_von("senden-1").value()->done());
  EXPECT_EQ(sendmail(), 1u);
  EXPECT_EQ(k.server.gesendet(), std::vector<std::string>{"Angebot"});
}

// A new event whose answer was lost is made at the server once, however often its editor saves it.
TEST(GraphGateway, EinNeuerTerminEntstehtEinmal) {
  HinterDemGateway k;
  const auto speichern = [&] {
    return k.api->termin_speichern(std::nullopt, {.titel = "Planung", .beginnMs = jetzt, .endeMs = jetzt + 3'600'000},
                                   "editor-1");
  };
  const auto anlagen = [&] {
    std::size_t n = 0;
    for (const auto& a : k.server.anfragen()) n += a.methode == "POST" && a.ziel == "/v1.0/me/events";
    return n;
  };
  k.gateway.antworten_verwerfen(1);
  auto erst = speichern();
  EXPECT_EQ(k.gateway.verworfen(), 1);
  ASSERT_FALSE(erst);
  EXPECT_EQ(anlagen(), 1u);
  ASSERT_EQ(k.server.sammlung("/me/events").size(), 1u);

  // Saved again, the event the server made is found and kept, not made twice.
  auto nochmal = speichern();
  ASSERT_TRUE(nochmal) << nochmal.error().text();
  auto r = k.api->sync_now(jetzt + 1);
  ASSERT_TRUE(r) << r.error().text();
  const auto termine = k.server.sammlung("/me/events");
  ASSERT_EQ(termine.size(), 1u);
  EXPECT_EQ(termine[0].value("subject", ""), "Planung");
  EXPECT_EQ(anlagen(), 1u);
}

}  // namespace
}  // namespace korbel_graph
