// The contacts, calendar, tasks and notes mirror of every account, kept fresh by the program itself: MCP clients and
// the agent's tools see the address book and the calendar without a window having asked for them. A background
// thread looks soon after start-up and then every minute; an account not mirrored yet, or whose last mirror (by this
// thread or by the page's `sync_zubehoer`) is 15 minutes old, is mirrored again, one account at a time under the
// core lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app_state.hpp"

namespace korbel::zubehoer {

using Zeitpunkt = std::chrono::steady_clock::time_point;

struct Zeiten {
  std::chrono::milliseconds erster_blick{10'000};
  std::chrono::milliseconds blick{60'000};
  /// The page's cadence: a mirror younger than this is fresh.
  std::chrono::milliseconds abstand{900'000};
};

/// When each account was last mirrored, by whichever caller.
class Stand {
 public:
  void gespiegelt(const std::string& konto, Zeitpunkt wann);
  bool faellig(const std::string& konto, Zeitpunkt jetzt, std::chrono::milliseconds abstand) const;

 private:
  mutable std::mutex sperre_;
  std::map<std::string, Zeitpunkt> zuletzt_;
};

/// The process's record, shared by the thread and the command.
Stand& stand();

/// One look: mirrors every account of the core that is due, each under the core lock (taken anew per account, and
/// the account checked again under it, so a mirror the page just finished is not repeated). Raises `aenderungen`
/// when something was stored. Answers how many accounts were mirrored.
std::size_t durchgang(Kern& kern, Stand& stand, std::chrono::milliseconds abstand,
                      std::atomic<std::uint64_t>* aenderungen);

/// Starts the thread once per process; it lives until the process ends.
void starten(std::shared_ptr<Kern> kern, std::shared_ptr<std::atomic<std::uint64_t>> aenderungen, Zeiten zeiten = {});

}  // namespace korbel::zubehoer
