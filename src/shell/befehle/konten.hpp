// The account commands: connecting Exchange and Microsoft 365 mailboxes, the account list, disconnecting and
// removing accounts, shared mailboxes.
#pragma once

#include <optional>
#include <string>

#include "shell/befehl.hpp"

namespace korbel {
struct AppState;
/// The busy answer of the removing commands while another holder (a synchronisation) has the core.
inline constexpr std::string_view kern_beschaeftigt =
    "Gerade läuft ein Abgleich. Ein Postfach lässt sich erst danach entfernen — sonst bräche er mitten im "
    "Schreiben ab.";
/// Stops the main mail watcher, every shared-mailbox watcher and the shared-mailbox discovery.
void alle_waechter_stoppen(AppState& z);
}  // namespace korbel

namespace korbel {

/// The rejection of the connect commands: a German text and, where the identity platform says consent is
/// missing, the administrator-consent link.
struct VerbindenFehler {
  std::string text;
  std::optional<std::string> freigabe;

  static VerbindenFehler schlicht(std::string text) { return {std::move(text), std::nullopt}; }
  /// {"text": …, "freigabe": … or null}
  std::string json() const;
  /// As the command's rejection.
  std::unexpected<std::string> abweisung() const { return json_fehler(json()); }
};

namespace befehle {
Ergebnis exchange_verbinden(Ruf& ruf);
Ergebnis windows_identitaet(Ruf& ruf);
Ergebnis konto_aktuell(Ruf& ruf);
Ergebnis konten(Ruf& ruf);
Ergebnis trennen_verlust(Ruf& ruf);
Ergebnis konto_trennen(Ruf& ruf);
Ergebnis konto_entfernen(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
