#include "plattform/leitungen.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plattform/keksfilter.hpp"
#include "plattform/kopfpruefer.hpp"
#include "plattform/pfoertner.hpp"

namespace korbel_plattform::leitungen {

using Uhr = std::chrono::steady_clock;

struct WachServer::Verbindung {
  Verbindungsliste::Platz platz;
  bool schliessen = false;
  WachServer* server;
  std::string kopf{};  // the raw bytes of the current request head
  bool kopf_fertig = false;
};

namespace {

thread_local WachServer::Verbindung* aktuelle = nullptr;

// Waits for `ereignis` until `frist`; false on time-out, error or hang-up without data.
bool warten(int fd, short ereignis, Uhr::time_point frist) {
  while (true) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(frist - Uhr::now()).count();
    if (rest <= 0) return false;
    pollfd p{fd, ereignis, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(rest, 1'000'000)));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (ereignis | POLLHUP | POLLERR)) != 0;
  }
}

// Bytes have arrived on the connection and wait to be read.
bool ungelesen(int fd) {
  char c;
  ssize_t n;
  do n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

void adresse(int fd, bool fern, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t laenge = sizeof a;
  const int r = fern ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &laenge)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &laenge);
  if (r != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) != nullptr) ip = text.data();
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) != nullptr) ip = text.data();
    port = ntohs(v6->sin6_port);
  }
}

}  // namespace

// The socket as the server library reads and writes it; while the head is being read, every read
// also ends at the head's deadline, and with a cookie filter the library reads the filtered head.
class WachServer::Leitung final : public httplib::Stream {
 public:
  Leitung(Verbindung& v, const Zeiten& z) : v_(v), z_(z) {
    if (!z.keks.empty()) filter_.emplace(z.keks, z.keks_laenge);
  }

  void neuer_kopf() {
    kopf_ende_ = Uhr::now() + z_.kopf_frist;
    v_.kopf.clear();
    v_.kopf_fertig = false;
    roh_ = 0;
    pruefer_.neu();
    if (filter_) filter_->neu();
    such_ = 0;
    ende_im_vorrat_ = false;
    ende_suchen(vorrat_.data() + anfang_, ende_ - anfang_);
  }
  bool hat_vorrat() const { return anfang_ < ende_ || aus_anfang_ < aus_.size(); }
  /// A whole request head waits in the buffer, taken off the socket but not read yet (a client sent its next request
  /// with the last one): the connection keeps its place for it as for one still on the socket.
  bool kopf_im_vorrat() const {
    const std::string_view rest(vorrat_.data() + anfang_, ende_ - anfang_);
    return rest.find("\n\r\n") != std::string_view::npos;
  }
  /// The current head cannot be a request (`kaputt_abweisen` answers it).
  bool kopf_kaputt() const { return pruefer_.stand() == Kopfpruefer::Stand::kaputt; }

  bool is_readable() const override { return hat_vorrat() || warten(v_.platz.fd, POLLIN, lese_frist()); }
  bool is_writable() const override { return warten(v_.platz.fd, POLLOUT, Uhr::now() + z_.schreiben); }

