// The command table: all 234 commands of the web UI with their parameters, execution classes, argument
// size limits and bodies, fixed when the program is built; and the exact, byte-wise name lookup.
#pragma once

#include <span>
#include <string_view>

#include "shell/befehl.hpp"

namespace korbel {

/// Every command, by registration index.
std::span<const Befehl> befehlstabelle();

/// The command of exactly this name (case-sensitive, nothing trimmed), or none.
const Befehl* befehl_finden(std::string_view name) noexcept;

/// Arguments larger than this are refused unless the command's row allows more.
inline constexpr std::size_t grenze_ueblich = 1u << 20;

}  // namespace korbel
