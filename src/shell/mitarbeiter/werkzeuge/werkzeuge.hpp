#pragma once
// The agent's tools: the list the language model sees (shared catalogue tools admitted for the agent, the agent's
// own tools, the memory tools and the tools of connected company systems), the check of a decision's arguments
// against a tool's schema, and the execution of one call. The step runs the memory and settings tools itself;
// everything else goes through `werkzeug`, which never waits for the core's lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/mitarbeiter/arbeiter.hpp"

namespace korbel {
struct AppState;
}

namespace korbel::mitarbeiter {

// Hooks these tools into the agent's step (tool list, argument checks, execution, mail preparation, company
// systems). Start-up calls it before the worker starts.
void einhaengen();

namespace katalog {

// The model's list of fixed tools as JSON descriptions {beschreibung, name, schema} (keys in byte order): the
// admitted shared tools in catalogue order with the agent's `konto` (and `quelle` for new tasks), the nine own
// tools, then `gedaechtnis` (the memory tools' descriptions, appended unchanged). Rebuilt on every call.
Json katalog(const Json& gedaechtnis = Json::array());

// Whether the agent may see and name a shared catalogue tool: exactly the rights from mail-lesen to
// notizen-schreiben.
bool erlaubt(std::string_view name);

// The own tool names, in list order.
const std::vector<std::string_view>& eigene();

// The schema the model saw for `name` in `liste` (a list built by `katalog` plus integration tools), or none.
const Json* schema_von(const Json& liste, std::string_view name);

// Checks arguments against a tool schema of the list (objects, strings, integers, numbers, booleans, arrays with
// `items`, `required`, `additionalProperties` false, `minimum`/`maximum`, `enum`). Nothing, or a German refusal
// naming the field.
std::optional<std::string> argumente_pruefen(const Json& schema, const Json& argumente);

// Whether a call of a fixed tool waits for the user's approval: the catalogue's consequential tools (but
// `kalender.anlegen` only with participants), and `mail.anhang_speichern`, which writes to this machine's disk.
bool freigabe_noetig(std::string_view name, const Json& argumente);

}  // namespace katalog

// The connected company systems as the agent sees them. The integrations register a source at start-up; until one
// is registered there are no connections.
namespace anbindungen {

struct Werkzeug {
  std::string kennung;
  std::string beschreibung;
  bool aktiv = true;
  bool lesend = false;  // `wirkung` "lesen"
  Json schema = Json::object();
};
struct Verbindung {
  std::string kennung;
  std::string name;
  std::string art;  // "rag", "crm", "sonstige"
  bool aktiv = true;
  std::vector<Werkzeug> werkzeuge;
};

class Quelle {
 public:
  virtual ~Quelle() = default;
  // The connections file of the data directory, read anew for every call.
  virtual std::expected<std::vector<Verbindung>, std::string> laden(const std::filesystem::path& verzeichnis) = 0;
  // Validates the arguments against the tool and binds them to the connection's present configuration.
  virtual std::expected<Json, std::string> vorbereiten(const std::filesystem::path& verzeichnis,
                                                       const Verbindung& verbindung, const Werkzeug& werkzeug,
                                                       const Json& argumente) = 0;
  // Runs a prepared call with the connection's access key; blocks within the transport's time limits.
  virtual std::expected<Json, std::string> ausfuehren(const std::filesystem::path& verzeichnis,
                                                      const Verbindung& verbindung, const Werkzeug& werkzeug,
                                                      const Json& argumente) = 0;
};
void quelle_setzen(std::shared_ptr<Quelle> quelle);  // none: back to no connections
// The connections file `anbindungen.json` of the data directory, with the keys in the keychain.
std::shared_ptr<Quelle> datei_quelle();

inline constexpr std::string_view kNichtEingerichtet =
    "Diese Unternehmensfunktion ist nicht eingerichtet oder wurde deaktiviert.";

// The connections as the registered source gives them (none without one), or its error text.
std::expected<std::vector<Verbindung>, std::string> verbindungen(const std::filesystem::path& verzeichnis);

// "anbindung." + connection + "." + tool.
bool ist_anbindung(std::string_view name);
// The model's descriptions of the active tools of the active connections (an unreadable file gives none).
Json katalog(const std::filesystem::path& verzeichnis);
bool lesend(const std::filesystem::path& verzeichnis, std::string_view name);
std::expected<Json, std::string> vorbereiten(const std::filesystem::path& verzeichnis, std::string_view name,
                                             const Json& argumente);
std::expected<Json, std::string> ausfuehren(const std::filesystem::path& verzeichnis, std::string_view name,
                                            const Json& argumente);
Werkzeugergebnis liste(const std::filesystem::path& verzeichnis);

}  // namespace anbindungen

// The agent's mail tools: sending and drafts prepared before approval and checked again when they run, and the
// attachment tools.
namespace mail {

inline constexpr std::uint64_t kAnhangGrenze = 20'971'520;    // one attachment, and all of a mail together
inline constexpr std::uint64_t kLeseGrenze = 5'242'880;       // an attachment read as text
inline constexpr std::uint64_t kSpeicherGrenze = 67'108'864;  // an attachment saved to disk
inline constexpr std::size_t kHoechsteAnhaenge = 12;

// The string elements of the array under `schluessel` (empty when missing or not an array).
std::vector<std::string> liste(const Json& argumente, std::string_view schluessel);
bool hat_anhaenge(std::string_view name, const Json& argumente);
// Binds a mail call to the message it answers or forwards and to its attachments (`_pavonBezug`,
// `_pavonAnhaenge`), in place. False: the core was busy, try again later.
std::expected<bool, std::string> vorbereiten(AppState& zustand, Json& argumente);
Werkzeugergebnis ausfuehren(AppState& zustand, std::string_view name, const Json& argumente);
Werkzeugergebnis anhang_lesen(AppState& zustand, const Json& argumente);
// Saves into `ordner` when given (it must lie inside the download folder or a folder the user opened for the
// file tools), else into the download folder; never overwrites, never follows a link.
Werkzeugergebnis anhang_speichern(AppState& zustand, const Json& argumente);
// The folders attachments may be saved into, from the environment (XDG download folder) unless set.
void ablageorte_setzen(std::vector<std::filesystem::path> orte);
std::vector<std::filesystem::path> ablageorte();

}  // namespace mail

// Runs one decided or approved call that the step does not run itself.
Werkzeugergebnis werkzeug(AppState& zustand, std::string_view name, const Json& argumente);

inline constexpr std::string_view kNochNichtVerfuegbar =
    "Dieses Werkzeug ist für den Desktop-Agenten noch nicht verfügbar.";

// The memory side in the step: the first turn of a chat message (analysis, memory search, source checks), the
// hybrid memory search, the read-only source check and the answer with its follow-up proposal; and the company
// integrations as the reader of the source checks.
namespace gedaechtnisanschluss {

// The four memory hooks of the step, all set.
Anschluesse haken();
// Registers the connections file and the execution of its reading tools with the source checks.
void quellen_einhaengen();

}  // namespace gedaechtnisanschluss

}  // namespace korbel::mitarbeiter
