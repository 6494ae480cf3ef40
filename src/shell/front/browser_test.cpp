#include "shell/front/browser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <regex>

#include "basis/base64.hpp"
#include "basis/sha256.hpp"
#include "shell/front/aufruf.hpp"
#include "shell/front/dateien.hpp"
#include "shell/front/konfiguration.hpp"
#include "shell/front/nur_lesend.hpp"
#include "shell/front/probe/attrappe.hpp"
#include "shell/front/seitenschemata.hpp"
#include "shell/befehle.hpp"
#include "testing/besetzer.hpp"

namespace korbel::front {
namespace {

constexpr const char* kVerweigert = "Zugriff verweigert.";

// A raw connection, for what a browser would never send: answers are read until the server closes.
class Roh {
 public:
  explicit Roh(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval frist{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
    verbunden_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Roh() { ::close(fd_); }
  bool verbunden() const { return verbunden_; }
  /// The server has closed the connection, after any answer (waits a moment for it).
  bool zu() {
    const auto frist = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    char puffer[4096];
    while (std::chrono::steady_clock::now() < frist) {
      const ssize_t n = ::recv(fd_, puffer, sizeof puffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (n < 0) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
    return false;
  }
  bool senden(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }
  /// Everything until the server closes (or 10 s pass, then "<offen>" is appended).
  std::string bis_zum_ende() {
    std::string alles;
    char puffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, puffer, sizeof puffer, 0);
      if (n == 0) return alles;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? alles + "<offen>" : alles;
      alles.append(puffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool verbunden_ = false;
};

// Answers later on a thread of its own, twice: the page must get the first answer, once.
class SpaeterZiel final : public Befehlsziel {
 public:
  void aufrufen(Aufruf aufruf, Antworten antworten) override {
    std::thread([aufruf, antworten] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      antworten({true, R"({"fenster":")" + aufruf.fenster + R"(","befehl":")" + aufruf.befehl + "\"}"});
      antworten({false, R"("zweite Antwort")"});
    }).detach();
  }
};

// Never answers (a command that hangs).
class StummesZiel final : public Befehlsziel {
 public:
  void aufrufen(Aufruf, Antworten antworten) override { liegen = std::move(antworten); }
  Antworten liegen;
};

// The cookie the secret link sets ("NAME=VALUE"), as a browser keeps it; empty when there is none.
std::string keks_holen(const BrowserFront& f) {
  httplib::Client c("127.0.0.1", f.port());
  auto r = c.Get("/?schluessel=" + f.schluessel());
  if (!r) return {};
  const auto wert = r->get_header_value("Set-Cookie");
  return wert.substr(0, wert.find(';'));
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = BrowserFront::starten(ziel, eingebettete_oberflaeche(), 0, {.rumpf = 4096});
    ASSERT_TRUE(f) << f.error();
    front = std::move(*f);
    host = "127.0.0.1:" + std::to_string(front->port());
    herkunft = "http://" + host;
    keks = keks_holen(*front);
    keks_name = keks.substr(0, keks.find('='));
    keks_wert = keks.substr(keks.find('=') + 1);
    kopf_kurz =
        "Host: " + host + "\r\nOrigin: " + herkunft + "\r\nX-Korbel-Schluessel: " + front->schluessel() + "\r\n";
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", front->port());
    c.set_read_timeout(10, 0);
    return c;
  }

  httplib::Result aufruf(const std::string& rumpf, httplib::Headers extra = {}) {
    httplib::Headers kopf{{"X-Korbel-Schluessel", front->schluessel()}, {"Origin", herkunft}};
    kopf.insert(extra.begin(), extra.end());
    return client().Post("/__korbel/aufruf", kopf, rumpf, "application/json");
  }

  Attrappe ziel;
  std::unique_ptr<BrowserFront> front;
  std::string host, herkunft, keks, keks_name, keks_wert, kopf_kurz;
};

TEST_F(BrowserTest, TheSecretLinkHandsTheSecretToThePageAndACookieOfItsOwn) {
  EXPECT_EQ(front->schluessel().size(), 64u);
  EXPECT_EQ(front->adresse(), herkunft + "/?schluessel=" + front->schluessel());
  auto r = client().Get("/?schluessel=" + front->schluessel());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/#schluessel=" + front->schluessel());
  EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r->get_header_value("Set-Cookie"), keks + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_TRUE(std::regex_match(keks, std::regex("korbel_seiten_[0-9a-f]{16}=[0-9a-f]{64}"))) << keks;
  EXPECT_EQ(keks.find(front->schluessel()), std::string::npos) << "the secret never goes into a cookie";

  // A second program: a secret and a cookie name of its own, so that a browser keeps both programs' cookies and
  // each program's files open with its own, also once the other's bridge set its cookie again.
  auto zweiter = BrowserFront::starten(ziel, eingebettete_oberflaeche());
  ASSERT_TRUE(zweiter);
  EXPECT_NE((*zweiter)->schluessel(), front->schluessel());
  const std::string keks2 = keks_holen(**zweiter);
  EXPECT_NE(keks2.substr(0, keks2.find('=')), keks_name);
  httplib::Client c2("127.0.0.1", (*zweiter)->port());
  for (const auto& beide : {keks + "; " + keks2, keks2 + "; " + keks}) {
    auto r1 = client().Get("/", {{"Cookie", beide}});
    auto r2 = c2.Get("/", {{"Cookie", beide}});
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->status, 200) << beide;
    EXPECT_EQ(r2->status, 200) << beide;
  }
  auto fremd = client().Get("/", {{"Cookie", keks2}});
  ASSERT_TRUE(fremd);
  EXPECT_EQ(fremd->status, 403) << "the other program's cookie opens nothing here";
}

TEST_F(BrowserTest, RefusesWithoutSecretCookieHostOrOrigin) {
  const std::string falsch = keks_name + "=" + std::string(64, '0');
  const struct {
    std::string name, methode, pfad;
    httplib::Headers kopf;
  } faelle[] = {
      {"no cookie", "GET", "/", {}},
      {"no cookie, asset", "GET", "/index.html", {}},
      {"no cookie, bridge", "GET", "/__korbel/bruecke", {}},
      {"wrong secret link", "GET", "/?schluessel=" + std::string(64, '0'), {}},
      {"short secret link", "GET", "/?schluessel=abc", {}},
      {"secret link by POST", "POST", "/?schluessel=" + front->schluessel(), {{"Origin", herkunft}}},
      {"wrong cookie", "GET", "/", {{"Cookie", falsch}}},
      {"cookie prefix", "GET", "/", {{"Cookie", keks.substr(0, keks.size() - 1)}}},
      {"foreign host", "GET", "/", {{"Cookie", keks}, {"Host", "localhost:" + std::to_string(front->port())}}},
      {"the secret as the cookie", "GET", "/", {{"Cookie", "korbel_seiten=" + front->schluessel()}}},
      {"foreign host, secret link", "GET", "/?schluessel=" + front->schluessel(), {{"Host", "evil.example"}}},
      {"POST without origin", "POST", "/__korbel/aufruf", {{"X-Korbel-Schluessel", front->schluessel()}}},
      {"POST foreign origin",
       "POST",
       "/__korbel/aufruf",
       {{"X-Korbel-Schluessel", front->schluessel()}, {"Origin", "http://evil.example"}}},
      {"POST null origin",
       "POST",
       "/__korbel/aufruf",
       {{"X-Korbel-Schluessel", front->schluessel()}, {"Origin", "null"}}},
      // Browsers send a host's cookies to all its ports: a page on another port has the cookie. Replayed in every
      // way, it opens neither a call nor the page schemes' addresses.
      {"POST with the cookie alone", "POST", "/__korbel/aufruf", {{"Cookie", keks}, {"Origin", herkunft}}},
      {"POST with the cookie as the secret",
       "POST",
       "/__korbel/aufruf",
       {{"Cookie", keks}, {"Origin", herkunft}, {"X-Korbel-Schluessel", keks_wert}}},
      {"POST with the cookie in the query",
       "POST",
       "/__korbel/aufruf?schluessel=" + keks_wert,
       {{"Cookie", keks}, {"Origin", herkunft}}},
      {"bridge with the cookie", "GET", "/__korbel/bruecke", {{"Cookie", keks}}},
      {"bridge with the cookie as the secret", "GET", "/__korbel/bruecke", {{"X-Korbel-Schluessel", keks_wert}}},
      {"bridge with the cookie in the query", "GET", "/__korbel/bruecke?schluessel=" + keks_wert, {{"Cookie", keks}}},
      {"call by GET with the cookie", "GET", "/__korbel/aufruf", {{"Cookie", keks}}},
      {"cookie as the secret link", "GET", "/?schluessel=" + keks_wert, {{"Cookie", keks}}},
      {"POST wrong secret header",
       "POST",
       "/__korbel/aufruf",
       {{"Cookie", keks}, {"Origin", herkunft}, {"X-Korbel-Schluessel", std::string(64, '0')}}},
      {"PUT", "PUT", "/__korbel/aufruf", {{"X-Korbel-Schluessel", front->schluessel()}, {"Origin", herkunft}}},
  };
  for (const auto& f : faelle) {
    auto c = client();
    auto r = f.methode == "GET"   ? c.Get(f.pfad, f.kopf)
             : f.methode == "PUT" ? c.Put(f.pfad, f.kopf, R"({"cmd":"status"})", "application/json")
                                  : c.Post(f.pfad, f.kopf, R"({"cmd":"status"})", "application/json");
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(r->status, f.methode == "PUT" ? 405 : 403) << f.name;
    // A refusal the browser kept would answer the page that holds the secret when it comes back by Back/Forward.
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << f.name;
    if (f.methode == "PUT") continue;
    EXPECT_EQ(r->body, kVerweigert) << f.name;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << f.name;
  }
  EXPECT_TRUE(ziel.aufrufe().empty());
}

// The page counts as opened (a start on trial starts its time then) only once its script runs: its first request
// across the bridge with the secret, which the link hands to the page's script alone. Fetching the link and the page
// (a link preview, a text browser, `curl`) opens nothing, nor does any refused request.
TEST_F(BrowserTest, ThePageIsOpenedOnlyByItsScript) {
  auto f = BrowserFront::starten(ziel, eingebettete_oberflaeche());
  ASSERT_TRUE(f) << f.error();
  std::atomic<int> geoeffnet{0};
  (*f)->beim_oeffnen([&] { ++geoeffnet; });
  httplib::Client c("127.0.0.1", (*f)->port());
  c.set_read_timeout(10, 0);
  const auto fremder_keks = keks;  // the fixture's program's: sent to every port of this host
  const std::pair<std::string, httplib::Headers> abgewiesen[] = {
      {"/", {}},
      {"/index.html", {{"Cookie", fremder_keks}}},
      {"/?schluessel=" + std::string(64, '0'), {}},
      {"/?schluessel=" + (*f)->schluessel(), {{"Host", "localhost:" + std::to_string((*f)->port())}}},
      {"/__korbel/bruecke", {{"Cookie", fremder_keks}}},
      {"/__korbel/bruecke", {{"X-Korbel-Schluessel", front->schluessel()}}},
  };
  for (const auto& [pfad, kopf] : abgewiesen) {
    auto r = c.Get(pfad, kopf);
    ASSERT_TRUE(r) << pfad;
    EXPECT_EQ(r->status, 403) << pfad;
  }
  // What a client that runs no script fetches: the link, and the page with the cookie the link set.
  const auto eigener_keks = keks_holen(**f);
  auto seite = c.Get("/", {{"Cookie", eigener_keks}});
  ASSERT_TRUE(seite);
  EXPECT_EQ(seite->status, 200);
  EXPECT_EQ(geoeffnet.load(), 0);
  // The page's script asks the bridge.
  for (int i = 0; i < 2; ++i) {
    auto bruecke = c.Get("/__korbel/bruecke", {{"X-Korbel-Schluessel", (*f)->schluessel()}});
    ASSERT_TRUE(bruecke);
    EXPECT_EQ(bruecke->status, 200);
  }
  EXPECT_EQ(geoeffnet.load(), 1) << "told once";
  // Asked after it was opened: at once.
  bool spaeter = false;
  (*f)->beim_oeffnen([&] { spaeter = true; });
  EXPECT_TRUE(spaeter);
}

// The program has come up once the commands answered a call of the page and the answer is written to it: a call that
// arrives and is never answered, or a request the bridge answers by itself, does not count.
TEST_F(BrowserTest, TheFirstCallCountsOnceItIsAnswered) {
  using namespace std::chrono_literals;
  StummesZiel stumm;
  auto f = BrowserFront::starten(stumm, eingebettete_oberflaeche());
  ASSERT_TRUE(f) << f.error();
  std::atomic<int> erst{0}, jede{0};
  (*f)->beim_ersten_aufruf([&] { ++erst; });
  (*f)->nach_jeder_antwort([&] { ++jede; });
  const std::string wirt = "127.0.0.1:" + std::to_string((*f)->port());
  const httplib::Headers kopf{{"X-Korbel-Schluessel", (*f)->schluessel()}, {"Origin", "http://" + wirt}};
  httplib::Client c("127.0.0.1", (*f)->port());
  c.set_read_timeout(10, 0);
  auto live = c.Get("/__korbel/bruecke", kopf);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200);
  std::optional<httplib::Result> antwort;
  std::thread ruf([&] {
    httplib::Client r("127.0.0.1", (*f)->port());
    r.set_read_timeout(10, 0);
    antwort = r.Post("/__korbel/aufruf", kopf, R"({"cmd":"status"})", "application/json");
  });
  while (!stumm.liegen) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(erst.load(), 0) << "the call arrived, nobody answered it";
  stumm.liegen({true, "1"});
  ruf.join();
  ASSERT_TRUE(antwort && *antwort);
  EXPECT_EQ((*antwort)->body, R"({"ok":1})");
  for (int i = 0; i < 2'000 && erst.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(erst.load(), 1);
  EXPECT_EQ(jede.load(), 1);
  stumm.liegen = {};
  std::thread zweiter([&] { (void)c.Post("/__korbel/aufruf", kopf, R"({"cmd":"status"})", "application/json"); });
  while (!stumm.liegen) std::this_thread::sleep_for(5ms);
  stumm.liegen({false, R"("nein")"});
  zweiter.join();
  for (int i = 0; i < 2'000 && jede.load() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(erst.load(), 1) << "told once";
  EXPECT_EQ(jede.load(), 2);
  (*f)->stoppen();
}

TEST_F(BrowserTest, CookiesOfOtherPagesNeitherLockThePageOutNorBreakTheBridge) {
  // Pages on other ports of this host set cookies of the same name (for "/" and for longer paths, which browsers
  // send first) and enough others to make a head far longer than the server takes.
  const std::string fremd = keks_name + "=00";
  std::string bombe;
  for (int i = 0; i < 24; ++i) bombe += fmt::format("bombe{}={}; ", i, std::string(4000, 'x'));
  const struct {
    std::string name, pfad;
    httplib::Headers kopf;
    int status;
  } faelle[] = {
      {"a foreign value first", "/assets/x.js", {{"Cookie", fremd + "; " + keks}}, 200},
      {"a foreign value last", "/", {{"Cookie", keks + "; " + fremd}}, 200},
      {"in two header lines", "/", {{"Cookie", fremd}, {"Cookie", keks}}, 200},
      {"among a cookie bomb", "/", {{"Cookie", bombe + fremd + "; " + keks}}, 200},
      {"foreign values only", "/", {{"Cookie", fremd + "; " + keks_name + "=" + std::string(64, '0')}}, 403},
      {"a cookie bomb only", "/", {{"Cookie", bombe + fremd}}, 403},
      {"the secret link among a cookie bomb", "/?schluessel=" + front->schluessel(), {{"Cookie", bombe + fremd}}, 303},
      {"the bridge among a cookie bomb",
       "/__korbel/bruecke",
       {{"Cookie", bombe + fremd}, {"X-Korbel-Schluessel", front->schluessel()}},
       200},
  };
  for (const auto& f : faelle) {
    auto r = client().Get(f.pfad, f.kopf);
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(r->status, f.status) << f.name << ": " << r->body.substr(0, 200);
  }
  auto r = aufruf(R"({"cmd":"status","args":{}})", {{"Cookie", bombe + fremd}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  ASSERT_EQ(ziel.aufrufe().size(), 1u);
  // Every answer to the page itself (it holds the secret) sets the page cookie anew, over whatever replaced it.
  EXPECT_EQ(r->get_header_value("Set-Cookie"), keks + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_FALSE(client().Get("/", {{"Cookie", keks}})->has_header("Set-Cookie"));
}

// A browser tab that opens the address without this run's link (restored after the browser started again, or left
// from an earlier run) is told how to open the program; scripts and the bridge get the plain refusal.
TEST_F(BrowserTest, RefusedPageSaysHowToOpenTheProgram) {
  const std::string satz =
      "<p>Diese Seite ist nicht mit Vexo Pavon verbunden — öffne den Link, den <span>„korbel --browser“</span> beim "
      "Start ausgibt.</p>";
  const httplib::Headers seite{{"Sec-Fetch-Dest", "document"}, {"Accept", "text/html,application/xhtml+xml"}};
  const httplib::Headers skript{{"Sec-Fetch-Dest", "script"}, {"Accept", "*/*"}};
  const struct {
    std::string name, pfad;
    httplib::Headers kopf;
    bool als_seite;
  } faelle[] = {
      {"no cookie", "/", seite, true},
      {"no cookie, a window's page", "/index.html?fenster=mail&id=x", seite, true},
      {"an earlier run's cookie",
       "/",
       {{"Sec-Fetch-Dest", "document"}, {"Cookie", keks_name + "=" + std::string(64, 'a')}},
       true},
      {"an earlier run's link", "/?schluessel=" + std::string(64, '0'), seite, true},
      {"a browser without fetch metadata", "/", {{"Accept", "text/html"}}, true},
      {"a script", "/assets/index.js", skript, false},
      {"the bridge, even navigated to", "/__korbel/bruecke", seite, false},
      {"a frame", "/", {{"Sec-Fetch-Dest", "iframe"}, {"Accept", "text/html"}}, false},
  };
  for (const auto& f : faelle) {
    auto r = client().Get(f.pfad, f.kopf);
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(r->status, 403) << f.name;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << f.name;
    if (f.als_seite) {
      EXPECT_NE(r->body.find(satz), std::string::npos) << f.name;
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << f.name;
      // Its one script, which sets the cookie anew from the secret a tab of this run still holds, runs by its hash;
      // nothing else runs, and it reaches nothing but this origin.
      const auto anfang = r->body.find("<script>"), ende = r->body.find("</script>");
      ASSERT_NE(anfang, std::string::npos) << f.name;
      ASSERT_NE(ende, std::string::npos) << f.name;
      const auto skript_text = r->body.substr(anfang + 8, ende - anfang - 8);
      EXPECT_EQ(
          r->get_header_value("Content-Security-Policy"),
          "default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-" +
              korbel_basis::base64::kodieren(korbel_basis::sha256::als_bytes(korbel_basis::sha256::hash(skript_text))) +
              "'; connect-src 'self'; frame-ancestors 'none'")
          << f.name;
      EXPECT_NE(skript_text.find("fetch(\"/__korbel/bruecke\""), std::string::npos) << f.name;
      EXPECT_EQ(r->body.find("<script", ende), std::string::npos) << f.name;
      EXPECT_EQ(r->body.find(front->schluessel()), std::string::npos) << f.name;
    } else {
      EXPECT_EQ(r->body, kVerweigert) << f.name;
    }
  }
  EXPECT_TRUE(ziel.aufrufe().empty());
}

TEST_F(BrowserTest, ServesAssetsWithFallbackAndPolicy) {
  auto c = client();
  httplib::Headers kopf{{"Cookie", "andere=1; " + keks}};
  auto r = c.Get("/index.html?fenster=mail&id=x", kopf);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const auto regel = r->get_header_value("Content-Security-Policy");
  EXPECT_TRUE(
      regel.starts_with(sicherheitsregel_mit({}).substr(0, sicherheitsregel_mit({}).find("frame-src 'self'") + 16)));
  EXPECT_TRUE(regel.ends_with(sicherheitsregel_mit(eingebettete_oberflaeche().skript_hashes)
                                  .substr(sicherheitsregel_mit({}).find("frame-src 'self'") + 16) +
                              "; frame-ancestors 'none'"))
      << regel;
  EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
  // Another window's page: the entry page without the main window's static frame.
  EXPECT_EQ(r->body, ausliefern(eingebettete_oberflaeche(), "/?fenster=mail")->inhalt);
  EXPECT_NE(r->body.find("<div id=\"root\"></div>"), std::string::npos);
  auto fehlt = c.Get("/gibt/es/nicht", kopf);
  ASSERT_TRUE(fehlt);
  EXPECT_EQ(fehlt->status, 200);
  EXPECT_EQ(fehlt->body, *entpacken(eingebettete_oberflaeche(), *datei_suchen(eingebettete_oberflaeche(), "/")));
  EXPECT_NE(fehlt->body.find("<div id=\"root\"><!-- rahmen"), std::string::npos);
  auto bild = c.Get("/vexo-pavon.png", kopf);
  ASSERT_TRUE(bild);
  EXPECT_EQ(bild->get_header_value("Content-Type"), "image/png");
  EXPECT_FALSE(bild->has_header("Content-Security-Policy"));
  auto probe = c.Get("/__korbel/bruecke", {{"X-Korbel-Schluessel", front->schluessel()}});
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->body.starts_with(R"({"live":true,"schemata":{)")) << probe->body;
  EXPECT_EQ(probe->get_header_value("Cache-Control"), "no-store");
  // The cookie opens files only: a POST is no way in either.
  auto post = c.Post("/index.html", kopf, "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

// The page schemes' origins as the page learns them over the bridge (with the secret only).
nlohmann::json schemata_von(httplib::Client& c, const httplib::Headers& kopf) {
  auto r = c.Get("/__korbel/bruecke", kopf);
  if (!r) return nullptr;
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  return j.is_object() && j.contains("schemata") ? j["schemata"] : nlohmann::json();
}

TEST_F(BrowserTest, PageSchemesAreServedOnTheirOwnOriginToTheirHostNameOnly) {
  auto c = client();
  EXPECT_TRUE(schemata_von(c, {{"Cookie", keks}}).is_null()) << "the cookie alone learns no page address";
  const auto karte = schemata_von(c, {{"X-Korbel-Schluessel", front->schluessel()}});
  ASSERT_TRUE(karte.is_object());
  ASSERT_TRUE(karte.contains("quarantaene"));
  ASSERT_TRUE(karte.contains("editor"));
  EXPECT_NE(karte["editor"], karte["quarantaene"]) << "every page scheme has an origin of its own";
  const std::string ursprung = karte["quarantaene"];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ursprung, m, std::regex(R"(http://([0-9a-f]{32})\.localhost:(\d+))"))) << ursprung;
  const std::string seitenhost = ursprung.substr(7);
  const int port = std::stoi(m[2]);
  EXPECT_NE(port, front->port());

  // The app's pages may frame these listeners, named by port alone: the host names are the capabilities, and the
  // cookie that opens the app's pages reaches any local program.
  auto app = c.Get("/", {{"Cookie", keks}});
  ASSERT_TRUE(app);
  const auto app_regel = app->get_header_value("Content-Security-Policy");
  const auto nach_port = [](const std::string& herkunft) {
    return "http://*.localhost" + herkunft.substr(herkunft.rfind(':'));
  };
  EXPECT_NE(app_regel.find("frame-src 'self' " + nach_port(karte["editor"]) + " " + nach_port(ursprung) + " "),
            std::string::npos)
      << app_regel;
  for (const auto& [name, herkunft] : karte.items()) {
    const std::string token = std::string(herkunft).substr(7, 32);
    for (const auto& [k, v] : app->headers) EXPECT_EQ(v.find(token), std::string::npos) << name << " in " << k;
    EXPECT_EQ(app->body.find(token), std::string::npos) << name;
  }

  httplib::Client s("127.0.0.1", port);
  s.set_read_timeout(10, 0);
  const std::string hinweis = "Sendrik-Plugin bitte zuerst unter Einstellungen > Plugins installieren.";
  // No plug-in is installed here: the quarantine page answers its installation hint, framable by the app only.
  auto seite = s.Get("/index.html?host=x&ansicht=einstellungen", {{"Host", seitenhost}});
  ASSERT_TRUE(seite);
  EXPECT_EQ(seite->status, 404);
  EXPECT_EQ(seite->body, hinweis);
  EXPECT_EQ(seite->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(seite->get_header_value_count("X-Content-Type-Options"), 1u);
  EXPECT_EQ(seite->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(seite->get_header_value("Referrer-Policy"), "same-origin");
  const auto regel = seite->get_header_value("Content-Security-Policy");
  EXPECT_EQ(regel.size(), 128u + std::string("; frame-ancestors ").size() + herkunft.size());
  EXPECT_TRUE(regel.ends_with("; frame-ancestors " + herkunft)) << regel;
  auto post = s.Post("/app.js", {{"Host", seitenhost}}, "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
  EXPECT_EQ(post->body, hinweis);

  // Another host name, the app's host with its cookie, or a request with a body: refused from the head alone.
  std::string fremd = seitenhost;
  fremd[0] = fremd[0] == 'a' ? 'b' : 'a';
  std::string gross = seitenhost;
  std::transform(gross.begin(), gross.end(), gross.begin(), [](unsigned char z) { return std::toupper(z); });
  const struct {
    std::string name;
    httplib::Headers kopf;
  } faelle[] = {
      {"loopback address", {{"Host", "127.0.0.1:" + std::to_string(port)}}},
      {"the app's host with its cookie", {{"Host", host}, {"Cookie", keks}}},
      {"plain localhost", {{"Host", "localhost:" + std::to_string(port)}}},
      {"another token", {{"Host", fremd}}},
      {"upper case", {{"Host", gross}}},
  };
  for (const auto& f : faelle) {
    auto r = s.Get("/index.html", f.kopf);
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(r->status, 403) << f.name;
    EXPECT_EQ(r->body, kVerweigert) << f.name;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << f.name;
  }
  Roh roh(static_cast<unsigned short>(port));
  ASSERT_TRUE(roh.senden("POST /app.js HTTP/1.1\r\nHost: " + seitenhost + "\r\nContent-Length: 100000000\r\n\r\n"));
  const auto antwort = roh.bis_zum_ende();
  EXPECT_TRUE(antwort.starts_with("HTTP/1.1 413")) << antwort;
  EXPECT_EQ(ziel.aufrufe().size(), 0u);
}

// Another program of this machine that binds [::1] on a listener's port. The front is reached by its address
// literal (127.0.0.1), which never leads to [::1]: the other program may hold [::1] on that port and gets nothing. The
// page schemes are reached by names below `localhost`, which browsers try on [::1] first: they hold [::1] too, so
// the other program cannot bind it, and a browser that asks for the name over [::1] reaches the real page.
TEST_F(BrowserTest, AProgramOnTheIpv6LoopbackNeitherTakesNorLearnsAnyPage) {
  if (!korbel_testing::hat_v6_loopback()) {
    GTEST_SKIP() << "this machine has no IPv6 loopback [::1]: no other program can take a port there";
  }
  const std::string adresse = front->adresse();
  ASSERT_TRUE(adresse.starts_with("http://127.0.0.1:" + std::to_string(front->port()) + "/")) << adresse;
  korbel_testing::Besetzer neben_front("::1", front->port());
  ASSERT_TRUE(neben_front.haelt()) << neben_front.fehler();
  auto c = client();
  auto link = c.Get(adresse.substr(adresse.find('/', 7)));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->status, 303);
  auto seite = c.Get("/", {{"Cookie", keks}, {"Accept", "text/html"}});
  ASSERT_TRUE(seite);
  EXPECT_EQ(seite->status, 200);

  const auto karte = schemata_von(c, {{"X-Korbel-Schluessel", front->schluessel()}});
  ASSERT_TRUE(karte.is_object());
  ASSERT_FALSE(karte.empty());
  for (const auto& [name, ursprung] : karte.items()) {
    const std::string seitenhost = std::string(ursprung).substr(7);
    const auto port = static_cast<unsigned short>(std::stoi(seitenhost.substr(seitenhost.rfind(':') + 1)));
    for (const char* wo : {"::1", "::"}) {
      korbel_testing::Besetzer daneben(wo, port);
      EXPECT_EQ(daneben.fehler(), EADDRINUSE) << name << " on " << wo;
      EXPECT_EQ(daneben.beenden().verbindungen, 0u) << name;
    }
    httplib::Client v6("::1", port);
    v6.set_read_timeout(10, 0);
    auto r = v6.Get("/index.html", {{"Host", seitenhost}});
    ASSERT_TRUE(r) << name;
    EXPECT_NE(r->status, 403) << name << ": the real listener answers over [::1]";
    EXPECT_TRUE(r->get_header_value("Content-Security-Policy").ends_with("frame-ancestors " + herkunft)) << name;
  }
  const auto beute = neben_front.beenden();
  EXPECT_EQ(beute.verbindungen, 0u);
  EXPECT_EQ(beute.bytes, 0u);
}

TEST(Seitenserver, HandsTheRequestToItsHandlerAsTheSchemeWouldSeeIt) {
  std::mutex sperre;
  std::vector<std::string> gesehen;
  Schema probe{"probe", [&](Seitenanfrage a, Seitenantworten antworten) {
                 std::string zeile = a.methode + " " + a.uri;
                 for (const auto& [k, v] : a.kopfzeilen) {
                   if (k == "Origin" || k == "Referer") zeile += " " + k + "=" + v;
                 }
                 zeile += " [" + std::string(a.rumpf.begin(), a.rumpf.end()) + "]";
                 {
                   std::lock_guard lock(sperre);
                   gesehen.push_back(zeile);
                 }
                 antworten(Seitenantwort{200, {{"Content-Type", "text/html; charset=utf-8"}}, {'o', 'k'}});
               }};
  auto s = Seitenserver::starten(probe, "http://127.0.0.1:4711", {.rumpf = 10});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)->name(), "probe");
  const std::string eigen = (*s)->herkunft();
  const httplib::Headers host{{"Host", eigen.substr(7)}};
  httplib::Client c("127.0.0.1", (*s)->port());
  auto r = c.Get("/a/b.html?host=http%3A%2F%2F127.0.0.1%3A4711&beitrag=x", host);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "frame-ancestors http://127.0.0.1:4711");

  // Its own origin reaches the handler in the scheme's form; any other origin as it came. A body within the
  // scheme's limit is handed over, a larger one refused unread.
  httplib::Headers eigene = host;
  eigene.emplace("Origin", eigen);
  eigene.emplace("Referer", eigen + "/web/index.html?schluessel=k");
  ASSERT_EQ(c.Post("/ergebnis/k", eigene, "NEU", "application/octet-stream")->status, 200);
  httplib::Headers fremde = host;
  fremde.emplace("Origin", "http://127.0.0.1:4711");
  fremde.emplace("Referer", eigen + "x.localhost/");
  ASSERT_EQ(c.Post("/ergebnis/k", fremde, "FREMD", "application/octet-stream")->status, 200);
  auto gross = c.Post("/ergebnis/k", eigene, std::string(11, 'x'), "application/octet-stream");
  ASSERT_TRUE(gross);
  EXPECT_EQ(gross->status, 413);
  std::lock_guard lock(sperre);
  EXPECT_EQ(gesehen, (std::vector<std::string>{
                         "GET probe://localhost/a/b.html?host=http%3A%2F%2F127.0.0.1%3A4711&beitrag=x []",
                         "POST probe://localhost/ergebnis/k Origin=probe://localhost "
                         "Referer=probe://localhost/web/index.html?schluessel=k [NEU]",
                         "POST probe://localhost/ergebnis/k Origin=http://127.0.0.1:4711 Referer=" + eigen +
                             "x.localhost/ [FREMD]",
                     }));
}

TEST_F(BrowserTest, CallsReachTheDispatcherAndAnswerOnce) {
  auto r = aufruf(R"({"cmd":"echo","args":{"text":"Grüße „x“","zahl":12345678901234}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, R"({"ok":{"text":"Grüße „x“","zahl":12345678901234}})");
  auto fehlt = aufruf(R"({"cmd":"gibt_es_nicht"})");
  ASSERT_TRUE(fehlt);
  EXPECT_EQ(fehlt->body, R"({"err":"Der Befehl „gibt_es_nicht“ ist noch nicht gebaut."})");
  ASSERT_TRUE(aufruf(R"({"cmd":"echo","args":null})"));
  ASSERT_TRUE(aufruf(R"({"cmd":"status"})", {{"X-Korbel-Fenster", "mail-4711-3"}}));
  const auto aufrufe = ziel.aufrufe();
  ASSERT_EQ(aufrufe.size(), 4u);
  EXPECT_EQ(aufrufe[0].fenster, "main");
  EXPECT_EQ(aufrufe[2].argumente, "{}");
  EXPECT_EQ(aufrufe[3].fenster, "mail-4711-3");

  SpaeterZiel spaeter;
  auto f = BrowserFront::starten(spaeter, eingebettete_oberflaeche());
  ASSERT_TRUE(f);
  httplib::Client c("127.0.0.1", (*f)->port());
  const std::string h = "http://127.0.0.1:" + std::to_string((*f)->port());
  auto s = c.Post("/__korbel/aufruf", {{"X-Korbel-Schluessel", (*f)->schluessel()}, {"Origin", h}},
                  R"({"cmd":"langsam"})", "application/json");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->body, R"({"ok":{"fenster":"main","befehl":"langsam"}})");
}

// Answers every call with the same prepared answer.
class FesteAntwortZiel final : public Befehlsziel {
 public:
  explicit FesteAntwortZiel(Antwort a) : antwort_(std::move(a)) {}
  void aufrufen(Aufruf, Antworten antworten) override { antworten(antwort_); }

 private:
  Antwort antwort_;
};

TEST_F(BrowserTest, LongAnswersArriveByteForByte) {
  // A 10,000-row list is several MB: far more than a socket takes at once.
  std::string zeilen = "[";
  for (int i = 0; i < 12'000; ++i) {
    zeilen +=
        (i ? "," : "") + fmt::format(R"({{"id":"n{}","subject":"Grüße aus Köln „Stand {}“ — überarbeitet","x":"{}"}})",
                                     i, i, std::string(static_cast<std::size_t>(i % 400), 'y'));
  }
  zeilen += "]";
  ASSERT_GT(zeilen.size(), 3'000'000U);
  const std::string fehler = R"("Die Liste liess sich nicht holen: Datenbank gesperrt – später erneut")";
  for (const Antwort& a : {Antwort{true, zeilen}, Antwort{false, fehler}}) {
    FesteAntwortZiel fest(a);
    auto f = BrowserFront::starten(fest, eingebettete_oberflaeche());
    ASSERT_TRUE(f);
    httplib::Client c("127.0.0.1", (*f)->port());
    c.set_read_timeout(10, 0);
    const std::string h = "http://127.0.0.1:" + std::to_string((*f)->port());
    for (int mal = 0; mal < 2; ++mal) {  // twice on one connection: the answer's length leaves the line clean
      auto r = c.Post("/__korbel/aufruf", {{"X-Korbel-Schluessel", (*f)->schluessel()}, {"Origin", h}},
                      R"({"cmd":"messages"})", "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_TRUE(r->body == (a.ok ? R"({"ok":)" : R"({"err":)") + a.json + "}") << r->body.size();
    }
  }
}

// Answers with a prepared answer and tells when it has handed it over.
class MeldendesZiel final : public Befehlsziel {
 public:
  explicit MeldendesZiel(Antwort a) : antwort_(std::move(a)) {}
  void aufrufen(Aufruf, Antworten antworten) override {
    antworten(antwort_);
    uebergeben = true;
  }
  std::atomic<bool> uebergeben{false};

 private:
  Antwort antwort_;
};

// Before the program replaces itself it waits for the answers it has handed over: one that the page has not taken
// from the connection yet holds it, and it goes on once the page has the answer whole.
TEST_F(BrowserTest, WaitsUntilAnAnswerHandedOverIsWritten) {
  const std::string gross(16u << 20, 'x');  // far more than the sockets take while the page reads nothing
  MeldendesZiel ziel({true, "\"" + gross + "\""});
  auto f = BrowserFront::starten(ziel, eingebettete_oberflaeche());
  ASSERT_TRUE(f);
  (*f)->antworten_abwarten(std::chrono::seconds(60));  // nothing handed over: at once
  const std::string rumpf = R"({"cmd":"gross"})";
  Roh seite((*f)->port());
  ASSERT_TRUE(seite.senden(fmt::format(
      "POST /__korbel/aufruf HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\nX-Korbel-Schluessel: "
      "{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      (*f)->port(), (*f)->port(), (*f)->schluessel(), rumpf.size(), rumpf)));
  while (!ziel.uebergeben) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::atomic<bool> geschrieben{false};
  std::thread warten([&] {
    (*f)->antworten_abwarten(std::chrono::seconds(60));
    geschrieben = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(geschrieben);
  const auto alles = seite.bis_zum_ende();
  warten.join();
  EXPECT_TRUE(geschrieben);
  EXPECT_TRUE(alles.ends_with("{\"ok\":\"" + gross + "\"}")) << alles.size();
}

// The program ends before the call is done: the page is told that its outcome is open, never that it failed; a mail
// handed over may be in the outbox, and the page must not offer to send it again as if it had failed.
TEST_F(BrowserTest, StoppingAnswersACallThatIsStillWaitingThatItsOutcomeIsOpen) {
  const std::string post =
      R"({"err":"Vexo Pavon wurde beendet, bevor die Nachricht fertig übergeben war — ob sie übernommen wurde, ist )"
      R"(offen. Nach dem nächsten Start steht sie dann im Postausgang; bitte dort nachsehen, bevor du es noch einmal )"
      R"(versuchst."})";
  const std::string sonst =
      R"({"err":"Vexo Pavon wurde beendet, während dieser Auftrag noch lief — ob er ausgeführt wurde, ist offen."})";
  for (const auto& [befehl, erwartet] : std::initializer_list<std::pair<std::string, std::string>>{
           {"haengt", sonst}, {"senden", post}, {"entwurf_speichern", post}, {"postausgang_erneut", post}}) {
    StummesZiel stumm;
    auto f = BrowserFront::starten(stumm, eingebettete_oberflaeche());
    ASSERT_TRUE(f);
    const auto port = (*f)->port();
    const std::string h = "http://127.0.0.1:" + std::to_string(port);
    std::string antwort;
    std::thread seite([&] {
      httplib::Client c("127.0.0.1", port);
      auto r = c.Post("/__korbel/aufruf", {{"X-Korbel-Schluessel", (*f)->schluessel()}, {"Origin", h}},
                      R"({"cmd":")" + befehl + R"(","args":{}})", "application/json");
      if (r) antwort = r->body;
    });
    while (!stumm.liegen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (*f)->stoppen();
    seite.join();
    EXPECT_EQ(antwort, erwartet) << befehl;
    stumm.liegen({true, "1"});  // a late answer after the stop goes nowhere
  }
}

// A call cut off by the end of the program: only a command that merely reads is told the connection broke. Any
// command that may have changed something says its outcome is open, so that the user looks before doing it again
// (a second answer to an invitation, a second invitation, a move undone on the page but done in the store).
TEST(OffenAntwort, OnlyACommandThatReadsIsToldTheConnectionBroke) {
  const std::string abgerissen = R"({"err":"Die Verbindung zum Kern ist abgerissen."})";
  const std::string offen =
      R"({"err":"Vexo Pavon wurde beendet, während dieser Auftrag noch lief — ob er ausgeführt wurde, ist offen."})";
  const std::string post = offen_antwort("senden");
  EXPECT_NE(post.find("Postausgang"), std::string::npos);
  for (const auto& [befehl, erwartet] : std::initializer_list<std::pair<std::string_view, std::string>>{
           {"messages", abgerissen},
           {"message", abgerissen},
           {"status", abgerissen},
           {"postausgang", abgerissen},
           {"termin_holen", abgerissen},
           {"senden", post},
           {"entwurf_speichern", post},
           {"postausgang_erneut", post},
           {"verschieben", offen},
           {"loeschen", offen},
           {"gelesen", offen},
           {"markiert", offen},
           {"beantwortet", offen},
           {"kategorien_setzen", offen},
           {"einladung_beantworten", offen},
           {"termin_speichern", offen},
           {"termin_entfernen", offen},
           {"werkzeug_freigeben", offen},
           {"nachricht_zurueckholen", offen},
           {"weiterleitung_freigeben", offen},
           {"rueckmeldung_senden", offen},
           {"postausgang_verwerfen", offen},
           {"kontakt_speichern", offen},
           {"ki_gesperrt_setzen", offen},
           {"sync_now", offen},
           {"gibt_es_nicht", offen},
           {"", offen},
           {"Messages", offen},
       }) {
    EXPECT_EQ(offen_antwort(befehl), erwartet) << befehl;
  }
}

// The list of commands that only read names commands of the table, each once; a renamed command would otherwise
// silently count as writing (safe, but the list would rot).
TEST(OffenAntwort, EveryCommandListedAsReadingIsInTheCommandTable) {
  for (const auto name : kNurLesend) EXPECT_NE(befehl_finden(name), nullptr) << name;
  EXPECT_EQ(std::ranges::adjacent_find(kNurLesend, std::greater_equal<>{}), kNurLesend.end());
}

TEST_F(BrowserTest, MalformedAndOversizedCallsAreRefused) {
  for (const std::string rumpf : {"", "nicht json", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"a","args":[1]})",
                                  R"({"cmd":"a","args":"x"})"}) {
    auto r = aufruf(rumpf);
    ASSERT_TRUE(r) << rumpf;
    EXPECT_EQ(r->status, 400) << rumpf;
    EXPECT_EQ(r->body, "Ungültiger Aufruf.") << rumpf;
  }
  auto label = aufruf(R"({"cmd":"status"})", {{"X-Korbel-Fenster", "../main"}});
  ASSERT_TRUE(label);
  EXPECT_EQ(label->status, 400);

  auto gross = aufruf(R"({"cmd":"echo","args":{"x":")" + std::string(5000, 'x') + "\"}}");
  ASSERT_TRUE(gross);
  EXPECT_EQ(gross->status, 413);
  EXPECT_EQ(gross->body, "Die Anfrage ist zu groß.");
  EXPECT_TRUE(ziel.aufrufe().empty());
}

TEST_F(BrowserTest, DeepNestingIsRefusedBeforeAValueTreeIsBuilt) {
  const auto tief = [](std::size_t n) {
    return R"({"cmd":"echo","args":{"x":)" + std::string(n, '[') + std::string(n, ']') + "}}";
  };
  auto flach = aufruf(tief(100));
  ASSERT_TRUE(flach);
  EXPECT_EQ(flach->status, 200);
  auto zu_tief = aufruf(tief(1000));
  ASSERT_TRUE(zu_tief);
  EXPECT_EQ(zu_tief->status, 400);
  EXPECT_EQ(ziel.aufrufe().size(), 1u);
  // The desktop front-end reads its calls the same way; a depth that would exhaust the stack.
  EXPECT_FALSE(aufruf_lesen(tief(1000000), "main"));
  EXPECT_EQ(aufruf_lesen(R"({"cmd":"a","args":null})", "mail-tab")->argumente, "{}");
}

// The arguments reach the dispatcher as the page wrote them (escapes, spacing, key order), so a large attachment is
// never turned into a value tree and written anew; a call that could be read two ways is refused.
TEST(Aufruflesen, ArgumentsPassAsWrittenAndAmbiguousCallsAreRefused) {
  const std::string args = R"({ "b":"\u00fc\/\"", "a":[1, 2.50, {"x":null}] })";
  auto gelesen = aufruf_lesen(R"({"args":)" + args + R"(, "cmd":"ec\u0068o", "weiteres":[1]})", "main");
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->befehl, "echo");
  EXPECT_EQ(gelesen->argumente, args);
  EXPECT_EQ(gelesen->fenster, "main");
  EXPECT_EQ(aufruf_lesen(R"({"cmd":"a"})", "main")->argumente, "{}");
  for (const char* falsch : {R"({"cmd":"a","cmd":"b"})", R"({"cmd":"a","args":{},"args":{}})",
                             R"({"cmd":"a","args":[]})", R"({"cmd":"a","args":"{}"})", R"({"cmd":1})", R"({"args":{}})",
                             R"(["cmd","a"])", R"({"cmd":"a"} x)", R"({"cmd":"a","args":{"x":"\ud800"}})"}) {
    EXPECT_FALSE(aufruf_lesen(falsch, "main")) << falsch;
  }
}

TEST_F(BrowserTest, BodiesAreJudgedByTheHeadAloneAndNeverRead) {
  const std::string aufruf_kopf = "POST /__korbel/aufruf HTTP/1.1\r\n";
  const struct {
    std::string name, anfrage, status;
  } faelle[] = {
      // No credentials: refused at once although the announced body never comes.
      {"no secret, huge body",
       aufruf_kopf + "Host: " + host + "\r\nOrigin: " + herkunft + "\r\nCookie: " + keks +
           "\r\nContent-Length: 100000000\r\n\r\n",
       "403"},
      {"compressed body", aufruf_kopf + kopf_kurz + "Content-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", "415"},
      {"chunked body", aufruf_kopf + kopf_kurz + "Transfer-Encoding: chunked\r\n\r\n", "411"},
      {"no length", aufruf_kopf + kopf_kurz + "\r\n", "411"},
      {"two lengths", aufruf_kopf + kopf_kurz + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", "400"},
      {"too long", aufruf_kopf + kopf_kurz + "Content-Length: 5000\r\n\r\n", "413"},
      {"GET with a body", "GET / HTTP/1.1\r\n" + kopf_kurz + "Cookie: " + keks + "\r\nContent-Length: 5\r\n\r\n",
       "400"},
      {"broken request line", "GET\r\n\r\n", "400"},
  };
  for (const auto& f : faelle) {
    Roh roh(front->port());
    ASSERT_TRUE(roh.verbunden()) << f.name;
    ASSERT_TRUE(roh.senden(f.anfrage)) << f.name;
    const std::string antwort = roh.bis_zum_ende();
    EXPECT_TRUE(antwort.starts_with("HTTP/1.1 " + f.status + " ")) << f.name << ": " << antwort;
    EXPECT_EQ(antwort.find("<offen>"), std::string::npos) << f.name << ": the server waited for the body";
    for (const char* kopf :
         {"X-Frame-Options: DENY", "X-Content-Type-Options: nosniff", "Referrer-Policy: no-referrer"}) {
      EXPECT_NE(antwort.find(kopf), std::string::npos) << f.name << ": " << kopf;
    }
  }
  EXPECT_TRUE(ziel.aufrufe().empty());
}

TEST_F(BrowserTest, SlowAndIdleConnectionsCannotStallOthers) {
  using namespace std::chrono_literals;
  auto f = BrowserFront::starten(ziel, eingebettete_oberflaeche(), 0,
                                 {.kopf_frist = 300ms, .leerlauf = 60'000ms, .verbindungen = 8});
  ASSERT_TRUE(f);
  const auto port = (*f)->port();
  const auto gelingt = [&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    auto r = c.Get("/__korbel/bruecke", {{"X-Korbel-Schluessel", (*f)->schluessel()}});
    return r && r->status == 200;
  };

  // A head that trickles in is cut at its deadline, however steadily it comes.
  Roh langsam(port);
  ASSERT_TRUE(langsam.senden("GET / HTTP/1.1\r\n"));
  const auto anfang = std::chrono::steady_clock::now();
  for (int i = 0; i < 20 && langsam.senden("X-Zeile: 1\r\n"); ++i) std::this_thread::sleep_for(50ms);
  const std::string abgewiesen = langsam.bis_zum_ende();
  EXPECT_TRUE(abgewiesen.empty() || abgewiesen.starts_with("HTTP/1.1 400 ")) << abgewiesen;
  EXPECT_EQ(abgewiesen.find("HTTP/1.1", 1), std::string::npos) << "the rest of the line was read as requests";
  EXPECT_LT(std::chrono::steady_clock::now() - anfang, 3s);

  // Idle connections and unfinished heads far beyond the cap: idle ones wait without a place, the oldest heads make
  // room, a request is served.
  std::vector<std::unique_ptr<Roh>> haufen;
  for (int i = 0; i < 30; ++i) {
    haufen.push_back(std::make_unique<Roh>(port));
    if (i % 2 != 0) haufen.back()->senden("GET / HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gelingt());
  long koepfe_zu = 0;
  for (std::size_t i = 1; i < haufen.size(); i += 2) koepfe_zu += haufen[i]->zu() ? 1 : 0;
  EXPECT_GE(koepfe_zu, 15 - 8);

  // Connections whose calls are being answered are never taken: beyond them the newcomer is told so.
  StummesZiel stumm;
  auto g = BrowserFront::starten(stumm, eingebettete_oberflaeche(), 0, {.leerlauf = 100ms, .verbindungen = 1});
  ASSERT_TRUE(g);
  const std::string h = "127.0.0.1:" + std::to_string((*g)->port());
  Roh wartet((*g)->port());
  const std::string rumpf = R"({"cmd":"haengt"})";
  ASSERT_TRUE(wartet.senden("POST /__korbel/aufruf HTTP/1.1\r\nHost: " + h + "\r\nOrigin: http://" + h +
                            "\r\nX-Korbel-Schluessel: " + (*g)->schluessel() +
                            "\r\nContent-Length: " + std::to_string(rumpf.size()) + "\r\n\r\n" + rumpf));
  while (!stumm.liegen) std::this_thread::sleep_for(5ms);
  Roh voll((*g)->port());
  ASSERT_TRUE(voll.senden("GET / HTTP/1.1\r\nHost: " + h + "\r\n\r\n"));
  EXPECT_TRUE(voll.bis_zum_ende().starts_with("HTTP/1.1 503 "));
  (*g)->stoppen();
  EXPECT_NE(wartet.bis_zum_ende().find("ob er ausgeführt wurde, ist offen."), std::string::npos);
}

}  // namespace
}  // namespace korbel::front
