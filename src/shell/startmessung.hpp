// Start-up marks for the start-up benchmark: with KORBEL_STARTMESSUNG naming a file, each mark appends one line
// "NAME MONOTONIC_NS" to it (CLOCK_MONOTONIC, comparable with the launcher's clock). Without it a mark costs one
// look at a cached flag.
#pragma once

#include <string_view>

namespace korbel::startmessung {

bool an();
// `vor_ms`: the event happened that many milliseconds ago.
void markieren(std::string_view name, double vor_ms = 0);

}  // namespace korbel::startmessung
