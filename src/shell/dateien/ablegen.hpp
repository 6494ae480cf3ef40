#pragma once
// Writing a file into a folder the user chose, and marking a saved attachment as coming from the internet.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace korbel {

/// Writes `inhalt` as `name` (already settled by `ablagename`) into the existing folder `ordner` and answers the
/// path written. The bytes go to a hidden sibling first, are synced and then renamed into place, so a failed write
/// never leaves a half file and a failed overwrite keeps the old one. Siblings that killed saves left in the folder
/// (unlocked, an hour old) are removed on the next save into it. An existing file is replaced only with
/// `ueberschreiben` (otherwise the answer is "SCHON_DA:" and the target path); a name that is a link leading out
/// of the folder, or a link to nothing, is refused. Files are created without execute bits.
std::expected<std::string, std::string> datei_ablegen(const std::filesystem::path& ordner, std::string_view name,
                                                      std::span<const std::uint8_t> inhalt, bool ueberschreiben);

/// The origin mark: the extended attribute `user.xdg.origin.url` of a saved attachment, as desktop file managers
/// and browsers read it. A failure is only written to standard error.
void herkunftsmarke_setzen(const std::filesystem::path& pfad);

/// The mark's attribute name and value.
inline constexpr const char* herkunft_attribut = "user.xdg.origin.url";
inline constexpr std::string_view herkunft_wert = "about:internet";

}  // namespace korbel
