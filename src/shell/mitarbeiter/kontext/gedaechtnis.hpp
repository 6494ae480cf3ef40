#pragma once
// Records of the agent's long-term memory that the store checks and keeps: the compaction of a stretch of
// conversation, the analysis of a user message, the maintenance command, the care settings of a fact and the
// retention rule of a topic, plus the context budget carried in the agent settings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/json/leser.hpp"

namespace korbel::mitarbeiter::kontext {

// The agent's context budget; declared order is the order of its JSON text.
struct KontextEinstellungen {
  uint32_t fensterToken = 250000;
  uint32_t antwortToken = 6000;
  uint32_t verdichtenAbProzent = 70;
  uint64_t letzteRunden = 4;
  uint32_t erinnerungToken = 6000;
  bool automatisch = true;
  bool themenAutomatisch = true;
  bool semantischeSuche = true;

  // Strict reader: unknown and repeated keys are refused, a missing key keeps its default.
  static std::expected<KontextEinstellungen, std::string> aus_json(const nlohmann::json& wert);
  // Compact JSON text, keys in declared order.
  std::string als_text() const;
  // As a JSON value (keys in ascending order).
  nlohmann::json als_json() const;
  // The validity rule; the one German refusal on any violation.
  std::optional<std::string> pruefen() const;
};

korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, KontextEinstellungen& ziel);

struct Notiz {
  std::string art;  // "fakt", "offen", "widerspruch", "entscheidung"
  std::string text;
  std::vector<int64_t> belege;
};

// A compacted stretch of conversation as the model summarised it.
struct Verdichtung {
  std::string zusammenfassung;
  std::vector<int64_t> behandelteNachrichten;
  std::vector<Notiz> notizen;

  // Compact JSON text in declared field order.
  std::string als_text() const;
};

struct ThemenVorschlag {
  std::string titel;
  double sicherheit = 0;
};

struct FaktVorschlag {
  std::string thema;
  std::string schluessel;
  std::string text;
  std::string zitat;
  int64_t bestehend = 0;
  double sicherheit = 0;
  std::string begruendung;
};

// The model's analysis of one user message.
struct ThemenAnalyse {
  std::vector<ThemenVorschlag> themen;
  std::vector<FaktVorschlag> fakten;
};

// The retention rule of a memory topic.
namespace aufbewahrung {
struct Regel {
  bool aktiv = false;
  uint32_t tage = 365;
};
}  // namespace aufbewahrung

namespace pflege {

// The link of a fact to one object in a company system: which connection and reading tool to call with which
// arguments, where the object's identity (identifier, tenant, account) stands in arguments and answer, and which
// single field of the answer is compared with which expected value.
struct Fachreferenz {
  std::string anbindung;
  std::string werkzeug;
  std::string mandant;
  std::string konto;
  std::string objekttyp;
  std::string kennung;
  nlohmann::json argumente = nlohmann::json::object();
  std::string kennungArgument;
  std::string mandantArgument;
  std::string kontoArgument;
  std::string kennungPfad;
  std::string mandantPfad;
  std::string kontoPfad;
  std::string wertPfad;
  nlohmann::json erwarteterWert;

  // Reads a reference object: all fifteen keys, no other, texts as strings; the reader's message otherwise.
  static std::expected<Fachreferenz, std::string> lesen(const nlohmann::json& wert);
  static std::optional<Fachreferenz> aus_json(const nlohmann::json& wert);
  // All fifteen keys (in byte order as a generic value).
  nlohmann::json als_json() const;
  // The reference's own rules; one of three German refusals or nothing.
  std::optional<std::string> pruefen() const;
  // Scores a reading tool's answer: status word and hint.
  std::pair<std::string, std::string> bewerten(const nlohmann::json& antwort) const;
};

// Whether a looked-up value names `text`: a string equal byte for byte, or a number whose compact JSON is `text`.
bool identisch(const std::optional<nlohmann::json>& wert, std::string_view text);
// The value a JSON pointer designates; none when it finds nothing or is no pointer.
std::optional<nlohmann::json> zeiger(const nlohmann::json& wert, std::string_view pfad);

struct PflegeEinstellung {
  bool wichtig = false;
  std::optional<int64_t> gueltigBis;
  uint32_t intervallTage = 30;
  std::optional<Fachreferenz> referenz;
};

struct Einstellen {
  int64_t id = 0;
  PflegeEinstellung einstellung;
};
struct Umbenennen {
  int64_t faden = 0;
  std::string titel;
};
struct Zusammenfuehren {
  int64_t quelle = 0;
  int64_t ziel = 0;
};
struct Zuordnen {
  int64_t id = 0;
  int64_t ziel = 0;
};
struct Abtrennen {
  int64_t id = 0;
  std::string titel;
};
struct Rueckgaengig {
  int64_t id = 0;
};
struct IndexLeeren {};

// A maintenance command, tagged by `art` in its JSON form.
using Befehl = std::variant<Einstellen, Umbenennen, Zusammenfuehren, Zuordnen, Abtrennen, Rueckgaengig, IndexLeeren>;

std::expected<Befehl, std::string> befehl_aus_json(const nlohmann::json& wert);
std::expected<PflegeEinstellung, std::string> einstellung_aus_json(const nlohmann::json& wert);

// What the care state needs to know of the company integrations.
struct AnbindungWerkzeug {
  std::string kennung;
  bool aktiv = true;
  std::string wirkung;  // "lesen" or "schreiben"
  nlohmann::json schema = nlohmann::json::object();
};
struct AnbindungVerbindung {
  std::string kennung;
  bool aktiv = true;
  std::string stand;  // fingerprint of the connection's settings
  std::vector<AnbindungWerkzeug> werkzeuge;
};
struct AnbindungKonfiguration {
  std::vector<AnbindungVerbindung> verbindungen;
  // Checks a read call's arguments against a tool's schema; nothing or a German refusal.
  std::function<std::optional<std::string>(const nlohmann::json& schema, const nlohmann::json& argumente)>
      argumente_pruefen;
};

// Loads the integrations configuration of a data directory. The integrations register their loader at start-up;
// until one is registered every directory has an empty configuration.
using AnbindungLader =
    std::function<std::expected<AnbindungKonfiguration, std::string>(const std::filesystem::path& verzeichnis)>;
void anbindung_lader_setzen(AnbindungLader lader);
std::expected<AnbindungKonfiguration, std::string> anbindungen_laden(const std::filesystem::path& verzeichnis);

}  // namespace pflege

}  // namespace korbel::mitarbeiter::kontext
