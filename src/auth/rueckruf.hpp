#pragma once
// The loopback listener of a sign-in run: TCP sockets on 127.0.0.1 and [::1] with one port the system chooses, to
// which the identity platform redirects the browser by the name `localhost` (which browsers try on [::1] first: held
// on both, no other program of this machine can take the callback). Only the request line of each connection is read; every connection
// gets one small HTML page and is closed. A callback counts only when it carries the run's own state; anything
// else gets the failure page while the listener waits on until its deadline. While it waits, the loopback servers'
// gate (`korbel_plattform::leitungen::Tor`) takes the connections: one that sends nothing costs neither a place nor
// a wait and is closed after the read limit, the others are read side by side.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "auth/fehler.hpp"
#include "plattform/lauscher.hpp"

namespace korbel_auth::rueckruf {

// What a callback carries when it is not an error.
struct Code {
  std::string code;
  bool operator==(const Code&) const = default;
};
struct Freigegeben {
  bool operator==(const Freigegeben&) const = default;
};
using Ergebnis = std::variant<Code, Freigegeben>;

// The three answer pages.
extern const std::string_view anmeldeseite;
extern const std::string_view freigabeseite;
extern const std::string_view fehlerseite;

class Rueckrufserver {
 public:
  // Binds a free port on both loopback addresses (`beide_loopbacks`); EinAusgabe when that fails.
  static std::expected<Rueckrufserver, AuthError> neu(const korbel_plattform::leitungen::Lauschwahl& wahl = {});

  Rueckrufserver(Rueckrufserver&& o) noexcept;
  Rueckrufserver& operator=(Rueckrufserver&& o) noexcept;
  Rueckrufserver(const Rueckrufserver&) = delete;
  Rueckrufserver& operator=(const Rueckrufserver&) = delete;
  ~Rueckrufserver();

  // The bound port; 0 when it cannot be read.
  std::uint16_t port() const;
  // How long a connection may take to send its request line, or wait silent (5 s; tests shorten it).
  void lesefrist_setzen(std::chrono::milliseconds frist) { lesefrist_ = frist; }

  // Waits for the sign-in callback with the given state and answers it with the sign-in page. Blocking.
  std::expected<std::string, AuthError> warten(std::string_view state, std::chrono::milliseconds limit);
  // The core loop: waits until a callback with the expected state arrives or the limit passes. Blocking.
  std::expected<Ergebnis, AuthError> lauschen(std::string_view state, std::chrono::milliseconds limit,
                                              std::string_view erfolgsseite);

 private:
  Rueckrufserver(int fd, int fd6) : fd_(fd), fd6_(fd6) {}
  int fd_ = -1;
  int fd6_ = -1;  // [::1]; -1 on a machine without IPv6
  std::chrono::milliseconds lesefrist_{5'000};
};

// Writes one complete HTTP answer with the page to the connection; a failure to write is ignored.
void antworten(int verbindung, std::string_view seite);

}  // namespace korbel_auth::rueckruf
