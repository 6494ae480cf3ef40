#include "mcp/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace korbel_mcp {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kToken(64, 'a');

// A monotonic clock the test moves by hand.
struct Testuhr {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::function<Zeitpunkt()> funktion() const {
    return [ms = ms] { return Zeitpunkt{} + std::chrono::milliseconds(ms->load()); };
  }
  void vor(std::chrono::milliseconds d) { ms->fetch_add(d.count()); }
};

// Tools "echo" (answers its arguments), "kaputt" (fails), "warten" (waits until released or abandoned) and "zaeh"
// (waits until released, whether abandoned or not, like work already handed to a server).
class Attrappe final : public Backend {
 public:
  std::expected<std::vector<json>, std::string> tools() override {
    if (tools_fehler) return std::unexpected(*tools_fehler);
    std::vector<json> liste;
    for (const char* name : {"echo", "kaputt", "warten", "zwei", "zaeh"}) {
      liste.push_back(json{{"inputSchema", {{"type", "object"}}}, {"name", name}});
    }
    return liste;
  }
  std::expected<json, std::string> call(const std::string& name, const json& argumente,
                                        std::stop_token abbruch) override {
    if (name == "kaputt") return std::unexpected(std::string("Geht nicht."));
    if (name == "zwei") return json("ab");
    if (name == "warten") {
      std::unique_lock sperre(mutex);
      ++wartende;
      wecker.notify_all();
      std::condition_variable_any cv;
      std::stop_callback weckruf(abbruch, [&] { wecker.notify_all(); });
      wecker.wait(sperre, [&] { return frei || abbruch.stop_requested(); });
      --wartende;
      if (abbruch.stop_requested()) ++abgebrochen;
      wecker.notify_all();
      return json("fertig");
    }
    if (name == "zaeh") {
      std::unique_lock sperre(mutex);
      ++zaehe;
      wecker.notify_all();
      wecker.wait(sperre, [&] { return frei; });
      --zaehe;
      return json("fertig");
    }
    return argumente;
  }
  void warten_auf(int n) {
    std::unique_lock sperre(mutex);
    wecker.wait(sperre, [&] { return wartende >= n; });
  }
  void zaehe_abwarten(int n) {
    std::unique_lock sperre(mutex);
    wecker.wait(sperre, [&] { return zaehe >= n; });
  }
  // Until every abandoned call has given up.
  void leer_abwarten() {
    std::unique_lock sperre(mutex);
    wecker.wait(sperre, [&] { return wartende == 0; });
  }
  void freigeben() {
    std::lock_guard sperre(mutex);
    frei = true;
    wecker.notify_all();
  }

  std::optional<std::string> tools_fehler;
  std::mutex mutex;
  std::condition_variable_any wecker;
  int wartende = 0;
  int zaehe = 0;
  int abgebrochen = 0;
  bool frei = false;
};

struct Umgebung {
  Testuhr uhr;
  std::shared_ptr<Attrappe> backend = std::make_shared<Attrappe>();
  Context c;

  Umgebung() {
    c.token = kToken;
    c.adresse = "127.0.0.1:4711";
    c.backend = backend;
    c.optionen.jetzt = uhr.funktion();
    c.optionen.takt = 5ms;
  }

