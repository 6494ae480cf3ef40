#pragma once
// Small file helpers of the plug-in code: whole reads with the system's error text, and replacing a small file
// through a temporary sibling.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korbel_app::plugin::datei {

/// The whole file, or the system's error text.
std::expected<std::string, std::string> lesen(const std::filesystem::path& pfad);
/// Writes `inhalt` to `pfad` through `pfad`.neu: written, synced, renamed over, folder synced.
std::expected<void, std::string> ersetzen(const std::filesystem::path& pfad, std::string_view inhalt);
/// Syncs a folder so that renames inside it survive a crash.
void ordner_sichern(const std::filesystem::path& ordner);
/// The text of an errno value.
std::string fehlertext(int nummer);

}  // namespace korbel_app::plugin::datei
