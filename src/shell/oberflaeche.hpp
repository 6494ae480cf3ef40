// What the commands may ask of the running front-end (desktop windows or the browser bridge):
// windows, the front window, and handing addresses to the system.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korbel {

/// Services of the front-end that runs. Every member may be called from any thread; the desktop
/// front-end moves the work onto its UI thread, the browser front-end does what a browser tab can.
class Oberflaeche {
 public:
  virtual ~Oberflaeche() = default;
  /// Opens a secondary window with the given label (`mail-<pid>-<n>`, …), app path and title.
  virtual void fenster_oeffnen(const std::string& label, const std::string& pfad, const std::string& titel) = 0;
  /// Closes the window with this label, if it is open.
  virtual void fenster_schliessen(const std::string& label) = 0;
  /// Brings the main window to the front (second start, scheme hand-off).
  virtual void nach_vorne() = 0;
  /// Hands an address (http, https, mailto) to the system's handler, never to a shell.
  virtual void extern_oeffnen(const std::string& adresse) = 0;
  /// Runs the job on the UI thread; false when the event loop cannot take it (it is gone, or the
  /// front-end has no UI thread). The UI-thread watchdog posts its probe through this.
  virtual bool auf_hauptthread(std::function<void()> job) {
    (void)job;
    return false;
  }
  /// Runs `erst` once, when the commands have answered the page's first call across the bridge and the answer was
  /// handed to the page (at once when that has happened already); on whichever thread handed it over. A call that
  /// arrives but is never answered does not count. A front-end without a page never runs it.
  virtual void beim_ersten_aufruf(std::function<void()> erst) { (void)erst; }
  /// Runs `jede` after every call of the page answered so far as for `beim_ersten_aufruf`, from now on.
  virtual void nach_jeder_antwort(std::function<void()> jede) { (void)jede; }
  /// Runs `offen` once, when a browser has opened the page and its script runs: the page's first request across the
  /// bridge with the secret, which only the page's script sends (a client that merely fetches the link runs none);
  /// at once when one has already; on whichever thread took that request. Only the browser front-end has a page
  /// that waits to be opened; the others never run it.
  virtual void beim_oeffnen(std::function<void()> offen) { (void)offen; }
  /// Runs `bedient` once the front-end has served its own page to itself through its listener, as a browser would
  /// get it (the link, then the page with the cookie the link set); on a thread of the front-end. Only the browser
  /// front-end serves a page that waits for a browser; the others never run it.
  virtual void beim_bedienen(std::function<void()> bedient) { (void)bedient; }
  /// Waits, at most `hoechstens`, until the answers handed to the front-end so far have reached their pages (before
  /// the program replaces itself). The desktop window goes with the program, so only the browser bridge waits.
  virtual void antworten_abwarten(std::chrono::milliseconds hoechstens) { (void)hoechstens; }
  /// On the UI thread: starts dragging the file at `datei_uri` out of the window `fenster` into other programs.
  /// None once the drag has begun, else why it could not start.
  virtual std::optional<std::string> datei_ziehen(const std::string& fenster, const std::string& datei_uri) {
    (void)fenster;
    (void)datei_uri;
    return std::string("Nur das Programmfenster gibt Dateien an andere Programme, der Browser nicht.");
  }
};

}  // namespace korbel
