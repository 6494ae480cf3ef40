// Requests nested far deeper than any client needs: a JSON-RPC parse error, and the server keeps serving.
#include <httplib.h>

#include <gtest/gtest.h>

#include "mcp/server.hpp"
#include "testing/tiefe.hpp"

namespace korbel_mcp {
namespace {

using json = nlohmann::json;

const std::string kToken(64, 'b');
constexpr std::string_view kUngueltig =
    R"({"error":{"code":-32700,"message":"Ungültiges JSON."},"id":null,"jsonrpc":"2.0"})";

// Answers every call with its arguments.
class Echo final : public Backend {
 public:
  std::expected<std::vector<json>, std::string> tools() override { return std::vector<json>{{{"name", "echo"}}}; }
  std::expected<json, std::string> call(const std::string&, const json& argumente, std::stop_token) override {
    return argumente;
  }
};

std::string initialisierung(const std::string& params) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}";
}
const std::string kGueltig =
    initialisierung(R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"a","version":"1"}})");

httplib::Headers kopf() {
  return {{"Authorization", "Bearer " + kToken}, {"Accept", "application/json, text/event-stream"}};
}

TEST(McpTiefe, TiefeParamsUeberHttpSindUngueltigesJsonUndDerServerLaeuftWeiter) {
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<Echo>());
  ASSERT_TRUE(server) << server.error();
  httplib::Client client("127.0.0.1", server->port());
  // A body of 200 KB with the valid key; its params are 100,000 arrays deep.
  const auto tief = client.Post("/mcp", kopf(), initialisierung("{\"a\":" + korbel_testing::tiefe_liste(100'000) + "}"),
                                "application/json");
  ASSERT_TRUE(tief) << httplib::to_string(tief.error());
  EXPECT_EQ(tief->status, 200);
  EXPECT_EQ(tief->body, kUngueltig);
  const auto danach = client.Post("/mcp", kopf(), kGueltig, "application/json");
  ASSERT_TRUE(danach) << httplib::to_string(danach.error());
  EXPECT_EQ(danach->status, 200);
  EXPECT_TRUE(danach->has_header("mcp-session-id"));
  server->shutdown();
}

TEST(McpTiefe, MillionenfachVerschachtelteNachrichten) {
  Context c;
  c.token = kToken;
  c.adresse = "127.0.0.1:4711";
  c.backend = std::make_shared<Echo>();
  const Kopfzeilen k{{"Host", "127.0.0.1:4711"},
                     {"Authorization", "Bearer " + kToken},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"}};
  auto geoeffnet = handle(c, k, kGueltig);
  ASSERT_EQ(geoeffnet.status, 200) << geoeffnet.rumpf;
  auto sitzung = k;
  for (const auto& [name, wert] : geoeffnet.kopfzeilen) {
    if (name == "mcp-session-id") sitzung.emplace_back("Mcp-Session-Id", wert);
  }
  sitzung.emplace_back("MCP-Protocol-Version", "2025-11-25");
  ASSERT_EQ(handle(c, sitzung, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);

  for (const auto& eingabe : korbel_testing::millionenfach_verschachtelt()) {
    const struct {
      std::string wo, rumpf;
      const Kopfzeilen& kopf;
    } faelle[] = {
        {"ganze Nachricht", eingabe.text, k},
        {"params von initialize", initialisierung("{\"a\":" + eingabe.text + "}"), k},
        {"Argumente von tools/call",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + eingabe.text +
             "}}}",
         sitzung},
    };
    for (const auto& f : faelle) {
      const auto a = handle(c, f.kopf, f.rumpf);
      EXPECT_EQ(a.status, 200) << eingabe.name << ", " << f.wo;
      EXPECT_EQ(a.rumpf, kUngueltig) << eingabe.name << ", " << f.wo;
    }
  }
  // The session still works.
  const auto echo = handle(
      c, sitzung, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":[[1]]}}})");
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(
      echo.rumpf,
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\"x\":[[1]]}","type":"text"}],"isError":false}})");
  c.alle_beenden();
}

}  // namespace
}  // namespace korbel_mcp
