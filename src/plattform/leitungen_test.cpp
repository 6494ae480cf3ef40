#include "plattform/leitungen.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plattform/pfoertner.hpp"

namespace korbel_plattform::leitungen {
namespace {

using namespace std::chrono_literals;

// A client's connection to 127.0.0.1:`port`.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    verbunden_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool senden(std::string_view text) const {
    return verbunden_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  /// What arrives until the server closes the connection or `frist` passes without a byte.
  std::string lesen(std::chrono::milliseconds frist = 30s) const {
    std::string alles;
    char puffer[4096];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(frist.count())) != 1) return alles;
      const auto n = ::recv(fd_, puffer, sizeof puffer, 0);
      if (n <= 0) return alles;
      alles.append(puffer, static_cast<std::size_t>(n));
      if (alles.find("\r\n\r\n") != std::string::npos && alles.ends_with("ja")) return alles;
    }
  }
  /// The server closed the connection (within `frist`).
  bool geschlossen(std::chrono::milliseconds frist = 30s) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(frist.count())) != 1) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
  bool verbunden_ = false;
};

// A server on a thread of its own that answers "ja" to every GET; it counts the times a connection took bytes of a
// head off its socket, and with `halten` holds the first of them until `loslassen`.
struct Pruefstand {
  std::mutex m;
  std::condition_variable cv;
  int empfangen = 0;
  bool los = false;
  std::unique_ptr<WachServer> server;
  std::thread faden;
  int port = 0;

  explicit Pruefstand(WachServer::Zeiten z, bool halten = true) {
    z.nach_empfang = [this, halten] {
      std::unique_lock l(m);
      const int nummer = ++empfangen;
      cv.notify_all();
      if (halten && nummer == 1) cv.wait_for(l, 60s, [&] { return los; });
    };
    server = std::make_unique<WachServer>(std::move(z));
    server->Get("/x", [](const httplib::Request&, httplib::Response& res) {
      WachServer::kopf_gelesen();
      res.set_content("ja", "text/plain");
    });
    port = server->bind_to_any_port("127.0.0.1");
    faden = std::thread([this] { server->listen_after_bind(); });
  }
  ~Pruefstand() {
    loslassen();
    anhalten(*server, faden);
  }
  bool empfangen_bis(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 30s, [&] { return empfangen >= n; });
  }
  void loslassen() {
    std::lock_guard l(m);
    los = true;
    cv.notify_all();
  }
};

// Where only served connections are kept for waiting bytes: a client's request head that its connection's thread has
// already taken off the socket, whole, and not yet read, is kept like one still waiting on the socket. A connection
// that only began a head gives way instead.
TEST(Leitungen, EinGanzerKopfImEigenenPufferBehaeltSeinenPlatz) {
  Pruefstand stand(WachServer::Zeiten{.kopf_frist = 60s,
                                      .leerlauf = 60s,
                                      .verbindungen = 2,
                                      .ungelesen = Verbindungsliste::Ungelesen::schuetzt_bediente});
  ASSERT_GT(stand.port, 0);
  Client ehrlich(stand.port);
  ASSERT_TRUE(ehrlich.senden("GET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(stand.empfangen_bis(1));  // its thread holds the whole head in its buffer
  Client angefangen(stand.port);
  ASSERT_TRUE(angefangen.senden("G"));
  ASSERT_TRUE(stand.empfangen_bis(2));
  // Both places are held: the newcomer takes one of them, and has by the time its own bytes are taken.
  Client neu(stand.port);
  ASSERT_TRUE(neu.senden("G"));
  ASSERT_TRUE(stand.empfangen_bis(3));
  stand.loslassen();
  const auto antwort = ehrlich.lesen();
  EXPECT_TRUE(antwort.starts_with("HTTP/1.1 200")) << antwort;
  EXPECT_TRUE(angefangen.geschlossen());
}

// A client that sends its next request along with the last one: the head that waits whole in its connection's buffer
// keeps the place once the first is answered, as one waiting on the socket would; a newcomer finds none meanwhile.
TEST(Leitungen, EinMitgesandterKopfImPufferBehaeltSeinenPlatz) {
  std::mutex m;
  std::condition_variable cv;
  bool beantwortet = false, los = false;
  WachServer::Zeiten z{.kopf_frist = 60s, .leerlauf = 60s, .verbindungen = 1};
  z.nach_antwort = [&] {
    std::unique_lock l(m);
    if (beantwortet) return;
    beantwortet = true;
    cv.notify_all();
    cv.wait_for(l, 60s, [&] { return los; });
  };
  Pruefstand stand(std::move(z), false);
  ASSERT_GT(stand.port, 0);
  constexpr std::string_view kAnfrage = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  Client ehrlich(stand.port);
  ASSERT_TRUE(ehrlich.senden(std::string(kAnfrage) + std::string(kAnfrage)));
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return beantwortet; }));
  }
  Client neu(stand.port);
  ASSERT_TRUE(neu.senden(kAnfrage));
  const auto abgewiesen = neu.lesen();
  {
    std::lock_guard l(m);
    los = true;
    cv.notify_all();
  }
  std::string antworten = ehrlich.lesen();
  antworten += ehrlich.lesen();
  std::size_t gut = 0;
  for (auto pos = antworten.find("HTTP/1.1 200"); pos != std::string::npos;
       pos = antworten.find("HTTP/1.1 200", pos + 1))
    ++gut;
  EXPECT_EQ(gut, 2u) << antworten;
  EXPECT_TRUE(abgewiesen.starts_with("HTTP/1.1 503")) << abgewiesen;
}

