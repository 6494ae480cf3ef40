#pragma once
// The one HTTP client of the program: every network peer (Exchange, Graph, sign-in, language models, updates)
// talks through `HttpClient`. Calls block with bounded time (connect, total and stall time-outs), can be cancelled
// through a stop token, cap the body size, always verify TLS, and report failures as values classified by cause.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_plattform::http {

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;

struct BasicAnmeldung {
  std::string benutzer;
  std::string passwort;
};

struct Anfrage {
  std::string methode = "GET";
  std::string url;
  Kopfzeilen kopfzeilen;
  std::string rumpf;
  // Sent as HTTP Basic authentication; refused over plain http:// unless the host is a loopback address.
  std::optional<BasicAnmeldung> basic;

  std::chrono::milliseconds verbindungsfrist{15'000};
  // Whole exchange from connecting until the body is read; none for long-lived streams.
  std::optional<std::chrono::milliseconds> gesamtfrist = std::chrono::milliseconds{60'000};
  // Longest stretch without any received byte.
  std::optional<std::chrono::milliseconds> stillstandsfrist;
  // Most body bytes accepted (after decompression), streamed or collected; none means no limit.
  std::optional<std::size_t> hoechstgroesse = std::size_t{64} * 1024 * 1024;

  // Aborts the transfer in flight as soon as a stop is requested.
  std::stop_token stopp;
  // When set, body bytes go here piece by piece instead of into Antwort::rumpf; returning false aborts.
  std::function<bool(std::string_view)> je_stueck;
  // When set, told once the request's last byte is about to leave: when the body's last piece is handed to the
  // connection (before the request leaves, for a request without a body), again for each redirect's request and
  // for each resend of a request that changes nothing (see `aendert`). Until then the server cannot hold the whole
  // request. Returning false keeps the request back: it fails as Abgebrochen, and no whole request has left.
  std::function<bool()> vor_dem_absenden;

  // Vouches that the request changes nothing although its method may (an EWS FindItem, a Graph batch of reads):
  // see `aendert`.
  bool nur_lesend = false;

  // Redirects are followed (at most 5); one that leaves the origin loses credentials, Authorization and Cookie.
  bool umleitungen_folgen = true;
  // Offer gzip, deflate and br, and unpack the body as it is read, a bounded piece at a time; streams that must see
  // each piece at once may turn it off.
  bool komprimierung = true;
};

struct Antwort {
  std::uint16_t status = 0;
  Kopfzeilen kopfzeilen;  // of the final response, names as sent
  std::string rumpf;      // empty when the body went to je_stueck

  // The first header of that name, compared case-insensitively.
  const std::string* kopf(std::string_view name) const;
};

enum class Fehlerart {
  Adresse,              // the URL cannot be used (malformed, unsupported scheme)
  Unsicher,             // credentials would travel unencrypted; nothing was sent
  Aufloesung,           // host name lookup failed
  Verbindung,           // no connection, or it broke off mid-transfer
  Zertifikat,           // the server's certificate is not trusted
  Tls,                  // the TLS handshake failed for another reason
  Zeitueberschreitung,  // connect, total or stall time-out
  Abgebrochen,          // stop requested or a piece callback declined
  ZuGross,              // body above the cap
  Umleitung,            // too many redirects
  Sonstiges,
};

// Which limit ended a request with Fehlerart::Zeitueberschreitung.
enum class Frist { Keine, Verbindung, Gesamt, Stillstand };

struct Fehler {
  Fehlerart art = Fehlerart::Sonstiges;
  std::string nachricht;  // German, without credentials
  std::string detail;     // libcurl's own wording, for logs
  Frist frist = Frist::Keine;

  const std::string& text() const { return nachricht; }
};

// What one read of an open response yields.
struct Stueck {
  enum class Art { Daten, Stille, Ende };
  Art art = Art::Ende;
  std::string daten;
};

// An open response whose headers have arrived; the body is pulled piece by piece. Destroying it closes the
// connection. Used by one thread at a time.
class Antwortstrom {
 public:
  virtual ~Antwortstrom() = default;
  virtual std::uint16_t status() const = 0;
  virtual const Kopfzeilen& kopfzeilen() const = 0;
  // The next body piece, Stille when nothing came within `hoechstens`, or Ende after the last piece. The
  // request's stall and total time-outs, cap and stop token keep applying; after an error the stream is done.
  virtual std::expected<Stueck, Fehler> lesen(std::chrono::milliseconds hoechstens) = 0;
};

// Safe to use from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the whole answer; every status is an answer, not an error.
  virtual std::expected<Antwort, Fehler> senden(const Anfrage& anfrage) = 0;
  // Sends the request and returns once the final response's headers are in; je_stueck is not used.
  virtual std::expected<std::unique_ptr<Antwortstrom>, Fehler> oeffnen(const Anfrage& anfrage) = 0;
};

struct Einstellungen {
  // Trust this CA bundle instead of the system store (tests with their own certificate authority).
  std::string ca_datei;
};

// Whether a request changes something on the server: every method but GET, HEAD and OPTIONS, unless the caller
// vouches that it only reads. Such a request leaves at most once: a connection that closes without an answer after it
// left is a lost answer for the caller (Fehlerart::Verbindung), never a reason to send it again, as the server may
// have carried it out. A request that only reads is sent again on a new connection when a kept-alive one turns out
// closed before any answer came.
bool aendert(const Anfrage& anfrage);

// The libcurl client. It keeps connections, DNS answers and TLS sessions for reuse across calls.
std::shared_ptr<HttpClient> curl_client(Einstellungen einstellungen = {});

// The seconds the first `Retry-After` header asks to wait; none without one, or for one that names a date.
std::optional<std::uint64_t> warten_laut(const Kopfzeilen& kopfzeilen);

// Whether `host` (as in a URL, IPv6 in brackets) names this machine: localhost, 127.0.0.0/8 or ::1.
bool ist_loopback(std::string_view host);

}  // namespace korbel_plattform::http
