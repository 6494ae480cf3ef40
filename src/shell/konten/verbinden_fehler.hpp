// The rejection of the connect commands (Exchange, Microsoft 365, shared mailboxes).
#pragma once

#include <optional>
#include <string>

#include "shell/befehl.hpp"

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

}  // namespace korbel
