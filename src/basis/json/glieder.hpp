#pragma once
// The members of a JSON object as slices of its text, for readers that hand values on as written instead of
// building a value tree (a call's arguments, an attachment of tens of megabytes).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {

using Glieder = std::map<std::string, std::string_view, std::less<>>;

// Each member's value as its own JSON text (checked as a whole, its nesting bounded as `lesen` bounds it), by key;
// none when it is no object or names a key twice. `text` is the text `l` reads; `l` stands before the object and ends after it.
std::optional<Glieder> mitglieder(Leser& l, std::string_view text);
// The same for a whole text, which must hold nothing but white space after the object.
std::optional<Glieder> mitglieder(std::string_view text);

}  // namespace korbel_basis::json
