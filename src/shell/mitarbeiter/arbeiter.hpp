#pragma once
// The background agent ("Mitarbeiter"): its worker thread with the two-second tick, one agent step on a work
// item, the model's decision and its repair, the permission rules, the system text, the settings change, and the
// hooks through which the tool catalogue, the tool execution, the company integrations and the memory care plug
// into the step. Commands drive the agent only through the agent store (queue a chat turn, approve, cancel, read
// the status line and the live preview); `wecken` makes the worker look at the queue at once.
#include <chrono>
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

#include "basis/uhr.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel {
struct AppState;
}
namespace korbel_agent::provider {
class LlmProvider;
}

namespace korbel::mitarbeiter {

using speicher::Einstellungen;
using speicher::Ergebnis;
using speicher::Json;
using speicher::Speicher;

// ---- outcome of one tool call ----

// A tool ran (`wert`), did not run or failed (`text`, German), or found the core busy (nothing was done; the
// call may be repeated later).
struct Werkzeugergebnis {
  enum class Art : std::uint8_t { Wert, Fehlertext, Besetzt };
  Art art = Art::Wert;
  Json wert;
  std::string text;

  static Werkzeugergebnis ok(Json wert) { return {Art::Wert, std::move(wert), {}}; }
  static Werkzeugergebnis fehler(std::string text) { return {Art::Fehlertext, nullptr, std::move(text)}; }
  static Werkzeugergebnis besetzt() { return {Art::Besetzt, nullptr, {}}; }
};

// ---- the model's decision ----

// One step as the model answers it: a tool call with a short progress note, or an empty tool and the final answer.
struct Entscheidung {
  std::string antwort;
  std::string werkzeug;
  std::string argumente;  // the text of a JSON object

  // Object form; other keys are ignored, a missing key or a value of another type is refused.
  static Ergebnis<Entscheidung> aus_text(std::string_view text);
  static Ergebnis<Entscheidung> aus_json(const Json& wert);
  Json als_json() const;
};

// The schema every model turn of the step asks for.
Json entscheidungsschema();

// The model's answer as a usable decision, or none when it is malformed, names a tool the agent may not use, or
// carries arguments that are not the text of a JSON object.
std::optional<Entscheidung> arbeitsantwort(std::string_view text);

// ---- permission rules (pure) ----

// "anbindung." + connection id + "." + tool id, each id 1 to 64 of [a-z0-9_].
bool unternehmensname(std::string_view name);
// Mail, calendar, contacts, tasks and notes of the shared catalogue, and the agent's own tools.
bool erlaubt(std::string_view name);
// Whether a shared or own tool only reads.
bool lesen(std::string_view name);
// Whether any tool only reads; company tools by their effect in the integrations of `verzeichnis`.
bool ist_lesend(const std::filesystem::path& verzeichnis, std::string_view name);
// Whether a call that is not a company tool needs the user's approval.
bool extern_aktion(std::string_view name, const Json& argumente);
// Tools only a direct chat request may run.
bool nur_direkt(std::string_view name);
// Whether a tool's result carries content others can write (mail, attachments, calendar and contact data, company
// systems), as opposed to the agent's own bookkeeping.
bool fremder_inhalt(std::string_view name);
// Whether such content has entered a work item's context (content key `fremdeDaten`, or a mail the user referred
// to). From then on every writing call of a chat item waits for the user's approval.
bool fremde_daten(const Json& inhalt);
// A standing order names exactly the writing tools it lets the agent use on its own (`werkzeuge`): nothing when
// the list is well-formed, else a German refusal for the model.
std::optional<std::string> auftragswerkzeuge_pruefen(const Json& argumente);
// Fills the current account into a writing mail or PIM call that names none.
void konto_binden(std::string_view name, Json& argumente, const std::optional<std::string>& konto);

// ---- system text ----

// The fixed template with the personality as style and the tool list as compact JSON.
std::string system(const Einstellungen& einstellungen, const Json& werkzeuge);

// ---- settings change ----

// Checks and stores new settings; raising the daily limit releases budget-parked work, switching on starts the
// event scan from now and re-queues paused work. `fremd`: the settings were written while outside content was in
// the request (the agent's own tool in a marked item); a new style then keeps that mark, while a new style in the
// user's own words takes it away.
Ergebnis<void> einstellen(Speicher& speicher, const std::filesystem::path& verzeichnis, const Einstellungen& neu,
                          bool fremd = false);

// ---- hooks filled in at start by the neighbouring parts ----

// The pieces the step calls but does not own. `anschluesse_setzen` replaces only the hooks that are set; an unset
// hook keeps its default, stated on each. Set them before `starten`.
struct Anschluesse {
  // The agent's tool catalogue: an array of {name, beschreibung, schema}. Default: the allowed tools of the shared
  // catalogue.
  std::function<Json()> katalog;
  // Runs one shared or agent tool (not the memory and settings tools run inside the step). Default: the shared
  // tool layer, Besetzt when the core is held.
  std::function<Werkzeugergebnis(AppState& zustand, std::string_view name, const Json& argumente)> werkzeug;
  // Checks arguments against a tool's JSON schema: nothing, or a German refusal. Default: the built-in checker.
  std::function<std::optional<std::string>(const Json& schema, const Json& argumente)> argumente_pruefen;

