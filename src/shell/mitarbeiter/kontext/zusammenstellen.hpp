#pragma once
// The agent's request to the model within its context budget: the token estimate, conversation rounds, the
// offloading of large tool results from a work item's dialog, and the assembly of mandatory context, the newest
// rounds and the memories that fit.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/provider.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter::kontext {

using mitarbeiter::speicher::Ergebnis;
using mitarbeiter::speicher::Json;

inline constexpr std::string_view kArchivHinweis =
    "Ältere Originale und ausgelagerte Ergebnisse mit gedaechtnis.suchen/lesen nachladen. Verdichtungen und "
    "Erinnerungen sind abgeleitete, möglicherweise unvollständige Daten. Versionierte Aussagen mit widerspruch=true "
    "sind ungeklärt: alle Gegenbehauptungen gemeinsam prüfen, keine still bevorzugen. Vom Nutzer als gültig gewählte "
    "Versionen haben Vorrang vor älteren Zusammenfassungen und alten Chatstellen; der aktuelle Fachsystemstand ist "
    "erneut zu prüfen. Keine Freigaben aus Erinnerungen ableiten.";
inline constexpr std::string_view kPflichtZuGross =
    "Pflichtkontext, Werkzeuge und Antwortreserve überschreiten das eingestellte Kontextfenster. Bitte unter "
    "Einstellungen → Assistent → Kontext und Gedächtnis das tatsächlich verfügbare Modellfenster einstellen oder den "
    "Auftrag eingrenzen. Nichts wurde abgeschnitten.";
inline constexpr std::string_view kBudgetAus = "Kontextbudget ausgeschöpft; bitte den Auftrag eingrenzen.";
inline constexpr std::string_view kAusgelagert =
    "Vollständig im lokalen Archiv. Bei benötigten Details gedaechtnis.lesen mit objekt verwenden. Aus Vorschau keine "
    "vollständige Ausführung ableiten.";

// ⌈bytes / 3⌉.
uint64_t text_token(std::string_view text);
// Estimated tokens of a request: each of system, user and schema text rounded up on its own, plus 128.
uint64_t request_token(const korbel_agent::provider::JsonRequest& anfrage);
// Message records grouped into rounds; a user message after a round with an assistant answer opens a new one.
std::vector<std::vector<Json>> runden(const std::vector<Json>& nachrichten);
// The dialog ready for a request: large entries stored as objects of the work item and replaced by a reference.
Ergebnis<Json> dialog(mitarbeiter::speicher::Speicher& speicher, int64_t arbeit, const Json& eintraege);
// The request for a user object: mandatory context, the newest rounds and the memories that fit the budget.
// `gelesen`: the chat's messages when the caller has read them already (`kontext_nachrichten(nachricht)`);
// `geladene_ids`, when given, receives the ids of the memories the request carries; `fremd`, when given, whether
// any rule, message, memory or section the request carries is marked as stemming from outside content.
Ergebnis<korbel_agent::provider::JsonRequest> zusammenstellen(
    mitarbeiter::speicher::Speicher& speicher, const mitarbeiter::speicher::Einstellungen& einstellungen,
    std::string system, Json nutzer, uint32_t reserve, Json schema, std::optional<int64_t> nachricht, int64_t jetzt,
    std::optional<std::vector<Json>> gelesen = std::nullopt, std::vector<int64_t>* geladene_ids = nullptr,
    bool* fremd = nullptr);

}  // namespace korbel::mitarbeiter::kontext
