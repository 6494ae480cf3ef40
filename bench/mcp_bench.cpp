// Tool-call latency of the MCP server through the official TypeScript SDK client: one client in a row, 32 clients
// at once against the 32 request slots, and the server's memory while 32 slow calls wait. The server runs here with
// a stand-in tool provider ("lesen" answers a message-sized JSON at once, "langsam" waits until abandoned);
// bench/mcp_bench.mjs drives it. Usage: mcp_bench [CALLS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "mcp/server.hpp"

namespace {

class Bank final : public korbel_mcp::Backend {
 public:
  std::expected<std::vector<nlohmann::json>, std::string> tools() override {
    return std::vector<nlohmann::json>{{{"name", "lesen"}}, {{"name", "langsam"}}};
  }
  std::expected<nlohmann::json, std::string> call(const std::string& name, const nlohmann::json&,
                                                  std::stop_token abbruch) override {
    if (name == "langsam") {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock sperre(m);
      cv.wait(sperre, abbruch, [] { return false; });
      return nlohmann::json("abgebrochen");
    }
    nlohmann::json mail = {{"betreff", "Angebot für das dritte Quartal"},
                           {"von", "kunde@beispiel.de"},
                           {"text", std::string(3500, 'x')},
                           {"anhaenge", nlohmann::json::array({{{"id", "A1"}, {"name", "angebot.pdf"}}})}};
    return mail;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string aufrufe = argc > 1 ? argv[1] : "2000";
  auto token = korbel_mcp::secret();
  if (!token) return 1;
  auto server = korbel_mcp::start("127.0.0.1", 0, *token, std::make_shared<Bank>());
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  const std::string befehl = std::string("node ") + KORBEL_MCP_SKRIPT + " http://" + server->adresse() + "/mcp " +
                             *token + " " + aufrufe + " " + std::to_string(::getpid());
  const int r = std::system(befehl.c_str());
  server->shutdown();
  return r == 0 ? 0 : 1;
}
