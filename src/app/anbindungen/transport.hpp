#pragma once
// How a call to a company system goes over the wire: the HTTP client (no redirects, 10 s to connect, 45 s in
// all, 2 MiB answers), the key header, the URL of a REST tool, the MCP client over streamable HTTP (JSON and
// server-sent-event answers, session id, protocol version), the fingerprint of a remote MCP tool and the removal
// of the key from every answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/anbindungen.hpp"
#include "plattform/http.hpp"

namespace korbel_app::anbindungen::transport {

inline constexpr std::size_t kHoechstAntwort = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kVerbindungsfrist{10'000};
inline constexpr std::chrono::milliseconds kGesamtfrist{45'000};
inline constexpr std::chrono::milliseconds kSchliessfrist{3'000};

// A new HTTP client for one REST call or one MCP session.
Ergebnis<std::shared_ptr<korbel_plattform::http::HttpClient>> client();
// Tests trust their own certificate authority through this (empty: the system store).
void client_einstellungen_setzen(korbel_plattform::http::Einstellungen einstellungen);

// A request of the integrations: method, URL, no redirects, the time limits above.
korbel_plattform::http::Anfrage anfrage(std::string methode, std::string url);
// Adds the connection's key header; unchanged when the connection uses no key.
Ergebnis<void> anmelden(const Verbindung& verbindung, korbel_plattform::http::Anfrage& anfrage,
                        const std::optional<std::string>& schluessel);
Ergebnis<std::string> rest_url(const Verbindung& verbindung, const Werkzeug& werkzeug, const nlohmann::json& argumente);

// Sends and answers a 2xx response whose body is still to be read.
Ergebnis<std::unique_ptr<korbel_plattform::http::Antwortstrom>> senden(korbel_plattform::http::HttpClient& client,
                                                                       const korbel_plattform::http::Anfrage& anfrage);
// The text without one leading UTF-8 byte-order mark, which RFC 8259 lets a reader skip and some company systems
// (.NET servers among them) send before their JSON.
std::string_view ohne_bom(std::string_view text);
// Reads the body as one JSON document of at most 2 MiB (empty: {"erfolgreich": true}) without the key.
Ergebnis<nlohmann::json> json_lesen(korbel_plattform::http::Antwortstrom& antwort,
                                    const std::optional<std::string>& schluessel);

// The end of the first complete server-sent event: (position, separator length 2 or 4).
std::optional<std::pair<std::size_t, std::size_t>> ereignis_ende(std::string_view puffer);
// The answer to request `id` in one event, none when the event is something else.
Ergebnis<std::optional<nlohmann::json>> ereignis(std::string_view text, std::uint64_t id);

// Reads a server-sent-event answer (at most 2 MiB) until the message answering request `id`; the rest is dropped.
Ergebnis<nlohmann::json> ereignisse_lesen(korbel_plattform::http::Antwortstrom& strom, std::uint64_t id);

// SHA-256 over {annotations, description, inputSchema, name, title} of a listed MCP tool; annotations and title
// only when the tool has them.
std::string remote_stand(const nlohmann::json& werkzeug);
// The value with every occurrence of the key removed (texts and member names).
nlohmann::json saeubern(const nlohmann::json& wert, const std::optional<std::string>& schluessel);

// One MCP session with a company system.
class Mcp {
 public:
  static Ergebnis<Mcp> verbinden(const Verbindung& verbindung, const std::optional<std::string>& schluessel);
  // The `result` of one call.
  Ergebnis<nlohmann::json> rpc(std::string_view methode, const nlohmann::json& params);
  // All tools, over at most 20 pages and 128 tools.
  Ergebnis<nlohmann::json> liste();
  // Ends the session on the server when it named one; never fails.
  void schliessen();

  // A POST to the endpoint with the session's headers, without body.
  Ergebnis<korbel_plattform::http::Anfrage> request() const;

  const std::string& protokoll() const { return protokoll_; }
  const std::optional<std::string>& sitzung() const { return sitzung_; }

 private:
  Mcp(const Verbindung& verbindung, const std::optional<std::string>& schluessel,
      std::shared_ptr<korbel_plattform::http::HttpClient> client)
      : verbindung_(&verbindung), schluessel_(&schluessel), client_(std::move(client)) {}

  std::string protokoll_ = "2025-11-25";
  std::optional<std::string> sitzung_;
  const Verbindung* verbindung_;
  const std::optional<std::string>* schluessel_;
  std::shared_ptr<korbel_plattform::http::HttpClient> client_;
  std::uint64_t letzte_id_ = 0;
};

}  // namespace korbel_app::anbindungen::transport