  static Kopfzeilen kopf(const std::string& sitzung = "", const std::string& version = "2025-11-25") {
    Kopfzeilen k{{"Host", "127.0.0.1:4711"},
                 {"Authorization", "Bearer " + kToken},
                 {"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
    if (!sitzung.empty()) k.emplace_back("Mcp-Session-Id", sitzung);
    if (!version.empty() && !sitzung.empty()) k.emplace_back("MCP-Protocol-Version", version);
    return k;
  }

  std::string oeffnen(const std::string& version = "2025-11-25", bool bereit = true) {
    json init = {{"jsonrpc", "2.0"},
                 {"id", 0},
                 {"method", "initialize"},
                 {"params",
                  {{"protocolVersion", version},
                   {"capabilities", json::object()},
                   {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
    auto a = handle(c, kopf(), init.dump());
    EXPECT_EQ(a.status, 200) << a.rumpf;
    std::string sid;
    for (auto& [k, w] : a.kopfzeilen)
      if (k == "mcp-session-id") sid = w;
    if (bereit && !sid.empty()) {
      auto v = json::parse(a.rumpf)["result"]["protocolVersion"].get<std::string>();
      EXPECT_EQ(handle(c, kopf(sid, v), R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);
    }
    return sid;
  }

  Antwort rufen(const std::string& sid, json id, const std::string& methode, json params = json::object(),
                const std::string& version = "2025-11-25") {
    json n = {{"jsonrpc", "2.0"}, {"id", id}, {"method", methode}, {"params", params}};
    return handle(c, kopf(sid, version), n.dump());
  }
};

json rumpf(const Antwort& a) { return json::parse(a.rumpf); }

// Until every request slot is free again: an abandoned call gives its slot back when its work has ended.
bool plaetze_frei(const Context& c) {
  for (int i = 0; i < 2000 && c.anfragen->load() != 0; ++i) std::this_thread::sleep_for(5ms);
  return c.anfragen->load() == 0;
}

// Starts a waiting call in the background and gives its answer later.
std::future<Antwort> warten_lassen(Umgebung& u, const std::string& sid, json id, std::string werkzeug = "warten") {
  auto f = std::async(std::launch::async, [&u, sid, id, werkzeug] {
    return u.rufen(sid, id, "tools/call", {{"name", werkzeug}});
  });
  return f;
}

bool hat_kopf(const Antwort& a, std::string_view name, std::string_view wert) {
  for (const auto& [k, w] : a.kopfzeilen)
    if (k == name && w == wert) return true;
  return false;
}

// A request the client cancelled ends without an answer: an event stream that carries nothing.
bool ohne_antwort(const Antwort& a) {
  return a.status == 200 && a.rumpf.empty() && hat_kopf(a, "content-type", "text/event-stream");
}

TEST(McpPruefungen, JederSchrittInSeinerReihenfolgeMitLeeremRumpf) {
  Umgebung u;
  auto ohne = [](Kopfzeilen k, std::string_view name) {
    std::erase_if(k, [&](auto& p) { return p.first == name; });
    return k;
  };
  auto mit = [](Kopfzeilen k, std::string name, std::string wert) {
    k.emplace_back(std::move(name), std::move(wert));
    return k;
  };
  auto ersetzt = [&](Kopfzeilen k, std::string name, std::string wert) { return mit(ohne(k, name), name, wert); };
  const auto gut = Umgebung::kopf();
  struct Fall {
    const char* was;
    Kopfzeilen kopf;
    int status;
  };
  const std::vector<Fall> faelle = {
      {"origin, even empty, with a right token", mit(gut, "Origin", ""), 403},
      {"origin before a missing host", mit(ohne(gut, "Host"), "Origin", "http://127.0.0.1:4711"), 403},
      {"no host before the token is looked at", ohne(ersetzt(gut, "Authorization", "x"), "Host"), 403},
      {"two hosts", mit(gut, "host", "127.0.0.1:4711"), 403},
      {"no authorization", ohne(gut, "Authorization"), 401},
      {"two authorizations, one right", mit(gut, "authorization", "Bearer x"), 401},
      {"localhost instead of the bound address", ersetzt(gut, "Host", "localhost:4711"), 403},
      {"wrong host before a wrong token", ersetzt(ersetzt(gut, "Host", "127.0.0.1:1"), "Authorization", "x"), 403},
      {"scheme in lower case", ersetzt(gut, "Authorization", "bearer " + kToken), 401},
      {"two spaces", ersetzt(gut, "Authorization", "Bearer  " + kToken), 401},
      {"token one byte short", ersetzt(gut, "Authorization", "Bearer " + kToken.substr(1)), 401},
      {"token with a byte beyond ASCII", ersetzt(gut, "Authorization", "Bearer " + kToken + "\xc3\xa4"), 401},
      {"no content type", ohne(gut, "Content-Type"), 415},
      {"content type in capitals", ersetzt(gut, "Content-Type", "Application/JSON"), 415},
      {"space before the parameter", ersetzt(gut, "Content-Type", "application/json ; charset=utf-8"), 415},
      {"two content types", mit(gut, "content-type", "application/json"), 415},
      {"accept */*", ersetzt(gut, "Accept", "*/*"), 406},
      {"accept json only", ersetzt(gut, "Accept", "application/json"), 406},
      {"no accept", ohne(gut, "Accept"), 406},
  };
  for (const auto& f : faelle) {
    auto a = handle(u.c, f.kopf, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(a.status, f.status) << f.was;
    EXPECT_EQ(a.rumpf, "") << f.was;
    EXPECT_TRUE(a.kopfzeilen.empty()) << f.was;
  }
  // What passes the header steps reaches the session check.
  for (auto k : {ersetzt(gut, "Content-Type", "application/json;charset=utf-8"),
                 ersetzt(gut, "Accept", "text/event-stream, application/json;q=0.9")}) {
    EXPECT_EQ(handle(u.c, k, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);
  }
  u.c.aktiv = false;
  EXPECT_EQ(handle(u.c, mit(gut, "Origin", "x"), "{}").status, 503);
  EXPECT_EQ(u.c.anfragen->load(), 0u);
}

TEST(McpPruefungen, GetUndDelete) {
  Umgebung u;
  auto a = get(u.c, Umgebung::kopf());
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.kopfzeilen, (Kopfzeilen{{"allow", "POST, DELETE"}}));
  auto falsch = Umgebung::kopf();
  falsch[1].second = "Bearer falsch";
  EXPECT_EQ(get(u.c, falsch).status, 401);
  EXPECT_EQ(del(u.c, Umgebung::kopf("nie-vergeben")).status, 404);
  auto sid = u.oeffnen();
  auto ohne_art = Umgebung::kopf(sid);
  ohne_art.erase(ohne_art.begin() + 2);  // DELETE does not look at the content type
  EXPECT_EQ(del(u.c, ohne_art).status, 204);
  EXPECT_EQ(del(u.c, ohne_art).status, 404);
}

TEST(McpNachrichten, UngueltigeNachrichten) {
  Umgebung u;
  struct Fall {
    std::string rumpf;
    std::string antwort;  // "" for a plain status
    int status;
  };
  const std::vector<Fall> faelle = {
      {"{nicht json", R"({"error":{"code":-32700,"message":"Ungültiges JSON."},"id":null,"jsonrpc":"2.0"})", 200},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Ungültige JSON-RPC-Nachricht."},"id":null,"jsonrpc":"2.0"})", 200},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Ungültige JSON-RPC-Nachricht."},"id":null,"jsonrpc":"2.0"})", 200},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Ungültige JSON-RPC-Nachricht."},"id":null,"jsonrpc":"2.0"})", 200},
      {R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Ungültige JSON-RPC-Nachricht."},"id":null,"jsonrpc":"2.0"})", 200},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Ungültige JSON-RPC-Nachricht."},"id":null,"jsonrpc":"2.0"})", 200},
      {R"({"jsonrpc":"2.0","id":1})", "", 400},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping","params":[]})",
       R"({"error":{"code":-32602,"message":"params muss ein Objekt sein."},"id":"x","jsonrpc":"2.0"})", 200},
      {R"({"jsonrpc":"2.0","method":"ping","params":3})",
       R"({"error":{"code":-32602,"message":"params muss ein Objekt sein."},"id":null,"jsonrpc":"2.0"})", 200},
      {R"({"jsonrpc":"2.0","method":"initialize","params":{}})", "", 400},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"initialize","params":{}})",
       R"({"error":{"code":-32602,"message":"protocolVersion fehlt."},"id":18446744073709551615,"jsonrpc":"2.0"})",
       200},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"x"}}})",
       R"({"error":{"code":-32602,"message":"capabilities und clientInfo fehlen."},"id":2,"jsonrpc":"2.0"})", 200},
  };
  for (const auto& f : faelle) {
    auto a = handle(u.c, Umgebung::kopf(), f.rumpf);
    EXPECT_EQ(a.status, f.status) << f.rumpf;
    EXPECT_EQ(a.rumpf, f.antwort) << f.rumpf;
  }
  auto sid = u.oeffnen();
  auto zweites = handle(u.c, Umgebung::kopf(sid),
                        R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"x"}})");
  EXPECT_EQ(zweites.rumpf,
            R"({"error":{"code":-32600,"message":"Sitzung bereits initialisiert."},"id":3,"jsonrpc":"2.0"})");
}

