// The process's one spam-filter relay client: the Secret Service for the stored sign-in, the desktop browser for
// the sign-in page, the system's trust store. With KORBEL_TEST_CA set (end-to-end tests), loopback HTTPS peers are
// trusted through that file as for the mail peers, and KORBEL_TEST_BROWSER names the program that opens the
// sign-in page instead of xdg-open.
#pragma once

#include <memory>

#include "app/sendrik/sendrik.hpp"
#include "shell/werkzeug_ausfuehren.hpp"

namespace korbel {

/// The relay client, built on first use.
std::shared_ptr<korbel_app::sendrik::Relais> sendrik_relais();
/// Replaces the relay client for the rest of the process (tests).
void sendrik_relais_setzen(std::shared_ptr<korbel_app::sendrik::Relais> relais);

/// The quarantine tools of the tool layer, served by `sendrik_relais()`.
std::shared_ptr<werkzeug::Relais> sendrik_werkzeuge();

}  // namespace korbel
