// The core over the Graph backend when a gateway or proxy stands in for Microsoft 365 with an HTML page: the status
// is what the core hears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/kern_testhilfe.hpp"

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

}  // namespace
}  // namespace korbel_graph