TEST(McpSitzungen, InitialisierungUndVersion) {
  Umgebung u;
  json init = {{"jsonrpc", "2.0"},
               {"id", "a"},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", "2025-11-25"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
  auto a = handle(u.c, Umgebung::kopf(), init.dump());
  ASSERT_EQ(a.kopfzeilen.size(), 1u);
  EXPECT_EQ(a.kopfzeilen[0].first, "mcp-session-id");
  EXPECT_EQ(a.kopfzeilen[0].second.size(), 64u);
  EXPECT_EQ(
      a.rumpf,
      R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"Schreibende Werkzeuge benötigen eine Freigabe im Vexo Pavon-Fenster. Bei unklarem Ausgang schreibende Aufrufe nicht automatisch wiederholen.","protocolVersion":"2025-11-25","serverInfo":{"name":"vexo-pavon","version":"0.3.40"}}})");

  auto alt = u.oeffnen("2025-06-18");
  EXPECT_EQ(u.rufen(alt, 1, "ping", json::object(), "2025-06-18").status, 200);
  EXPECT_EQ(u.rufen(alt, 2, "ping", json::object(), "2025-11-25").status, 400);

  auto fremd = u.oeffnen("2024-11-05");
  EXPECT_EQ(u.rufen(fremd, 1, "ping").status, 200);
  // Without the header a session counts as on the oldest version, which this one is not.
  EXPECT_EQ(handle(u.c, Umgebung::kopf(fremd, ""), R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 400);
  auto zwei = Umgebung::kopf(fremd);
  zwei.emplace_back("mcp-protocol-version", "2025-11-25");
  EXPECT_EQ(handle(u.c, zwei, R"({"jsonrpc":"2.0","id":3,"method":"ping"})").status, 400);

  auto aeltest = u.oeffnen("2025-03-26");
  EXPECT_EQ(handle(u.c, Umgebung::kopf(aeltest, ""), R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 200);
}

TEST(McpSitzungen, VolleTabelleGibtNurEineSekundenLangRuhendeSitzungAuf) {
  Umgebung u;
  json init = {{"jsonrpc", "2.0"},
               {"id", 0},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", "2025-11-25"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(u.oeffnen());
  // Sixteen clients in use do not push each other out: a seventeenth is told when the quietest will have rested
  // five seconds.
  for (const auto& [vor, warten] : std::vector<std::pair<std::chrono::milliseconds, std::string>>{
           {0ms, "5"}, {3s, "2"}, {1001ms, "1"}, {998ms, "1"}}) {
    u.uhr.vor(vor);
    auto siebzehn = handle(u.c, Umgebung::kopf(), init.dump());
    EXPECT_EQ(siebzehn.status, 429) << warten;
    EXPECT_EQ(siebzehn.rumpf, "");
    EXPECT_TRUE(hat_kopf(siebzehn, "retry-after", warten)) << warten;
  }
  EXPECT_EQ(u.c.sitzungen.size(), 16u);
  for (const auto& id : ids) EXPECT_EQ(u.rufen(id, 1, "ping").status, 200);
  // Clients that close without DELETE leave their sessions behind: once idle for five seconds, a new one takes the
  // place of the one unused for longest, at the same instant too. The oldest is in use again, so the second goes.
  u.uhr.vor(5s);
  EXPECT_EQ(u.rufen(ids[0], 2, "ping").status, 200);
  for (int i = 0; i < 4; ++i) ids.push_back(u.oeffnen());
  EXPECT_EQ(u.c.sitzungen.size(), 16u);
  EXPECT_EQ(u.rufen(ids[0], 3, "ping").status, 200);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(u.rufen(ids[i], 2, "ping").status, 404) << i;
  EXPECT_EQ(u.rufen(ids[5], 2, "ping").status, 200);

  // A session with an open call is never given up: with a call in each, the table is full.
  std::vector<std::string> offen{ids[0]};
  offen.insert(offen.end(), ids.begin() + 5, ids.end());
  ASSERT_EQ(offen.size(), 16u);
  std::vector<std::future<Antwort>> laufend;
  for (int i = 0; i < 16; ++i) laufend.push_back(warten_lassen(u, offen[i], 100 + i));
  u.backend->warten_auf(16);
  u.uhr.vor(120s);
  auto siebzehn = handle(u.c, Umgebung::kopf(), init.dump());
  EXPECT_EQ(siebzehn.status, 429);
  EXPECT_EQ(siebzehn.rumpf, "");
  EXPECT_TRUE(hat_kopf(siebzehn, "retry-after", "5"));
  EXPECT_EQ(del(u.c, Umgebung::kopf(offen[0])).status, 204);
  EXPECT_EQ(rumpf(laufend[0].get())["error"]["code"], -32000);
  offen[0] = u.oeffnen();
  u.backend->freigeben();
  for (std::size_t i = 1; i < laufend.size(); ++i) EXPECT_EQ(laufend[i].get().status, 200);
  // Their calls began two minutes ago and have just ended: the sessions rest from now on.
  siebzehn = handle(u.c, Umgebung::kopf(), init.dump());
  EXPECT_EQ(siebzehn.status, 429);
  EXPECT_TRUE(hat_kopf(siebzehn, "retry-after", "5"));

  // Sessions idle for exactly 1,800 s are gone at the next purge; one used 0.1 s later stays.
  EXPECT_EQ(u.rufen(offen[1], 1, "ping").status, 200);
  EXPECT_EQ(u.rufen(offen[2], 1, "ping").status, 200);
  u.uhr.vor(1799900ms);
  EXPECT_EQ(u.rufen(offen[1], 2, "ping").status, 200);
  u.uhr.vor(100ms);
  EXPECT_EQ(u.rufen(offen[1], 3, "ping").status, 200);
  EXPECT_EQ(u.rufen(offen[2], 2, "ping").status, 404);
  EXPECT_EQ(u.c.sitzungen.size(), 1u);
}

// A holder of the key who sends nothing but notifications into every session keeps none of them in use: once they
// have rested five seconds from their last request, a new client takes the place of the one asked longest ago. Every
// such session still counts as active for the idle purge.
TEST(McpSitzungen, NurAnfragenHaltenEineSitzungInGebrauch) {
  const std::string init = json{{"jsonrpc", "2.0"},
                                {"id", 0},
                                {"method", "initialize"},
                                {"params",
                                 {{"protocolVersion", "2025-11-25"},
                                  {"capabilities", json::object()},
                                  {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}}
                               .dump();
  for (const char* mitteilung : {R"({"jsonrpc":"2.0","method":"notifications/unbekannt"})",
                                 R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                 R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})",
                                 R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})"}) {
    Umgebung u;
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(u.oeffnen());
    const auto melden = [&] {
      for (const auto& id : ids) EXPECT_EQ(handle(u.c, Umgebung::kopf(id), mitteilung).status, 202) << mitteilung;
    };
    // The fourth was asked last; all get a notification every four seconds.
    EXPECT_EQ(u.rufen(ids[3], 1, "ping").status, 200);
    melden();
    u.uhr.vor(4s);
    melden();
    EXPECT_EQ(handle(u.c, Umgebung::kopf(), init).status, 429) << mitteilung;
    u.uhr.vor(1s);
    melden();
    const auto neu = handle(u.c, Umgebung::kopf(), init);
    EXPECT_EQ(neu.status, 200) << mitteilung;
    EXPECT_EQ(u.rufen(ids[0], 2, "ping").status, 404) << mitteilung;
    EXPECT_EQ(u.rufen(ids[3], 2, "ping").status, 200) << mitteilung;
    ids.erase(ids.begin());
    // Notified at least once every half hour, none is purged as idle.
    for (int i = 0; i < 2; ++i) {
      u.uhr.vor(1000s);
      melden();
    }
    EXPECT_EQ(u.rufen(ids[1], 2, "ping").status, 200) << mitteilung;
  }
}

TEST(McpSitzungen, BereitschaftUndAnfrageIds) {
  Umgebung u;
  auto sid = u.oeffnen("2025-11-25", false);
  EXPECT_EQ(rumpf(u.rufen(sid, 1, "ping")), json::parse(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(u.rufen(sid, 2, "tools/list").rumpf,
            R"({"error":{"code":-32000,"message":"Sitzung noch nicht bereit."},"id":2,"jsonrpc":"2.0"})");
  EXPECT_EQ(handle(u.c, Umgebung::kopf(sid), R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);

  const std::string schon =
      R"({"error":{"code":-32600,"message":"Neue Request-ID bzw. neue Sitzung erforderlich."},"id":1,"jsonrpc":"2.0"})";
  EXPECT_EQ(u.rufen(sid, 1, "ping").rumpf, schon);   // already used by the first ping
  EXPECT_EQ(u.rufen(sid, "1", "ping").status, 200);  // a string is another id
  EXPECT_EQ(rumpf(u.rufen(sid, 3, "bogus"))["error"]["message"], "Methode nicht unterstützt.");
  for (int i = 4; u.c.sitzungen.at(sid)->anfrage_ids.size() < kHoechsteIds; ++i) u.rufen(sid, i, "ping");
  EXPECT_EQ(rumpf(u.rufen(sid, "neu", "ping"))["error"]["code"], -32600);
}

TEST(McpAufrufe, ErgebnisFormenByteGenau) {
  Umgebung u;
  auto sid = u.oeffnen();
  EXPECT_EQ(u.rufen(sid, 1, "tools/call", {{"name", "zwei"}}).rumpf,
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"\"ab\"","type":"text"}],"isError":false}})");
  EXPECT_EQ(u.rufen(sid, 2, "tools/call", {{"name", "kaputt"}}).rumpf,
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Geht nicht.","type":"text"}],"isError":true}})");
  EXPECT_EQ(rumpf(u.rufen(sid, 3, "tools/call", {{"name", "echo"}}))["result"]["content"][0]["text"], "{}");
  EXPECT_EQ(rumpf(u.rufen(sid, 4, "tools/call", {{"name", "echo"}, {"arguments", json::array()}}))["error"]["message"],
            "arguments muss ein Objekt sein.");
  EXPECT_EQ(rumpf(u.rufen(sid, 5, "tools/call", {{"name", "Echo"}}))["error"]["message"],
            "Werkzeug nicht freigegeben oder unbekannt.");
  EXPECT_EQ(rumpf(u.rufen(sid, 6, "tools/call", json::object()))["error"]["message"], "Werkzeugname fehlt.");
  EXPECT_EQ(rumpf(u.rufen(sid, 7, "tools/list", {{"cursor", nullptr}}))["error"]["message"],
            "Dieser Katalog verwendet keinen Cursor.");
  EXPECT_EQ(
      u.rufen(sid, 8, "tools/list").rumpf,
      R"({"id":8,"jsonrpc":"2.0","result":{"tools":[{"inputSchema":{"type":"object"},"name":"echo"},{"inputSchema":{"type":"object"},"name":"kaputt"},{"inputSchema":{"type":"object"},"name":"warten"},{"inputSchema":{"type":"object"},"name":"zwei"},{"inputSchema":{"type":"object"},"name":"zaeh"}]}})");
  u.backend->tools_fehler = "MCP ist ausgeschaltet.";
  EXPECT_EQ(u.rufen(sid, 9, "tools/call", {{"name", "echo"}}).rumpf,
            R"({"error":{"code":-32603,"message":"MCP ist ausgeschaltet."},"id":9,"jsonrpc":"2.0"})");
}

