#include "plattform/verbindungsliste.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_plattform {
namespace {

using Z = Verbindungsliste::Zustand;

// One connection as the list sees it: our end, and the client's end to send on and to see a shutdown.
struct Leitung {
  std::array<int, 2> fd{-1, -1};
  Verbindungsliste::Platz platz;
  Leitung() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd.data()) != 0) throw std::runtime_error("socketpair");
    platz.fd = fd[0];
  }
  ~Leitung() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  /// The client sends all of `bytes`.
  bool senden(std::string_view bytes) const {
    return ::send(fd[1], bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  /// The list shut our end: the client sees the end of the line.
  bool geschlossen() const {
    char c;
    return ::recv(fd[1], &c, 1, MSG_DONTWAIT) == 0;
  }
};

// A newcomer taken into `liste` (kept in `l`); whether it got a place.
bool aufnehmen(Verbindungsliste& liste, std::vector<std::unique_ptr<Leitung>>& l) {
  l.push_back(std::make_unique<Leitung>());
  return liste.anmelden(l.back()->platz);
}

// A whole request head, as anyone on the machine can send it.
constexpr std::string_view kGanzerKopf = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n";

// Which of the connections the list has shut, in the order they came ('1': shut).
std::string geschlossen(const std::vector<std::unique_ptr<Leitung>>& l) {
  std::string z;
  for (const auto& x : l) z += x->geschlossen() ? '1' : '0';
  return z;
}

TEST(Verbindungsliste, ConnectionsThatNeverSentARequestGiveWayFirstNoneWithUnreadBytes) {
  // Five places: served and idle, never served and idle (old and young), never served with a head coming, and
  // served with its next head coming; then newcomers one by one.
  Verbindungsliste liste(5);
  std::vector<std::unique_ptr<Leitung>> l;
  const auto neu = [&] { return aufnehmen(liste, l); };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(neu());
  liste.setzen(l[0]->platz, Z::Kopf);
  liste.setzen(l[0]->platz, Z::Arbeit);
  liste.setzen(l[0]->platz, Z::Leerlauf);  // 0: served a client, idle
  liste.setzen(l[3]->platz, Z::Kopf);      // 3: first head coming
  liste.setzen(l[4]->platz, Z::Arbeit);
  liste.setzen(l[4]->platz, Z::Kopf);  // 4: served, next head coming
  // 1 and 2: never sent anything; 2 has just sent a request that is not read yet.
  ASSERT_EQ(::send(l[2]->fd[1], "GET", 3, 0), 3);

  const auto zu = [&] { return geschlossen(l); };
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "010000") << "the oldest that never sent a request, but not the one with a request waiting";
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "0100010") << "a flood of newcomers pushes out its own kind, never one that served";
  // From now on each newcomer is answered at once and gives way to nobody.
  const auto arbeitet = [&] { liste.setzen(l.back()->platz, Z::Arbeit); };
  arbeitet();
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "01010100") << "then one still sending its first head";
  arbeitet();
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "110101000") << "then an idle one that served a client";
  arbeitet();
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "1101110000") << "then one that served, sending its next head";
  arbeitet();
  // Left: one with unread bytes and four being answered; neither is taken, the newcomer gets no place.
  EXPECT_FALSE(neu());
  EXPECT_EQ(zu(), "11011100000");
}

// Where requests carry credentials, bytes anyone can send keep nothing: a connection that never served (no
// authorised request) gives way with its bytes unread, oldest first; one that served keeps its place while its
// next request waits to be read.
TEST(Verbindungsliste, WhereOnlyServedConnectionsCountUnreadBytesProtectNoNewcomer) {
  // Every connection has been there long enough to count as idle when it sends nothing.
  Verbindungsliste liste(3, Verbindungsliste::Ungelesen::schuetzt_bediente, std::chrono::milliseconds(0));
  std::vector<std::unique_ptr<Leitung>> l;
  const auto neu = [&] { return aufnehmen(liste, l); };
  const auto zu = [&] { return geschlossen(l); };
  // Each newcomer sends its request at once; none of them is read yet.
  const auto schickt = [&] { return ::send(l.back()->fd[1], "GET", 3, 0) == 3; };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(neu() && schickt());
  liste.setzen(l[0]->platz, Z::Arbeit);
  liste.setzen(l[0]->platz, Z::Leerlauf);  // 0: served, idle, its next request just sent
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "0100") << "the oldest that never served, though bytes wait on it";
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "01010") << "first one that never served nor sent anything";
  ASSERT_TRUE(schickt());
  ASSERT_TRUE(neu() && schickt());
  EXPECT_EQ(zu(), "011100") << "then the oldest with a request waiting, never the one that served";
}

