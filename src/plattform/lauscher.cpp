#include "plattform/lauscher.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "plattform/leitungen.hpp"

namespace korbel_plattform::leitungen {
namespace {

void zu(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A socket of ours bound and listening on `adresse`; the error number otherwise.
std::expected<int, int> lauschen(int familie, const sockaddr* adresse, socklen_t laenge) {
  const int fd = ::socket(familie, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  exklusiv(fd);
  if (familie == AF_INET6) {
    int ja = 1;
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &ja, sizeof ja);
  }
  if (::bind(fd, adresse, laenge) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int nummer = errno;
    ::close(fd);
    return std::unexpected(nummer);
  }
  return fd;
}

}  // namespace

Lauscher::Lauscher(Lauscher&& o) noexcept
    : v4_(std::exchange(o.v4_, -1)), v6_(std::exchange(o.v6_, -1)), port_(o.port_) {}

Lauscher& Lauscher::operator=(Lauscher&& o) noexcept {
  if (this != &o) {
    zu(v4_);
    zu(v6_);
    v4_ = std::exchange(o.v4_, -1);
    v6_ = std::exchange(o.v6_, -1);
    port_ = o.port_;
  }
  return *this;
}

Lauscher::~Lauscher() {
  zu(v4_);
  zu(v6_);
}

int Lauscher::v4_abgeben() { return std::exchange(v4_, -1); }

int Lauscher::v6_abgeben() { return std::exchange(v6_, -1); }

std::expected<Lauscher, int> beide_loopbacks(const Lauschwahl& wahl) {
  const std::size_t versuche = wahl.port == 0 ? std::max<std::size_t>(wahl.versuche, 1) : 1;
  for (std::size_t versuch = 0; versuch < versuche; ++versuch) {
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4.sin_port = htons(wahl.port);
    auto v4 = lauschen(AF_INET, reinterpret_cast<const sockaddr*>(&a4), sizeof a4);
    // Taken between the bind and the listen by another that shares ports: another port then.
    if (!v4 && v4.error() == EADDRINUSE && wahl.port == 0) continue;
    if (!v4) return std::unexpected(v4.error());
    socklen_t laenge = sizeof a4;
    if (::getsockname(*v4, reinterpret_cast<sockaddr*>(&a4), &laenge) != 0) {
      const int nummer = errno;
      ::close(*v4);
      return std::unexpected(nummer);
    }
    const unsigned short port = ntohs(a4.sin_port);
    if (wahl.vor_v6) wahl.vor_v6(port);

    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(port);
    auto v6 = wahl.v6_fehler != 0 ? std::expected<int, int>(std::unexpected(wahl.v6_fehler))
                                  : lauschen(AF_INET6, reinterpret_cast<const sockaddr*>(&a6), sizeof a6);
    if (v6) return Lauscher(*v4, *v6, port);
    // Only another program holding [::1] on this port makes it unusable: it would get the visitors who ask for
    // `localhost`. Any other refusal (no IPv6, a sandbox or firewall hook, no memory for a socket) keeps 127.0.0.1
    // alone, as before both were held; a refusal of [::1] as such leaves it to nobody else either.
    if (v6.error() != EADDRINUSE) return Lauscher(*v4, -1, port);
    ::close(*v4);
  }
  return std::unexpected(EADDRINUSE);
}

}  // namespace korbel_plattform::leitungen
