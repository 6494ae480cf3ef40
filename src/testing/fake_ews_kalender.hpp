#pragma once
// Internal: the calendar and contact side of the fake EWS server. Calendar items and contacts are items of the
// shared state (so folders, moves, deletion, sync states and subscriptions treat them like any item) carrying a
// FakeTermin or FakeKontakt. This side answers what the mail side does not: calendar views with series expanded
// into occurrences, occurrence ids, CreateItem of calendar items, contacts and meeting answers, and UpdateItem and
// DeleteItem of calendar items and contacts.
#include "testing/fake_ews.hpp"
#include "testing/fake_ews_xml.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korbel_testing::ews_intern {

struct Kontext;

// The answer to a request this side handles; none when the request is left to the mail side.
std::optional<std::string> kalender_ausfuehren(Kontext& k, const xmlNode* anfrage);

// The CalendarItem or Contact element of an item carrying `termin` or `kontakt`: the id alone (plus the fields
// named in `felder`) unless `voll`.
std::string kalender_item_xml(const FakeNachricht& n, bool voll, const std::set<std::string, std::less<>>& felder);

// The id of occurrence `index` of the series `serie`.
std::string vorkommen_id(std::string_view serie, uint32_t index);

}  // namespace korbel_testing::ews_intern
