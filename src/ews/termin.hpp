#pragma once
// Calendar items of EWS answers as CalendarEvent records, including the recurrence of a series as RRULE text, and
// the request pieces that write an event back: the new item, the field updates of a changed one, and a series as
// an Exchange recurrence element.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/wiederholung.hpp"
#include "ews/xml.hpp"

namespace korbel_ews::termin {

// The event of one CalendarItem element; none without item id or without a readable start. `account` fills the
// record's account.
std::optional<korbel_core::model::CalendarEvent> termin_aus(const xml::Knoten& item, std::string_view account);

// The series of a Recurrence element; none for patterns and ranges this system does not carry (relative monthly
// or yearly patterns, regenerating tasks) or that cannot be read.
std::optional<korbel_core::wiederholung::Wiederholung> wiederholung_aus(const xml::Knoten& recurrence);

// The CreateItem request of a new event in the default calendar of the mailbox `postfach` (its t:Mailbox
// element), with `marke` (a t:ExtendedProperty element carrying its token, or empty). Fails, before anything is
// sent, for a series Exchange cannot hold.
std::expected<std::string, korbel_core::error::Error> rumpf_termin_anlegen(
    std::string_view postfach, const korbel_core::model::CalendarEvent& event, std::string_view marke = {});

// The t:SetItemField and t:DeleteItemField elements that bring the server's copy in line with `event`. Attendees,
// organiser, an absent body and an absent or unwritable series are left as the server has them.
std::string rumpf_termin_updates(const korbel_core::model::CalendarEvent& event);

// The same, knowing the server's copy as it reads now (`jetzt`): a description that reads as the server's and a
// series unchanged in rule and start are left alone too.
std::string rumpf_termin_updates(const korbel_core::model::CalendarEvent& event,
                                 const std::optional<korbel_core::model::CalendarEvent>& jetzt);

// The t:Recurrence element of `regel` for a series starting at `start_ms` (day and month of monthly and yearly
// series follow from the start's date in UTC). Fails for yearly series with a gap, which Exchange cannot hold.
std::expected<std::string, korbel_core::error::Error> rumpf_wiederholung(
    const korbel_core::wiederholung::Wiederholung& regel, std::int64_t start_ms);

}  // namespace korbel_ews::termin
