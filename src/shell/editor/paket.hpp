#pragma once
// The document editor package, the installed plug-in "euro-office": loaded once at start-up through the plug-in
// loader and kept for the life of the process together with its check list, so that the editor scheme hands
// out listed, verified files only.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/plugin/manifest.hpp"
#include "app/plugin/pruefliste.hpp"

namespace korbel::editor {

inline constexpr std::string_view paketkennung = "euro-office";

using Manifest = korbel_app::plugin::Manifest;

struct Geladen {
  std::filesystem::path pfad;
  Manifest manifest;
  /// The package's check list, tied to the manifest: every package file served or read is verified against it.
  korbel_app::plugin::Bestand bestand;
};

/// The editor package from the plug-in root, with its scheme and its check list checked; or the German text why
/// not (the loader's errors as "Ablage: …").
std::expected<Geladen, std::string> laden();
std::expected<Geladen, std::string> laden(const std::filesystem::path& wurzel);

}  // namespace korbel::editor
