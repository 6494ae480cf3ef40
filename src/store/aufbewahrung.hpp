#pragma once
// Retention of mirrored mail: removing what fell out of the kept period, without touching rows that still wait
// for their content.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace korbel_store::aufbewahrung {

// Deletes the account's messages received before `grenze_ms` (one transaction) and answers their ids. Rows with
// receive time 0 are placeholders whose content the next sync fetches; their age is unknown, so they stay.
Ergebnis<std::vector<std::string>> veraltete_loeschen(Store& store, std::string_view account, int64_t grenze_ms);

}  // namespace korbel_store::aufbewahrung
