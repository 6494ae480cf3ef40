// Handing an address to the desktop's handler (xdg-open, started with an argument vector, never
// through a shell). Only http, https and mailto addresses are handed on.
#pragma once

#include <string_view>

namespace korbel::front {

bool ist_externe_adresse(std::string_view adresse);
/// Starts xdg-open for the address and does not wait for it; false when refused or not started.
bool extern_oeffnen(std::string_view adresse);

}  // namespace korbel::front
