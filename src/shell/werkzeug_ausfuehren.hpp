#pragma once
// Running a permitted tool call for plug-in pages and the MCP server: the call goes to the spam-filter relay, the
// shell's file tools, the core or the read side, and every outcome becomes a JSON value or one German text. Also the
// tool lists a plug-in page and MCP clients see. Rights and approvals are the caller's business.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/werkzeuge.hpp"
#include "shell/app_state.hpp"
#include "shell/werkzeug.hpp"
#include "shell/werkzeug_dateien.hpp"

namespace korbel {
class Laufzeit;
}

namespace korbel::werkzeug {

// The client of the spam-filter quarantine relay (sign-in, connections, list and actions). Blocking; refuses
// names it does not serve with its own text.
class Relais {
 public:
  virtual ~Relais() = default;
  virtual std::expected<nlohmann::json, std::string> rufen(std::string_view name, const nlohmann::json& argumente) = 0;
};

inline constexpr std::string_view kOhneRelais = "Die Sendrik-Quarantäne ist in dieser Fassung nicht verfügbar.";
inline constexpr std::string_view kOhneDateien = "Das Lesen von Dateien ist in dieser Fassung nicht verfügbar.";

// What a tool run needs of the application. Without a relay or file services those tools answer that they are not
// available.
struct Griffe {
  std::shared_ptr<Kern> kern;
  Geteilt<Leser> leser;
  std::shared_ptr<std::atomic<std::uint64_t>> stand;  // the change counter the UI polls
  Geteilt<std::optional<std::string>> hinweis;        // the background notice, for an outbox that did not go out
  Laufzeit* laufzeit = nullptr;                       // none: the process-wide runtime
  std::shared_ptr<Relais> relais;
  std::shared_ptr<Dateidienste> dateien;
  Dateiweite weite;
};

// The core, the UI's reader, the change counter and the notice of the application state, the process's relay client
// and the file services.
Griffe griffe(const AppState& zustand);

// Runs a permitted call: the core's tools with the core and then the reader locked (a success raises the change
// counter by one), the read side's with the reader locked, both on the blocking pool; the file tools on the calling
// thread; "quarantaene." names at the relay.
std::expected<nlohmann::json, std::string> ausfuehren(const Griffe& griffe, std::string_view name,
                                                      const nlohmann::json& argumente);

// After a call of `name` that succeeded: the mail change it queued in the outbox goes to the server at once, by the
// same detached replay the mail commands start. A call that queued nothing starts nothing. `ausfuehren` does this
// itself; tool runs of their own (the agent's) call it.
void nachziehen(const Griffe& griffe, std::string_view name);

// One tool as a plug-in page sees it; the schema stays text.
struct Werkzeugangabe {
  std::string name;
  std::string beschreibung;
  korbel_app::werkzeuge::Recht recht;
  bool folgenreich = false;
  std::string schema;
};
nlohmann::ordered_json als_json(const Werkzeugangabe& angabe);

// Every catalogue tool the plug-in may use, in catalogue order; or why its rights cannot be read.
std::expected<std::vector<Werkzeugangabe>, std::string> werkzeug_liste(std::string_view kennung,
                                                                       const PluginAuskunft& auskunft);

// The tool list entries MCP clients see for the granted rights: mail and PIM tools only, never the quarantine or
// local files, in catalogue order.
nlohmann::ordered_json mcp_werkzeuge(std::span<const korbel_app::werkzeuge::Recht> rechte);

}  // namespace korbel::werkzeug
