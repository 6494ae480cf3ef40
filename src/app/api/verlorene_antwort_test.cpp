// The core over the Exchange backend behind a gateway that passes a write on over a kept-alive connection, drops the
// answer and closes the connection: the write reached the server once, and the core, told that the answer was lost,
// looks before it writes again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/api.hpp"
#include "app/api/lauf_testhilfe.hpp"
#include "app/api/testhilfe.hpp"
#include "core/mutation_json.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "testing/durchreiche.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_app::api {
namespace {

using lauf_test::wert;
namespace kb = korbel_core::backend;

constexpr std::int64_t juni = 1748854800000;  // 2025-06-02T09:00:00Z

struct HinterDemGateway {
  korbel_testing::FakeEws server{[] {
    korbel_testing::FakeEws::Optionen o;
    o.anfragen_je_verbindung = 1000;
    return o;
  }()};
  korbel_testing::Durchreiche gateway{{.ziel_port = static_cast<std::uint16_t>(server.port())}};
  testhilfe::Verzeichnis dir;
  const std::string ich = server.optionen().adresse;
  std::optional<Api> api;

  HinterDemGateway() {
    auto uebergang = korbel_ews::transport::HttpUebergang::neu(
        gateway.umleiten(server.url()), server.optionen().benutzer, server.optionen().passwort,
        korbel_ews::transport::Optionen{.client = nullptr, .frist = std::chrono::seconds(10), .stopp = {}});
    auto a = Api::mit_backend(
        dir.pfad(), std::make_unique<kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, ich)), ich, ich);
    if (!a) ADD_FAILURE() << a.error().text();
    api.emplace(std::move(*a));
    // The requests of a first run leave a connection open for the next one.
    wert(api->sync_now(juni));
  }
  ~HinterDemGateway() {
    api.reset();  // its connections close before the server stops
    for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }
};

TEST(VerloreneAntwort, EinNeuerTerminEntstehtEinmal) {
  HinterDemGateway k;
  const auto speichern = [&] {
    return k.api->termin_speichern(std::nullopt, {.titel = "Planung", .beginnMs = juni, .endeMs = juni + 3'600'000},
                                   "editor-1");
  };
  k.gateway.antworten_verwerfen(1, "CreateItem");
  auto erst = speichern();
  EXPECT_EQ(k.gateway.verworfen(), 1);
  ASSERT_FALSE(erst);
  EXPECT_EQ(k.server.anfragen("CreateItem").size(), 1u);
  ASSERT_EQ(k.server.nachrichten(k.server.ordner_id("calendar")).size(), 1u);

  // Saved again, the event the server made is found and kept, not made twice.
  auto nochmal = speichern();
  ASSERT_TRUE(nochmal) << nochmal.error().text();
  wert(k.api->sync_now(juni + 1));
  const auto termine = k.server.nachrichten(k.server.ordner_id("calendar"));
  ASSERT_EQ(termine.size(), 1u);
  EXPECT_EQ(termine[0].betreff, "Planung");
  EXPECT_EQ(k.server.anfragen("CreateItem").size(), 1u);
}

TEST(VerloreneAntwort, EineGesendetePostGehtEinmal) {
  HinterDemGateway k;
  ASSERT_TRUE(k.api->store().enqueue(
      "senden-1", k.ich,
      kb::mutation_json(kb::Mutation{kb::Mutation::Send{"senden-1", "Subject: Angebot\r\n\r\nAnbei.\r\n"}}), juni));
  k.gateway.antworten_verwerfen(1, "CreateItem");
  const auto verloren = wert(k.api->sync_now(juni + 1));
  EXPECT_EQ(k.gateway.verworfen(), 1);
  EXPECT_EQ(verloren.versandt, 0u);
  EXPECT_EQ(k.server.gesendet().size(), 1u);
  EXPECT_FALSE(k.api->store().outbox_stand_von("senden-1").value()->done());

  // The replay looks first, finds the mail sent and sends nothing.
  const auto nachgespielt = wert(k.api->sync_now(juni + 2));
  EXPECT_EQ(nachgespielt.versandt, 1u);
  EXPECT_TRUE(k.api->store().outbox_stand_von("senden-1").value()->done());
  EXPECT_EQ(k.server.gesendet().size(), 1u);
  EXPECT_EQ(k.server.anfragen("CreateItem").size(), 1u);
}

}  // namespace
}  // namespace korbel_app::api
