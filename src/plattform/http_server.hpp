#pragma once
// A small HTTP(S) server on 127.0.0.1 with a random port, answering every request through one handler on a
// background thread pool. It serves the loopback fakes of outside peers in tests and local endpoints of the
// program; it never listens beyond this machine.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_plattform::http_server {

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;

struct Anfrage {
  std::string methode;
  std::string pfad;  // without the query
  std::string ziel;  // path and query as sent
  Kopfzeilen kopfzeilen;
  std::string rumpf;

  // The first header of that name, compared case-insensitively; empty when absent.
  std::string kopf(std::string_view name) const;
};

// Hands a streamed (chunked) answer to the client piece by piece.
class Schreiber {
 public:
  virtual ~Schreiber() = default;
  // Sends one piece at once; false when the client is gone or the server stops.
  virtual bool schreiben(std::string_view stueck) = 0;
  // Waits up to `dauer`; returns early with false when the server stops, so that a producer never outlives it.
  virtual bool warten(std::chrono::milliseconds dauer) = 0;
};

struct Antwort {
  int status = 200;
  Kopfzeilen kopfzeilen;
  std::string art = "text/plain; charset=utf-8";  // Content-Type
  std::string rumpf;
  // When set, the body is produced by this function, chunk by chunk, and `rumpf` is ignored.
  std::function<void(Schreiber&)> strom;
};

using Behandler = std::function<Antwort(const Anfrage&)>;

struct Optionen {
  // Both set: serve HTTPS with this certificate and private key (PEM texts).
  std::string zertifikat_pem;
  std::string schluessel_pem;
};

class HttpServer {
 public:
  // Binds 127.0.0.1 on a free port and starts serving; the error is a German text.
  static std::expected<std::unique_ptr<HttpServer>, std::string> starten(Behandler behandler, Optionen optionen = {});

  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing slash.
  std::string basis_url() const;
  // Ends waiting producers, stops accepting and joins the server thread; idempotent.
  void stoppen();

  struct Innen;

 private:
  explicit HttpServer(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

}  // namespace korbel_plattform::http_server