TEST(McpAufrufe, AbbruchLoeschenUndZeitlimit) {
  Umgebung u;
  auto sid = u.oeffnen();
  {
    // Cancelled by the client: the call ends at once and is not answered, as the client asked.
    auto f = warten_lassen(u, sid, 7);
    u.backend->warten_auf(1);
    auto fremd = handle(u.c, Umgebung::kopf(sid),
                        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"7"}})");
    EXPECT_EQ(fremd.status, 202);  // "7" is not the running 7
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(handle(u.c, Umgebung::kopf(sid),
                     R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})")
                  .status,
              202);
    EXPECT_TRUE(ohne_antwort(f.get()));
    u.backend->leer_abwarten();
  }
  {
    // Ended by the server (the session deleted): the call is told so.
    auto f = warten_lassen(u, sid, 8);
    u.backend->warten_auf(1);
    EXPECT_EQ(del(u.c, Umgebung::kopf(sid)).status, 204);
    EXPECT_EQ(
        f.get().rumpf,
        R"({"error":{"code":-32000,"message":"Aufruf abgebrochen. Bereits gestartete Änderungen können abgeschlossen werden."},"id":8,"jsonrpc":"2.0"})");
    u.backend->leer_abwarten();
  }
  {
    auto neu = u.oeffnen();
    auto f = warten_lassen(u, neu, 9);
    u.backend->warten_auf(1);
    u.uhr.vor(299999ms);
    EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
    u.uhr.vor(1ms);
    EXPECT_EQ(
        f.get().rumpf,
        R"({"error":{"code":-32000,"message":"Zeitüberschreitung. Ausgang vor erneutem Schreiben prüfen."},"id":9,"jsonrpc":"2.0"})");
    EXPECT_TRUE(u.c.sitzungen.at(neu)->laufend.empty());
    EXPECT_TRUE(u.c.sitzungen.at(neu)->anfrage_ids.contains("9"));
  }
  // Every abandoned call was told to give up.
  u.backend->leer_abwarten();
  EXPECT_EQ(u.backend->abgebrochen, 3);
  EXPECT_TRUE(plaetze_frei(u.c));
}

TEST(McpAufrufe, AbbruchUeberholtSeineAnfrage) {
  // Request and cancellation come on connections of their own, so the cancellation may arrive first: the request
  // then ends without an answer and without running, and gives its slot back at once.
  Umgebung u;
  auto sid = u.oeffnen();
  const auto abbrechen = [&](json id) {
    json n = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}};
    return handle(u.c, Umgebung::kopf(sid), n.dump()).status;
  };
  const auto echo = [&](json id) { return u.rufen(sid, id, "tools/call", {{"name", "echo"}}); };
  EXPECT_EQ(abbrechen(20), 202);
  EXPECT_TRUE(ohne_antwort(echo(20)));
  EXPECT_EQ(u.c.anfragen->load(), 0u);
  // Remembered once: the id is used up like any other.
  EXPECT_EQ(rumpf(echo(20))["error"]["code"], -32600);
  // A request already answered is not cancelled again.
  EXPECT_EQ(echo(21).status, 200);
  EXPECT_EQ(abbrechen(21), 202);
  EXPECT_TRUE(u.c.sitzungen.at(sid)->vorab_abgebrochen.empty());
  // Only the newest 32 are remembered; an id is the one of its kind (the text "30" is not the number 30).
  for (int id = 30; id <= 62; ++id) EXPECT_EQ(abbrechen(id), 202);
  EXPECT_EQ(u.c.sitzungen.at(sid)->vorab_abgebrochen.size(), kHoechsteAnfragen);
  EXPECT_FALSE(ohne_antwort(echo(30)));
  EXPECT_FALSE(ohne_antwort(echo("31")));
  for (int id : {31, 62}) EXPECT_TRUE(ohne_antwort(echo(id))) << id;
}

