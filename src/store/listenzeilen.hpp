// Long message lists read row by row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "store/store.hpp"

namespace korbel_store {

/// The rows of `Store::liste_in_folder` (with a folder) or `Store::liste_in_account` (without), in their order,
/// each handed to `f` as it is read; none is kept, so a long list is never held as rows beside what `f` makes of it.
Ergebnis<void> listenzeilen(Store& store, std::string_view account, std::optional<std::string_view> folder,
                            uint32_t limit, const std::function<void(MessageRow&)>& f);

}  // namespace korbel_store
