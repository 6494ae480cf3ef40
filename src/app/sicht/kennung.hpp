#pragma once
// Ids of tasks and notes that live only on this machine. Such an id never reaches a server; the prefix tells
// the kind ("a" for tasks, "n" for notes).
#include <cstdint>
#include <string>
#include <string_view>

namespace korbel_app::sicht {

// The prefix, `jetzt_ms` in lower-case hexadecimal, "-", and a 64-bit random number in lower-case hexadecimal of
// at least 8 digits. The random part is a keyed hash of the time under keys drawn once per thread from the
// system's random source, the first key raised by one for every id, so ids of the same millisecond differ.
std::string neue_kennung(std::string_view prefix, std::int64_t jetzt_ms);

// True exactly when `id` is the prefix followed by hexadecimal digits (either case), "-", and hexadecimal digits,
// each run non-empty.
bool ist_eigene_kennung(std::string_view prefix, std::string_view id);

}  // namespace korbel_app::sicht