TEST(McpAufrufe, AufgegebeneArbeitBehaeltIhrenPlatzUndAbbrechenGehtImmer) {
  Umgebung u;
  auto sid = u.oeffnen();
  const auto abbrechen = [&](json id, std::size_t polster = 0) {
    json n = {{"jsonrpc", "2.0"},
              {"method", "notifications/cancelled"},
              {"params", {{"requestId", id}, {"reason", std::string(polster, 'x')}}}};
    return handle(u.c, Umgebung::kopf(sid), n.dump());
  };
  std::vector<std::future<Antwort>> laufend;
  for (int i = 0; i < 32; ++i) laufend.push_back(warten_lassen(u, sid, i, "zaeh"));
  u.backend->zaehe_abwarten(32);

  // Every slot is busy: a request is refused, a notification still gets through and cancels its call at once.
  auto voll = u.rufen(sid, "a", "ping");
  EXPECT_EQ(voll.status, 429);
  EXPECT_TRUE(hat_kopf(voll, "retry-after", "1"));
  EXPECT_EQ(abbrechen(0).status, 202);
  EXPECT_TRUE(ohne_antwort(laufend[0].get()));
  // The abandoned work runs on and keeps its slot, so abandoned work can never pile up beyond the slots.
  EXPECT_EQ(u.c.anfragen->load(), 32u);
  EXPECT_EQ(u.rufen(sid, "b", "ping").status, 429);
  // Without a slot, what is not a small, well-formed notification gets the same 429.
  EXPECT_EQ(abbrechen(1, kMitteilungGrenze).status, 429);
  auto falsche_art = Umgebung::kopf(sid);
  falsche_art[2].second = "text/plain";
  EXPECT_EQ(handle(u.c, falsche_art, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 429);
  EXPECT_EQ(handle(u.c, Umgebung::kopf(sid), R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);
  EXPECT_EQ(abbrechen(1).status, 202);

  u.backend->freigeben();
  EXPECT_TRUE(ohne_antwort(laufend[1].get()));
  for (std::size_t i = 2; i < laufend.size(); ++i) EXPECT_EQ(laufend[i].get().status, 200);
  EXPECT_TRUE(plaetze_frei(u.c));
  EXPECT_EQ(u.rufen(sid, "c", "ping").status, 200);
}

TEST(McpHttp, KopfzeilenWieGesendet) {
  const auto k = kopfzeilen_lesen(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin:\r\nAuthorization:\t Bearer x \r\nX-Kaputt: a%20b\r\n"
      "Nur-Lf: ja\n\r\nnicht: mehr\r\n");
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, (Kopfzeilen{{"Host", "127.0.0.1:1"},
                            {"Origin", ""},
                            {"Authorization", "Bearer x "},
                            {"X-Kaputt", "a%20b"},
                            {"Nur-Lf", "ja"}}));
  for (const char* kaputt : {"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "GET / HTTP/1.1\r\nOrigin : x\r\n\r\n",
                             "GET / HTTP/1.1\r\nohne Doppelpunkt\r\n\r\n", "GET / HTTP/1.1\r\n: leer\r\n\r\n",
                             "GET / HTTP/1.1\r\nA: b\r\n"}) {
    EXPECT_FALSE(kopfzeilen_lesen(kaputt)) << kaputt;
  }
}

TEST(McpGeheimnis, VierundsechzigKleineHexziffern) {
  auto a = secret();
  auto b = secret();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// ---- over real HTTP ----

struct Roh {
  int status = 0;
  std::string kopf;
  std::string rumpf;
};

// A client connection on which requests are sent as they are and answers read one by one. An answer that takes
// longer than 30 seconds counts as none, so that a blocked server fails a test instead of hanging it.
class Leitung {
 public:
  explicit Leitung(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval geduld{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &geduld, sizeof geduld);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    verbunden_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  Leitung(const Leitung&) = delete;
  Leitung& operator=(const Leitung&) = delete;
  ~Leitung() { ::close(fd_); }

  bool senden(std::string_view text) {
    while (verbunden_ && !text.empty()) {
      auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return verbunden_;
  }

  // One answer: its head and a body of the announced length; status 0 when the server closed before.
  Roh antwort() {
    while (true) {
      auto ende = vorrat_.find("\r\n\r\n");
      if (ende != std::string::npos) {
        auto lp = vorrat_.find("Content-Length: ");
        std::size_t laenge = lp == std::string::npos || lp > ende ? 0 : std::stoul(vorrat_.substr(lp + 16));
        if (vorrat_.size() >= ende + 4 + laenge) {
          Roh r;
          r.status = std::stoi(vorrat_.substr(9, 3));
          r.kopf = vorrat_.substr(0, ende);
          r.rumpf = vorrat_.substr(ende + 4, laenge);
          vorrat_.erase(0, ende + 4 + laenge);
          return r;
        }
      }
      char puffer[4096];
      auto n = ::recv(fd_, puffer, sizeof puffer, 0);
      if (n <= 0) return {};
      vorrat_.append(puffer, static_cast<std::size_t>(n));
    }
  }

  // Whether the server has closed the connection within `dauer`.
  bool geschlossen(std::chrono::milliseconds dauer) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(dauer.count())) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool verbunden_ = false;
  std::string vorrat_;
};

// Sends the request text as it is and reads its answer.
Roh roh_senden(std::uint16_t port, const std::string& anfrage) {
  Leitung l(port);
  l.senden(anfrage);
  return l.antwort();
}

std::string anfrage(std::uint16_t port, const std::string& methode, const std::string& pfad, const std::string& rumpf,
                    const std::string& mehr = "") {
  return methode + " " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " +
         kToken + "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" + mehr +
         "Connection: close\r\nContent-Length: " + std::to_string(rumpf.size()) + "\r\n\r\n" + rumpf;
}

TEST(McpHttp, PfadeMethodenGrenzenUndDoppelteKopfzeilen) {
  auto backend = std::make_shared<Attrappe>();
  auto server = start("127.0.0.1", 0, kToken, backend);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  EXPECT_EQ(server->adresse(), "127.0.0.1:" + std::to_string(port));

  EXPECT_EQ(roh_senden(port, anfrage(port, "POST", "/mcp/", "{}")).status, 404);
  EXPECT_EQ(roh_senden(port, anfrage(port, "POST", "/", "{}")).status, 404);
  EXPECT_EQ(roh_senden(port, anfrage(port, "PUT", "/mcp", "{}")).status, 405);
  auto g = roh_senden(port, anfrage(port, "GET", "/mcp", ""));
  EXPECT_EQ(g.status, 405);
  EXPECT_NE(g.kopf.find("allow: POST, DELETE"), std::string::npos) << g.kopf;
  // Two megabytes without any credentials: refused for the size, before anything is read.
  const std::string gross = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(roh_senden(port, gross).status, 413);
  // Two host headers, the second one right.
  const std::string doppelt = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + kToken +
                              "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                              "Connection: close\r\nContent-Length: 2\r\n\r\n{}";
  auto d = roh_senden(port, doppelt);
  EXPECT_EQ(d.status, 403);
  EXPECT_EQ(d.rumpf, "");
  auto ohne = roh_senden(port, anfrage(port, "POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                                       "Origin: http://evil.example\r\n"));
  EXPECT_EQ(ohne.status, 403);
  EXPECT_EQ(ohne.kopf.find("WWW-Authenticate"), std::string::npos);
  auto init = roh_senden(
      port,
      anfrage(
          port, "POST", "/mcp",
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})"));
  EXPECT_EQ(init.status, 200);
  EXPECT_NE(init.kopf.find("mcp-session-id: "), std::string::npos);
  EXPECT_NE(init.kopf.find("Content-Type: application/json"), std::string::npos);

  // The port is now taken: a second server there fails with the system's words.
  auto zweiter = start("127.0.0.1", port, kToken, backend);
  ASSERT_FALSE(zweiter);
  EXPECT_EQ(zweiter.error(), "Address already in use");
  EXPECT_EQ(start("10.0.0.1", 0, kToken, backend).error(),
            "MCP benötigt Loopback und einen starken Zugriffsschlüssel.");
  EXPECT_EQ(start("127.0.0.1", 0, std::string(31, 'a'), backend).error(),
            "MCP benötigt Loopback und einen starken Zugriffsschlüssel.");
  server->shutdown();
}

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})";

// Opens a ready session; the header lines that requests of it carry.
std::string sitzung_oeffnen(std::uint16_t port) {
  auto init = roh_senden(port, anfrage(port, "POST", "/mcp", kInit));
  auto p = init.kopf.find("mcp-session-id: ");
  if (p == std::string::npos) return {};
  const auto sid = init.kopf.substr(p + 16, 64);
  const std::string mit = "mcp-session-id: " + sid + "\r\nmcp-protocol-version: 2025-11-25\r\n";
  roh_senden(port, anfrage(port, "POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", mit));
  return mit;
}

std::string werkzeug_ruf(int id, std::string_view name) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(name) + R"("}})";
}

