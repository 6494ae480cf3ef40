#pragma once
// Company integrations: the connections file `anbindungen.json` (connections to a company's own systems over a
// JSON API or MCP, each with the tools the agent may call), its validation, the fingerprint that binds a prepared
// call to the connection it was prepared for, the key vault in the keychain and the execution of a call. Keys
// never enter the file; answers of company systems lose every occurrence of the key before anyone sees them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel_plattform::http {
class HttpClient;
}
namespace korbel_plattform::schluesselbund {
class Schluesselbund;
}

namespace korbel_app::anbindungen {

// Every failure is one German text for the user.
template <class T>
using Ergebnis = std::expected<T, std::string>;

enum class Art { Rag, Crm, Sonstige };
enum class Protokoll { Rest, Mcp };
enum class Wirkung { Lesen, Schreiben };

std::string_view text(Art art);              // "rag", "crm", "sonstige"
std::string_view text(Protokoll protokoll);  // "rest", "mcp"
std::string_view text(Wirkung wirkung);      // "lesen", "schreiben"

// JSON pointers that locate source citations in a tool result; empty means unused.
struct Quellen {
  std::string liste, text, titel, url, kennung, stelle, aktualisiert;
  bool operator==(const Quellen&) const = default;
};

// The default argument schema: an object without properties that allows no others.
nlohmann::json objekt_schema();
// The default method of a tool.
std::string get();

// One tool of a connection (fields in file order).
struct Werkzeug {
  std::string kennung;
  std::string beschreibung;
  bool aktiv = false;
  Wirkung wirkung = Wirkung::Schreiben;
  nlohmann::json schema = objekt_schema();
  std::string methode = get();
  std::string pfad;
  std::map<std::string, std::string> parameter;  // API parameter name → argument name
  std::optional<nlohmann::json> rumpf;           // body template; never holds JSON null
  std::string ergebnisPfad;
  std::optional<Quellen> quellen;
  std::string remoteName;
  std::string remoteStand;
  // Not in the file: why this tool's schema is refused (set by `Konfiguration::laden` for a stored tool and by
  // `Verbindung::entdecken` for a proposed one). Such a tool is offered to nobody and never called; the
  // connection's other tools keep working.
  std::optional<std::string> defekt;
};

// The parsed, checked base address of a connection.
struct Adresse {
  std::string schema;  // "https" or "http"
  std::string text;    // the whole normalised address
  std::string host;    // lower case, IPv6 in brackets
  std::string pfad;    // path as written, percent-encoded, beginning with "/"
};

// One connection (fields in file order).
struct Verbindung {
  std::string kennung;
  std::string name;
  Art art = Art::Sonstige;
  Protokoll protokoll = Protokoll::Rest;
  std::string basisUrl;
  bool aktiv = false;
  bool httpErlaubt = false;
  std::string schluesselHeader;
  bool bearer = false;
  std::vector<Werkzeug> werkzeuge;
  std::uint64_t revision = 0;
  // Not in the file: why a stored connection no longer passes the rules (set by `Konfiguration::laden`). Such a
  // connection stays in the file as it is and is offered to nobody until it is saved anew or removed.
  std::optional<std::string> defekt;

  // Every rule on identity, base address, key header and tools; the first broken one's message. The schema of a
  // tool marked `defekt` is not looked at again: that tool alone is out of use.
  Ergebnis<void> pruefen() const;
  // The checked base address.
  Ergebnis<Adresse> url() const;
  // 64 lower-case hex digits of SHA-256 over the compact JSON of the whole connection.
  std::string stand() const;
  // Checks the call's arguments against the tool's schema and binds them to this connection's fingerprint
  // (member "_pavonAnbindungStand"); `argumente` is changed in place.
  Ergebnis<void> vorbereiten(const Werkzeug& werkzeug, nlohmann::json& argumente) const;
  // "anbindung." + connection + "." + tool.
  static std::string werkzeugname(std::string_view verbindung, std::string_view werkzeug);

  // Runs one prepared call against the company system (blocking, bounded time). Result: an object with
  // `anbindung`, `art`, `hinweis`, `inhalt`, `quellen`. Does not look at the tool's `wirkung`: asking the user
  // before a writing tool is the caller's business.
  Ergebnis<nlohmann::json> ausfuehren(const Werkzeug& werkzeug, const nlohmann::json& vorbereitet,
                                      const std::optional<std::string>& schluessel) const;
  // Lists the tools of an MCP server as inactive, writing proposals (blocking, bounded time). A tool whose input
  // schema is refused comes marked `defekt` with the reason, the others as usual.
  Ergebnis<std::vector<Werkzeug>> entdecken(const std::optional<std::string>& schluessel) const;
};

// A tool that only reads may be run by probes and source checks: effect "lesen" and, over REST, the method GET
// or POST (query-style APIs). Every other tool changes the outside system and needs the user's approval.
bool nur_lesend(const Verbindung& verbindung, const Werkzeug& werkzeug);

// One catalogue entry of the agent: {name, beschreibung, schema}.
struct Katalogeintrag {
  std::string name;
  std::string beschreibung;
  nlohmann::json schema;
};

// The whole connections file.
struct Konfiguration {
  std::uint32_t version = 1;
  std::vector<Verbindung> verbindungen;