  ssize_t read(char* ziel, std::size_t groesse) override {
    const bool im_kopf = v_.platz.zustand == Zustand::Kopf && !v_.kopf_fertig;
    if (filter_ && im_kopf && aus_anfang_ == aus_.size() && !filtern()) return -1;
    if (aus_anfang_ < aus_.size()) {
      const std::size_t n = std::min(groesse, aus_.size() - aus_anfang_);
      std::memcpy(ziel, aus_.data() + aus_anfang_, n);
      aus_anfang_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!hat_vorrat() && !nachfuellen()) return -1;
    const std::size_t n = std::min(groesse, ende_ - anfang_);
    if (im_kopf && (!gueltig(vorrat_.data() + anfang_, n) || !mitschreiben(vorrat_.data() + anfang_, n))) return -1;
    std::memcpy(ziel, vorrat_.data() + anfang_, n);
    anfang_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* daten, std::size_t groesse) override {
    // The server library's own answer to a head cut short would keep the connection; `kaputt_abweisen` answers.
    if (kopf_kaputt()) return -1;
    if (!warten(v_.platz.fd, POLLOUT, Uhr::now() + z_.schreiben)) return -1;
    ssize_t n;
    do n = ::send(v_.platz.fd, daten, groesse, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { adresse(v_.platz.fd, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { adresse(v_.platz.fd, false, ip, port); }
  socket_t socket() const override { return v_.platz.fd; }

 private:
  bool nachfuellen() {
    if (!warten(v_.platz.fd, POLLIN, lese_frist())) return false;
    const bool im_kopf = v_.platz.zustand == Zustand::Kopf && !v_.kopf_fertig;
    std::size_t wieviel = vorrat_.size();
    ssize_t n;
    if (im_kopf && !ende_im_vorrat_) {
      // The list looks for a whole head on the socket: one that has arrived is marked before its bytes leave it.
      do n = ::recv(v_.platz.fd, vorrat_.data(), vorrat_.size(), MSG_PEEK);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      wieviel = static_cast<std::size_t>(n);
      ende_suchen(vorrat_.data(), wieviel);
    }
    do n = ::recv(v_.platz.fd, vorrat_.data(), wieviel, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    anfang_ = 0;
    ende_ = static_cast<std::size_t>(n);
    if (z_.nach_empfang && im_kopf) z_.nach_empfang();
    return true;
  }

  // Runs the head through the cookie filter until some of it is ready to be read. False when the connection ends
  // or the head grows beyond its limits.
  bool filtern() {
    aus_.clear();
    aus_anfang_ = 0;
    while (aus_.empty()) {
      if (anfang_ == ende_ && !nachfuellen()) return false;
      const std::size_t genommen = filter_->nehmen(std::string_view(vorrat_.data() + anfang_, ende_ - anfang_), aus_);
      if (!gueltig(vorrat_.data() + anfang_, genommen)) return false;
      anfang_ += genommen;
      roh_ += genommen;
      if (roh_ > z_.kopf_roh_hoechstens) return false;
    }
    v_.kopf += aus_;
    v_.kopf_fertig = filter_->fertig();
    if (v_.kopf_fertig) Verbindungsliste::kopf_angekommen(v_.platz);
    return v_.kopf.size() <= z_.kopf_hoechstens;
  }

  // Looks for the empty line that ends the current head in bytes that have arrived and not been read yet; once found,
  // the connection is kept until its next state (`Verbindungsliste::kopf_angekommen`).
  void ende_suchen(const char* daten, std::size_t n) {
    for (std::size_t i = 0; i < n && !ende_im_vorrat_; ++i) {
      const char c = daten[i];
      such_ = c == '\n' ? (such_ == 2 ? 3 : 1) : (c == '\r' && such_ == 1 ? 2 : 0);
      if (such_ == 3) {
        ende_im_vorrat_ = true;
        Verbindungsliste::kopf_angekommen(v_.platz);
      }
    }
  }

  // The head as sent can still be a request: what cannot is not read on (no answer, the connection closes).
  bool gueltig(const char* daten, std::size_t n) {
    return pruefer_.nehmen(std::string_view(daten, n)) != Kopfpruefer::Stand::kaputt;
  }

  // Keeps the head as it comes, up to the empty line that ends it (the server library ends a head at a line that
  // is a bare CR LF). False when the head grows beyond its limit.
  bool mitschreiben(const char* daten, std::size_t n) {
    const std::size_t ab = v_.kopf.size() < 2 ? 0 : v_.kopf.size() - 2;
    v_.kopf.append(daten, n);
    const auto ende = v_.kopf.find("\n\r\n", ab);
    if (ende != std::string::npos) {
      v_.kopf.resize(ende + 3);
      v_.kopf_fertig = true;
      Verbindungsliste::kopf_angekommen(v_.platz);
    }
    return v_.kopf.size() <= z_.kopf_hoechstens;
  }

  Uhr::time_point lese_frist() const {
    const auto frist = Uhr::now() + z_.lesen;
    return v_.platz.zustand == Zustand::Kopf ? std::min(frist, kopf_ende_) : frist;
  }

  Verbindung& v_;
  const Zeiten& z_;
  Uhr::time_point kopf_ende_{};
  std::array<char, 4096> vorrat_{};
  std::size_t anfang_ = 0, ende_ = 0;
  std::optional<Keksfilter> filter_;
  Kopfpruefer pruefer_;
  std::string aus_;  // filtered head bytes not yet read
  std::size_t aus_anfang_ = 0;
  std::size_t roh_ = 0;  // bytes of the current head as sent
  // How much of "\n\r\n" the bytes of the current head that have arrived end with; whether they hold all of it.
  std::uint8_t such_ = 0;
  bool ende_im_vorrat_ = false;
};

// One thread per connection that has sent bytes; the registry bounds how many stay. A thread whose connection has
// ended waits a moment for the next one instead of ending: starting and ending a thread (its stack mapped, touched
// and given back) costs far more than serving a connection that is pushed out at once, which is what a flood of them
// is made of. The server library's listening loop hands each connection it accepts to `enqueue`, which takes in every
// other one already queued as well. Stopping closes the waiting connections and waits for every thread.
class WachServer::Faeden final : public httplib::TaskQueue {
 public:
  explicit Faeden(WachServer& s) : s_(s) {
    {
      std::lock_guard lock(s_.sperre_);
      s_.ende_ = false;
    }
    // The server library's queue of five would drop the handshakes of a burst, honest clients' among them.
    if (const socket_t l = s_.svr_sock_; l != INVALID_SOCKET) {
      (void)::listen(l, SOMAXCONN);
      const int sekunden = static_cast<int>(s_.zeiten_.zurueckhalten.count());
      (void)::setsockopt(l, IPPROTO_TCP, TCP_DEFER_ACCEPT, &sekunden, sizeof sekunden);
    }
    pfoertner_ = std::make_unique<Pfoertner>(s_.zeiten_.wartende, s_.zeiten_.leerlauf,
                                             [this](int fd) { verteilen([s = &s_, fd] { s->bedienen(fd); }); });
    s_.pfoertner_ = pfoertner_.get();
    // The socket on [::1] is taken in by a thread of its own, to the same gate: the library's loop knows one socket.
    if (const int l = s_.zweiter_; l >= 0) {
      const int sekunden = static_cast<int>(s_.zeiten_.zurueckhalten.count());
      (void)::setsockopt(l, IPPROTO_TCP, TCP_DEFER_ACCEPT, &sekunden, sizeof sekunden);
      const int flags = ::fcntl(l, F_GETFL);
      wecker_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (flags >= 0 && ::fcntl(l, F_SETFL, flags | O_NONBLOCK) == 0 && wecker_ >= 0) {
        try {
          // As the library's loop with `enqueue`: every connection queued at each wake-up goes to the gate.
          zweiter_faden_ = std::thread([this, l] { pfoertner_->annehmen_bis_geweckt(std::array{l}, wecker_); });
        } catch (const std::system_error&) {}
      }
      // Without its thread (a system out of threads) the socket stays: its connections wait unserved, but closed it
      // would leave the port on [::1] to another program, which would then get this server's visitors.
    }
  }
  ~Faeden() override {
    zweiten_anhalten();
    if (wecker_ >= 0) ::close(wecker_);
  }

  // On the listening thread: `fn` hands the accepted connection to the `Pfoertner`; so does each one after it.
  void enqueue(std::function<void()> fn) override {
    fn();
    for (int i = 0; i < 100'000; ++i) {
      const socket_t l = s_.svr_sock_;
      if (l == INVALID_SOCKET) break;
      pollfd p{l, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) break;
      const int fd = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        pfoertner_->aufnehmen(fd);
      } else if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      } else if ((errno == EMFILE || errno == ENFILE) && pfoertner_->einen_schliessen()) {
        continue;  // one that only waited made room for it
      } else {
        break;
      }
    }
  }

  void shutdown() override {
    {
      // The loop has ended: what `stop` took from it is closed here, where nothing uses it any more. A loop that
      // ended on an error of its socket has closed it itself; its number is not this server's any more.
      std::lock_guard lock(s_.abgelegt_sperre_);
      if (s_.abgelegt_ >= 0) ::close(s_.abgelegt_);
      s_.abgelegt_ = -1;
      s_.svr_sock_ = INVALID_SOCKET;
    }
    zweiten_anhalten();
    s_.pfoertner_ = nullptr;
    pfoertner_.reset();
    s_.liste_.wartende_schliessen();
    std::unique_lock lock(s_.sperre_);
    s_.ende_ = true;
    s_.auftrag_da_.notify_all();
    s_.faeden_ende_.wait(lock, [&] { return s_.faeden_ == 0; });
  }

 private:
  // How long a thread waits for the next connection.
  static constexpr std::chrono::seconds kWarten{2};

  void verteilen(std::function<void()> fn) {
    {
      std::lock_guard lock(s_.sperre_);
      s_.auftraege_.push_back(std::move(fn));
      // Each waiting thread takes one; a connection none is left for gets a new thread.
      if (s_.frei_ >= s_.auftraege_.size()) {
        s_.auftrag_da_.notify_one();
        return;
      }
      ++s_.faeden_;
    }
    try {
      std::thread([s = &s_] { arbeiten(*s); }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: serve it here rather than lose the socket.
      {
        std::lock_guard lock(s_.sperre_);
        --s_.faeden_;
      }
      ausfuehren(s_);
    }
  }

  static void arbeiten(WachServer& s) {
    std::unique_lock lock(s.sperre_);
    while (true) {
      if (!s.auftraege_.empty()) {
        lock.unlock();
        ausfuehren(s);
        lock.lock();
        continue;
      }
      if (s.ende_) break;
      ++s.frei_;
      const bool da = s.auftrag_da_.wait_for(lock, kWarten, [&] { return !s.auftraege_.empty() || s.ende_; });
      --s.frei_;
      if (!da) break;
    }
    --s.faeden_;
    s.faeden_ende_.notify_all();
  }

  // Serves the next connection not yet taken, if any.
  static void ausfuehren(WachServer& s) {
    std::function<void()> fn;
    {
      std::lock_guard lock(s.sperre_);
      if (s.auftraege_.empty()) return;
      fn = std::move(s.auftraege_.front());
      s.auftraege_.pop_front();
    }
    fn();
  }

  // The listening loop has ended: [::1] stops taking connections along with 127.0.0.1, and its port is given back.
  void zweiten_anhalten() {
    if (zweiter_faden_.joinable()) {
      (void)::eventfd_write(wecker_, 1);
      zweiter_faden_.join();
    }
    zweiten_schliessen();
  }

  void zweiten_schliessen() {
    if (s_.zweiter_ >= 0) ::close(s_.zweiter_);
    s_.zweiter_ = -1;
  }

  WachServer& s_;
  std::unique_ptr<Pfoertner> pfoertner_;
  int wecker_ = -1;
  std::thread zweiter_faden_;
};

void exklusiv(int fd) {
  int ja = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
  (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

WachServer::WachServer(Zeiten zeiten) : zeiten_(zeiten), liste_(zeiten.verbindungen, zeiten.ungelesen) {
  set_default_headers({});
  set_socket_options(exklusiv);
  new_task_queue = [this] { return new Faeden(*this); };
  // What the Keep-Alive header announces: half the idle time.
  keep_alive_timeout_sec_ =
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(zeiten.leerlauf / 2).count());
}

WachServer::~WachServer() {
  if (zweiter_ >= 0) ::close(zweiter_);
  if (abgelegt_ >= 0) ::close(abgelegt_);
}

void WachServer::stop() {
  std::lock_guard lock(abgelegt_sperre_);
  const socket_t l = svr_sock_.exchange(INVALID_SOCKET);
  if (l == INVALID_SOCKET) return;
  // Wakes an accept waiting on it (it fails); the loop then finds no socket and ends.
  (void)::shutdown(l, SHUT_RDWR);
  abgelegt_ = l;
}

std::expected<unsigned short, int> WachServer::loopback_binden(const Lauschwahl& wahl) {
  if (svr_sock_ != INVALID_SOCKET || zweiter_ >= 0) return std::unexpected(EISCONN);
  auto lauscher = beide_loopbacks(wahl);
  if (!lauscher) return std::unexpected(lauscher.error());
  zweiter_ = lauscher->v6_abgeben();
  svr_sock_ = lauscher->v4_abgeben();
  return lauscher->port();
}

WachServer& WachServer::set_default_headers(httplib::Headers kopf) {
  kaputt_antwort_ = "HTTP/1.1 400 Bad Request\r\n";
  for (const auto& [name, wert] : kopf) kaputt_antwort_ += name + ": " + wert + "\r\n";
  kaputt_antwort_ += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  httplib::Server::set_default_headers(std::move(kopf));
  return *this;
}

// A head that cannot be a request is refused in a line and the connection closes at once: only what has already
// arrived is read (closing with it unread would send a reset that takes the answer along), nothing is waited for.
void WachServer::kaputt_abweisen(int fd) const {
  (void)::send(fd, kaputt_antwort_.data(), kaputt_antwort_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (::shutdown(fd, SHUT_WR) != 0) return;
  std::array<char, 16384> muell{};
  for (int i = 0; i < 64 && ::recv(fd, muell.data(), muell.size(), MSG_DONTWAIT) > 0; ++i) {}
}

void WachServer::kopf_gelesen() {
  if (aktuelle != nullptr) aktuelle->server->liste_.setzen(aktuelle->platz, Zustand::Arbeit);
}

void WachServer::nach_antwort_schliessen() {
  if (aktuelle != nullptr) aktuelle->schliessen = true;
}

std::string_view WachServer::roher_kopf() {
  if (aktuelle == nullptr || !aktuelle->kopf_fertig) return {};
  return aktuelle->kopf;
}

// The connection the listening loop has just accepted waits for its first bytes.
bool WachServer::process_and_close_socket(socket_t sock) {
  if (pfoertner_ != nullptr) {
    pfoertner_->aufnehmen(sock);
  } else {
    ::close(sock);
  }
  return true;
}

void WachServer::bedienen(int sock) {
  Verbindung v{.platz = {.fd = sock}, .server = this};
  if (!liste_.anmelden(v.platz)) {
    static constexpr std::string_view kVoll =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(sock, kVoll.data(), kVoll.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    aktuelle = &v;
    Leitung leitung(v, zeiten_);
    for (std::size_t anzahl = 0; is_running() && anzahl < keep_alive_max_count_; ++anzahl) {
      if (!leitung.hat_vorrat() && !warten(sock, POLLIN, Uhr::now() + zeiten_.leerlauf)) {
        if (zeiten_.nach_leerlauf) zeiten_.nach_leerlauf();
        // A request that came as the time ran out is answered: closing with it unread would reset it.
        if (!ungelesen(sock)) break;
      }
      liste_.setzen(v.platz, Zustand::Kopf, leitung.kopf_im_vorrat());
      leitung.neuer_kopf();
      bool geschlossen = false;
      const bool letzte = anzahl + 1 == keep_alive_max_count_ || !is_running();
      if (!process_request(leitung, letzte, geschlossen, nullptr) || geschlossen || v.schliessen) break;
      // A head that never got through (broken, or cut at its deadline): what follows on the line is no request.
      if (v.platz.zustand == Zustand::Kopf) break;
      liste_.setzen(v.platz, Zustand::Leerlauf, leitung.kopf_im_vorrat());
      if (zeiten_.nach_antwort) zeiten_.nach_antwort();
    }
    aktuelle = nullptr;
    if (leitung.kopf_kaputt()) {
      liste_.abweisen(v.platz);
      kaputt_abweisen(sock);
    } else if (v.schliessen) {
      ausklingen(v);
    }
    liste_.abmelden(v.platz);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

// A refused request's body may still be on its way: closing with unread bytes would reset the connection, and the
// client would lose the answer it has not read yet. The answer has gone out; the rest is read and dropped for a
// short while. The connection gives way before any other meanwhile, so a full server or a stop closes it at once.
void WachServer::ausklingen(Verbindung& v) {
  liste_.abweisen(v.platz);
  if (::shutdown(v.platz.fd, SHUT_WR) != 0) return;
  const auto frist = Uhr::now() + zeiten_.ausklingen;
  std::array<char, 16384> muell{};
  for (std::size_t gelesen = 0; gelesen < zeiten_.ausklingen_hoechstens;) {
    if (!warten(v.platz.fd, POLLIN, frist)) return;
    ssize_t n;
    do n = ::recv(v.platz.fd, muell.data(), muell.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    gelesen += static_cast<std::size_t>(n);
  }
}

void anhalten(WachServer& server, std::thread& faden) {
  if (!faden.joinable()) return;
  server.stop();
  faden.join();
}

}  // namespace korbel_plattform::leitungen
