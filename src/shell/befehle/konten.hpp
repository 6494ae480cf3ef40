// The account commands: connecting Exchange and Microsoft 365 mailboxes, the account list, disconnecting and
// removing accounts, shared mailboxes.
#pragma once

#include <optional>
#include <string>

#include "shell/befehl.hpp"
#include "shell/konten/verbinden_fehler.hpp"

namespace korbel {
struct AppState;
/// The busy answer of the removing commands while another holder (a synchronisation) has the core.
inline constexpr std::string_view kern_beschaeftigt =
    "Gerade läuft ein Abgleich. Ein Postfach lässt sich erst danach entfernen — sonst bräche er mitten im "
    "Schreiben ab.";
/// Stops the main mail watcher, every shared-mailbox watcher and the shared-mailbox discovery.
void alle_waechter_stoppen(AppState& z);
}  // namespace korbel

namespace korbel::ersteinrichtung {
/// What the first-run dialog may pre-fill from the operating system's signed-in identity.
struct Identitaet {
  std::optional<std::string> adresse;
  std::string benutzer;
  std::optional<std::string> domaene;
  std::optional<std::string> ews_server;
  bool windows = false;
  /// Whether Microsoft 365 sign-in has an application id, so the dialog can say what is missing before the press.
  bool anwendungs_id = false;
  /// The record as the UI reads it: adresse, benutzer, domaene, ewsServer, windows, anwendungsId.
  std::string json() const;
};
/// Linux has no signed-in directory identity: the record is always empty.
Identitaet lesen();
}  // namespace korbel::ersteinrichtung

namespace korbel {

namespace befehle {
Ergebnis exchange_verbinden(Ruf& ruf);
Ergebnis konto_verbinden(Ruf& ruf);
Ergebnis freigabe_starten(Ruf& ruf);
Ergebnis windows_identitaet(Ruf& ruf);
Ergebnis geteiltes_postfach(Ruf& ruf);
Ergebnis konto_aktuell(Ruf& ruf);
Ergebnis konten(Ruf& ruf);
Ergebnis trennen_verlust(Ruf& ruf);
Ergebnis konto_trennen(Ruf& ruf);
Ergebnis konto_entfernen(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
