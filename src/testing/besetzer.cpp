#include "testing/besetzer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korbel_testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool ganz_lesen(int fd, void* ziel, std::size_t n) {
  auto* p = static_cast<char*>(ziel);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void ganz_schreiben(int fd, const void* daten, std::size_t n) {
  const auto* p = static_cast<const char*>(daten);
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// In the child: only system calls from here on.
[[noreturn]] void besetzen(const sockaddr_storage& a, socklen_t laenge, int steuer, int bericht) {
  std::int32_t fremd = 0;
  if (::getuid() == 0 && ::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0) fremd = 1;
  std::int32_t fehler = 0;
  const int fd = ::socket(a.ss_family, SOCK_STREAM, 0);
  if (fd < 0) {
    fehler = errno;
  } else {
    int ja = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &ja, sizeof ja);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), laenge) != 0 || ::listen(fd, 64) != 0) fehler = errno;
  }
  ganz_schreiben(bericht, &fremd, sizeof fremd);
  ganz_schreiben(bericht, &fehler, sizeof fehler);
  std::array<std::uint64_t, 2> beute{};
  while (fehler == 0) {
    std::array<pollfd, 2> p{pollfd{fd, POLLIN, 0}, pollfd{steuer, POLLIN, 0}};
    if (::poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents != 0) break;
    const int v = ::accept4(fd, nullptr, nullptr, 0);
    if (v < 0) continue;
    ++beute[0];
    // What a client sends with its connection: a request would tell this program the name it asked for.
    pollfd w{v, POLLIN, 0};
    std::array<char, 4096> puffer{};
    if (::poll(&w, 1, 500) == 1) {
      const ssize_t n = ::recv(v, puffer.data(), puffer.size(), MSG_DONTWAIT);
      if (n > 0) beute[1] += static_cast<std::uint64_t>(n);
    }
    ::close(v);
  }
  ganz_schreiben(bericht, beute.data(), sizeof beute);
  ::_exit(0);
}

}  // namespace

Besetzer::Besetzer(const std::string& adresse, unsigned short port) {
  sockaddr_storage a{};
  socklen_t laenge = 0;
  if (adresse.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    (void)::inet_pton(AF_INET6, adresse.c_str(), &a6->sin6_addr);
    laenge = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    (void)::inet_pton(AF_INET, adresse.c_str(), &a4->sin_addr);
    laenge = sizeof *a4;
  }
  std::array<int, 2> steuer{-1, -1};
  std::array<int, 2> bericht{-1, -1};
  if (::pipe2(steuer.data(), O_CLOEXEC) != 0 || ::pipe2(bericht.data(), O_CLOEXEC) != 0) {
    fehler_ = errno;
    return;
  }
  kind_ = ::fork();
  if (kind_ == 0) {
    // Nothing of the test's own: a listener or pipe held on here would outlive the test's closing it.
    const int s = ::fcntl(steuer[0], F_DUPFD, 1000);
    const int b = ::fcntl(bericht[1], F_DUPFD, 1001);
    if (s < 0 || b < 0) ::_exit(1);
    ::close_range(3, static_cast<unsigned>(std::min(s, b)) - 1, 0);
    ::close_range(static_cast<unsigned>(std::max(s, b)) + 1, ~0u, 0);
    if (s + 1 < b || b + 1 < s)
      ::close_range(static_cast<unsigned>(std::min(s, b)) + 1, static_cast<unsigned>(std::max(s, b)) - 1, 0);
    besetzen(a, laenge, s, b);
  }
  ::close(steuer[0]);
  ::close(bericht[1]);
  steuer_ = steuer[1];
  bericht_ = bericht[0];
  std::int32_t fremd = 0;
  std::int32_t fehler = EIO;
  if (kind_ < 0 || !ganz_lesen(bericht_, &fremd, sizeof fremd) || !ganz_lesen(bericht_, &fehler, sizeof fehler)) {
    fehler = kind_ < 0 ? errno : EIO;
  }
  fremd_ = fremd != 0;
  fehler_ = fehler;
}

Besetzer::Beute Besetzer::beenden() {
  if (kind_ <= 0) return beute_;
  ::close(steuer_);
  steuer_ = -1;
  std::array<std::uint64_t, 2> beute{};
  if (ganz_lesen(bericht_, beute.data(), sizeof beute)) beute_ = {beute[0], beute[1]};
  int status = 0;
  while (::waitpid(kind_, &status, 0) < 0 && errno == EINTR) {}
  kind_ = -1;
  return beute_;
}

Besetzer::~Besetzer() {
  beenden();
  if (steuer_ >= 0) ::close(steuer_);
  if (bericht_ >= 0) ::close(bericht_);
}

bool hat_v6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace korbel_testing
