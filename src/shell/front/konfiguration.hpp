// The fixed configuration of the desktop shell: identity, main window, content security policy
// and updater settings. All of it is constant for the life of the program.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korbel::front {

inline constexpr std::string_view kProduktname = "Vexo Pavon";
inline constexpr std::string_view kFassung = "0.3.40";
inline constexpr std::string_view kAnwendungskennung = "de.zozudir.korbel";
inline constexpr std::string_view kPaketname = "korbel-shell";

struct Fassung {
  int haupt = 0;
  int neben = 0;
  int flick = 0;
};
/// The running version, read from kFassung.
Fassung laufende_fassung();

struct Fenstereinstellung {
  std::string_view label;
  std::string_view seite;
  std::string_view titel;
  int breite = 0;
  int hoehe = 0;
  int min_breite = 0;
  int min_hoehe = 0;
  /// False: files dropped onto the window reach the page as its own drag-and-drop events.
  bool dateien_abfangen = false;
};

inline constexpr Fenstereinstellung kHauptfenster{"main", "index.html", kProduktname, 1440, 900, 1100, 700, false};

/// The policy of every page of the web UI (297 characters); the shell adds the page's hashes.
inline constexpr std::string_view kSicherheitsregel =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; media-src 'self' blob: "
    "http://127.0.0.1:*; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; frame-src 'self' "
    "http://*.localhost http://editor.localhost editor: http://quarantaene.localhost quarantaene:";

/// The policy header of a page: kSicherheitsregel, and with hashes a script directive that admits
/// the page's own origin and the hashed scripts, so that scripts stay limited to the own origin.
std::string sicherheitsregel_mit(std::span<const std::string_view> hashes);

struct Aktualisierung {
  std::string_view feed;
  /// Base64 of the minisign public-key file that verifies update packages.
  std::string_view schluessel;
  std::string_view windows_installation;
};
const Aktualisierung& aktualisierung();

}  // namespace korbel::front
