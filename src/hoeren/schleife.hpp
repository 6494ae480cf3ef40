#pragma once
// Greedy decoding can fall into a loop that repeats the same few tokens until the step limit. A loop is a block
// of 1 to 32 tokens repeated back to back at the end of the output, at least 4 times and over at least 20
// tokens, which ordinary speech does not do.
#include <cstdint>
#include <vector>

namespace korbel_hoeren {

// When `tokens` ends in such a loop, cuts it back to the first occurrence of the block and answers true.
bool schleife_kuerzen(std::vector<std::uint32_t>& tokens);

}  // namespace korbel_hoeren
