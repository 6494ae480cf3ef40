#pragma once
// The one error of every Backend operation: a plain owned value whose text() is the German display shown to
// users and stored in the outbox, and whose variant decides whether a failed change is worth repeating.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korbel_core::error {

// The connection failed (name lookup, connect, TLS, reading the answer).
struct Network {
  std::string text;
  // The answer stalled once the server had the request: a smaller request may come through where this one did not.
  bool stillstand = false;
  friend bool operator==(const Network&, const Network&) = default;
};
// The call gave up after that many milliseconds.
struct Timeout {
  std::uint64_t ms = 0;
  friend bool operator==(const Timeout&, const Timeout&) = default;
};
// The server answered with an error status and message.
struct Server {
  std::uint16_t status = 0;
  std::string message{};
  friend bool operator==(const Server&, const Server&) = default;
};
// The server asks to wait that many seconds before the next call.
struct RateLimited {
  std::uint64_t retry_after_secs = 0;
  friend bool operator==(const RateLimited&, const RateLimited&) = default;
};
// Sign-in is needed or was refused.
struct Auth {
  std::string text;
  friend bool operator==(const Auth&, const Auth&) = default;
};
// The addressed item, folder or mailbox does not exist.
struct NotFound {
  std::string text;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
// The server's answer was unreadable or did not fit.
struct Protocol {
  std::string text;
  friend bool operator==(const Protocol&, const Protocol&) = default;
};
// The mailbox or backend does not offer the operation.
struct Unsupported {
  std::string text;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
// Anything else; displayed as its text alone.
struct Other {
  std::string text;
  friend bool operator==(const Other&, const Other&) = default;
};

class Error {
 public:
  using Art = std::variant<Network, Timeout, Server, RateLimited, Auth, NotFound, Protocol, Unsupported, Other>;

  Error() = default;  // Other with an empty text
  template <class T>
  requires std::is_constructible_v<Art, T&&> Error(T&& art)
      : art_(std::forward<T>(art)) {}  // NOLINT: implicit from each variant on purpose

  static Error network(std::string text) { return Network{std::move(text)}; }
  static Error timeout(std::uint64_t ms) { return Timeout{ms}; }
  static Error server(std::uint16_t status, std::string message) { return Server{status, std::move(message)}; }
  static Error rate_limited(std::uint64_t secs) { return RateLimited{secs}; }
  static Error auth(std::string text) { return Auth{std::move(text)}; }
  static Error not_found(std::string text) { return NotFound{std::move(text)}; }
  static Error protocol(std::string text) { return Protocol{std::move(text)}; }
  static Error unsupported(std::string text) { return Unsupported{std::move(text)}; }
  static Error other(std::string text) { return Other{std::move(text)}; }

  const Art& art() const noexcept { return art_; }
  template <class T>
  bool ist() const noexcept {
    return std::holds_alternative<T>(art_);
  }
  template <class T>
  const T* als() const noexcept {
    return std::get_if<T>(&art_);
  }

  // The German display text, e.g. "Der Server meldet einen Fehler (503): Wartung".
  std::string text() const;
  // For logs: the variant name with its payload, e.g. Server { status: 503, message: "Wartung" }.
  std::string debug() const;
  // Worth repeating later: Network, Timeout, RateLimited, and Server with a status of 500 or more.
  bool ist_voruebergehend() const noexcept;
  // Whether a write that failed so may still have been carried out by the server: the request may have arrived
  // although no usable answer came back (Network, Timeout, Protocol, Other). An answered refusal is certain.
  bool ausgang_ungewiss() const noexcept;
  // The server could not be reached or asks to wait, so it judged nothing: no answer came (Network, Timeout), it
  // asks for a pause (RateLimited), or a gateway answered for it that it is away (Server 502, 503, 504). Queued
  // work that failed so waits for the server without spending an attempt.
  bool nicht_erreicht() const noexcept;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Art art_{Other{}};
};

}  // namespace korbel_core::error
