// The language-model settings: reading and setting endpoint, model and key (after a probe), the thinking mode,
// the embedding model, the probe on demand and the comparison of both thinking modes on a sample letter.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "agent/provider.hpp"
#include "shell/befehl.hpp"

namespace korbel_auth::speicher {
class TokenSpeicher;
}

namespace korbel {

/// The keychain store that holds the model key under "korbel:modell" (the desktop keychain unless a test
/// replaced it).
std::shared_ptr<korbel_auth::speicher::TokenSpeicher> modell_schluesselbund();
void modell_schluesselbund_setzen(std::shared_ptr<korbel_auth::speicher::TokenSpeicher> speicher);

/// One tiny structured request; the reported usage, or the error's display text.
std::expected<korbel_agent::provider::Verbrauch, std::string> modell_probe(
    const korbel_agent::provider::LlmProvider& modell);

/// Scheme, host and port of an address in lower case ("https://host:443"); empty when it has none.
std::string herkunft(std::string_view url);

namespace befehle {
Ergebnis modell_lesen(Ruf& ruf);
Ergebnis modell_setzen(Ruf& ruf);
Ergebnis modell_pruefen(Ruf& ruf);
Ergebnis modell_vergleichen(Ruf& ruf);
Ergebnis modell_denkmodus_setzen(Ruf& ruf);
Ergebnis einbett_modell_setzen(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
