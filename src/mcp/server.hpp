#pragma once
// The MCP server for outside AI clients on this machine: Streamable HTTP on one loopback path `/mcp`, JSON-RPC
// answers as single JSON documents, sessions with request-id bookkeeping, a time limit and cancellation of running
// calls. It knows nothing of mail: tools come from a `Backend`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel_mcp {

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;
using Zeitpunkt = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kHoechsteSitzungen = 16;
inline constexpr std::size_t kHoechsteAnfragen = 32;
inline constexpr std::size_t kHoechsteIds = 4096;
inline constexpr std::size_t kRumpfGrenze = 1'048'576;
/// Body of a notification that arrives while every request slot is taken.
inline constexpr std::size_t kMitteilungGrenze = 65'536;
inline constexpr std::chrono::seconds kLeerlauf{1800};
/// How long a session must have been idle (no request running, none begun or ended for so long; notifications do not
/// count) before a new client may take its place in a full table. A client in use sends its next request within
/// seconds; one that ended without DELETE (as the official SDK's and the Inspector's do) never does, and its place
/// must be free for the next client.
inline constexpr std::chrono::seconds kMindestruhe{5};
inline constexpr std::chrono::seconds kZeitlimit{300};
inline constexpr std::string_view kVersion = "2025-11-25";

/// The tool provider. Both operations may run at once on several threads. `call` is given a stop token that is
/// requested when the server abandons the call (time limit, cancellation, session end, stop); work already handed
/// off may still complete, its result is then dropped.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<std::vector<nlohmann::json>, std::string> tools() = 0;
  virtual std::expected<nlohmann::json, std::string> call(const std::string& name, const nlohmann::json& arguments,
                                                          std::stop_token abbruch) = 0;
};

/// 32 random bytes of the operating system as 64 lower-case hexadecimal characters, or the failure's text.
std::expected<std::string, std::string> secret();

/// One request being processed: the handler waits here for the dispatch, a cancellation or its time limit.
struct Laufend {
  std::mutex mutex;
  std::condition_variable wecker;
  bool abgebrochen = false;
  /// Cancelled by the client itself, which wants no answer for it.
  bool ohne_antwort = false;
  std::stop_source abbruch;  // asks the backend to give up
  /// The tool a "tools/call" names ("" for other methods).
  std::string werkzeug;
  /// Set when the program ends while the call runs: answered as the tool's failure with this text instead.
  std::optional<std::string> ende_text;
  void abbrechen(bool vom_client = false);
  /// The program ends: the waiting handler answers now with `text` as the tool's result, the work goes on.
  void beenden(std::string text);
};

struct Session {
  std::string protokoll;
  /// When the last message passed the session checks (idle sessions are purged by it).
  Zeitpunkt zuletzt;
  /// When it was opened or its last request began. Only requests keep a session in use when a full table makes
  /// room: a notification asks for no answer and does no work, so a client in use is one that asks.
  Zeitpunkt angefragt{};
  /// When its last request ended: a long call protects its session until it has ended and for the rest time.
  Zeitpunkt beendet{};
  std::uint64_t reihe = 0;  // the order of `angefragt` among sessions asked at the same instant
  std::set<std::string> anfrage_ids;
  std::map<std::string, std::shared_ptr<Laufend>> laufend;
  /// Requests cancelled before they arrived: each message comes on a connection of its own, so a cancellation may
  /// overtake its request. The newest `kHoechsteAnfragen` ids not yet seen, oldest first.
  std::deque<std::string> vorab_abgebrochen;
  bool bereit = false;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  /// Cancels every request still running in this session.
  ~Session();
};

