#pragma once
// The data directory on disk: private to its owner, since it holds the user's mail.
#include <string_view>
#include <system_error>
#include <expected>

namespace korbel_store {

// Creates `pfad` and every missing parent with mode 0700 (owner only; the process's umask can only narrow it).
// A directory that exists already is no error and keeps its mode.
std::expected<void, std::error_code> datenverzeichnis_anlegen(std::string_view pfad);

}  // namespace korbel_store
