#pragma once
// Whether a mail was written by a machine, judged from its subject line alone: absence notices, delivery failure
// reports, read and delivery receipts. Each answer is the marker that matched, so callers can also say why.
#include <optional>
#include <string>
#include <string_view>

namespace korbel_core::autoantwort {

// For an already lower-cased text that starts with one reply or forward prefix ("re:", "aw :", "wg:", …): the text
// after its colon without leading white space. None when no prefix starts the text.
std::optional<std::string_view> antwortvorsilbe_ab(std::string_view klein);

// The absence-notice or delivery-failure marker that starts the subject, e.g. "automatische antwort".
std::optional<std::string> automatische_antwort(std::string_view betreff);

// The (longest) read or delivery receipt marker that starts the subject, e.g. "lesebestätigung".
std::optional<std::string> empfangsbestaetigung(std::string_view betreff);

}  // namespace korbel_core::autoantwort