/// What tests and embedders may change; the defaults are those of the program.
struct Optionen {
  /// The monotonic clock of idle sessions and time limits.
  std::function<Zeitpunkt()> jetzt = [] { return std::chrono::steady_clock::now(); };
  /// How often a waiting request looks at the clock again (a test clock moves without waking anyone).
  std::chrono::milliseconds takt{250};
  /// Connections open at once, one thread each; beyond it others are closed to make room, those that never sent a
  /// request first (`Verbindungsliste`). Four times the 32 request slots: a client such as the official SDK opens a
  /// connection for each request in flight, so one whose 32 calls run may cancel them all and start 32 new ones at
  /// once, and GET, DELETE and the 429 answers still get through. A fresh connection whose request is still on its
  /// way looks like one that never sends any, and must not be pushed out for an honest client's own connections.
  std::size_t verbindungen = 128;
  /// Time a client has to send a whole request head.
  std::chrono::milliseconds kopf_frist{10'000};
  /// Time an idle connection stays open for its next request. Its answers announce half of it, five seconds: the
  /// official SDK's client then lets an idle connection go after three, and a client that keeps one for five seconds
  /// by its own count still finds it open, even where a busy machine let it read the answer seconds late.
  std::chrono::milliseconds leerlauf{10'000};
  /// Time a connection may stay silent while a request body is read.
  std::chrono::milliseconds lesezeit{10'000};
  /// Told when the serving thread ends without being asked to (its text, e.g. "MCP-Transport: …").
  std::function<void(std::string)> bei_ende;
};

/// State shared by all handlers of one running server.
struct Context {
  std::string token;
  std::string adresse;  // "127.0.0.1:38473", what the host header must equal
  std::shared_ptr<Backend> backend;
  std::mutex sitzungen_sperre;
  std::map<std::string, std::unique_ptr<Session>> sitzungen;
  std::uint64_t reihe = 0;  // under `sitzungen_sperre`
  /// Taken request slots; shared with calls that outlive their request.
  std::shared_ptr<std::atomic<std::size_t>> anfragen = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<bool> aktiv{true};
  Optionen optionen;

  /// Removes every session (cancelling its running requests).
  void alle_beenden();
  /// The program ends: every call still running is answered at once with `text(its tool)` as the tool's failure
  /// (what became of it); the number of calls answered so.
  std::size_t laufende_beenden(const std::function<std::string(const std::string&)>& text);
};

struct Antwort {
  int status = 200;
  Kopfzeilen kopfzeilen;
  std::string rumpf;  // "application/json" when not empty
};

/// One taken request slot, or none (a notification needs none); freed when dropped. A call that is abandoned keeps
/// its slot until its work has really ended, so that abandoned work cannot pile up.
class Platz {
 public:
  Platz() = default;
  explicit Platz(std::shared_ptr<std::atomic<std::size_t>> zaehler) : zaehler_(std::move(zaehler)) {}
  Platz(Platz&& o) noexcept = default;
  Platz& operator=(Platz&&) = delete;
  ~Platz();
  bool belegt() const { return zaehler_ != nullptr; }

 private:
  std::shared_ptr<std::atomic<std::size_t>> zaehler_;
};

/// Steps 1 to 6: 0 for permission, else the refusal status (503, 403 or 401).
int authorized(const Context& c, const Kopfzeilen& kopf);
/// The first `mcp-session-id` header, "" when missing or not readable.
std::string session_id(const Kopfzeilen& kopf);

/// The header checks of a POST before its body is read (steps 1 to 9): a request slot, or the refusal. When every
/// slot is taken, an empty `Platz`: the body (at most `kMitteilungGrenze` bytes) may still be a notification.
std::expected<Platz, Antwort> vorpruefen(Context& c, const Kopfzeilen& kopf);
/// The rest of a POST whose headers passed: parsing, sessions, methods. Without a slot only a notification is
/// processed; a request gets 429.
Antwort verarbeiten(Context& c, const Kopfzeilen& kopf, std::string_view rumpf, Platz platz);
/// A whole POST (steps 1 to the answer), for callers that hold the body already.
Antwort handle(Context& c, const Kopfzeilen& kopf, std::string_view rumpf);
Antwort get(Context& c, const Kopfzeilen& kopf);
Antwort del(Context& c, const Kopfzeilen& kopf);

/// The header lines of a raw request head as the client sent them: the value without the blanks after the colon,
/// nothing else trimmed or decoded. None for a head that HTTP refuses (a folded line, a name with blanks, a line
/// without a colon).
std::optional<Kopfzeilen> kopfzeilen_lesen(std::string_view roh);

/// A running server; dropping it switches it off without waiting.
class Server {
 public:
  struct Innen;
  explicit Server(std::unique_ptr<Innen> innen);
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  /// The bound address, e.g. "127.0.0.1:38473".
  const std::string& adresse() const;
  std::uint16_t port() const;
  Context& context() const;
  /// Refuses further requests, ends every session, stops serving and waits up to 3 seconds for the end.
  void shutdown();

 private:
  std::unique_ptr<Innen> innen_;
};

/// Binds a loopback address (port 0: any free one) and starts serving with the token and the tools of `backend`.
std::expected<Server, std::string> start(const std::string& host, std::uint16_t port, const std::string& token,
                                         std::shared_ptr<Backend> backend, Optionen optionen = {});

}  // namespace korbel_mcp
