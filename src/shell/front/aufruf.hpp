// Reading one call of a page, the same for both front-ends: `{"cmd": NAME, "args": OBJECT | null}`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/bruecke.hpp"

namespace korbel::front {

/// The call in `rumpf` for window `fenster`, or none when it is no such object or names a member twice. The
/// whole body is checked by the strict reader, nesting included, so that a value tree built of the arguments later
/// cannot exhaust the stack; the arguments are their own slice of the body, as the page wrote them.
std::optional<Aufruf> aufruf_lesen(std::string_view rumpf, std::string fenster);

}  // namespace korbel::front
