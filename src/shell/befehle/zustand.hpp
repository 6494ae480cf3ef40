// Commands answered from the application state itself: the background notice, the change counter and whether
// a language model is set.
#pragma once

#include "shell/befehl.hpp"

namespace korbel_app::api {
class Api;
}
namespace korbel {
struct AppState;
}

namespace korbel::befehle {
Ergebnis hinweis(Ruf& ruf);
Ergebnis sync_stand(Ruf& ruf);
Ergebnis has_model(Ruf& ruf);
Ergebnis status(Ruf& ruf);

/// After the core was swapped (connect, disconnect, removal; the caller holds the core): remembers the new
/// core's status, so a `status` answered while a sync holds the core never names the previous mailbox.
void status_merken(AppState& z, korbel_app::api::Api& kern);
}  // namespace korbel::befehle
