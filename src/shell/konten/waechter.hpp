// The Exchange mail watchers: one background thread per attached Exchange mailbox (the main one and every
// remembered shared one) listens on its inbox, synchronises the folders the server names, raises the change
// counter and shows one desktop notice for new unread inbox mail. Every wait is a cancellable timer: stopping a
// watcher ends its wait at once (a folder job already running finishes first, without a notice).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/backend.hpp"
#include "plattform/benachrichtigung.hpp"
#include "shell/app_state.hpp"

namespace korbel {

/// The shared handles a background loop works on (it never holds the application state itself).
struct Wachgriffe {
  std::shared_ptr<Kern> kern;
  std::shared_ptr<std::atomic<std::uint64_t>> stand;
  Geteilt<std::optional<std::string>> hinweis;
  std::filesystem::path verzeichnis;
  Geteilt<std::vector<Hintergrundgriff>> push_geteilt;
  static Wachgriffe aus(const AppState& z) { return {z.kern, z.stand, z.hinweis, z.verzeichnis, z.push_geteilt}; }
};

/// The pauses of a watcher; tests shorten them. Trouble is a watch call or folder job that failed, or a listening
/// pass that ended without news before `stabil` (a proxy that closes long requests, a server under load): the first
/// pause after it is short, each further one close after it doubles, up to the full pause.
struct Wachzeiten {
  // Reader or inbox not there yet: looked for again soon, so that listening begins as the first synchronisation
  // has stored the folders (one small query of the watcher's own store connection).
  std::chrono::milliseconds ohne_posteingang{1'000};
  std::chrono::milliseconds nach_fehler{30'000};   // the full pause, after trouble again and again
  std::chrono::milliseconds erster_fehler{2'000};  // the first pause after trouble
  std::chrono::milliseconds stabil{60'000};        // a pass this long, or this long without trouble, ends a streak
};
void wachzeiten_setzen(Wachzeiten zeiten);

/// The watchers' clock and pause; tests replace them so that minutes pass at once. An empty member is the real one.
struct Wachuhr {
  std::function<std::chrono::steady_clock::time_point()> jetzt;
  std::function<bool(std::stop_token, std::chrono::milliseconds)> warten;  // false when stopped first
};
void wachuhr_setzen(Wachuhr uhr);

/// Where new-mail notices go; none until the front-end is up (then nothing is shown, mail is still synced).
void melder_setzen(std::shared_ptr<korbel_plattform::Benachrichtiger> melder);

/// Sleeps `dauer` unless `stop` is requested first; false when stopped.
bool warten(std::stop_token stop, std::chrono::milliseconds dauer);

/// Replaces the main mailbox's watcher.
void push_ews_starten(AppState& z, const std::string& adresse, const std::string& endpunkt, const std::string& benutzer,
                      const std::string& kennwort);
/// Replaces every shared mailbox's watcher: one per remembered shared EWS mailbox of `haupt`, opened with the
/// main mailbox's password. An unreadable store starts none.
void geteilt_push_starten(AppState& z, const std::string& haupt, const std::string& kennwort);
void geteilt_push_starten(const Wachgriffe& g, const std::string& haupt, const std::string& kennwort);
void push_stoppen(const Geteilt<std::optional<Hintergrundgriff>>& slot);
void geteilt_push_stoppen(const Geteilt<std::vector<Hintergrundgriff>>& slot);

/// The watcher loop of one mailbox; runs until `stop` or a refused sign-in (which leaves a notice). A notice that
/// names no folder (the server lost track) synchronises the inbox, the folder the watcher listens on.
void teil_waechter(std::stop_token stop, std::filesystem::path verzeichnis, std::string adresse,
                   std::unique_ptr<korbel_core::backend::Backend> backend, Wachgriffe griffe);

/// Shows the notice for inbox mail newer than `seit` and unread: the newest one's sender as title, its subject
/// as text ("{} · und {} weitere" for more than one, among the 25 newest).
void neue_post_melden(Leser* leser, const std::string& adresse, const std::string& posteingang, std::int64_t seit);

/// Watcher threads running now (for tests and diagnostics).
int laufende_waechter();

}  // namespace korbel
