// Reporting a delivered message to the spam-filter relay from the main window's spam question.
#pragma once

#include "shell/befehl.hpp"

namespace korbel::befehle {
/// `smtp_mail_feedback` {id, action, konto?}: the relay's JSON answer for the message of the account given (else
/// the current one), or a German error text. The message stays where it is.
Ergebnis smtp_mail_feedback(Ruf& ruf);
}  // namespace korbel::befehle
