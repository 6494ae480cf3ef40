#include "plattform/lauscher.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plattform/leitungen.hpp"
#include "plattform/tor.hpp"
#include "testing/besetzer.hpp"

namespace korbel_plattform::leitungen {
namespace {

using korbel_testing::Besetzer;
using korbel_testing::hat_v6_loopback;

constexpr const char* kOhneV6 =
    "this machine has no IPv6 loopback [::1]: nothing can take the port there; the 127.0.0.1 part has run "
    "(korbel_plattform_ohne_v6 runs it without IPv6 on purpose)";

// Connects to `adresse`:`port` and accepts the connection on `hoerer`: the listener that answers at that address.
bool erreicht(const char* adresse, unsigned short port, int hoerer) {
  const bool v6 = std::string(adresse).find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int r = -1;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, adresse, &a.sin6_addr);
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, adresse, &a.sin_addr);
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool angenommen = false;
  if (r == 0) {
    pollfd p{hoerer, POLLIN, 0};
    if (::poll(&p, 1, 10'000) == 1) {
      const int v = ::accept(hoerer, nullptr, nullptr);
      angenommen = v >= 0;
      if (v >= 0) ::close(v);
    }
  }
  ::close(fd);
  return angenommen;
}

TEST(Lauscher, HaeltSeinenPortAufBeidenLoopbacksGegenJedenDerIhnTeilenWill) {
  auto l = beide_loopbacks();
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_TRUE(erreicht("127.0.0.1", l->port(), l->v4()));
  if (!hat_v6_loopback()) {
    EXPECT_EQ(l->v6(), -1);
    GTEST_SKIP() << kOhneV6;
  }
  ASSERT_GE(l->v6(), 0);
  EXPECT_TRUE(erreicht("::1", l->port(), l->v6()));
  // Another program, with every option that lets sockets share a port, on each address that would reach it.
  for (const char* adresse : {"::1", "::", "127.0.0.1", "0.0.0.0"}) {
    Besetzer b(adresse, l->port());
    EXPECT_EQ(b.fehler(), EADDRINUSE) << adresse;
  }
}

TEST(Lauscher, GibtEinenPortAufDessenV6EinAndererHaelt) {
  if (!hat_v6_loopback()) GTEST_SKIP() << kOhneV6;
  std::unique_ptr<Besetzer> besetzer;
  unsigned short besetzt = 0;
  Lauschwahl wahl;
  wahl.vor_v6 = [&](unsigned short port) {
    if (besetzer) return;
    besetzt = port;
    besetzer = std::make_unique<Besetzer>("::1", port);
  };
  auto l = beide_loopbacks(wahl);
  ASSERT_TRUE(l.has_value()) << l.error();
  ASSERT_TRUE(besetzer && besetzer->haelt()) << (besetzer ? besetzer->fehler() : -1);
  EXPECT_NE(l->port(), besetzt);
  EXPECT_TRUE(erreicht("::1", l->port(), l->v6()));
  EXPECT_TRUE(erreicht("127.0.0.1", l->port(), l->v4()));
  // The port given up is free on 127.0.0.1 again, and the other program got nothing.
  Besetzer danach("127.0.0.1", besetzt);
  EXPECT_TRUE(danach.haelt()) << danach.fehler();
  const auto beute = besetzer->beenden();
  EXPECT_EQ(beute.verbindungen, 0u);
  EXPECT_TRUE(besetzer->fremd() || ::getuid() != 0);
}

TEST(Lauscher, EinGewuenschterPortDessenV6BesetztIstScheitertUndBleibtFrei) {
  if (!hat_v6_loopback()) GTEST_SKIP() << kOhneV6;
  unsigned short port = 0;
  {
    auto probe = beide_loopbacks();
    ASSERT_TRUE(probe.has_value());
    port = probe->port();
  }
  Besetzer besetzer("::1", port);
  ASSERT_TRUE(besetzer.haelt()) << besetzer.fehler();
  auto l = beide_loopbacks({.port = port});
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error(), EADDRINUSE);
  Besetzer danach("127.0.0.1", port);
  EXPECT_TRUE(danach.haelt()) << danach.fehler();
}

TEST(Lauscher, VersuchtNurBegrenztVielePorts) {
  if (!hat_v6_loopback()) GTEST_SKIP() << kOhneV6;
  std::vector<std::unique_ptr<Besetzer>> besetzer;
  Lauschwahl wahl{.versuche = 3};
  wahl.vor_v6 = [&](unsigned short port) { besetzer.push_back(std::make_unique<Besetzer>("::1", port)); };
  auto l = beide_loopbacks(wahl);
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error(), EADDRINUSE);
  EXPECT_EQ(besetzer.size(), 3u);
}

// [::1] refused for any other reason than another program holding the port (a sandbox, a firewall hook, no IPv6):
// nobody else can bind it either, and the listener keeps 127.0.0.1 alone, as it did before it held both.
TEST(Lauscher, KommtAuf127AlleinWennV6AusAnderemGrundVerweigertWird) {
  for (const int fehler : {EPERM, EACCES, EAFNOSUPPORT, EADDRNOTAVAIL, EPROTONOSUPPORT, ENOBUFS}) {
    for (const unsigned short port : {static_cast<unsigned short>(0), static_cast<unsigned short>(1)}) {
      Lauschwahl wahl{.v6_fehler = fehler};
      if (port != 0) {
        auto probe = beide_loopbacks();
        ASSERT_TRUE(probe.has_value());
        wahl.port = probe->port();
      }
      auto l = beide_loopbacks(wahl);
      ASSERT_TRUE(l.has_value()) << fehler << " " << l.error();
      EXPECT_EQ(l->v6(), -1) << fehler;
      if (wahl.port != 0) {
        EXPECT_EQ(l->port(), wahl.port) << fehler;
      }
      EXPECT_TRUE(erreicht("127.0.0.1", l->port(), l->v4())) << fehler;
    }
  }
}

