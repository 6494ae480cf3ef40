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
/// The first `ab` rows of the list are skipped (and then at most `limit` handed on): lists read in pieces this way
/// join up to the whole list as long as it does not change in between.
Ergebnis<void> listenzeilen(Store& store, std::string_view account, std::optional<std::string_view> folder,
                            uint32_t limit, uint32_t ab, const std::function<void(MessageRow&)>& f);

}  // namespace korbel_store
