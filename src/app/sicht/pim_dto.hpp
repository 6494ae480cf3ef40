#pragma once
// Calendar entries and contacts as the user interface sees them. Pure conversions; they never fail.
#include <map>
#include <set>
#include <string>

#include "app/dto.hpp"
#include "core/model.hpp"
#include "store/korrespondenz.hpp"

namespace korbel_app::sicht {

// The event's entry; series membership is read from the rule and from the backends' series markers.
dto::TerminDto termin_dto(korbel_core::model::CalendarEvent termin);

// The contact with its remembered form of address (the first of its addresses, in order, that has an entry in
// `anreden`, keyed by the address's lookup key) and whether one of its addresses is among `eigene` (trimmed,
// lower-cased addresses of the user).
dto::KontaktDto kontakt_dto(korbel_core::model::Contact kontakt,
                            const std::map<std::string, korbel_store::AnredeEintrag>& anreden,
                            const std::set<std::string>& eigene);

}  // namespace korbel_app::sicht
