#pragma once
// The plug-in root and the installed plug-ins below it: <root>/<kennung>/aktuell.txt names the current version
// folder <root>/<kennung>/<fassung>/, which holds the unpacked package. Every call reads the disk afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/plugin/manifest.hpp"

namespace korbel_app::plugin {

/// A loaded plug-in: its version folder and its manifest.
struct Geladen {
  std::filesystem::path ordner;
  Manifest manifest;
};

inline constexpr std::string_view kKeinOrt = "Es gibt keinen Ort für Plugins (HOME fehlt).";
/// Why text that must be UTF-8 is refused.
inline constexpr std::string_view kKeinUtf8 = "Der Text ist kein gültiges UTF-8";

/// `KORBEL_PLUGINS` when it names a folder, else KORBEL/plugins in the user's data folder (XDG_DATA_HOME or
/// ~/.local/share); none without either.
std::optional<std::filesystem::path> wurzel();
/// The root as the user should read it (`KORBEL_PLUGINS` as set, whether or not it exists).
std::string wurzel_text();
/// The checked `kennung`'s current version; the asked name is validated before any file is touched.
PluginErgebnis<Geladen> laden(std::string_view kennung);
/// The same under a given root.
PluginErgebnis<Geladen> laden(const std::filesystem::path& wurzel, std::string_view kennung);
/// The manifest of a version folder with the existence of its key files checked.
PluginErgebnis<Manifest> manifest_lesen(const std::filesystem::path& ordner);
/// One entry per plug-in folder: loaded, or the error's display text ("Ablage: …"). Unsorted. Hidden folders
/// (names beginning with a dot: an installation under way or cut short) are not plug-in folders.
std::vector<std::variant<Geladen, std::string>> liste();
std::vector<std::variant<Geladen, std::string>> liste(const std::filesystem::path& wurzel);
/// The first listed model plug-in whose purpose is `diktat`.
std::optional<Geladen> diktatmodell();
std::optional<Geladen> diktatmodell(const std::filesystem::path& wurzel);
/// The text of `LIZENZ.txt` or `LIZENZEN.md` of a plug-in.
PluginErgebnis<std::string> lizenzdatei(std::string_view kennung, std::string_view datei);
/// "<schema>://localhost", empty for an empty name.
std::string ursprung(std::string_view schema);

/// The folder a version is moved to while its replacement takes its place; loading uses it while the version
/// folder itself is missing, so an installation cut short in between leaves the plug-in working.
std::filesystem::path beiseite_ordner(const std::filesystem::path& plugin_ordner, std::string_view fassung);

/// The hidden folder of the root where a package of `kennung` is unpacked and checked before anything of it
/// appears under the plug-in's own folder; listings pass over it.
std::filesystem::path bereitstellung(const std::filesystem::path& wurzel, std::string_view kennung);

/// The hidden folder of the root a plug-in folder is renamed to when the plug-in is removed: out of use in that one
/// step, its files are deleted only afterwards; listings and loading pass over it.
std::filesystem::path weg_ordner(const std::filesystem::path& wurzel, std::string_view kennung);

/// The `kennung` rules of the manifest (characters, length, no dash at either end).
PluginErgebnis<void> kennung_pruefen(std::string_view kennung);

}  // namespace korbel_app::plugin
