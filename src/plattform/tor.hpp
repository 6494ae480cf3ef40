// The way in for a loopback server that reads its connections itself (the media server, the sign-in callback): its
// listening queue is as long as the system allows and emptied at every wake-up, a connection that has sent nothing
// yet waits at the `Pfoertner` without a place or a thread, and one whose bytes have arrived gets a place in a bounded
// `Verbindungsliste` and a thread of its own. A connection whose request head has arrived whole is kept
// (`anfrage_lesen`); one still sending it, or idle, gives way to a newcomer. So local processes that open connections
// as fast as they can hold no place and delay no honest request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plattform/verbindungsliste.hpp"

namespace korbel_plattform::leitungen {

class Pfoertner;

class Tor {
 public:
  struct Regeln {
    /// Connections served at once (places in the list).
    std::size_t verbindungen;
    /// How long a connection that has sent nothing may wait.
    std::chrono::milliseconds leerlauf;
    /// Connections that may wait at the gate, at most this server's share of the process's; 0: that share.
    std::size_t wartende = 0;
  };
  /// Serves one connection on a thread of its own, its place in the list beside it; the socket is shut down and closed
  /// after it returns.
  using Bedienen = std::function<void(Verbindungsliste::Platz&, Verbindungsliste&)>;

  /// Takes the connections of the listening socket `hoerer` (which stays the caller's) until it is destroyed.
  Tor(int hoerer, Regeln regeln, Bedienen bedienen) : Tor(std::vector<int>{hoerer}, regeln, std::move(bedienen)) {}
  /// As above for several listening sockets (one port on both loopback addresses, `beide_loopbacks`), served alike:
  /// one gate, one list, one cap. Negative numbers are skipped.
  Tor(std::vector<int> hoerer, Regeln regeln, Bedienen bedienen);
  /// Stops taking connections, shuts down every one it holds and waits for their threads.
  ~Tor();
  Tor(const Tor&) = delete;
  Tor& operator=(const Tor&) = delete;

  /// False when its threads could not start (nothing is taken then).
  bool laeuft() const { return !annehmer_.empty(); }
  /// Connections holding a place right now.
  std::size_t verbindungen();
  Verbindungsliste& liste() { return liste_; }

 private:
  void aufnehmen(int fd);

  std::vector<int> hoerer_;
  Bedienen bedienen_;
  Verbindungsliste liste_;
  int wecker_ = -1;
  std::mutex sperre_;
  std::condition_variable alle_weg_;
  std::set<Verbindungsliste::Platz*> offen_;
  bool ende_ = false;
  std::unique_ptr<Pfoertner> pfoertner_;
  std::vector<std::thread> annehmer_;
};

/// Where a request head ends: after its first line, or after the empty (or blank) line that ends the head.
enum class Kopfende : std::uint8_t { zeile, leerzeile };
enum class Lesefehler : std::uint8_t { abbruch, zu_gross };

/// Reads a connection's request head up to its end, within `frist` and at most `hoechstens` bytes (`zu_gross` beyond);
/// `abbruch` when the client went, stayed silent or the connection was shut down. The connection is marked as one
/// whose head has arrived before the last of its bytes leave the socket, so it is never taken meanwhile.
std::expected<std::string, Lesefehler> anfrage_lesen(Verbindungsliste::Platz& platz, Kopfende ende,
                                                     std::chrono::steady_clock::time_point frist,
                                                     std::size_t hoechstens);

}  // namespace korbel_plattform::leitungen