// A connection that gave way still has its thread, which sets its state until it sees the end of the line: that
// brings it back into no line, so the next newcomer takes another place, and it leaves without a trace.
TEST(Verbindungsliste, EinePlatzGebendeVerbindungKehrtNichtZurueck) {
  for (const auto ungelesen : {Verbindungsliste::Ungelesen::schuetzt, Verbindungsliste::Ungelesen::schuetzt_bediente}) {
    Verbindungsliste liste(2, ungelesen);
    std::vector<std::unique_ptr<Leitung>> l;
    const auto neu = [&] { return aufnehmen(liste, l); };
    const auto zu = [&] { return geschlossen(l); };
    ASSERT_TRUE(neu() && neu() && neu());
    EXPECT_EQ(zu(), "100");
    liste.setzen(l[0]->platz, Z::Kopf);
    liste.setzen(l[0]->platz, Z::Leerlauf);
    ASSERT_TRUE(neu());
    EXPECT_EQ(zu(), "1100");
    liste.abmelden(l[0]->platz);
    ASSERT_TRUE(neu());
    EXPECT_EQ(zu(), "11100");
    // Two places, both now being answered: the next finds none.
    liste.setzen(l[3]->platz, Z::Arbeit);
    liste.setzen(l[4]->platz, Z::Arbeit);
    EXPECT_FALSE(neu());
    EXPECT_EQ(zu(), "111000");
  }
}

