// The MCP server while another local process without the token floods it: honest clients' figures without a flood,
// during a flood of idle connections (about 1,100 new ones a second that send nothing) and during a flood of 300
// connections that trickle a request head, each of which comes back at once when it is closed, and during floods of
// four processes at once (idle connections as fast as they can, or connections dropped at once). The server runs here
// as the program runs it (128 connections, 32 request slots, 16 sessions) with a stand-in tool; bench/mcp_flut_bench.mjs
// drives the clients and the floods, all on 127.0.0.1, each flood ending after its seconds. First, what taking in one
// connection costs the server's connection list when all 128 places are held by such a flood.
// Usage: mcp_flut_bench [SECONDS PER FLOOD] [NEW CONNECTIONS PER SECOND OF THE IDLE FLOOD]
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "mcp/server.hpp"
#include "plattform/verbindungsliste.hpp"

namespace {

class Bank final : public korbel_mcp::Backend {
 public:
  std::expected<std::vector<nlohmann::json>, std::string> tools() override {
    return std::vector<nlohmann::json>{{{"name", "lesen"}}};
  }
  std::expected<nlohmann::json, std::string> call(const std::string&, const nlohmann::json&, std::stop_token) override {
    return nlohmann::json{{"betreff", "Angebot für das dritte Quartal"}, {"text", std::string(2000, 'x')}};
  }
};

using korbel_plattform::Verbindungsliste;

// One connection as the list sees it (a socket pair: the server's end and the client's).
struct Paar {
  int fd[2] = {-1, -1};
  Verbindungsliste::Platz platz;
  Paar() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) std::abort();
    platz.fd = fd[0];
  }
  ~Paar() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

// Microseconds per newcomer (median, 99th percentile) while 128 places are held: one by a client that served and is
// idle, the others by connections that never sent a request (`kopf`: each has sent the start of a head, its thread
// is reading it). Each newcomer takes the place of the oldest of them, as in a flood.
std::pair<double, double> anmelden_messen(bool kopf) {
  constexpr std::size_t kPlaetze = 128;
  constexpr int kRunden = 20'000;
  Verbindungsliste liste(kPlaetze, Verbindungsliste::Ungelesen::schuetzt_bediente);
  Paar bedient;
  liste.anmelden(bedient.platz);
  liste.setzen(bedient.platz, Verbindungsliste::Zustand::Arbeit);
  liste.setzen(bedient.platz, Verbindungsliste::Zustand::Leerlauf);
  std::deque<std::unique_ptr<Paar>> flut;
  const auto neu = [&] {
    auto p = std::make_unique<Paar>();
    if (kopf) (void)::send(p->fd[1], "POST /mcp", 9, MSG_NOSIGNAL);
    return p;
  };
  const auto eintreten = [&](Paar& p) {
    if (kopf) liste.setzen(p.platz, Verbindungsliste::Zustand::Kopf);
  };
  while (flut.size() + 1 < kPlaetze) {
    flut.push_back(neu());
    liste.anmelden(flut.back()->platz);
    eintreten(*flut.back());
  }
  std::vector<double> zeiten;
  zeiten.reserve(kRunden);
  for (int i = 0; i < kRunden; ++i) {
    auto p = neu();
    const auto t = std::chrono::steady_clock::now();
    const bool drin = liste.anmelden(p->platz);
    zeiten.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
    if (!drin) std::abort();
    eintreten(*p);
    // The oldest gave way; its thread leaves.
    liste.abmelden(flut.front()->platz);
    flut.pop_front();
    flut.push_back(std::move(p));
  }
  std::ranges::sort(zeiten);
  return {zeiten[zeiten.size() / 2], zeiten[zeiten.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sekunden = argc > 1 ? argv[1] : "15";
  const std::string rate = argc > 2 ? argv[2] : "1100";
  for (const bool kopf : {false, true}) {
    const auto [p50, p99] = anmelden_messen(kopf);
    std::cout << fmt::format("Eine Verbindung aufnehmen, 128 Plätze von {} gehalten: p50 {:.2f} µs, p99 {:.2f} µs\n",
                             kopf ? "tröpfelnden Köpfen" : "leeren Verbindungen", p50, p99);
  }
  std::cout.flush();
  auto token = korbel_mcp::secret();
  if (!token) return 1;
  auto server = korbel_mcp::start("127.0.0.1", 0, *token, std::make_shared<Bank>());
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  const std::string befehl = std::string("node ") + KORBEL_MCP_FLUT_SKRIPT + " http://" + server->adresse() + "/mcp " +
                             *token + " " + sekunden + " " + rate;
  const int r = std::system(befehl.c_str());
  server->shutdown();
  return r == 0 ? 0 : 1;
}
