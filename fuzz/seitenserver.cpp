// Fuzz target: the browser front-end's loopback listener of a page scheme, fed raw bytes over a real socket. "@H@"
// in the input stands for the listener's capability host (new for every run), so inputs can carry the right name,
// a wrong one, several, or none. After every input:
//   - the scheme's handler was reached only by requests with exactly one Host header naming the capability, never
//     with a body, and always under "NAME://localhost/";
//   - no answer says 200 unless the handler was reached;
//   - the listener still answers a well-formed request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/front/seitenschemata.hpp"

namespace {

constexpr std::string_view kName = "plugtest";

struct Aufzeichnung {
  std::mutex m;
  std::vector<korbel::Seitenanfrage> anfragen;
};

Aufzeichnung& aufzeichnung() {
  static Aufzeichnung a;
  return a;
}

struct Welt {
  std::unique_ptr<korbel::front::Seitenserver> server;
  std::string host;

  Welt() {
    korbel::Schema schema{std::string(kName), [](korbel::Seitenanfrage anfrage, korbel::Seitenantworten antworten) {
                            {
                              std::lock_guard l(aufzeichnung().m);
                              aufzeichnung().anfragen.push_back(std::move(anfrage));
                            }
                            korbel::Seitenantwort a;
                            a.kopfzeilen = {{"Content-Type", "text/html"}};
                            const std::string_view rumpf = "SEITE";
                            a.rumpf.assign(rumpf.begin(), rumpf.end());
                            antworten(std::move(a));
                          }};
    auto s = korbel::front::Seitenserver::starten(std::move(schema), "http://127.0.0.1:1");
    if (!s) std::abort();
    server = std::move(*s);
    host = server->herkunft().substr(std::string_view("http://").size());
  }
};

Welt& welt() {
  static Welt w;
  return w;
}

// Sends `anfrage`, closes the sending side and reads what comes back until the listener closes (bounded).
std::string austauschen(unsigned short port, const std::string& anfrage) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) std::abort();
  sockaddr_in ziel{};
  ziel.sin_family = AF_INET;
  ziel.sin_port = htons(port);
  ziel.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel) != 0) std::abort();
  std::size_t gesendet = 0;
  while (gesendet < anfrage.size()) {
    const auto n = ::send(s, anfrage.data() + gesendet, anfrage.size() - gesendet, MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener may close early on a refused request
    gesendet += static_cast<std::size_t>(n);
  }
  ::shutdown(s, SHUT_WR);
  std::string antwort;
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char puffer[4096];
  while (std::chrono::steady_clock::now() < ende) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    const auto n = ::recv(s, puffer, sizeof puffer, 0);
    if (n <= 0) break;
    antwort.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(s);
  return antwort;
}

bool gleich_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  auto& w = welt();
  std::string anfrage(reinterpret_cast<const char*>(daten), groesse);
  for (std::size_t p = 0; (p = anfrage.find("@H@", p)) != std::string::npos; p += w.host.size()) {
    anfrage.replace(p, 3, w.host);
  }
  {
    std::lock_guard l(aufzeichnung().m);
    aufzeichnung().anfragen.clear();
  }
  const std::string antwort = austauschen(w.server->port(), anfrage);

  std::vector<korbel::Seitenanfrage> erreicht;
  {
    std::lock_guard l(aufzeichnung().m);
    erreicht.swap(aufzeichnung().anfragen);
  }
  const std::string anfang = std::string(kName) + "://localhost/";
  for (const auto& a : erreicht) {
    if (!a.rumpf.empty()) std::abort();
    if (a.uri.compare(0, anfang.size(), anfang) != 0) std::abort();
    int hosts = 0;
    for (const auto& [k, v] : a.kopfzeilen) {
      if (!gleich_ci(k, "Host")) continue;
      ++hosts;
      if (v != w.host) std::abort();
    }
    if (hosts != 1) std::abort();
  }
  std::size_t erfolge = 0;
  for (std::size_t p = 0; (p = antwort.find("HTTP/1.1 200 ", p)) != std::string::npos; ++p) ++erfolge;
  if (erfolge > erreicht.size()) std::abort();

  // Still serving.
  const std::string gut = "GET /index.html HTTP/1.1\r\nHost: " + w.host + "\r\nConnection: close\r\n\r\n";
  const std::string probe = austauschen(w.server->port(), gut);
  if (probe.rfind("HTTP/1.1 200 ", 0) != 0 || probe.find("SEITE") == std::string::npos) std::abort();
  {
    std::lock_guard l(aufzeichnung().m);
    aufzeichnung().anfragen.clear();
  }
  return 0;
}
