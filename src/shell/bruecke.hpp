// The meeting point of the web-view front-ends and the command dispatcher: a front-end hands each
// call of a page to a `Befehlsziel` and relays the one answer back to the page.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace korbel {

/// One call of a page: the calling window's label (`main`, `mail-4711-3`, …), the command name and
/// its arguments as the text of a JSON object.
struct Aufruf {
  std::string fenster;
  std::string befehl;
  std::string argumente;
};

/// The answer to one call. `ok`: `json` is the command's value as JSON text (`null` when it has
/// none). Otherwise `json` is the rejection as JSON text: a string with the German error text, or
/// the object a command documents instead.
struct Antwort {
  bool ok = false;
  std::string json;
};

using Antworten = std::function<void(Antwort)>;

/// How long the program, asked to end, waits for the calls already under way: a send or a draft is in the outbox
/// within a moment, and its page learns so instead of being left without an answer.
inline constexpr std::chrono::milliseconds kAufrufeAbwarten{4000};

/// Where the front-ends send calls. `aufrufen` calls `antworten` exactly once, on any thread, before
/// or after it returns; it never blocks the caller for longer than dispatching takes.
class Befehlsziel {
 public:
  virtual ~Befehlsziel() = default;
  virtual void aufrufen(Aufruf aufruf, Antworten antworten) = 0;
  /// The program ends: every later call is answered at once that nothing of it was done. Waits at most
  /// `hoechstens` until the calls taken before are answered; true when they are. Asked again, it does not wait.
  virtual bool annahme_beenden(std::chrono::milliseconds hoechstens) {
    (void)hoechstens;
    return true;
  }
};

}  // namespace korbel
