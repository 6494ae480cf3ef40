#pragma once
// The MCP server inside the program: its settings and access token, the state it shares with the commands, the
// tool provider outside AI clients call (tool list, approvals in the main window, the MCP-only mail tools) and the
// operations behind the `mcp_*` commands.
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
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dto.hpp"
#include "app/werkzeuge.hpp"
#include "basis/geschuetzt.hpp"
#include "mcp/server.hpp"

namespace korbel_auth::speicher {
class TokenSpeicher;
}

namespace korbel {
struct AppState;
}

namespace korbel::mcp {

using Recht = korbel_app::werkzeuge::Recht;
using Zeitpunkt = std::chrono::steady_clock::time_point;

inline constexpr std::uint16_t kPort = 38473;
inline constexpr std::string_view kTokenKonto = "korbel:mcp:local-token";
inline constexpr std::string_view kKonfigSchluessel = "mcp.config.v1";
inline constexpr std::string_view kAufgehoben = "MCP-Freigabe wurde aufgehoben oder geändert.";
inline constexpr std::string_view kUnklar = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";
inline constexpr std::string_view kNurHaupt = "MCP wird im Hauptfenster verwaltet.";
inline constexpr std::string_view kAbgelehnt = "Aufruf im Vexo Pavon-Fenster abgelehnt oder abgebrochen.";
inline constexpr std::size_t kHoechsteFragen = 16;
inline constexpr std::size_t kHoechsteFenster = 16;
inline constexpr std::uint64_t kInlineGrenze = 5'242'880;
/// Largest attachment an MCP client may have saved to disk.
inline constexpr std::uint64_t kSpeicherGrenze = 67'108'864;

/// The MCP settings.
struct Konfig {
  bool aktiv = false;
  std::vector<Recht> rechte;
  std::vector<std::string> automatisch;
  friend bool operator==(const Konfig&, const Konfig&) = default;
};
/// Strict reading: duplicates, missing `aktiv`/`rechte`, wrong types and unknown rights are errors.
std::expected<Konfig, std::string> konfig_lesen(std::string_view text);
std::expected<Konfig, std::string> konfig_aus_json(const nlohmann::json& wert);
nlohmann::ordered_json als_json(const Konfig& k);

/// One open approval question.
struct Frage {
  std::string marke;
  std::string werkzeug;
  std::string text;
  nlohmann::json argumente;
};
nlohmann::ordered_json als_json(const Frage& f);

/// A one-shot answer from the main window to the waiting call.
struct Kanal {
  std::mutex mutex;
  std::condition_variable_any wecker;
  std::optional<bool> wert;
  bool sender_weg = false;
  bool empfaenger_weg = false;
};

/// The sending side: dropping it unsent tells the waiting call that the question was discarded.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Kanal> k) : kanal_(std::move(k)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  ~Sender();
  /// False when the waiting call is gone.
  bool senden(bool ja);

 private:
  std::shared_ptr<Kanal> kanal_;
};

struct Ausstehend {
  std::uint64_t nummer = 0;  // creation order, for a stable list in the main window
  Frage frage;
  Sender antwort;
};

/// A prepared compose content and when it was made.
struct Vorbereitet {
  Zeitpunkt erstellt;
  nlohmann::ordered_json inhalt;
};

/// The prepared compose contents, and when MCP compose windows were opened lately (a content fetched at once
/// leaves the map, so the map alone would not bound the windows a client can open).
struct Fensterliste {
  std::map<std::string, Vorbereitet> inhalte;
  std::deque<Zeitpunkt> geoeffnet;
};

struct Lauf {
  std::optional<korbel_mcp::Server> server;
  Konfig konfig;
  std::optional<std::string> fehler;
  std::uint64_t fassung = 0;
};

/// What the MCP code needs of its surroundings; the program's defaults, replaced by tests.
struct Umfeld {
  std::string host = "127.0.0.1";
  std::uint16_t port = kPort;
  std::shared_ptr<korbel_auth::speicher::TokenSpeicher> speicher;
  std::function<Zeitpunkt()> jetzt = [] { return std::chrono::steady_clock::now(); };
  korbel_mcp::Optionen server;
  /// Opens a secondary window (label, page, title); the error text when it cannot.
  std::function<std::expected<void, std::string>(const std::string&, const std::string&, const std::string&)>
      fenster_oeffnen;
  std::function<void(const std::string&)> fenster_schliessen;
};

/// Whether MCP tool calls are still taken, and how many taken ones run (the program ends: see `annahme_schliessen`).
struct Annahme {
  std::mutex mutex;
  std::condition_variable wecker;
  bool geschlossen = false;
  std::size_t offen = 0;
};

/// The MCP state of the application. Lock order: `lauf` before `ausstehend` or `fenster`; `wechsel` first of all.
class Zustand {
 public:
  explicit Zustand(Umfeld umfeld) : umfeld(std::move(umfeld)) {}

