#pragma once
// For tests that must know how far a request's bytes got: a TCP relay on 127.0.0.1 in front of a loopback server.
// It passes the bytes on unchanged both ways (TLS too), counts what the clients sent, and can hand that on slowly
// through a small receive buffer, so that a large upload takes a while and stays mostly in the client's hands. It
// can also stand for a server that went away: cutting and refusing connections until it is back.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korbel_testing {

class Durchreiche {
 public:
  struct Optionen {
    std::uint16_t ziel_port = 0;  // the server on 127.0.0.1
    /// Client bytes taken per step, and the pause after each step (none: as fast as the sockets go).
    std::size_t stueck = 64 * 1024;
    std::chrono::microseconds pause{0};
    /// The receive buffer of the relay's side of each client connection (0: the system's own).
    int empfangspuffer = 0;
  };

  explicit Durchreiche(Optionen optionen);
  ~Durchreiche();
  Durchreiche(const Durchreiche&) = delete;
  Durchreiche& operator=(const Durchreiche&) = delete;

  std::uint16_t port() const;
  /// While `weg`, the server behind is away: every open connection is cut and every new one closed at once.
  void abwesend(bool weg);
  /// The next `anzahl` answers the server begins are lost on the way, as at a gateway that passed a request on and
  /// dropped what came back: on the first byte of such an answer the relay closes that client's connection without
  /// handing on a byte of it (and the server's side too). The server has carried the request out by then. With
  /// `nach`, only answers to requests whose bytes hold it are lost (plain HTTP only: "CreateItem"); the first
  /// `zuvor` answers so meant pass all the same.
  void antworten_verwerfen(int anzahl, std::string nach = {}, int zuvor = 0);
  /// How many answers were lost so.
  int verworfen() const;
  /// Bytes the clients sent that were passed on to the server so far.
  std::uint64_t hin() const;
  /// How much of one client's upload of `groesse` bytes must have passed the relay before that client can have
  /// handed the upload's last piece to its socket: the rest may lie in its socket (at most the system's largest
  /// send buffer), in the relay's receive buffer and in the client's own upload and TLS buffers.
  std::size_t vor_dem_letzten_stueck(std::size_t groesse) const;
  /// `url` with its port replaced by the relay's ("http://127.0.0.1:1234/x" → "http://127.0.0.1:<port>/x").
  std::string umleiten(const std::string& url) const;
  /// The port a loopback `url` names (0 when it names none).
  static std::uint16_t port_aus(const std::string& url);

  struct Innen;

 private:
  std::unique_ptr<Innen> innen_;
};

}  // namespace korbel_testing
