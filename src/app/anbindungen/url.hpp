#pragma once
// Reading a base address of a company system by the rules of the URL standard, as far as HTTP(S) addresses
// need them; the scheme rule itself is the connection's.
#include <string>
#include <string_view>

#include "app/anbindungen.hpp"

namespace korbel_app::anbindungen {

// An absolute address without credentials, query or fragment; failures carry the user's message.
Ergebnis<Adresse> adresse_lesen(std::string_view text);
// Appends `segment` percent-encoded as one path segment ("/" becomes "%2F", "%" becomes "%25").
void segment_anhaengen(std::string& pfad, std::string_view segment);
// Appends `text` in application/x-www-form-urlencoded form (space as "+").
void formular_anhaengen(std::string& aus, std::string_view text);

}  // namespace korbel_app::anbindungen
