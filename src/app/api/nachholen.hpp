#pragma once
// What the user did while the server was away that is no editor's content: the answer to an invitation and the
// delete of a note, event, contact or task. Kept on this computer beside the unsaved edits (kinds `einladung_art`
// and `loeschung_art`), shown as done, and sent by the core once the server answers. Not part of the core's
// interface.
#include <optional>
#include <string>
#include <string_view>

#include "app/api.hpp"
#include "core/backend.hpp"
#include "core/error.hpp"
#include "store/pim.hpp"

namespace korbel_app::api::nachholen {

inline constexpr std::string_view einladung_art = "antwort";  // an answer to an invitation
inline constexpr std::string_view loeschung_art = "loeschung";

// Whether a failed write met a server that could not be reached or asked to wait: it judged nothing yet.
bool wartet(const korbel_core::error::Error& fehler);

// The user's own answer as the calendar shows it.
korbel_core::model::Zusage zusage_von(korbel_core::backend::Einladungsantwort antwort);

// Answers the invitation `nachricht` through `backend`. An answer the server does not take is kept under the
// invitation (a newer answer replaces it) and the failure is answered. An answer whose request may have reached the
// server is sent again only after the server was asked whether its event holds it already.
ApiErgebnis<void> einladung_senden(Api& api, korbel_core::backend::Backend& backend, const std::string& konto,
                                   std::string_view nachricht, korbel_core::backend::Einladungsantwort antwort,
                                   const std::optional<std::string>& kommentar, bool senden);

// The server did not take the delete of the entry `id` of kind `art` ("notiz", "termin", "kontakt", "aufgabe") for
// `fehler`. When it could not judge it yet, the delete is kept (with `ordner`, the folder the server finds the entry
// in) for the caller to do here at once; otherwise the failure is answered and the entry stays.
// `titel` names the entry where the kept delete is listed.
ApiErgebnis<void> loeschung_behalten(Api& api, const std::string& konto, std::string_view art, std::string_view id,
                                     std::string_view ordner, std::string_view titel, korbel_core::error::Error fehler);

// Sends the kept answer or delete `e` again (a delete of an entry the server no longer knows is done too); a
// failure keeps it with its new reason and is answered.
ApiErgebnis<void> nachtragen(Api& api, const korbel_store::Entwurf& e);

}  // namespace korbel_app::api::nachholen
