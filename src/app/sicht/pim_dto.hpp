#pragma once
// Calendar entries and contacts as the user interface sees them. Pure conversions; they never fail.
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/dto.hpp"
#include "core/model.hpp"
#include "store/korrespondenz.hpp"
#include "store/pim.hpp"

namespace korbel_app::sicht {

// The id of the series master an occurrence names through the backends' series markers; none for a master or a
// single event.
std::optional<std::string> serienmaster(const korbel_core::model::CalendarEvent& termin);

// The event's entry; series membership is read from the rule and from the backends' series markers.
dto::TerminDto termin_dto(korbel_core::model::CalendarEvent termin);

// The contact with its remembered form of address (the first of its addresses, in order, that has an entry in
// `anreden`, keyed by the address's lookup key) and whether one of its addresses is among `eigene` (trimmed,
// lower-cased addresses of the user).
dto::KontaktDto kontakt_dto(korbel_core::model::Contact kontakt,
                            const std::map<std::string, korbel_store::AnredeEintrag>& anreden,
                            const std::set<std::string>& eigene);

// The task; `nurHier` for an id made here with the prefix "a".
dto::AufgabeDto aufgabe_dto(korbel_core::model::Task aufgabe);

// The note; `nurHier` for an id made here with the prefix "n".
dto::NotizDto notiz_dto(korbel_core::model::Note notiz);

dto::KontaktordnerDto kontaktordner_dto(korbel_core::model::Sammelordner ordner);

// Task or note folders with their item counts: the count filed under each folder's id, plus `ohne_ordner` (the
// items without folder) for the standard folder.
std::vector<dto::SammelordnerDto> sammelordner_dtos(std::vector<korbel_core::model::Sammelordner> ordner,
                                                    std::span<const korbel_store::OrdnerAnzahl> zaehler,
                                                    std::uint64_t ohne_ordner);

}  // namespace korbel_app::sicht
