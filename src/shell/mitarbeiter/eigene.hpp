#pragma once
// The agent's own tools that act only on its store (memory, rules, settings, action log) and run inside the step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/mitarbeiter/arbeiter.hpp"

namespace korbel::mitarbeiter::eigene {

// What an own tool sees of the step: the work item (its content may be changed, for the memory guard).
struct Aufruf {
  AppState& zustand;
  Speicher& speicher;
  int64_t arbeit;
  std::string_view art;
  Json& inhalt;
  const korbel_basis::Uhr& uhr;
};

// Whether the name is one of the tools run here.
bool ist_eigenes(std::string_view name);

// Completes an own call's arguments so that they show what it changes (the user's message a standing order
// stores, the rule it confirms, the entry a memory change replaces and the tools a changed rule allows) before it
// is logged or put to the user for approval. A refusal for the model when the call names no such entry.
Ergebnis<std::optional<std::string>> zeigen(Aufruf& aufruf, std::string_view name, Json& argumente);

// Why a writing tool may not run on its own in an item that is no direct chat: no standing order at all, or none
// that names this tool among the ones it allows. None when one does.
Ergebnis<std::optional<std::string>> dauerauftrag_fehlt(Speicher& speicher, std::string_view name);

// Runs one: the tool's outcome (a value or a failure text for the model or the action log), or a failure that
// ends the step.
Ergebnis<Werkzeugergebnis> laufen(Aufruf& aufruf, std::string_view name, const Json& argumente);

// A compaction with the booking of its model call (daily limit and usage table): whether a section was stored.
Ergebnis<bool> verdichten_buchen(Speicher& speicher, const std::filesystem::path& verzeichnis,
                                 const std::shared_ptr<korbel_agent::provider::LlmProvider>& modell, int64_t arbeit,
                                 bool erzwingen, int64_t jetzt);

// Books a model call's tokens in the usage table of korbel.db. The connection stays open between bookings (one
// for the process, behind a mutex) and is opened again when the directory or the file behind its path changes.
void verbrauch_buchen(const std::filesystem::path& verzeichnis, std::string_view anlass, std::string_view modell,
                      uint32_t eingabe, uint32_t ausgabe, int64_t jetzt);

// The text with what looks like a password, access key or token replaced, so that it is never kept as memory.
std::string geheimnisse_entfernen(std::string_view text);

}  // namespace korbel::mitarbeiter::eigene
