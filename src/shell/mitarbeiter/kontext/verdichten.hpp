#pragma once
// Compaction of the oldest completed conversation rounds into a summary with evidence-linked notes, and the
// descriptions of the memory tools as the model sees them.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "agent/provider.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter::kontext {

// The answer schema of a compaction request.
mitarbeiter::speicher::Json schema();
// The model's answer read strictly: all keys required, none repeated, none besides them.
mitarbeiter::speicher::Ergebnis<Verdichtung> verdichtung_lesen(std::string_view text);
// Whether the conversation must be compacted before this step's request.
mitarbeiter::speicher::Ergebnis<bool> automatisch_noetig(mitarbeiter::speicher::Speicher& speicher,
                                                         const KontextEinstellungen& k, std::string_view system,
                                                         const mitarbeiter::speicher::Json& nutzer);
// The same over messages already read (`Speicher::kontext_nachrichten`).
bool automatisch_noetig(const KontextEinstellungen& k, std::string_view system,
                        const mitarbeiter::speicher::Json& nutzer,
                        const std::vector<mitarbeiter::speicher::Json>& nachrichten);
// Compacts the oldest eligible rounds: true when a section was stored, false when nothing was compacted.
mitarbeiter::speicher::Ergebnis<bool> verdichten(mitarbeiter::speicher::Speicher& speicher,
                                                 const std::shared_ptr<korbel_agent::provider::LlmProvider>& modell,
                                                 const KontextEinstellungen& k, int64_t arbeit, bool erzwingen,
                                                 int64_t jetzt);
// The five memory tools as the model sees them: {name, beschreibung, schema}.
std::vector<mitarbeiter::speicher::Json> werkzeuge();

}  // namespace korbel::mitarbeiter::kontext
