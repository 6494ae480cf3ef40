#pragma once
// The loopback media server: plays local videos in the web view. A file is registered under a random token and
// served at "http://127.0.0.1:PORT/TOKEN" to GET and HEAD with byte ranges, so the web view can seek; a range
// that starts at or past the end is answered 416. Only requests naming that host are served (a page under another
// name that resolves to this machine gets nothing). At most 8 registrations (the oldest give way) and 8
// connections served at once, behind the loopback servers' gate (`korbel_plattform::leitungen::Tor`): a connection
// that has sent nothing waits there without a place, one still sending its request gives way to a newcomer, one
// whose head has arrived or that is being answered never does; a request head is at most 8,192 bytes and must arrive
// within the head time-out as a whole, so a slow sender cannot hold a connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace korbel {

namespace medien {

struct Fristen {
  std::chrono::milliseconds kopf{15'000};
  std::chrono::milliseconds schreiben{60'000};
};

/// Fills the bytes from the system's random source; false when it fails.
using Zufall = std::function<bool(std::span<std::uint8_t>)>;
bool systemzufall(std::span<std::uint8_t> ziel);

inline constexpr std::size_t hoechste_freigaben = 8;
inline constexpr int hoechste_verbindungen = 8;
inline constexpr std::size_t hoechster_kopf = 8192;

/// What a "Range:" header line asks of a file: the whole file (no range, or one of a form not served: suffix
/// ranges, several ranges, a broken one), the bytes from `anfang` to `ende`, or nothing the file has.
struct Bereich {
  enum class Art : std::uint8_t { ganz, teil, unerfuellbar };
  Art art = Art::ganz;
  std::uint64_t anfang = 0;
  std::uint64_t ende = 0;
  bool operator==(const Bereich&) const = default;
};
Bereich bereich_lesen(std::string_view zeile, std::uint64_t groesse);

class Server {
 public:
  /// Binds 127.0.0.1 with a port the system picks and starts accepting; the system's error text otherwise.
  static std::expected<std::shared_ptr<Server>, std::string> starten(Fristen fristen = {},
                                                                     Zufall zufall = systemzufall);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::expected<std::string, std::string> freigeben(const std::filesystem::path& pfad, std::string art);
  void sperren(std::string_view token);
  std::uint16_t port() const;
  /// Connections in service right now.
  int verbindungen() const;

  struct Zustand;

 private:
  explicit Server(std::shared_ptr<Zustand> z) : z_(std::move(z)) {}
  std::shared_ptr<Zustand> z_;
};

}  // namespace medien

/// The process's media server, started on first use; its start failure is final.
class Medienausgabe {
 public:
  std::expected<std::string, std::string> freigeben(const std::filesystem::path& pfad, std::string art);
  void sperren(std::string_view token);
};
Medienausgabe& medienserver();

}  // namespace korbel
