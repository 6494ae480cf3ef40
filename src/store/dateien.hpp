#pragma once
// The data directory on disk: private to its owner, since it holds the user's mail.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace korbel_store {

// Creates `pfad` and every missing parent with mode 0700 (owner only; the process's umask can only narrow it).
// A directory that exists already is no error and keeps its mode.
std::expected<void, std::error_code> datenverzeichnis_anlegen(std::string_view pfad);

// Takes the rights of group and others from the folder `ordner` and everything beneath it (0755 becomes 0700,
// 0644 becomes 0600), for folders made earlier or by other code with a wider mode. Links are not followed. Fails
// only when the folder itself cannot be changed; an entry that cannot be (not the user's) is left as it is.
std::expected<void, std::error_code> privat_halten(const std::filesystem::path& ordner);

}  // namespace korbel_store
