// Reading one call of a page, the same for both front-ends: `{"cmd": NAME, "args": OBJECT | null}`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/bruecke.hpp"

namespace korbel::front {

/// The call in `rumpf` for window `fenster`, or none when it is no such object. Nesting is checked by
/// the strict reader before a value tree is built, so that a hostile depth cannot exhaust the stack.
std::optional<Aufruf> aufruf_lesen(std::string_view rumpf, std::string fenster);

}  // namespace korbel::front
