// Shared Exchange mailboxes: found by Autodiscover at start-up (at most 15 seconds) and every hour in the
// background, taken over when they answer, and removed with their local copy after three denied checks in a row.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/backend.hpp"
#include "ews/entdecken.hpp"
#include "shell/app_state.hpp"
#include "shell/konten/verbinden_fehler.hpp"
#include "shell/konten/waechter.hpp"

namespace korbel {

/// The Autodiscover request for `adresse` at the host of the https `server` URL; the delegated mailboxes.
std::expected<std::vector<korbel_ews::entdecken::Entdeckt>, std::string> autodiscover(const std::string& server,
                                                                                      const std::string& adresse,
                                                                                      const std::string& benutzer,
                                                                                      const std::string& kennwort);

/// "ZARN" + the time in epoch milliseconds (lowest 48 bits, 12 hex digits) + the process id (lowest 16 bits, 4 hex
/// digits), upper case.
std::string geraete_id();

using Gefunden = std::vector<std::pair<std::string, std::unique_ptr<korbel_core::backend::Backend>>>;

/// Found mailboxes that answer a probe and are not remembered yet; empty after `frist` (the search goes on in the
/// background task). Problems are lines on `fehler`.
Gefunden ews_freigaben_vorbereiten(const std::filesystem::path& verzeichnis, const std::string& haupt,
                                   const std::string& server, const std::string& benutzer, const std::string& kennwort,
                                   std::ostream& fehler, std::chrono::milliseconds frist = std::chrono::seconds(15));
/// Attaches and remembers what the preparation found (the caller holds the core).
void ews_freigaben_anbinden(korbel_app::api::Api& kern, Gefunden gefunden, const std::string& haupt,
                            const std::string& server, const std::string& benutzer, std::ostream& fehler);

/// Attaches and remembers one shared mailbox, starts its first synchronisation (detached) and restarts the shared
/// watchers. Never waits for the core: a busy core answers "Gerade läuft ein Abgleich. …".
std::expected<void, VerbindenFehler> freigabe_uebernehmen(const Wachgriffe& g, const std::string& adresse,
                                                          const std::string& protokoll, const std::string& endpunkt,
                                                          const std::string& benutzer, const std::string& geraet,
                                                          const std::string& haupt, const std::string& kennwort,
                                                          std::unique_ptr<korbel_core::backend::Backend> backend);

/// The pauses of the background task; tests shorten them.
struct Entdeckungszeiten {
  std::chrono::milliseconds takt{3'600'000};
  std::chrono::milliseconds besetzt{30'000};
};
void entdeckungszeiten_setzen(Entdeckungszeiten zeiten);

/// One check of the background task (Autodiscover, take-overs, the revocation pass); false when stopped.
bool freigaben_pruefen(std::stop_token stop, const Wachgriffe& g, const std::string& haupt, const std::string& server,
                       const std::string& benutzer, const std::string& kennwort);
/// Replaces the background task: a check at once and then every hour.
void freigaben_entdecken_starten(AppState& z, const std::string& haupt, const std::string& server,
                                 const std::string& benutzer, const std::string& kennwort);

}  // namespace korbel
