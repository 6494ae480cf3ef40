// The command dispatcher: finds a call's command by exact name, reads its arguments, runs its body in the
// command's execution class and answers the call exactly once; the timing wrapper logs slow dispatches.
// `Verteiler` is the `Befehlsziel` the front-ends hand every call of a page to.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/befehl.hpp"
#include "shell/bruecke.hpp"

namespace korbel {

class Laufzeit;
class Oberflaeche;

/// What the dispatcher hands to the commands: the application state (none before start-up made it), the
/// running front-end (none until it is set up) and the runtime.
struct Verteilkontext {
  AppState* zustand = nullptr;
  std::atomic<Oberflaeche*> anwendung{nullptr};
  Laufzeit* laufzeit = nullptr;
};

/// True when the name is a command: the call then belongs to its body, which answers it once. False: the
/// call was not answered.
bool kommando_verteilen(Aufruf aufruf, Antworten antworten, Verteilkontext& kontext);

/// Runs one command row for the call in the row's execution class and answers the call exactly once.
void befehl_starten(const Befehl& befehl, Aufruf aufruf, Antworten antworten, Verteilkontext& kontext);

/// Passes the call to kommando_verteilen and writes a "kommando" line when that took 50 ms or more.
bool kommando_messen(Aufruf aufruf, Antworten antworten, Verteilkontext& kontext);

class Verteiler final : public Befehlsziel {
 public:
  Verteiler(AppState* zustand, Laufzeit& laufzeit);
  /// Unknown names are answered "Der Befehl „NAME“ ist unbekannt.".
  void aufrufen(Aufruf aufruf, Antworten antworten) override;
  /// From now on calls are answered "Vexo Pavon wird gerade beendet — dieser Auftrag wurde nicht mehr
  /// angenommen." without running anything; waits for the calls under way to be answered.
  bool annahme_beenden(std::chrono::milliseconds hoechstens) override;
  /// Runs once, at the first `annahme_beenden` and before any call is refused (the program starts to end, whichever
  /// front-end asks first). Set before the front-end starts.
  void beim_enden(std::function<void()> melden) { beim_enden_ = std::move(melden); }
  /// The front-end has started (its set-up callback): hands it to the commands and runs the set-up hook
  /// (see einrichten.hpp). Only the first call counts.
  void einrichten(Oberflaeche& oberflaeche);

 private:
  struct Annahme;
  Verteilkontext kontext_;
  std::atomic<bool> eingerichtet_{false};
  /// Shared with the answer channels of the calls under way, which may answer after the dispatcher is gone.
  std::shared_ptr<Annahme> annahme_;
  std::function<void()> beim_enden_;
  std::once_flag ende_gemeldet_;
};

}  // namespace korbel
