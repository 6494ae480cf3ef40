// A message list as its JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/sicht/leser.hpp"

namespace korbel_app::sicht {

/// The JSON text of `Leser::messages` (without `konto`) or `Leser::messages_von` (with it), byte for byte, written
/// row by row as the store reads them: a 10,000-row folder is held neither as rows nor as data objects. With `ab`,
/// the list's first `ab` rows are left out.
api::ApiErgebnis<std::string> messages_text(Leser& leser, std::optional<std::string_view> konto,
                                            std::optional<std::string_view> ordner, std::uint32_t limit,
                                            std::uint32_t ab = 0);

}  // namespace korbel_app::sicht