std::string abbruch_nachricht(int id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) + "}}";
}

TEST(McpHttp, ZweiunddreissigLaufendeAnfragenUndStoppenWaehrendSieWarten) {
  auto backend = std::make_shared<Attrappe>();
  auto server = start("127.0.0.1", 0, kToken, backend);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  const auto mit = sitzung_oeffnen(port);
  ASSERT_FALSE(mit.empty());

  std::vector<std::future<Roh>> laufend;
  for (int i = 0; i < 32; ++i) {
    auto r = anfrage(port, "POST", "/mcp", werkzeug_ruf(100 + i, "warten"), mit);
    laufend.push_back(std::async(std::launch::async, [port, r] { return roh_senden(port, r); }));
  }
  backend->warten_auf(32);
  auto zuviel = roh_senden(port, anfrage(port, "POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", mit));
  EXPECT_EQ(zuviel.status, 429);
  EXPECT_NE(zuviel.kopf.find("retry-after: 1"), std::string::npos) << zuviel.kopf;
  EXPECT_EQ(roh_senden(port, anfrage(port, "GET", "/mcp", "")).status, 405);
  // A cancellation needs no slot.
  EXPECT_EQ(roh_senden(port, anfrage(port, "POST", "/mcp", abbruch_nachricht(100), mit)).status, 202);
  // The cancelled call ends without an answer, as its client asked; the others are told the server stopped.
  auto erster = laufend[0].get();
  EXPECT_EQ(erster.status, 200);
  EXPECT_EQ(erster.rumpf, "");
  EXPECT_NE(erster.kopf.find("content-type: text/event-stream"), std::string::npos) << erster.kopf;
  laufend.erase(laufend.begin());

  server->shutdown();
  for (auto& f : laufend) {
    auto r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.rumpf.find("Aufruf abgebrochen."), std::string::npos) << r.rumpf;
  }
}

// Threads of this process now.
std::size_t faeden() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

TEST(McpHttp, AbgebrocheneAufrufeHaeufenKeineFaedenAn) {
  auto backend = std::make_shared<Attrappe>();
  auto server = start("127.0.0.1", 0, kToken, backend);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  const auto mit = sitzung_oeffnen(port);
  const auto vorher = faeden();
  std::size_t hoechstens = vorher;
  int abgebrochen = 0;
  int besetzt = 0;
  // Call and cancel, a hundred times, a tool whose work goes on after it was abandoned.
  for (int i = 0; i < 100; ++i) {
    int vorher_zaeh;
    {
      std::lock_guard sperre(backend->mutex);
      vorher_zaeh = backend->zaehe;
    }
    auto ruf = std::async(std::launch::async, [&] {
      return roh_senden(port, anfrage(port, "POST", "/mcp", werkzeug_ruf(i, "zaeh"), mit));
    });
    while (ruf.wait_for(1ms) != std::future_status::ready) {
      std::lock_guard sperre(backend->mutex);
      if (backend->zaehe > vorher_zaeh) break;
    }
    if (ruf.wait_for(0ms) == std::future_status::ready) {
      EXPECT_EQ(ruf.get().status, 429) << i;
      ++besetzt;
      continue;
    }
    hoechstens = std::max(hoechstens, faeden());
    EXPECT_EQ(roh_senden(port, anfrage(port, "POST", "/mcp", abbruch_nachricht(i), mit)).status, 202);
    const auto beendet = ruf.get();
    EXPECT_EQ(beendet.status, 200) << i;
    EXPECT_EQ(beendet.rumpf, "") << i;
    ++abgebrochen;
  }
  // The 32 abandoned runs hold the 32 slots until their work ends; every further call is refused at once.
  EXPECT_EQ(abgebrochen, 32);
  EXPECT_EQ(besetzt, 68);
  EXPECT_LE(hoechstens, vorher + 32 + 8);
  backend->freigeben();
  EXPECT_TRUE(plaetze_frei(server->context()));
  EXPECT_NE(
      roh_senden(port, anfrage(port, "POST", "/mcp", werkzeug_ruf(1000, "echo"), mit)).rumpf.find(R"("isError":false)"),
      std::string::npos);
  server->shutdown();
}

