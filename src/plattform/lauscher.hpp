// The listening sockets of a loopback server reached by the name `localhost` (or a name below it): browsers resolve
// such a name to [::1] first and fall back to 127.0.0.1 only when nothing listens there, so a server that held only
// 127.0.0.1 would leave its port on [::1] to any other program of this machine, which would then get its visitors.
// The server holds its port on both loopback addresses: 127.0.0.1 first, then [::1] on the same port; a port it
// another program holds on [::1] is given up for another. Where [::1] is refused for any other reason (no IPv6, a
// sandbox or firewall hook) the server keeps 127.0.0.1 alone, as it did before it held both. Both sockets carry the options of every listener of ours (`exklusiv`), and
// each listens as soon as it is bound: from then on no other socket can bind beside it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <expected>
#include <functional>

namespace korbel_plattform::leitungen {

class Lauscher {
 public:
  Lauscher() = default;
  Lauscher(int v4, int v6, unsigned short port) : v4_(v4), v6_(v6), port_(port) {}
  Lauscher(Lauscher&& o) noexcept;
  Lauscher& operator=(Lauscher&& o) noexcept;
  Lauscher(const Lauscher&) = delete;
  Lauscher& operator=(const Lauscher&) = delete;
  ~Lauscher();

  int v4() const { return v4_; }
  /// -1 when this machine has no IPv6 loopback.
  int v6() const { return v6_; }
  unsigned short port() const { return port_; }
  /// Hands the socket over to the caller, who closes it.
  int v4_abgeben();
  int v6_abgeben();

 private:
  int v4_ = -1;
  int v6_ = -1;
  unsigned short port_ = 0;
};

struct Lauschwahl {
  /// The port wanted; 0: any free one.
  unsigned short port = 0;
  /// How many ports are tried when [::1] is taken on the one 127.0.0.1 gave (with `port` 0).
  std::size_t versuche = 16;
  /// For tests: called with the port once 127.0.0.1 holds it, before [::1] is bound.
  std::function<void(unsigned short)> vor_v6{};
  /// For tests: when set, binding [::1] fails with this error number (as under a sandbox or a firewall hook).
  int v6_fehler = 0;
};

/// Binds and listens on 127.0.0.1 and [::1] with one port; the system's error number when that fails (EADDRINUSE
/// when a wanted port, or every port tried, is taken on either address).
std::expected<Lauscher, int> beide_loopbacks(const Lauschwahl& wahl = {});

}  // namespace korbel_plattform::leitungen