// A client that keeps its connection sends its next request on it as long as the server said it may: the request is
// answered, never met by the idle close. Once it is asked after the time the answer announced (the client counted its
// idle time from when it read the answer, later than the server's), once as the server's idle time runs out.
TEST(Leitungen, EineAnfrageAufDerGehaltenenVerbindungWirdBeantwortet) {
  constexpr std::string_view kAnfrage = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Fall {
    const char* name;
    std::chrono::milliseconds leerlauf;
    bool am_ende;  // the request is sent as the idle time runs out, else after the announced time
  };
  for (const Fall& fall :
       {Fall{"nach der angekündigten Zeit", 4s, false}, Fall{"am Ende der Leerlaufzeit", 50ms, true}}) {
    SCOPED_TRACE(fall.name);
    std::mutex m;
    std::condition_variable cv;
    bool gelesen = false;
    Client* client = nullptr;
    WachServer::Zeiten z{.kopf_frist = 60s, .leerlauf = fall.leerlauf, .verbindungen = 4};
    if (fall.am_ende) {
      z.nach_leerlauf = [&] {
        std::unique_lock l(m);
        if (cv.wait_for(l, 30s, [&] { return gelesen; }) && client != nullptr) client->senden(kAnfrage);
        client = nullptr;
      };
    }
    Pruefstand stand(std::move(z), false);
    ASSERT_GT(stand.port, 0);
    Client c(stand.port);
    {
      std::lock_guard l(m);
      client = &c;
    }
    ASSERT_TRUE(c.senden(kAnfrage));
    const auto erste = c.lesen();
    ASSERT_TRUE(erste.starts_with("HTTP/1.1 200")) << erste;
    if (!fall.am_ende) {
      const auto stelle = erste.find("Keep-Alive: timeout=");
      ASSERT_NE(stelle, std::string::npos) << erste;
      std::this_thread::sleep_for(std::chrono::seconds(std::stoi(erste.substr(stelle + 20))));
      ASSERT_TRUE(c.senden(kAnfrage));
    }
    {
      std::lock_guard l(m);
      gelesen = true;
      cv.notify_all();
    }
    const auto zweite = c.lesen();
    EXPECT_TRUE(zweite.starts_with("HTTP/1.1 200")) << zweite;
  }
}