TEST(McpHttp, KopfzeilenZaehlenWieGesendetUndEineWahreAllowZeile) {
  auto backend = std::make_shared<Attrappe>();
  auto server = start("127.0.0.1", 0, kToken, backend);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string schluessel = "Authorization: Bearer " + kToken + "\r\n";
  const std::string rest = "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
  const auto post = [&](const std::string& kopf) {
    return roh_senden(port, "POST /mcp HTTP/1.1\r\n" + kopf + "Connection: close\r\nContent-Length: " +
                                std::to_string(kInit.size()) + "\r\n\r\n" + kInit);
  };
  struct Fall {
    const char* was;
    std::string kopf;
    int status;
  };
  const std::vector<Fall> faelle = {
      {"as it should be", host + schluessel + rest, 200},
      {"empty origin", host + "Origin:\r\n" + schluessel + rest, 403},
      {"origin of blanks", host + "Origin:   \r\n" + schluessel + rest, 403},
      {"origin ended by a bare line feed", host + "Origin: http://x\n" + schluessel + rest, 403},
      {"key with a trailing blank", host + "Authorization: Bearer " + kToken + " \r\n" + rest, 401},
      {"key with a trailing tab", host + "Authorization: Bearer " + kToken + "\t\r\n" + rest, 401},
      {"escaped blank in the key", host + "Authorization: Bearer%20" + kToken + "\r\n" + rest, 401},
      {"host with a trailing blank", "Host: 127.0.0.1:" + std::to_string(port) + " \r\n" + schluessel + rest, 403},
      {"folded line", host + schluessel + rest + "X-A: b\r\n c\r\n", 400},
      {"blank before the colon", host + "Origin : x\r\n" + schluessel + rest, 400},
  };
  for (const auto& f : faelle) {
    auto r = post(f.kopf);
    EXPECT_EQ(r.status, f.status) << f.was << "\n" << r.kopf;
  }

  // Every 405 names the methods that can succeed, once.
  for (const char* methode : {"GET", "PUT", "PATCH", "HEAD", "OPTIONS"}) {
    auto r = roh_senden(port, anfrage(port, methode, "/mcp", ""));
    EXPECT_EQ(r.status, 405) << methode;
    std::string klein = r.kopf;
    std::transform(klein.begin(), klein.end(), klein.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(klein.find("\r\nallow: post, delete\r\n"), std::string::npos) << methode << "\n" << r.kopf;
    EXPECT_EQ(klein.find("allow:"), klein.rfind("allow:")) << methode << "\n" << r.kopf;
  }
  server->shutdown();
}

TEST(McpHttp, GrosseRuempfeBekommenEineAntwort) {
  auto backend = std::make_shared<Attrappe>();
  auto server = start("127.0.0.1", 0, kToken, backend);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  // Exactly the limit passes; one byte more is answered with 413 though the client sends the whole body first.
  std::string genau = kInit;
  genau.insert(genau.size() - 1, std::string(kRumpfGrenze - kInit.size(), ' '));
  EXPECT_EQ(roh_senden(port, anfrage(port, "POST", "/mcp", genau)).status, 200);
  EXPECT_EQ(roh_senden(port, anfrage(port, "POST", "/mcp", genau + " ")).status, 413);
  // A client that waits for leave before sending its body (curl does beyond 1 MiB) is refused before it sends it.
  const auto nur_kopf = [](const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 4); };
  const std::string warten = "Expect: 100-continue\r\n";
  for (const auto& [text, status] : std::vector<std::pair<std::string, int>>{
           {anfrage(port, "POST", "/mcp", genau + " ", warten), 413},
           {anfrage(port, "POST", "/mcp", kInit, warten + "Origin: http://x\r\n"), 403},
           {anfrage(port, "PUT", "/mcp", kInit, warten), 405}}) {
    Leitung l(port);
    l.senden(nur_kopf(text));
    EXPECT_EQ(l.antwort().status, status) << text.substr(0, 200);
  }
  {
    Leitung l(port);
    const auto text = anfrage(port, "POST", "/mcp", kInit, warten);
    l.senden(nur_kopf(text));
    EXPECT_EQ(l.antwort().status, 100);
    l.senden(text.substr(nur_kopf(text).size()));
    EXPECT_EQ(l.antwort().status, 200);
  }
  // Chunked, without a declared length.
  std::string stuecke = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " +
                        kToken +
                        "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 17; ++i) stuecke += "10000\r\n" + std::string(65536, ' ') + "\r\n";
  stuecke += "0\r\n\r\n";
  EXPECT_EQ(roh_senden(port, stuecke).status, 413);
  server->shutdown();
}

TEST(McpHttp, EineVerbindungTraegtVieleAnfragenOhneVerzoegerung) {
  auto backend = std::make_shared<Attrappe>();
  auto server = start("127.0.0.1", 0, kToken, backend);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  const auto mit = sitzung_oeffnen(port);
  Leitung l(port);
  for (int i = 0; i < 12; ++i) {
    auto text =
        anfrage(port, "POST", "/mcp", R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})", mit);
    text.replace(text.find("Connection: close"), 17, "Connection: keep-alive");
    ASSERT_TRUE(l.senden(text)) << i;
    auto r = l.antwort();
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.kopf.find("Connection: close"), std::string::npos) << i;
  }
  // The server's end of the connection sends small answers at once (no waiting for the client's acknowledgement).
  int gefunden = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename());
    sockaddr_in hier{}, dort{};
    socklen_t n = sizeof hier, m = sizeof dort;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&hier), &n) != 0 || hier.sin_family != AF_INET ||
        ntohs(hier.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&dort), &m) != 0)
      continue;
    int an = 0;
    socklen_t laenge = sizeof an;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &an, &laenge), 0);
    EXPECT_NE(an, 0);
    ++gefunden;
  }
  EXPECT_GE(gefunden, 1);
  server->shutdown();
}

TEST(McpHttp, LangsameKoepfeBlockierenNiemanden) {
  auto backend = std::make_shared<Attrappe>();
  {
    auto server = start("127.0.0.1", 0, kToken, backend);
    ASSERT_TRUE(server) << server.error();
    const auto port = server->port();
    // Far more half-sent heads than connections are allowed: the oldest make room for a whole request.
    std::vector<std::unique_ptr<Leitung>> halb;
    for (int i = 0; i < 200; ++i) {
      halb.push_back(std::make_unique<Leitung>(port));
      halb.back()->senden("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n");
    }
    EXPECT_EQ(roh_senden(port, anfrage(port, "POST", "/mcp", kInit)).status, 200);
    server->shutdown();
  }

  Optionen o;
  o.kopf_frist = 300ms;
  auto server = start("127.0.0.1", 0, kToken, backend, o);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  const std::string anfang = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";

  // A head sent one line at a time ends at its deadline, however busy the line.
  Leitung tropfen(port);
  tropfen.senden(anfang);
  bool zu = false;
  for (int i = 0; i < 200 && !zu; ++i) zu = !tropfen.senden("X-Zeile: ja\r\n") || tropfen.geschlossen(50ms);
  EXPECT_TRUE(zu);

  // A head beyond its size limit is refused, and the connection ends.
  Leitung lang(port);
  lang.senden(anfang);
  for (int i = 0; i < 100 && lang.senden("X-Lang: " + std::string(1000, 'x') + "\r\n"); ++i) {}
  EXPECT_EQ(lang.antwort().status, 400);
  EXPECT_TRUE(lang.geschlossen(5000ms));
  server->shutdown();
}

