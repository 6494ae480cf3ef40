// Sign-in and consent runs end to end: the fake identity platform, a stand-in browser that follows its redirect
// with curl, and the real loopback listener.
#include "auth/vorgang.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "auth/formular.hpp"
#include "plattform/http.hpp"
#include "testing/besetzer.hpp"
#include "testing/fake_identitaet.hpp"
#include "testing/flut.hpp"

namespace korbel_auth::vorgang {
namespace {

using namespace std::chrono_literals;
using korbel_testing::FakeIdentitaet;

constexpr const char* kClient = "11111111-2222-3333-4444-555555555555";

// A connection to the listener on 127.0.0.1.
int verbinden(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `zeilen` and reads the answer until the listener closes the connection.
std::string austauschen(int fd, const std::string& zeilen) {
  if (fd < 0) return "";
  (void)!::send(fd, zeilen.data(), zeilen.size(), MSG_NOSIGNAL);
  std::string antwort;
  char puffer[4096];
  for (ssize_t n; (n = ::recv(fd, puffer, sizeof puffer, 0)) > 0;) antwort.append(puffer, static_cast<std::size_t>(n));
  ::close(fd);
  return antwort;
}

std::string roh(std::uint16_t port, const std::string& zeilen) { return austauschen(verbinden(port), zeilen); }

std::string anfrage(const std::string& ziel) { return "GET " + ziel + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

bool enthaelt(const std::string& text, std::string_view teil) { return text.find(teil) != std::string::npos; }

class VorgangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registrierung.identitaetshost = fake.host();
    seitendatei = std::filesystem::path(fake.ca_datei()).parent_path() / "seite.html";
  }

  void browser(const std::string& url) {
    ASSERT_TRUE(im_browser_oeffnen(url, fake.browserbefehl(seitendatei.string())).has_value());
  }
  // The page the stand-in browser ended on, once it is complete.
  std::string seite() {
    for (int i = 0; i < 400; ++i) {
      std::ifstream datei(seitendatei);
      std::stringstream inhalt;
      inhalt << datei.rdbuf();
      if (enthaelt(inhalt.str(), "</body>")) return inhalt.str();
      std::this_thread::sleep_for(25ms);
    }
    return "";
  }

  FakeIdentitaet fake{kClient};
  flow::Registrierung registrierung = flow::Registrierung::korbel(flow::Mandant::organizations(), kClient);
  std::filesystem::path seitendatei;
};

TEST_F(VorgangTest, SignInRunRedeemsTheCodeWithItsOwnRedirectAndVerifier) {
  auto lauf = Anmeldevorgang::starten(registrierung, "anna@firma.de");
  ASSERT_TRUE(lauf.has_value()) << lauf.error().text();
  EXPECT_TRUE(std::regex_match(lauf->redirect_uri(), std::regex("http://localhost:[0-9]+")));
  EXPECT_EQ(lauf->redirect_uri(), "http://localhost:" + std::to_string(lauf->server.port()));
  EXPECT_TRUE(enthaelt(lauf->url, "&redirect_uri=" + formular::kodieren(lauf->redirect_uri()) + "&"));
  EXPECT_TRUE(enthaelt(lauf->url, "&state=" + lauf->state + "&"));
  EXPECT_EQ(lauf->state.size(), 22u);

  browser(lauf->url);
  auto code = lauf->warten(20s);
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_EQ(seite(), rueckruf::anmeldeseite);

  const auto anmelder = flow::Anmelder::neu(registrierung, korbel_plattform::http::curl_client({fake.ca_datei()}));
  auto anmeldung = lauf->einloesen(anmelder, *code, 5'000);
  ASSERT_TRUE(anmeldung.has_value()) << anmeldung.error().text();
  EXPECT_EQ(anmeldung->konto, "anna@firma.de");
  EXPECT_TRUE(fake.refresh_gueltig(anmeldung->refresh_token));
  const auto paare = FakeIdentitaet::formular(fake.anfragen().back().rumpf);
  EXPECT_EQ(paare.at("redirect_uri"), lauf->redirect_uri());
  EXPECT_EQ(paare.at("code_verifier"), lauf->pkce.verifier);

  // A code is good once; a verifier that does not fit the challenge is refused.
  EXPECT_EQ(lauf->einloesen(anmelder, *code, 0).error().code, "invalid_grant");
}

// The return address names `localhost`, which Chromium tries on [::1] first. The listener holds its port on both
// loopbacks: another program (under another user id) cannot bind [::1] beside it, and Chromium's callback reaches
// the run.
TEST_F(VorgangTest, ChromiumsCallbackReachesTheRunAndNoProgramOnTheIpv6LoopbackCanTakeIt) {
  if (!korbel_testing::hat_v6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback [::1]";
  const char* chromium =
      std::getenv("KORBEL_CHROMIUM") != nullptr ? std::getenv("KORBEL_CHROMIUM") : "/usr/bin/chromium";
  if (::access(chromium, X_OK) != 0) GTEST_SKIP() << chromium << " is missing";
  auto lauf = Anmeldevorgang::starten(registrierung, "anna@firma.de");
  ASSERT_TRUE(lauf.has_value()) << lauf.error().text();
  ASSERT_EQ(lauf->redirect_uri(), "http://localhost:" + std::to_string(lauf->server.port()));
  // Tried before Chromium runs, and kept while it does: were it to hold [::1], Chromium would bring it the callback.
  korbel_testing::Besetzer daneben("::1", lauf->server.port());
  EXPECT_EQ(daneben.fehler(), EADDRINUSE);
  korbel_testing::Besetzer ueberall("::", lauf->server.port());
  EXPECT_EQ(ueberall.fehler(), EADDRINUSE);
  const auto profil = std::filesystem::path(fake.ca_datei()).parent_path() / "chromium";
  const std::vector<std::string> befehl{
      "/bin/sh", "-c",
      std::string("exec \"$0\" --headless --no-sandbox --disable-gpu --no-first-run --ignore-certificate-errors "
                  "--user-data-dir='") +
          profil.string() + "' --dump-dom \"$1\" > '" + seitendatei.string() + "' 2>/dev/null",
      chromium};
  ASSERT_TRUE(im_browser_oeffnen(lauf->url, befehl).has_value());
  auto code = lauf->warten(30s);
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_TRUE(enthaelt(seite(), "Anmeldung abgeschlossen"));
  EXPECT_EQ(daneben.beenden().verbindungen, 0u);
}

// A port whose [::1] another program already holds is given up for another: the run's address never leads there.
TEST_F(VorgangTest, APortTakenOnTheIpv6LoopbackIsGivenUp) {
  if (!korbel_testing::hat_v6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback [::1]";
  std::unique_ptr<korbel_testing::Besetzer> vorher;
  std::uint16_t besetzt = 0;
  korbel_plattform::leitungen::Lauschwahl wahl;
  wahl.vor_v6 = [&](unsigned short port) {
    if (vorher) return;
    besetzt = port;
    vorher = std::make_unique<korbel_testing::Besetzer>("::1", port);
  };
  auto server = rueckruf::Rueckrufserver::neu(wahl);
  ASSERT_TRUE(server.has_value()) << server.error().text();
  ASSERT_TRUE(vorher && vorher->haelt());
  EXPECT_NE(server->port(), besetzt);
  const auto port = server->port();
  auto ende = std::async(std::launch::async, [&] { return server->lauschen("s", 20s, rueckruf::anmeldeseite); });
  // As a browser that asked for `localhost` and tried [::1] first.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  EXPECT_TRUE(enthaelt(austauschen(fd, anfrage("/?code=c&state=s")), "Anmeldung abgeschlossen"));
  auto ergebnis = ende.get();
  ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error().text();
  EXPECT_EQ(std::get<rueckruf::Code>(*ergebnis).code, "c");
  EXPECT_EQ(vorher->beenden().verbindungen, 0u);
}

TEST_F(VorgangTest, StrayAndForeignCallbacksGetTheFailurePageWhileTheRunWaitsOn) {
  for (const auto art : {FakeIdentitaet::Rueckruf::FremderState, FakeIdentitaet::Rueckruf::OhneState,
                         FakeIdentitaet::Rueckruf::AbgelehntOhneState}) {
    std::filesystem::remove(seitendatei);
    fake.rueckruf(art);
    auto lauf = Anmeldevorgang::starten(registrierung, std::nullopt);
    ASSERT_TRUE(lauf.has_value());
    const auto port = lauf->server.port();
    browser(lauf->url);
    // The run's own callback comes after the browser has been turned away, and after a stray request.
    auto richtig = std::async(std::launch::async, [&, state = lauf->state] {
      const auto fehlseite = seite();
      const auto favicon = roh(port, anfrage("/favicon.ico"));
      return std::make_tuple(fehlseite, favicon,
                             roh(port, anfrage("/?code=richtig&state=" + formular::kodieren(state))));
    });
    auto code = lauf->warten(20s);
    const auto [fehlseite, favicon, antwort] = richtig.get();
    ASSERT_TRUE(code.has_value()) << static_cast<int>(art) << " " << code.error().text();
    EXPECT_EQ(*code, "richtig");
    EXPECT_EQ(fehlseite, rueckruf::fehlerseite);
    EXPECT_TRUE(enthaelt(favicon, "Anmeldung nicht abgeschlossen"));
    EXPECT_TRUE(antwort.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(rueckruf::anmeldeseite.size()) + "\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(antwort.ends_with(rueckruf::anmeldeseite));
  }
}

TEST_F(VorgangTest, AnErrorWithTheRunsStateEndsTheRun) {
  fake.rueckruf(FakeIdentitaet::Rueckruf::Abgelehnt);
  auto lauf = Anmeldevorgang::starten(registrierung, std::nullopt);
  ASSERT_TRUE(lauf.has_value());
  browser(lauf->url);
  EXPECT_EQ(lauf->warten(20s).error(), AuthError::abgelehnt("access_denied", "AADSTS65004: User declined to consent."));
  EXPECT_EQ(seite(), rueckruf::fehlerseite);

  const std::vector<std::pair<std::string, AuthError>> faelle = {
      {"/?error=access_denied&state=S", AuthError::abgelehnt("access_denied", "ohne nähere Angabe")},
      {"/?code=c&error=server_error&error_description=kaputt&state=S", AuthError::abgelehnt("server_error", "kaputt")},
      {"/?admin_consent=True&state=S", AuthError::fremder_rueckruf()},
  };
  for (const auto& [ziel, fehler] : faelle) {
    auto server = rueckruf::Rueckrufserver::neu();
    ASSERT_TRUE(server.has_value());
    auto antwort = std::async(std::launch::async, [&, port = server->port()] { return roh(port, anfrage(ziel)); });
    EXPECT_EQ(server->warten("S", 20s).error(), fehler) << ziel;
    EXPECT_TRUE(enthaelt(antwort.get(), "<h1 style=\"font-size:1.25rem\">")) << ziel;
  }
}

TEST_F(VorgangTest, TheWaitEndsAtItsLimitAndSilentConnectionsAreDropped) {
  auto server = rueckruf::Rueckrufserver::neu();
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->warten("S", 200ms).error(), AuthError::zeitueberschreitung(0));

  // A foreign callback is remembered: the deadline then reports it rather than a bare time-out.
  auto fremd =
      std::async(std::launch::async, [port = server->port()] { return roh(port, anfrage("/?code=c&state=T")); });
  EXPECT_EQ(server->warten("S", 400ms).error(), AuthError::fremder_rueckruf());
  EXPECT_TRUE(enthaelt(fremd.get(), "Anmeldung nicht abgeschlossen"));

  // A client that connects and says nothing costs the read limit, then the real callback gets through.
  server->lesefrist_setzen(200ms);
  const auto port = server->port();
  // The silent connection is queued first, so the listener takes it first.
  const int stumm = verbinden(port);
  auto still = std::async(std::launch::async, [stumm] { return austauschen(stumm, ""); });
  auto spaeter = std::async(std::launch::async, [port] {
    return roh(port, "GET /?state=S&code=" + formular::kodieren("a b+c") + " HTTP/1.1\r\n\r\n");
  });
  EXPECT_EQ(server->warten("S", 20s), std::string("a b+c"));
  EXPECT_EQ(still.get(), "");
  EXPECT_TRUE(enthaelt(spaeter.get(), "Anmeldung abgeschlossen"));
}

// Four local processes open connections to the listener as fast as they can and send nothing, holding them or
// dropping them at once: the run's own callback gets through all the same.
TEST_F(VorgangTest, TheCallbackGetsThroughWhileFourProcessesFlood) {
  using korbel_testing::Flut;
  for (const auto art : {Flut::Art::leer, Flut::Art::kurz}) {
    auto server = rueckruf::Rueckrufserver::neu();
    ASSERT_TRUE(server.has_value());
    Flut flut(server->port(), art);
    auto antwort = std::async(std::launch::async, [port = server->port()] {
      std::this_thread::sleep_for(300ms);  // the flood is under way
      return roh(port, anfrage("/?code=c&state=S"));
    });
    EXPECT_EQ(server->warten("S", 30s), std::string("c")) << static_cast<int>(art);
    EXPECT_TRUE(enthaelt(antwort.get(), "Anmeldung abgeschlossen")) << static_cast<int>(art);
  }
}

TEST_F(VorgangTest, ConsentRunForTheTenantOfAnAddress) {
  EXPECT_EQ(Freigabevorgang::starten(registrierung, "anna").error(), AuthError::kein_mandant("anna"));

  auto lauf = Freigabevorgang::starten(registrierung, " Anna@Firma.DE ");
  ASSERT_TRUE(lauf.has_value());
  EXPECT_TRUE(lauf->url.starts_with("https://" + fake.host() + "/firma.de/v2.0/adminconsent?client_id=")) << lauf->url;
  browser(lauf->url);
  EXPECT_TRUE(lauf->warten(20s).has_value());
  EXPECT_EQ(seite(), rueckruf::freigabeseite);

  // An authorization code is no consent, even with the right state.
  auto zweiter = Freigabevorgang::starten(registrierung, "anna@firma.de");
  ASSERT_TRUE(zweiter.has_value());
  auto code = std::async(std::launch::async, [port = zweiter->server.port(), state = zweiter->state] {
    return roh(port, anfrage("/?code=c&state=" + formular::kodieren(state)));
  });
  EXPECT_EQ(zweiter->warten(20s).error(), AuthError::fremder_rueckruf());
  code.get();
}

TEST(Browser, AProgramThatCannotBeStartedIsAnIoError) {
  const auto fehler = im_browser_oeffnen("https://example.org/", {"/gibt/es/nicht/xdg-open"}).error();
  EXPECT_EQ(fehler.art, AuthError::Art::EinAusgabe);
  EXPECT_TRUE(enthaelt(fehler.text(), "/gibt/es/nicht/xdg-open")) << fehler.text();
  EXPECT_EQ(standard_browserbefehl(), std::vector<std::string>{"xdg-open"});
}

}  // namespace
}  // namespace korbel_auth::vorgang
