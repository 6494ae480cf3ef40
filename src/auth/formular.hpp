#pragma once
// application/x-www-form-urlencoded, as query strings and POST bodies of the identity platform use it.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_auth::formular {

using Paare = std::vector<std::pair<std::string, std::string>>;

// One value: ASCII letters, digits and "*-._" stay, space becomes "+", every other byte "%XX".
std::string kodieren(std::string_view text);
// "name=wert&name=wert" in the given order.
std::string serialisieren(const Paare& paare);
// The pairs of a query or body; of repeated names the last one counts. Malformed escapes stay as written,
// bytes that are not UTF-8 become U+FFFD.
std::map<std::string, std::string> dekodieren(std::string_view text);

}  // namespace korbel_auth::formular