// A local process without the token keeps no connection: garbage closes it at its first wrong byte, a refusal closes
// it after the answer, and none of them counts as one that served a client, so that an honest client's kept-alive
// connection keeps its place however many of them come.
TEST(McpHttp, MuellUndAnfragenOhneSchluesselBehaltenKeineVerbindung) {
  Optionen o;
  o.verbindungen = 4;
  // Far beyond how long the test waits for a connection to close: what closes does so at once.
  o.kopf_frist = 600s;
  o.leerlauf = 600s;
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<Attrappe>(), o);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->port();
  const auto mit = sitzung_oeffnen(port);
  ASSERT_FALSE(mit.empty());
  Leitung ehrlich(port);
  const auto ping = [&](int id) {
    auto text =
        anfrage(port, "POST", "/mcp", R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})", mit);
    text.replace(text.find("Connection: close"), 17, "Connection: keep-alive");
    return ehrlich.senden(text) ? ehrlich.antwort().status : 0;
  };
  ASSERT_EQ(ping(1), 200);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const struct {
    const char* was;
    std::string text;
    int status;  // 0: 400, or closed before the client read it (the rest of its bytes was still under way)
  } faelle[] = {
      {"bytes of no request", "\x16\x03\x01" + std::string(65533, '\x7f'), 0},
      {"a request line and no header", "POST /mcp HTTP/1.1\r\n" + std::string(300, 'a') + "\r\n\r\n", 400},
      {"GET without the token", "GET /mcp HTTP/1.1\r\n" + host + "\r\n", 401},
      {"DELETE with a wrong token", "DELETE /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer falsch\r\n\r\n", 401},
      {"GET from a page", "GET /mcp HTTP/1.1\r\n" + host + "Origin: http://x\r\n\r\n", 403},
  };
  int id = 2;
  for (const auto& f : faelle) {
    // One alone is answered, and its connection closes.
    Leitung eine(port);
    eine.senden(f.text);
    const auto a = eine.antwort();
    if (f.status != 0 || a.status != 0) {
      EXPECT_EQ(a.status, f.status == 0 ? 400 : f.status) << f.was;
      EXPECT_NE(a.kopf.find("Connection: close"), std::string::npos) << f.was << "\n" << a.kopf;
    }
    EXPECT_TRUE(eine.geschlossen(30s)) << f.was;
    // More of them at once than there are places: those that find none are told the server is busy or give way
    // unanswered, none stays.
    std::vector<std::unique_ptr<Leitung>> fremde;
    for (int i = 0; i < 6; ++i) {
      fremde.push_back(std::make_unique<Leitung>(port));
      fremde.back()->senden(f.text);
    }
    for (auto& l : fremde) {
      const auto b = l->antwort();
      if (b.status != 0 && b.status != 503) {
        EXPECT_EQ(b.status, f.status == 0 ? 400 : f.status) << f.was;
      }
      EXPECT_TRUE(l->geschlossen(30s)) << f.was;
    }
    EXPECT_EQ(ping(id++), 200) << f.was;
  }
  server->shutdown();
}

// The tools of `Attrappe`, and "uhr_vor", which moves the server's clock by `ms`: a client lets time pass.
class UhrAttrappe final : public Backend {
 public:
  UhrAttrappe(std::shared_ptr<Attrappe> innen, Testuhr uhr) : innen_(std::move(innen)), uhr_(std::move(uhr)) {}
  std::expected<std::vector<json>, std::string> tools() override {
    auto liste = innen_->tools();
    if (liste) liste->push_back(json{{"inputSchema", {{"type", "object"}}}, {"name", "uhr_vor"}});
    return liste;
  }
  std::expected<json, std::string> call(const std::string& name, const json& argumente,
                                        std::stop_token abbruch) override {
    if (name != "uhr_vor") return innen_->call(name, argumente, std::move(abbruch));
    uhr_.vor(std::chrono::milliseconds(argumente.value("ms", 0)));
    return json(nullptr);
  }

 private:
  std::shared_ptr<Attrappe> innen_;
  Testuhr uhr_;
};

// Runs one part of server_sdk_test.mjs against `server`.
void sdk_laufen(const Server& server, const std::string& teil) {
  const std::string befehl = std::string(KORBEL_NODE) + " " + KORBEL_MCP_SDK_SKRIPT + " http://" + server.adresse() +
                             "/mcp " + kToken + " " + teil;
  const int r = std::system(befehl.c_str());
  ASSERT_TRUE(WIFEXITED(r)) << befehl;
  if (WEXITSTATUS(r) == 77) GTEST_SKIP() << "Das MCP-SDK ist nicht installiert.";
  EXPECT_EQ(WEXITSTATUS(r), 0) << befehl;
}

TEST(McpSdk, ClientsOhneSitzungsendeUndAbbruchBeiVollerLast) {
  Testuhr uhr;
  Optionen o;
  o.jetzt = uhr.funktion();
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<UhrAttrappe>(std::make_shared<Attrappe>(), uhr), o);
  ASSERT_TRUE(server) << server.error();
  sdk_laufen(*server, "sitzungen");
  server->shutdown();
}

TEST(McpSdk, EhrlicheClientsUeberstehenEineFlutVonMuellUndFremdenAnfragen) {
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<Attrappe>());
  ASSERT_TRUE(server) << server.error();
  sdk_laufen(*server, "muell");
  server->shutdown();
}

// Clients that end without DELETE, one after the other as a user runs them, each find a place.
TEST(McpSdk, DerInspectorLaeuftAchtzehnMalNacheinander) {
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<Attrappe>());
  ASSERT_TRUE(server) << server.error();
  sdk_laufen(*server, "inspektor");
  server->shutdown();
}

// As the program runs it: another local process churns through every connection place again and again.
TEST(McpSdk, NeueClientsKommenWaehrendEinerFlutDurch) {
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<Attrappe>());
  ASSERT_TRUE(server) << server.error();
  sdk_laufen(*server, "neue");
  server->shutdown();
}

// As the program runs it: four other local processes without the token flood it at once, with idle connections and
// then with ones they drop at once; no honest client's call fails, new or connected.
TEST(McpSdk, VierProzesseFlutenOhneDassEinAufrufScheitert) {
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<Attrappe>());
  ASSERT_TRUE(server) << server.error();
  sdk_laufen(*server, "vier");
  server->shutdown();
}

TEST(McpSdk, EhrlicherClientUeberstehtEineFlutLeererVerbindungen) {
  // A small cap, so that a modest flood takes each place within milliseconds.
  Optionen o;
  o.verbindungen = 8;
  auto server = start("127.0.0.1", 0, kToken, std::make_shared<Attrappe>(), o);
  ASSERT_TRUE(server) << server.error();
  sdk_laufen(*server, "flut");
  server->shutdown();
}

}  // namespace
}  // namespace korbel_mcp
