#include "shell/dateien/medienserver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "shell/dateien/testordner.hpp"
#include "testing/besetzer.hpp"
#include "testing/flut.hpp"

namespace korbel::medien {
namespace {

using namespace std::chrono_literals;

int verbinden(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Everything the server sends until it closes (or 10 s pass).
std::string lesen_bis_ende(int fd) {
  std::string r;
  char b[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    const auto n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    r.append(b, static_cast<std::size_t>(n));
  }
  return r;
}

std::string anfrage(std::uint16_t port, std::string_view text) {
  const int fd = verbinden(port);
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  auto r = lesen_bis_ende(fd);
  ::close(fd);
  return r;
}

std::string token(const std::string& url) { return url.substr(url.rfind('/') + 1); }

class Medien : public ::testing::Test {
 protected:
  Medien() {
    std::string tausend;
    for (int i = 0; i < 1000; ++i) tausend += static_cast<char>('a' + i % 26);
    std::ofstream(t.pfad() / "film.mp4", std::ios::binary) << tausend;
    std::ofstream(t.pfad() / "leer.mp4");
    inhalt = tausend;
  }
  std::string host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", server->port()); }
  std::string get(const std::string& url, std::string extra = "", std::string methode = "GET") {
    return anfrage(server->port(), methode + " /" + token(url) + " HTTP/1.1\r\n" + host() + extra + "\r\n");
  }
  Testordner t;
  std::string inhalt;
  std::shared_ptr<Server> server = *Server::starten(Fristen{500ms, 5000ms});
};

TEST_F(Medien, RangesFollowTheFixedRule) {
  using A = Bereich::Art;
  const Bereich ganz;
  const Bereich unerfuellbar{A::unerfuellbar};
  struct Fall {
    std::string_view zeile;
    Bereich bereich;
    std::uint64_t groesse = 1000;
  };
  for (const Fall& f : {
           Fall{"Range: bytes=0-", {A::teil, 0, 999}},
           Fall{"range:  bytes=100-5000 ", {A::teil, 100, 999}},
           Fall{"Range: bytes=+5-+6", {A::teil, 5, 6}},
           Fall{"Range: bytes=999-999", {A::teil, 999, 999}},
           Fall{"Range: bytes=-200", ganz},
           Fall{"Range: bytes=0-1,5-6", ganz},
           Fall{"Range: bytes=5-3", ganz},
           Fall{"Range: bytes=2000-1000", ganz},
           Fall{"Range: items=0-1", ganz},
           Fall{"Range: bytes=+-1", ganz},
           Fall{"Range: BYTES=0-1", ganz},
           Fall{"Range: bytes=99999999999999999999-", ganz},
           // Well-formed, but past the end: nothing of the file can be given.
           Fall{"Range: bytes=1000-", unerfuellbar},
           Fall{"Range: bytes=52428800-", unerfuellbar},
           Fall{"Range: bytes=1000-1001", unerfuellbar},
           Fall{"Range: bytes=0-", unerfuellbar, 0},
       }) {
    EXPECT_EQ(bereich_lesen(f.zeile, f.groesse), f.bereich) << f.zeile;
  }
}

TEST_F(Medien, ServesWholeFilesRangesAndHeads) {
  const auto url = *server->freigeben(t.pfad() / "film.mp4", "video/mp4");
  EXPECT_TRUE(url.starts_with(fmt::format("http://127.0.0.1:{}/", server->port())));
  EXPECT_EQ(token(url).size(), 32u);
  const std::string kopf200 =
      "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\nAccept-Ranges: "
      "bytes\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(get(url), kopf200 + inhalt);
  EXPECT_EQ(get(url, "", "HEAD"), kopf200);
  EXPECT_EQ(get(url, "RANGE: bytes=100-5000\r\n"),
            "HTTP/1.1 206 OK\r\nContent-Type: video/mp4\r\nContent-Length: 900\r\nAccept-Ranges: bytes\r\n"
            "Cache-Control: no-store\r\nContent-Range: bytes 100-999/1000\r\nConnection: close\r\n\r\n" +
                inhalt.substr(100));
  EXPECT_EQ(get(url, "Range : bytes=100-\r\n"), kopf200 + inhalt);
  EXPECT_EQ(anfrage(server->port(), "GET //" + token(url) + " HTTP/1.1\r\nhost:  " +
                                        std::to_string(server->port()).insert(0, "127.0.0.1:") + "\r\n\r\n"),
            kopf200 + inhalt);
  // A range past the end is refused with the file's size, not answered with the whole file.
  for (const auto* methode : {"GET", "HEAD"}) {
    EXPECT_EQ(get(url, "Range: bytes=1000-\r\n", methode),
              "HTTP/1.1 416 Bereich nicht erfuellbar\r\nContent-Range: bytes */1000\r\nCache-Control: no-store\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n")
        << methode;
  }

  const auto leer = *server->freigeben(t.pfad() / "leer.mp4", "video/mp4");
  EXPECT_EQ(get(leer),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 0\r\nAccept-Ranges: bytes\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

// Its addresses name 127.0.0.1, which never leads to [::1]: another program that binds [::1] on the same port
// (it may: this server does not hold it) gets nothing, and the file is served by this server.
TEST_F(Medien, AProgramOnTheIpv6LoopbackGetsNothing) {
  if (!korbel_testing::hat_v6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback [::1]";
  korbel_testing::Besetzer daneben("::1", server->port());
  ASSERT_TRUE(daneben.haelt()) << daneben.fehler();
  const auto url = *server->freigeben(t.pfad() / "film.mp4", "video/mp4");
  ASSERT_TRUE(url.starts_with(fmt::format("http://127.0.0.1:{}/", server->port()))) << url;
  const auto antwort = get(url);
  EXPECT_TRUE(antwort.starts_with("HTTP/1.1 200")) << antwort;
  EXPECT_TRUE(antwort.ends_with(inhalt));
  const auto beute = daneben.beenden();
  EXPECT_EQ(beute.verbindungen, 0u);
}

TEST_F(Medien, RefusalsCarryNoBody) {
  const auto url = *server->freigeben(t.pfad() / "film.mp4", "video/mp4");
  const std::string ende = "Content-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(get(url, "", "get"), "HTTP/1.1 405 Nur GET\r\nAllow: GET, HEAD\r\n" + ende);
  EXPECT_EQ(get(url, "", "POST"), "HTTP/1.1 405 Nur GET\r\nAllow: GET, HEAD\r\n" + ende);
  EXPECT_EQ(anfrage(server->port(), "GET /" + token(url) + "?x=1 HTTP/1.1\r\n" + host() + "\r\n"),
            "HTTP/1.1 404 Unbekannt\r\n" + ende);
  // Only the host the addresses name: not another name for this machine, nor none, nor two.
  const auto port = std::to_string(server->port());
  for (const std::string& kopf :
       {std::string(), "Host: localhost:" + port + "\r\n", "Host: boese.example:" + port + "\r\n",
        std::string("Host: 127.0.0.1\r\n"), "Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n"}) {
    EXPECT_EQ(anfrage(server->port(), "GET /" + token(url) + " HTTP/1.1\r\n" + kopf + "\r\n"),
              "HTTP/1.1 403 Fremder Host\r\n" + ende)
        << kopf;
  }
  EXPECT_EQ(anfrage(server->port(), "GET\r\n\r\n"), "HTTP/1.1 400 Kaputte Anfrage\r\n" + ende);
  const std::string gross = "GET /" + token(url) + " HTTP/1.1\r\nX: " + std::string(8192, 'x') + "\r\n\r\n";
  EXPECT_EQ(anfrage(server->port(), gross), "HTTP/1.1 431 Header zu gross\r\n" + ende);
  // Exactly 8,192 bytes of head are still read.
  std::string genau = "GET /" + token(url) + " HTTP/1.1\r\n" + host() + "X: ";
  genau += std::string(8192 - genau.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(genau.size(), 8192u);
  EXPECT_TRUE(anfrage(server->port(), genau).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(server->freigeben(t.pfad() / "fehlt.mp4", "video/mp4").error(), "Die Datei ist nicht (mehr) da.");
  EXPECT_EQ(server->freigeben(t.pfad(), "video/mp4").error(), "Die Datei ist nicht (mehr) da.");
}

TEST_F(Medien, TheNinthRegistrationPushesOutTheFirstAndWithdrawingIsImmediate) {
  std::vector<std::string> urls;
  for (int i = 0; i < 9; ++i) urls.push_back(*server->freigeben(t.pfad() / "film.mp4", "video/mp4"));
  EXPECT_TRUE(get(urls[0]).starts_with("HTTP/1.1 404 Unbekannt"));
  EXPECT_TRUE(get(urls[1]).starts_with("HTTP/1.1 200 OK"));
  server->sperren(token(urls[1]));
  server->sperren("gibt-es-nicht");
  EXPECT_TRUE(get(urls[1]).starts_with("HTTP/1.1 404 Unbekannt"));
  EXPECT_TRUE(get(urls[8]).starts_with("HTTP/1.1 200 OK"));
}

TEST_F(Medien, WaitingConnectionsGiveWayAndASlowHeadIsDropped) {
  const auto url = *server->freigeben(t.pfad() / "film.mp4", "video/mp4");
  // Eight connections that never finish their head, as any local process may hold them.
  std::vector<int> offen;
  for (int i = 0; i < hoechste_verbindungen; ++i) {
    offen.push_back(verbinden(server->port()));
    (void)::send(offen.back(), "GET /", 5, MSG_NOSIGNAL);
  }
  for (int i = 0; i < 200 && server->verbindungen() < hoechste_verbindungen; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server->verbindungen(), hoechste_verbindungen);
  // Every newcomer is served; the longest waiting make room, closed without an answer.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(get(url).starts_with("HTTP/1.1 200 OK")) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lesen_bis_ende(offen[static_cast<std::size_t>(i)]), "") << i;
  // A sender that trickles its head byte by byte is cut off at the head deadline, without an answer.
  const int langsam = offen[3];
  for (int i = 0; i < 20; ++i) {
    if (::send(langsam, "x", 1, MSG_NOSIGNAL) < 0) break;
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(lesen_bis_ende(langsam), "");
  for (int fd : offen) ::close(fd);
  for (int i = 0; i < 400 && server->verbindungen() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server->verbindungen(), 0);
  EXPECT_TRUE(get(url).starts_with("HTTP/1.1 200 OK"));
}

TEST_F(Medien, ConnectionsBeingAnsweredAreNeverTaken) {
  // A file larger than what the sockets buffer, to readers that stop reading: all eight stay in service.
  std::ofstream(t.pfad() / "gross.mp4", std::ios::binary) << std::string(std::size_t{32} << 20, 'g');
  const auto url = *server->freigeben(t.pfad() / "gross.mp4", "video/mp4");
  std::vector<int> offen;
  for (int i = 0; i < hoechste_verbindungen; ++i) {
    offen.push_back(verbinden(server->port()));
    const std::string kopf = "GET /" + token(url) + " HTTP/1.1\r\n" + host() + "\r\n";
    ASSERT_EQ(::send(offen.back(), kopf.data(), kopf.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kopf.size()));
    pollfd p{offen.back(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the answer has begun";
  }
  EXPECT_EQ(get(url), "");
  for (int fd : offen) ::close(fd);
  for (int i = 0; i < 400 && server->verbindungen() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server->verbindungen(), 0);
  EXPECT_TRUE(get(url, "Range: bytes=0-9\r\n").starts_with("HTTP/1.1 206 OK"));
}

// Four local processes open connections as fast as they can and send nothing, holding them or dropping them at once:
// every honest request among them is answered.
TEST_F(Medien, EveryRequestIsAnsweredWhileFourProcessesFlood) {
  using korbel_testing::Flut;
  const auto url = *server->freigeben(t.pfad() / "film.mp4", "video/mp4");
  for (const auto art : {Flut::Art::leer, Flut::Art::kurz}) {
    Flut flut(server->port(), art);
    std::this_thread::sleep_for(300ms);  // under way
    for (int i = 0; i < 30; ++i) {
      EXPECT_TRUE(get(url, "Range: bytes=0-9\r\n").starts_with("HTTP/1.1 206 OK")) << static_cast<int>(art) << " " << i;
    }
  }
}

TEST(Medienausgabe, AFailingRandomSourceRegistersNothing) {
  Testordner t;
  std::ofstream(t.pfad() / "film.mp4") << "x";
  auto s = *Server::starten({}, [](std::span<std::uint8_t>) { return false; });
  EXPECT_EQ(s->freigeben(t.pfad() / "film.mp4", "video/mp4").error(),
            "Die Medienausgabe bekam keine Zufallszahl — das Video kann nur über das Standardprogramm laufen.");
}

}  // namespace
}  // namespace korbel::medien