// With the open-file limit lowered, where the connections that wait at all servers together soon reach their bound:
// a flood at one server pushes out its own waiting connections only. Another server's newcomer waits at its own gate
// until its request comes, instead of being handed on at once (where the flood beside it would take its place), and
// is handed on then, whether or not that server is flooded too.
TEST(Pfoertner, JederServerBehaeltSeinenAnteilAnDenWartenden) {
  rlimit vorher{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &vorher), 0);
  rlimit eng = vorher;
  eng.rlim_cur = std::min<rlim_t>(vorher.rlim_cur, 256);  // 64 may wait in all
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &eng), 0);
  {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> weiter_a, weiter_b;
    const auto merken = [&](std::vector<int>& wohin) {
      return [&m, &cv, &wohin](int fd) {
        std::lock_guard l(m);
        wohin.push_back(fd);
        cv.notify_all();
      };
    };
    // The clients' ends; those whose connection the gate closed are closed too, so that the flood needs few files.
    std::vector<int> gegenseiten;
    const auto verbindung = [&] {
      std::erase_if(gegenseiten, [](int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        ::close(fd);
        return true;
      });
      int paar[2] = {-1, -1};
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar), 0);
      gegenseiten.push_back(paar[1]);
      return std::pair{paar[0], paar[1]};
    };
    {
      Pfoertner a(0, 60s, merken(weiter_a));
      Pfoertner b(0, 60s, merken(weiter_b));
      for (const bool beide : {false, true}) {
        SCOPED_TRACE(beide ? "beide geflutet" : "einer geflutet");
        for (int i = 0; i < 100; ++i) a.aufnehmen(verbindung().first);
        if (beide)
          for (int i = 0; i < 100; ++i) b.aufnehmen(verbindung().first);
        const auto [server_seite, client_seite] = verbindung();
        b.aufnehmen(server_seite);
        {
          std::lock_guard l(m);
          EXPECT_TRUE(std::find(weiter_b.begin(), weiter_b.end(), server_seite) == weiter_b.end());
        }
        ASSERT_EQ(::send(client_seite, "G", 1, MSG_NOSIGNAL), 1);
        std::unique_lock l(m);
        EXPECT_TRUE(cv.wait_for(l, 30s, [&, fd = server_seite] {
          return std::find(weiter_b.begin(), weiter_b.end(), fd) != weiter_b.end();
        }));
      }
      std::lock_guard l(m);
      EXPECT_TRUE(weiter_a.empty());  // none of the silent ones was handed on
    }
    for (const int fd : weiter_b) ::close(fd);
    for (const int fd : gegenseiten) ::close(fd);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &vorher), 0);
}

// Connections that send nothing take no place: beyond the ones that may wait, the oldest are closed, while clients
// with requests are served in every place; one that waited and then sends its request is served as well. The kernel
// hands silent connections over at once here, so that they wait at the gate.
TEST(Leitungen, StilleVerbindungenWartenOhnePlatz) {
  Pruefstand stand(
      WachServer::Zeiten{.kopf_frist = 60s, .leerlauf = 60s, .verbindungen = 2, .wartende = 4, .zurueckhalten = 0s},
      false);
  ASSERT_GT(stand.port, 0);
  std::vector<std::unique_ptr<Client>> still;
  for (int i = 0; i < 10; ++i) still.push_back(std::make_unique<Client>(stand.port));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(still[i]->geschlossen()) << i;
  // Two clients keep their connections and use them again; nobody waiting was pushed out for them (their own
  // connections waited too, until their requests came, and made room).
  constexpr std::string_view kAnfrage = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  Client a(stand.port), b(stand.port);
  for (std::size_t i = 6; i < 8; ++i) EXPECT_TRUE(still[i]->geschlossen()) << i;
  for (int runde = 0; runde < 2; ++runde) {
    for (const Client* c : {&a, &b}) {
      ASSERT_TRUE(c->senden(kAnfrage));
      const auto antwort = c->lesen();
      EXPECT_TRUE(antwort.starts_with("HTTP/1.1 200")) << runde << antwort;
    }
  }
  for (std::size_t i = 8; i < 10; ++i) EXPECT_FALSE(still[i]->geschlossen(100ms)) << i;
  // One that waited sends its request: it takes the place of an idle one.
  ASSERT_TRUE(still[9]->senden(kAnfrage));
  EXPECT_TRUE(still[9]->lesen().starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace korbel_plattform::leitungen