  // The integrations configuration of a data directory as compact JSON text. Default: "[]".
  std::function<Ergebnis<std::string>(const std::filesystem::path& verzeichnis)> anbindungen_stand;
  // The company tools of that configuration, an array of {name, beschreibung, schema}. Default: empty.
  std::function<Ergebnis<Json>(const std::filesystem::path& verzeichnis)> anbindungen_katalog;
  // Checks a company call against the present configuration and gives the prepared arguments, or a refusal text
  // that the model sees. Default: "Diese Unternehmensanbindung ist nicht eingerichtet."
  std::function<Ergebnis<Json>(const std::filesystem::path& verzeichnis, std::string_view name, const Json& argumente)>
      anbindung_vorbereiten;
  // Whether a company tool only reads. Default: false.
  std::function<bool(const std::filesystem::path& verzeichnis, std::string_view name)> anbindung_lesend;

  // Prepares `mail.entwurf`/`mail.senden` arguments (attachment copies, reference checks): the prepared arguments,
  // none when the core was busy (retry later), or an error that ends the step. Default: unchanged.
  std::function<Ergebnis<std::optional<Json>>(AppState& zustand, std::string_view name, const Json& argumente)>
      mail_vorbereiten;

  // Memory work on the first turn of a chat message (analysis into topics and facts, memory search, source
  // checks): gets the item's content and gives the memory hits for the model (null when none). Failures are the
  // hook's own business and never end the step. Default: no hits.
  std::function<Json(AppState& zustand, Speicher& speicher,
                     const std::shared_ptr<korbel_agent::provider::LlmProvider>& modell, int64_t arbeit,
                     const Json& inhalt, const std::filesystem::path& verzeichnis, int64_t jetzt)>
      erster_zug;
  // The memory search of the tool `gedaechtnis.suchen` for a question: its result, or a German failure text.
  // Default: the store's word search.
  std::function<Ergebnis<Json>(Speicher& speicher, AppState& zustand, std::string_view frage)> gedaechtnis_suchen;
  // The read-only check of a memory at its company source (`gedaechtnis.pruefen`): the result object (with the
  // memory revision after the check under `revision`), or a German failure text. Default: not available.
  std::function<Ergebnis<Json>(Speicher& speicher, const std::filesystem::path& verzeichnis, int64_t erinnerung,
                               int64_t jetzt)>
      quelle_pruefen;
  // Stores the final answer of a chat item: true when stored, false when the item is no longer an open chat item.
  // Default: the answer as an assistant message of the item.
  std::function<Ergebnis<bool>(Speicher& speicher, int64_t arbeit, std::string_view antwort,
                               const std::vector<int64_t>& erinnerungen, int64_t jetzt)>
      antwort_speichern;
};

void anschluesse_setzen(Anschluesse neu);
// A copy of the hooks in force.
Anschluesse anschluesse();

// ---- the step and the worker ----

// Posts a non-blank text as an assistant message in the store's current conversation.
Ergebnis<void> melden(Speicher& speicher, std::string_view text, int64_t jetzt);

// What the step reads of the world besides the store and the application state.
struct Umgebung {
  korbel_basis::Uhr uhr = korbel_basis::system_uhr();
};

// Advances one work item by one move: an approved action, a parked decision, or one model turn and its decision.
// The store's current conversation is already the item's. Success, or the German text that ends the item.
Ergebnis<void> schritt(AppState& zustand, Speicher& speicher, int64_t id, std::string_view art, Json inhalt,
                       const Umgebung& umgebung = {});

// The exclusive, process-wide lock on `mitarbeiter.lock` of a data directory (mode 0600, close-on-exec). The
// operating system drops it when the process ends.
class Sperre {
 public:
  static Ergebnis<Sperre> oeffnen(const std::filesystem::path& verzeichnis);
  Sperre(Sperre&& andere) noexcept;
  Sperre& operator=(Sperre&&) = delete;
  ~Sperre();
  // Takes the lock without waiting; false when another process holds it.
  bool versuchen();

 private:
  explicit Sperre(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The worker's state between ticks.
class Arbeiter {
 public:
  Arbeiter(AppState& zustand, Speicher speicher, Umgebung umgebung = {});
  // One tick at the umgebung's current time; an error is a store error the caller writes to the status line.
  Ergebnis<void> tick();
  // The tick with its error handling: status line, 30 s until the next scan.
  void runde();

  Speicher& speicher() noexcept { return speicher_; }
  int64_t letzter_scan() const noexcept { return letzter_scan_; }
  int64_t nicht_vor() const noexcept { return nicht_vor_; }

 private:
  AppState& zustand_;
  Speicher speicher_;
  Umgebung umgebung_;
  int64_t letzter_scan_ = 0;
  int64_t nicht_vor_ = 0;
};

// Starts the worker thread for the application state's data directory and returns at once. The thread waits for
// the lock file, opens its own store, recovers what an earlier run left, then ticks every two seconds for the
// life of the process.
void starten(AppState* zustand);

// Makes a started worker run its next tick now instead of at the end of its sleep (after a chat message, an
// approval or a settings change). Harmless without a worker.
void wecken();

}  // namespace korbel::mitarbeiter