  // Reads `anbindungen.json` of the data directory; no file is an empty configuration. A connection that no longer
  // passes its rules (a rule tightened since it was saved, or the file edited by hand) is loaded marked `defekt`, so
  // that the others keep working and the broken one can be mended or removed; a tool whose schema alone is refused
  // is marked so itself, and the rest of its connection stays in use.
  static Ergebnis<Konfiguration> laden(const std::filesystem::path& verzeichnis);
  // The same, shared and not copied. The file is read on every call, but read as records and checked only once for
  // each content it has (kept by the digest of its text): an unchanged file gives the very configuration it gave
  // before, a changed one a new one.
  static Ergebnis<std::shared_ptr<const Konfiguration>> geteilt(const std::filesystem::path& verzeichnis);
  // Checks and writes the file whole: through "anbindungen.json.neu", synced, renamed over it.
  Ergebnis<void> speichern(const std::filesystem::path& verzeichnis) const;
  // At start, before anything saves: removes the temporary siblings that a save cut short left behind.
  static void reste_raeumen(const std::filesystem::path& verzeichnis);
  // Version, count and unique identifiers, and every connection not marked `defekt`.
  Ergebnis<void> pruefen() const;
  // Version, count and unique identifiers alone.
  Ergebnis<void> rahmen_pruefen() const;
  // Active tools not marked `defekt` of active connections not marked `defekt`, in file order.
  std::vector<Katalogeintrag> katalog() const;
  // The active tool of an active connection not marked `defekt` with this agent tool name; a tool marked `defekt`
  // is refused with its reason.
  Ergebnis<std::pair<const Verbindung*, const Werkzeug*>> werkzeug(std::string_view name) const;
};

// ---- JSON forms ----

// Strict readers: unknown, repeated or mistyped keys are refused; the reader's own (English) message.
Ergebnis<Konfiguration> konfiguration_aus_text(std::string_view text);
Ergebnis<Verbindung> verbindung_aus_json(const nlohmann::json& wert);
// Generic JSON values (keys sorted): every field written, absent `rumpf`/`quellen` as null.
nlohmann::json als_json(const Verbindung& verbindung);
nlohmann::json als_json(const Werkzeug& werkzeug);
// Compact text in record order (fingerprint input) and the pretty file text.
std::string kompakt(const Verbindung& verbindung);
std::string kompakt(const Konfiguration& konfiguration);
std::string huebsch(const Konfiguration& konfiguration);

// ---- validation and call preparation helpers ----

Ergebnis<void> schema_pruefen(const nlohmann::json& schema);
// What the company system gave a tool that keeps it from use: a description that is blank or longer than 4,000
// bytes, or, over MCP, a name that is missing or longer than 128 bytes. Such a tool is refused alone (`defekt`); the
// rest of its connection stays in use. Nothing for a tool without such a fault.
std::optional<std::string> werkzeug_mangel(const Verbindung& verbindung, const Werkzeug& werkzeug);
Ergebnis<void> argumente_pruefen(const nlohmann::json& schema, const nlohmann::json& argumente);
// Fills a body template: a string that is exactly "{{name}}" becomes the argument's JSON value.
Ergebnis<nlohmann::json> vorlage(const nlohmann::json& vorlage, const nlohmann::json& argumente);
// Source objects {text, titel, url, kennung, stelle, aktualisiert} of a result; at most 100.
nlohmann::json quellen_lesen(const nlohmann::json& ergebnis, const std::optional<Quellen>& quellen);

// ---- key vault (keychain service "Vexo-Pavon-Anbindungen", entries per data directory) ----

struct Eintrag {
  std::string dienst;
  std::string konto;
};
// The keychain entry `name` of the data directory.
Ergebnis<Eintrag> tresor(const std::filesystem::path& verzeichnis, std::string_view name);
// Stores the key in pieces, or removes it (none). The pieces go into the generation of entry names ("K#0" … or
// "K#b0" …) the main entry does not name, the main entry switches to them last, and the other generation goes
// after: a reader sees the old key or the whole new one, whenever the writer stops.
Ergebnis<void> schluessel_setzen(const std::filesystem::path& verzeichnis, std::string_view kennung,
                                 const std::optional<std::string>& schluessel);
// The stored key, none when there is none.
Ergebnis<std::optional<std::string>> schluessel_lesen(const std::filesystem::path& verzeichnis,
                                                      std::string_view kennung);

// The keychain the vault uses (the Secret Service unless a test or start-up set another).
std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> schluesselbund();
void schluesselbund_setzen(std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> bund);

}  // namespace korbel_app::anbindungen