  korbel_basis::Geschuetzt<Lauf> lauf;
  korbel_basis::Geschuetzt<std::map<std::string, Ausstehend>> ausstehend;
  korbel_basis::Geschuetzt<Fensterliste> fenster;
  std::mutex wechsel;
  std::atomic<std::uint64_t> naechste_frage{0};
  Annahme annahme;
  const Umfeld umfeld;
};

/// The program's surroundings: the Secret Service token store of the sign-in service, windows of the front-end,
/// the port from KORBEL_MCP_PORT when set (tests), else 38473.
Umfeld programm_umfeld(const AppState& zustand);

// ---- settings, token, status ----

/// Puts settings into force: stops the server, stores settings and token, starts a new server.
std::expected<void, std::string> anwenden(AppState& zustand, const Konfig& konfig, bool neuer_schluessel);
/// The stored settings (default when none), read under the core lock.
std::expected<Konfig, std::string> einstellungen_lesen(AppState& zustand);
/// The stored access token.
std::expected<std::string, std::string> schluessel_lesen(AppState& zustand);
/// The status for the settings screen.
std::expected<nlohmann::ordered_json, std::string> mcp_stand(AppState& zustand, std::string_view fenster);
/// The start-up task: reads the settings once and, when active, puts them into force. Returns at once.
void starten(AppState& zustand);

// ---- calls and approvals ----

/// The program ends: every later tool call is refused (nothing of it is done), and the approval questions still open
/// are withdrawn, so that their calls are told they were not carried out.
void annahme_schliessen(Zustand& z);
/// Waits until `bis` for the tool calls under way. A call still running then is answered at once with what became of
/// it (a write's outcome is open, a mail is to be looked for in the outbox; a reading call changed nothing), and the
/// server stops once those answers are out. True when no call was left running.
bool aufrufe_abwarten(Zustand& z, std::chrono::steady_clock::time_point bis);
/// What an MCP client is told of a call of `werkzeug` still running when the program ends.
std::string beim_ende_offen(std::string_view werkzeug);

class Backend final : public korbel_mcp::Backend {
 public:
  explicit Backend(AppState& zustand) : zustand_(zustand) {}
  std::expected<std::vector<nlohmann::json>, std::string> tools() override;
  std::expected<nlohmann::json, std::string> call(const std::string& name, const nlohmann::json& argumente,
                                                  std::stop_token abbruch) override;

 private:
  AppState& zustand_;
};

std::expected<std::uint64_t, std::string> pruefen(Zustand& z, std::string_view name,
                                                  std::optional<std::uint64_t> erwartet);
bool darf_automatisch(const std::vector<std::string>& automatisch, std::string_view name,
                      const nlohmann::json& argumente);
/// Asks in the main window and waits for the answer or for the call to be abandoned.
std::expected<void, std::string> freigabe_erfragen(Zustand& z, std::string_view name, std::string text,
                                                   const nlohmann::json& argumente, std::stop_token abbruch);
std::expected<nlohmann::ordered_json, std::string> mcp_fragen(Zustand& z, std::string_view fenster);
std::expected<void, std::string> mcp_antworten(Zustand& z, std::string_view fenster, std::string_view marke, bool ja);

// ---- MCP-only mail tools ----

std::string absatz_html(std::string_view text);
std::expected<nlohmann::ordered_json, std::string> fenster_inhalt(const nlohmann::json& argumente);
std::expected<nlohmann::json, std::string> fenster_oeffnen(Zustand& z, const nlohmann::json& argumente,
                                                           std::uint64_t fassung);
std::expected<nlohmann::ordered_json, std::string> mcp_fensterinhalt(Zustand& z, std::string_view fenster,
                                                                     std::string_view token);
/// An attachment named by `kennung`, `anhang` and an optional `konto`, looked up through the UI's reader.
struct AnhangInfo {
  std::string kennung;
  std::string anhang;
  std::optional<std::string> konto;
  korbel_app::dto::AnhangDto dto;
};
std::expected<AnhangInfo, std::string> anhang_info(AppState& zustand, const nlohmann::json& argumente);
std::expected<nlohmann::json, std::string> anhang_laden(AppState& zustand, const nlohmann::json& argumente,
                                                        std::uint64_t fassung);
std::expected<nlohmann::json, std::string> anhang_speichern(AppState& zustand, const nlohmann::json& argumente,
                                                            std::uint64_t fassung, std::stop_token abbruch);
/// Writes the bytes as a new file `name` directly inside the resolved folder, never following a link and never
/// replacing a file; the path written.
std::expected<std::string, std::string> datei_ablegen(std::string_view ordner, std::string_view name,
                                                      std::string_view bytes);

}  // namespace korbel::mcp
