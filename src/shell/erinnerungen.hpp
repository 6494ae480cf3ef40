// Calendar reminders reaching the user: one pass over every account of the store (under the core lock), the
// reminder thread that runs a pass every 15 seconds and shows a desktop notification per new due reminder, and
// the account choice of the reminder commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/erinnerungen.hpp"
#include "plattform/benachrichtigung.hpp"
#include "shell/app_state.hpp"

namespace korbel::erinnerungen {

using korbel_app::erinnerungen::Erinnerung;

/// The reminders the thread has shown but could not yet record in the store, by account: a reminder is shown once
/// even when recording that fails. An entry lives until the record reached the store or its reminder leaves the
/// list; a snoozed reminder is shown again when it comes back.
using Gezeigt = std::map<std::string, std::set<std::string>>;

/// The outcome of one pass: the due reminders of every account that could be read, those still to be shown,
/// and the failure text of each account that could not (the pass goes on with the others).
struct Durchgang {
  std::vector<Erinnerung> liste;
  std::vector<Erinnerung> zu_zeigen;
  std::vector<std::string> fehler;
};

/// One pass over all accounts; the caller holds the core lock. With `gezeigt` (the thread) the due reminders not
/// yet shown are collected in `zu_zeigen`, and those shown before are recorded as notified. A failure of
/// `Api::konto` or `Api::konten` ends the pass at once.
Durchgang abfragen(korbel_app::api::Api& api, std::int64_t jetzt, Gezeigt* gezeigt = nullptr,
                   korbel_app::erinnerungen::Zone zone = nullptr);

/// The account a reminder command works on: the given name, else the current account; it must be an account of
/// the store.
std::expected<std::string, std::string> konto_fuer(korbel_app::api::Api& api, const std::optional<std::string>& konto);

/// The title and text of the desktop notification of a reminder.
korbel_plattform::Benachrichtigung meldung(const Erinnerung& e);

/// What one cycle of the thread needs.
struct Umfeld {
  std::shared_ptr<Kern> kern;
  Geteilt<std::optional<std::string>> hinweis;
  std::shared_ptr<korbel_plattform::Benachrichtiger> melder;
  korbel_app::erinnerungen::Zone zone = nullptr;
};

/// One cycle of the thread: try the core lock (a busy core skips the cycle; a poisoned one is reported in the
/// notice), run a pass, set the notice when an account failed, release the core, then show the new reminders and
/// record them under the core lock again when it is free (else the next pass records them).
void zyklus(const Umfeld& umfeld, Gezeigt& gezeigt, std::int64_t jetzt);

/// Starts the reminder thread (first cycle at once, then 15 seconds after each cycle ended); it runs until the
/// process ends.
void starten(Umfeld umfeld);

}  // namespace korbel::erinnerungen