// Where only served connections are kept for waiting bytes, a request head that has arrived whole is kept until its
// thread has read it, however many connections that send their heads a byte at a time come after it.
TEST(Verbindungsliste, EinGanzAngekommenerKopfWeichtKeinemTropfendenKopf) {
  Verbindungsliste liste(3, Verbindungsliste::Ungelesen::schuetzt_bediente);
  std::vector<std::unique_ptr<Leitung>> l;
  const auto neu = [&](std::string_view gesendet, Z z) {
    if (!aufnehmen(liste, l)) return false;
    if (::send(l.back()->fd[1], gesendet.data(), gesendet.size(), 0) != static_cast<ssize_t>(gesendet.size()))
      return false;
    if (z != Z::Leerlauf) liste.setzen(l.back()->platz, z);
    return true;
  };
  const auto zu = [&] { return geschlossen(l); };
  const std::string_view ganz = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n{\"jsonrpc\":";
  ASSERT_TRUE(neu("POST /mcp HTTP/1.1\r\nHo", Z::Kopf));  // 0: a head under way
  ASSERT_TRUE(neu(ganz, Z::Leerlauf));                    // 1: its thread has not looked yet
  ASSERT_TRUE(neu(ganz, Z::Kopf));                        // 2: its thread is about to read it
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(neu("P", Z::Kopf)) << i;
  EXPECT_EQ(zu(), "1001110");
  // With the others being answered, a newcomer gets no place rather than one of them.
  liste.setzen(l.back()->platz, Z::Arbeit);
  EXPECT_FALSE(neu("P", Z::Kopf));
  EXPECT_EQ(zu(), "10011100");
}

// A new connection that has sent nothing yet may be a client whose request is on its way: it counts as sending its
// head, in the order it came, so that connections that come and go in a flood push out their own kind first. Once
// it has been there a while, it counts as idle again.
TEST(Verbindungsliste, EineNeueVerbindungWeichtNachAelterenKoepfen) {
  for (const auto& [frisch, erwartet] :
       {std::pair{std::chrono::milliseconds(3'600'000), "1000"}, std::pair{std::chrono::milliseconds(0), "0100"}}) {
    Verbindungsliste liste(3, Verbindungsliste::Ungelesen::schuetzt_bediente, frisch);
    std::vector<std::unique_ptr<Leitung>> l;
    const auto neu = [&](std::string_view gesendet) {
      if (!aufnehmen(liste, l)) return false;
      if (gesendet.empty()) return true;
      liste.setzen(l.back()->platz, Z::Kopf);
      return ::send(l.back()->fd[1], gesendet.data(), gesendet.size(), 0) == static_cast<ssize_t>(gesendet.size());
    };
    const auto zu = [&] { return geschlossen(l); };
    ASSERT_TRUE(neu("P"));  // 0: a head under way
    ASSERT_TRUE(neu(""));   // 1: nothing sent yet
    ASSERT_TRUE(neu("P"));
    ASSERT_TRUE(neu("P"));
    EXPECT_EQ(zu(), erwartet) << frisch.count();
  }
}
// Where only served connections are kept for waiting bytes, heads anyone can send whole never push out a client's
// kept connection: while connections that never served hold the other places, a newcomer finds none. Among served
// ones alone, the idle one gives way as before.
TEST(Verbindungsliste, GanzeKoepfeOhneBedienungVerdraengenKeineBedienteVerbindung) {
  Verbindungsliste liste(3, Verbindungsliste::Ungelesen::schuetzt_bediente, std::chrono::milliseconds(0));
  std::vector<std::unique_ptr<Leitung>> l;
  const auto neu = [&] { return aufnehmen(liste, l); };
  const auto zu = [&] { return geschlossen(l); };
  ASSERT_TRUE(neu());
  liste.setzen(l[0]->platz, Z::Kopf);
  liste.setzen(l[0]->platz, Z::Arbeit);
  liste.setzen(l[0]->platz, Z::Leerlauf);  // 0: served, idle
  ASSERT_TRUE(neu());                      // 1: its whole head waits to be read
  ASSERT_TRUE(l[1]->senden(kGanzerKopf));
  ASSERT_TRUE(neu());  // 2: its thread has read its whole head
  liste.setzen(l[2]->platz, Z::Kopf);
  Verbindungsliste::kopf_angekommen(l[2]->platz);
  EXPECT_FALSE(neu());
  EXPECT_EQ(zu(), "0000");
  // Both turn out to serve: now the idle served one is the one to go.
  for (const int i : {1, 2}) liste.setzen(l[static_cast<std::size_t>(i)]->platz, Z::Arbeit);
  EXPECT_TRUE(neu());
  EXPECT_EQ(zu(), "10000");
}

// A connection whose request was refused only reads what is left of it before it closes: it gives way before any
// other, also while a whole head waits on it (a local process sending refused requests back to back keeps no place
// that way), and before a served one as well.
TEST(Verbindungsliste, EineAbgewieseneVerbindungWeichtZuerst) {
  Verbindungsliste liste(3, Verbindungsliste::Ungelesen::schuetzt_bediente, std::chrono::milliseconds(0));
  std::vector<std::unique_ptr<Leitung>> l;
  const auto neu = [&] { return aufnehmen(liste, l); };
  const auto zu = [&] { return geschlossen(l); };
  ASSERT_TRUE(neu());
  liste.setzen(l[0]->platz, Z::Arbeit);
  liste.setzen(l[0]->platz, Z::Leerlauf);  // 0: served, idle
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(neu());
    ASSERT_TRUE(l.back()->senden(kGanzerKopf));
  }
  liste.abweisen(l[2]->platz);  // 2: refused, the next request's head already waiting
  ASSERT_TRUE(neu());
  EXPECT_EQ(zu(), "0010");
  ASSERT_TRUE(l[3]->senden(kGanzerKopf));
  // Then the rules as before: with whole heads that never served in the other places, no place for the next one.
  EXPECT_FALSE(neu());
  EXPECT_EQ(zu(), "00100");
}

}  // namespace
}  // namespace korbel_plattform
