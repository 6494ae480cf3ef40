#include "testing/durchreiche.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace korbel_testing {

namespace {

int verbinden(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool alles_schreiben(int fd, const char* daten, std::size_t n) {
  while (n > 0) {
    const auto w = ::send(fd, daten, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    daten += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

struct Durchreiche::Innen {
  Optionen optionen;
  int lauscher = -1;
  std::uint16_t port = 0;
  std::atomic<bool> ende{false};
  std::atomic<bool> weg{false};
  std::atomic<std::uint64_t> hin{0};
  std::atomic<int> verwerfen{0};
  std::atomic<int> verworfen{0};
  int durchlassen = 0;                 // under `sperre`
  std::string verwerfen_nach;          // under `sperre`
  std::atomic<bool> mit_marke{false};  // whether `verwerfen_nach` is set
  std::mutex sperre;
  std::list<std::thread> verbindungen;
  std::thread annehmer;

  // Pumps one connection both ways until both sides are done or the relay ends.
  void pumpen(int kunde, int server) {
    std::vector<char> puffer(optionen.stueck);
    // Whether the client spoke since the server last did, and what it said, as far as it may hold the mark of an
    // answer to lose.
    bool kunde_sprach = false;
    std::string anfrage;
    bool kunde_offen = true;
    bool server_offen = true;
    while (!ende && !weg && (kunde_offen || server_offen)) {
      pollfd p[2] = {{kunde, static_cast<short>(kunde_offen ? POLLIN : 0), 0},
                     {server, static_cast<short>(server_offen ? POLLIN : 0), 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (kunde_offen && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const auto n = ::recv(kunde, puffer.data(), puffer.size(), 0);
        if (n <= 0 || !alles_schreiben(server, puffer.data(), static_cast<std::size_t>(n))) {
          kunde_offen = false;
          ::shutdown(server, SHUT_WR);
        } else {
          hin += static_cast<std::uint64_t>(n);
          kunde_sprach = true;
          if (mit_marke) {
            anfrage.append(puffer.data(), static_cast<std::size_t>(n));
            if (anfrage.size() > (std::size_t{1} << 20)) anfrage.erase(0, anfrage.size() - (std::size_t{1} << 19));
          }
          if (optionen.pause.count() > 0) std::this_thread::sleep_for(optionen.pause);
        }
      }
      if (server_offen && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const auto n = ::recv(server, puffer.data(), puffer.size(), 0);
        // An answer begins where the server speaks after the client did.
        const bool gemeint = n > 0 && kunde_sprach && verwerfen > 0 && [&] {
          std::lock_guard l(sperre);
          if (verwerfen == 0 || (!verwerfen_nach.empty() && anfrage.find(verwerfen_nach) == std::string::npos)) {
            return false;
          }
          return durchlassen-- <= 0;
        }();
        if (gemeint && verwerfen_nehmen()) {
          ++verworfen;
          break;
        }
        if (n > 0) {
          kunde_sprach = false;
          anfrage.clear();
        }
        if (n <= 0 || !alles_schreiben(kunde, puffer.data(), static_cast<std::size_t>(n))) {
          server_offen = false;
          ::shutdown(kunde, SHUT_WR);
        }
      }
    }
    ::close(kunde);
    ::close(server);
  }

  // Whether the answer that begins now is to be lost.
  bool verwerfen_nehmen() {
    int rest = verwerfen.load();
    while (rest > 0) {
      if (verwerfen.compare_exchange_weak(rest, rest - 1)) return true;
    }
    return false;
  }

  void annehmen() {
    while (!ende) {
      pollfd p{lauscher, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int kunde = ::accept4(lauscher, nullptr, nullptr, SOCK_CLOEXEC);
      if (kunde < 0) continue;
      if (weg) {
        ::close(kunde);
        continue;
      }
      const int server = verbinden(optionen.ziel_port);
      if (server < 0) {
        ::close(kunde);
        continue;
      }
      std::lock_guard l(sperre);
      verbindungen.emplace_back([this, kunde, server] { pumpen(kunde, server); });
    }
  }
};

Durchreiche::Durchreiche(Optionen optionen) : innen_(std::make_unique<Innen>()) {
  innen_->optionen = optionen;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int ja = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
  // Set before listening, so that accepted connections start with it and announce a small window.
  if (optionen.empfangspuffer > 0)
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &optionen.empfangspuffer, sizeof optionen.empfangspuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &laenge) != 0) {
    std::abort();
  }
  innen_->lauscher = s;
  innen_->port = ntohs(a.sin_port);
  innen_->annehmer = std::thread([i = innen_.get()] { i->annehmen(); });
}

Durchreiche::~Durchreiche() {
  innen_->ende = true;
  innen_->annehmer.join();
  for (auto& t : innen_->verbindungen) t.join();
  ::close(innen_->lauscher);
}

std::uint16_t Durchreiche::port() const { return innen_->port; }

void Durchreiche::abwesend(bool weg) { innen_->weg = weg; }

void Durchreiche::antworten_verwerfen(int anzahl, std::string nach, int zuvor) {
  std::lock_guard l(innen_->sperre);
  innen_->verwerfen_nach = std::move(nach);
  innen_->durchlassen = zuvor;
  innen_->mit_marke = !innen_->verwerfen_nach.empty();
  innen_->verwerfen = anzahl;
}

int Durchreiche::verworfen() const { return innen_->verworfen.load(); }

std::uint64_t Durchreiche::hin() const { return innen_->hin.load(); }

std::size_t Durchreiche::vor_dem_letzten_stueck(std::size_t groesse) const {
  std::size_t sendepuffer = 4u << 20;
  if (std::ifstream f("/proc/sys/net/ipv4/tcp_wmem"); f) f >> sendepuffer >> sendepuffer >> sendepuffer;
  // The kernel doubles an asked receive buffer; without one, the system's largest.
  std::size_t empfang = 2 * static_cast<std::size_t>(innen_->optionen.empfangspuffer);
  if (empfang == 0) {
    empfang = 6u << 20;
    if (std::ifstream f("/proc/sys/net/ipv4/tcp_rmem"); f) f >> empfang >> empfang >> empfang;
  }
  const std::size_t unterwegs = sendepuffer + empfang + 256 * 1024;
  return groesse > unterwegs ? groesse - unterwegs : 0;
}

namespace {

// Where the port of a URL's authority begins and ends; none without one.
std::optional<std::pair<std::size_t, std::size_t>> portstelle(const std::string& url) {
  const auto schema = url.find("://");
  const auto doppelpunkt = url.find(':', schema == std::string::npos ? 0 : schema + 3);
  if (doppelpunkt == std::string::npos) return std::nullopt;
  return std::pair{doppelpunkt + 1, std::min(url.find('/', doppelpunkt), url.size())};
}

}  // namespace

std::string Durchreiche::umleiten(const std::string& url) const {
  const auto stelle = portstelle(url);
  if (!stelle) return url;
  return url.substr(0, stelle->first) + std::to_string(innen_->port) + url.substr(stelle->second);
}

std::uint16_t Durchreiche::port_aus(const std::string& url) {
  const auto stelle = portstelle(url);
  if (!stelle) return 0;
  return static_cast<std::uint16_t>(
      std::strtoul(url.substr(stelle->first, stelle->second - stelle->first).c_str(), nullptr, 10));
}

}  // namespace korbel_testing