// Run by korbel_plattform_ohne_v6 in a network namespace whose loopback has IPv6 turned off.
TEST(LauscherOhneV6, KommtAuf127Allein) {
  if (hat_v6_loopback()) GTEST_SKIP() << "this machine has [::1]; korbel_plattform_ohne_v6 runs this without it";
  auto l = beide_loopbacks();
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->v6(), -1);
  EXPECT_TRUE(erreicht("127.0.0.1", l->port(), l->v4()));
  WachServer server({.kopf_frist = std::chrono::milliseconds(5'000),
                     .leerlauf = std::chrono::milliseconds(1'000),
                     .verbindungen = 4});
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ja", "text/plain"); });
  const auto port = server.loopback_binden();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread faden([&] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", *port);
  const auto antwort = client.Get("/");
  ASSERT_TRUE(antwort);
  EXPECT_EQ(antwort->body, "ja");
  anhalten(server, faden);
}

// The guarded server on both loopbacks: either address reaches the same handlers, with the same gate and caps, and
// stopping it gives both back.
TEST(Lauscher, WachServerBedientBeideLoopbacksUndGibtSieBeimAnhaltenFrei) {
  WachServer server({.kopf_frist = std::chrono::milliseconds(5'000),
                     .leerlauf = std::chrono::milliseconds(1'000),
                     .verbindungen = 4});
  server.Get("/", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("ja " + req.remote_addr, "text/plain");
  });
  const auto port = server.loopback_binden();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread faden([&] { server.listen_after_bind(); });
  {
    httplib::Client v4("127.0.0.1", *port);
    const auto antwort = v4.Get("/");
    ASSERT_TRUE(antwort);
    EXPECT_EQ(antwort->body, "ja 127.0.0.1");
  }
  const bool v6 = hat_v6_loopback();
  if (v6) {
    Besetzer besetzer("::1", *port);
    EXPECT_EQ(besetzer.fehler(), EADDRINUSE);
    httplib::Client client("::1", *port);
    const auto antwort = client.Get("/");
    ASSERT_TRUE(antwort);
    EXPECT_EQ(antwort->body, "ja ::1");
  }
  anhalten(server, faden);
  Besetzer v4_danach("127.0.0.1", *port);
  EXPECT_TRUE(v4_danach.haelt()) << v4_danach.fehler();
  if (!v6) GTEST_SKIP() << kOhneV6;
  Besetzer v6_danach("::1", *port);
  EXPECT_TRUE(v6_danach.haelt()) << v6_danach.fehler();
}

// A stop that comes while the server is still starting — before its listening loop has begun, or while it sets up
// the threads that serve it — ends it at once, never touches a socket number the system may have handed on, and
// gives both ports back. Run many times without any pause: each round meets the start at another point.
TEST(Lauscher, EinHaltWaehrendDesStartsBeendetIhnUndGibtBeidePortsFrei) {
  for (int runde = 0; runde < 300; ++runde) {
    SCOPED_TRACE(runde);
    WachServer server({.kopf_frist = std::chrono::milliseconds(5'000),
                       .leerlauf = std::chrono::milliseconds(1'000),
                       .verbindungen = 4});
    const auto port = server.loopback_binden();
    ASSERT_TRUE(port.has_value()) << port.error();
    std::thread faden([&] { server.listen_after_bind(); });
    if (runde % 3 == 2) std::this_thread::yield();
    server.stop();
    faden.join();
    EXPECT_FALSE(server.is_running());
    auto wieder = beide_loopbacks({.port = *port});
    EXPECT_TRUE(wieder.has_value()) << wieder.error();
  }
}

// The gate of the servers that read their connections themselves takes both loopbacks into one list.
TEST(Lauscher, TorNimmtVonBeidenLoopbacks) {
  auto l = beide_loopbacks();
  ASSERT_TRUE(l.has_value()) << l.error();
  std::atomic<int> bedient{0};
  Tor tor(std::vector<int>{l->v4(), l->v6()}, {.verbindungen = 4, .leerlauf = std::chrono::milliseconds(2'000)},
          [&](Verbindungsliste::Platz& platz, Verbindungsliste&) {
            const auto kopf =
                anfrage_lesen(platz, Kopfende::zeile, std::chrono::steady_clock::now() + std::chrono::seconds(5), 1024);
            if (!kopf) return;
            ++bedient;
            constexpr std::string_view kAntwort = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nja";
            (void)::send(platz.fd, kAntwort.data(), kAntwort.size(), MSG_NOSIGNAL);
          });
  ASSERT_TRUE(tor.laeuft());
  std::vector<std::string> adressen{"127.0.0.1"};
  if (l->v6() >= 0) adressen.emplace_back("::1");
  for (const auto& a : adressen) {
    httplib::Client client(a, l->port());
    const auto antwort = client.Get("/");
    ASSERT_TRUE(antwort) << a;
    EXPECT_EQ(antwort->body, "ja") << a;
  }
  EXPECT_EQ(bedient.load(), static_cast<int>(adressen.size()));
  if (l->v6() < 0) GTEST_SKIP() << kOhneV6;
}

}  // namespace
}  // namespace korbel_plattform::leitungen
