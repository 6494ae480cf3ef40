#include "shell/front/browser.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "shell/front/dateien.hpp"
#include "shell/front/konfiguration.hpp"
#include "shell/front/probe/attrappe.hpp"

namespace korbel::front {
namespace {

constexpr const char* kVerweigert = "Zugriff verweigert.";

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

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = BrowserFront::starten(ziel, eingebettete_oberflaeche(), 0, 4096);
    ASSERT_TRUE(f) << f.error();
    front = std::move(*f);
    host = "127.0.0.1:" + std::to_string(front->port());
    herkunft = "http://" + host;
    keks = "korbel_sitzung=" + front->schluessel();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", front->port());
    c.set_read_timeout(10, 0);
    return c;
  }

  httplib::Result aufruf(const std::string& rumpf, httplib::Headers extra = {}) {
    httplib::Headers kopf{{"Cookie", keks}, {"Origin", herkunft}};
    kopf.insert(extra.begin(), extra.end());
    return client().Post("/__korbel/aufruf", kopf, rumpf, "application/json");
  }

  Attrappe ziel;
  std::unique_ptr<BrowserFront> front;
  std::string host, herkunft, keks;
};

TEST_F(BrowserTest, TheSecretLinkSetsTheSessionCookie) {
  EXPECT_EQ(front->schluessel().size(), 64u);
  EXPECT_EQ(front->adresse(), herkunft + "/?schluessel=" + front->schluessel());
  auto r = client().Get("/?schluessel=" + front->schluessel());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  EXPECT_EQ(r->get_header_value("Set-Cookie"), keks + "; HttpOnly; SameSite=Strict; Path=/");

  auto zweiter = BrowserFront::starten(ziel, eingebettete_oberflaeche());
  ASSERT_TRUE(zweiter);
  EXPECT_NE((*zweiter)->schluessel(), front->schluessel());
}

TEST_F(BrowserTest, RefusesWithoutSecretCookieHostOrOrigin) {
  const std::string falsch = "korbel_sitzung=" + std::string(64, '0');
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
      {"foreign host, secret link", "GET", "/?schluessel=" + front->schluessel(), {{"Host", "evil.example"}}},
      {"POST without origin", "POST", "/__korbel/aufruf", {{"Cookie", keks}}},
      {"POST foreign origin", "POST", "/__korbel/aufruf", {{"Cookie", keks}, {"Origin", "http://evil.example"}}},
      {"POST null origin", "POST", "/__korbel/aufruf", {{"Cookie", keks}, {"Origin", "null"}}},
  };
  for (const auto& f : faelle) {
    auto c = client();
    auto r =
        f.methode == "GET" ? c.Get(f.pfad, f.kopf) : c.Post(f.pfad, f.kopf, R"({"cmd":"status"})", "application/json");
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(r->status, 403) << f.name;
    EXPECT_EQ(r->body, kVerweigert) << f.name;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << f.name;
  }
  EXPECT_TRUE(ziel.aufrufe().empty());
}

TEST_F(BrowserTest, ServesAssetsWithFallbackAndPolicy) {
  auto c = client();
  httplib::Headers kopf{{"Cookie", "andere=1; " + keks}};
  auto r = c.Get("/index.html?fenster=mail&id=x", kopf);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
            sicherheitsregel_mit(eingebettete_oberflaeche().skript_hashes));
  EXPECT_EQ(r->body, *entpacken(eingebettete_oberflaeche(), *datei_suchen(eingebettete_oberflaeche(), "/")));
  auto fehlt = c.Get("/gibt/es/nicht", kopf);
  ASSERT_TRUE(fehlt);
  EXPECT_EQ(fehlt->status, 200);
  EXPECT_EQ(fehlt->body, r->body);
  auto bild = c.Get("/vexo-pavon.png", kopf);
  ASSERT_TRUE(bild);
  EXPECT_EQ(bild->get_header_value("Content-Type"), "image/png");
  EXPECT_FALSE(bild->has_header("Content-Security-Policy"));
  auto probe = c.Get("/__korbel/bruecke", kopf);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->body, R"({"live":true})");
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
  auto s = c.Post("/__korbel/aufruf", {{"Cookie", "korbel_sitzung=" + (*f)->schluessel()}, {"Origin", h}},
                  R"({"cmd":"langsam"})", "application/json");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->body, R"({"ok":{"fenster":"main","befehl":"langsam"}})");
}

TEST_F(BrowserTest, StoppingAnswersACallThatIsStillWaiting) {
  StummesZiel stumm;
  auto f = BrowserFront::starten(stumm, eingebettete_oberflaeche());
  ASSERT_TRUE(f);
  const auto port = (*f)->port();
  const std::string h = "http://127.0.0.1:" + std::to_string(port);
  std::string antwort;
  std::thread seite([&] {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/__korbel/aufruf", {{"Cookie", "korbel_sitzung=" + (*f)->schluessel()}, {"Origin", h}},
                    R"({"cmd":"haengt"})", "application/json");
    if (r) antwort = r->body;
  });
  while (!stumm.liegen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  (*f)->stoppen();
  seite.join();
  EXPECT_EQ(antwort, R"({"err":"Die Verbindung zum Kern ist abgerissen."})");
  stumm.liegen({true, "1"});  // a late answer after the stop goes nowhere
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

}  // namespace
}  // namespace korbel::front
