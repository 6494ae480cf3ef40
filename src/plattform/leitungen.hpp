// A loopback HTTP server guarded against clients that hold connections: the kernel hands over a new connection only
// once its client has sent something (or after a second), the listening queue is emptied at every wake-up, and a
// connection that has sent nothing yet waits without a place or a thread (`Pfoertner`: closed when its
// client hangs up, after the idle time, or when too many wait, the oldest first); once bytes arrive it gets a thread
// of its own up to a cap (a thread that served one waits a moment for the next, so that a flood of short connections
// costs no thread each), a deadline and a size limit for each request head, a head that cannot be a request closed
// at its first wrong byte (`Kopfpruefer`), idle connections closed after a while, and when the cap is reached others
// closed to make room (`Verbindungsliste`: those that never sent a request first). Connections whose request is being
// answered are never taken, nor those whose whole request head has arrived, wherever its bytes wait. A connection
// closed after a refusal first lets the client finish sending, so that it reads the answer instead of a reset.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "plattform/lauscher.hpp"
#include "plattform/verbindungsliste.hpp"

namespace korbel_plattform::leitungen {

class Pfoertner;

class WachServer final : public httplib::Server {
 public:
  struct Zeiten {
    std::chrono::milliseconds kopf_frist;
    /// How long a connection stays open for its next request. Its answers announce half of it (`Keep-Alive:
    /// timeout=`, whole seconds, at least one): a client counts its idle time from when it has read an answer, which
    /// on a busy machine may be seconds after the server wrote it, and one that counted the whole time would send its
    /// next request into a connection being closed.
    std::chrono::milliseconds leerlauf;
    std::chrono::milliseconds lesen{10'000};
    std::chrono::milliseconds schreiben{30'000};
    std::size_t verbindungen;
    /// Which connections bytes waiting to be read keep from being taken (`Verbindungsliste`).
    Verbindungsliste::Ungelesen ungelesen = Verbindungsliste::Ungelesen::schuetzt;
    /// Bytes of one request head; a longer head ends the connection.
    std::size_t kopf_hoechstens = 65'536;
    /// What is still read and dropped after a refusal before the connection closes.
    std::chrono::milliseconds ausklingen{2'000};
    std::size_t ausklingen_hoechstens = 16u << 20;
    /// When set, the one cookie the handlers read: every Cookie line of a head is cut down to it (`Keksfilter`, values
    /// of at most `keks_laenge` bytes), and the head's limit counts what remains; the head as sent may then be up
    /// to `kopf_roh_hoechstens` bytes.
    std::string keks{};
    std::size_t keks_laenge = 128;
    std::size_t kopf_roh_hoechstens = 1u << 20;
    /// Connections that have sent nothing yet, held without a place or a thread; never more than this server's equal
    /// share of what all servers of the process may hold together (a quarter of its open files); 0: that share.
    std::size_t wartende = 0;
    /// How long the kernel holds back a new connection whose client has sent nothing yet (`TCP_DEFER_ACCEPT`, in
    /// whole seconds; 0: it is accepted at once). An honest client sends its request with the handshake, so its
    /// connection is accepted with its bytes and goes on at once: it never waits at the gate, where a flood of
    /// silent ones would push it out before its bytes arrive. Silent ones reach the gate only once that time is up
    /// (or when the kernel's queue of them is full).
    std::chrono::seconds zurueckhalten{1};
    /// For tests: called on a connection's thread each time it has taken bytes of a request head off its socket,
    /// before it reads them.
    std::function<void()> nach_empfang{};
    /// For tests: called on a connection's thread after each answer, before the next request is read.
    std::function<void()> nach_antwort{};
    /// For tests: called on a connection's thread when its idle time has run out, before it closes.
    std::function<void()> nach_leerlauf{};
  };
  explicit WachServer(Zeiten zeiten);
  ~WachServer() override;

  /// Binds this server to one port on both loopback addresses (`beide_loopbacks`), for a server reached by a name
  /// below `localhost`; its port, or the system's error number. Then `listen_after_bind` serves both alike: every
  /// connection waits at the same gate and takes a place in the same list, within the same caps.
  std::expected<unsigned short, int> loopback_binden(const Lauschwahl& wahl = {});

  /// Ends the listening loop, also one that is still starting or has not begun yet (it then ends as soon as it
  /// begins). Stands in for the library's `stop`, which closes the listening socket while the listening thread may
  /// still be using its number (setting it up, or accepting from it) and so may meet another file the system has
  /// handed that number on to; here the socket is only shut down, and the listening thread closes it once its loop
  /// has ended (the destructor, when the loop never ran). Call it on a `WachServer`, never through its base.
  void stop();

  /// As the server library's; also carried by the answer this server writes itself to a head that is no request.
  WachServer& set_default_headers(httplib::Headers kopf);

  /// From a handler on a server thread: the request head has been read and checked, the body (if
  /// any) is wanted; the connection is no longer a candidate for closing, and from now on one that served a client.
  static void kopf_gelesen();
  /// From a handler: close the connection after this answer (its body stays unread).
  static void nach_antwort_schliessen();
  /// From a handler: the request head exactly as the client sent it (request line, header lines, the empty line),
  /// before the server library trimmed or decoded anything, its Cookie lines cut down where `keks` is set; empty
  /// outside a handler.
  static std::string_view roher_kopf();

  struct Verbindung;

 private:
  bool process_and_close_socket(socket_t sock) override;

  using Zustand = Verbindungsliste::Zustand;
  void ausklingen(Verbindung& v);
  void kaputt_abweisen(int fd) const;

  void bedienen(int fd);

  class Faeden;
  class Leitung;

  Zeiten zeiten_;
  std::string kaputt_antwort_;
  Verbindungsliste liste_;
  // The serving threads (`Faeden`), under `sperre_`: how many there are, those waiting for a connection, and the
  // connections not yet taken by one.
  std::mutex sperre_;
  std::size_t faeden_ = 0;
  std::size_t frei_ = 0;
  bool ende_ = false;
  std::deque<std::function<void()>> auftraege_;
  std::condition_variable auftrag_da_;
  std::condition_variable faeden_ende_;
  // While the listening loop runs: where accepted connections wait for their first bytes.
  Pfoertner* pfoertner_ = nullptr;
  // The listening socket on [::1] beside the library's on 127.0.0.1 (`loopback_binden`); -1 without one.
  int zweiter_ = -1;
  // The library's socket once `stop` has taken it from the loop, until the listening thread closes it.
  std::mutex abgelegt_sperre_;
  int abgelegt_ = -1;
};

/// The options of every listening socket of ours, before it is bound: its port is this socket's alone (no
/// SO_REUSEPORT, which the server library sets: another program of the same user could bind the same port beside it
/// and take part of its connections), a port whose last connections still linger is taken again at once, and
/// programs this process starts do not inherit it (the port would stay taken after the program ends).
void exklusiv(int fd);

/// Stops a server whose listening loop runs (or is about to run) on `faden` and waits for that thread; does nothing
/// when the thread was already joined.
void anhalten(WachServer& server, std::thread& faden);

}  // namespace korbel_plattform::leitungen
