#pragma once
// Conversions between instants (signed epoch milliseconds) and the time texts exchanged with mail servers:
// ISO 8601 in UTC and the RFC 2822 date of outgoing mail. Proleptic Gregorian calendar, UTC only, every day
// 86,400 seconds; a local time is converted only by a numeric offset written in the text itself.
// Pure functions: no clock, no time-zone tables, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korbel_core::zeit {

// "YYYY-MM-DDThh:mm:ssZ" in UTC; milliseconds are cut (floored), never rounded. The year has at least four
// characters counting a sign ("0005", "-001", "12345"). Defined for every instant.
std::string iso_aus_zeit(int64_t ms);

// An ISO 8601 date-time with a required zone ("Z", "z", "+hh", "+hhmm", "+hh:mm"): optional fraction digits
// after the seconds are dropped; offsets outside -12:00..+14:00 are refused. None for anything malformed.
std::optional<int64_t> zeit_aus_iso(std::string_view text);

// The first 19 bytes as "YYYY-MM-DDThh:mm:ss" taken as UTC; whatever follows is ignored. Second 60 is accepted
// and lands on the next minute. None when malformed or not a calendar date.
std::optional<int64_t> wanduhr_aus_iso(std::string_view text);

// "Thu, 01 Jan 1970 00:00:00 +0000": English names, always UTC. Defined for every instant.
std::string rfc2822_aus_zeit(int64_t ms);

// Days of `monat` (1..12) in `jahr` with Gregorian leap years; 0 for a month outside 1..12.
uint32_t tage_im_monat(int64_t jahr, uint32_t monat);

// Days since 1970-01-01 of the civil date; nothing is validated (day 0 is the last day of the month before).
// Years so far out that the day number does not fit into 64 bits saturate at the int64 bounds.
int64_t tage_seit_epoche(int64_t jahr, uint32_t monat, uint32_t tag);

}  // namespace korbel_core::zeit
