#pragma once
// Installing a plug-in package from a ZIP archive on disk: manifest, check list, publisher signature, key pin and
// the archive's directory (entry count, names, sizes, every file listed) checked before anything is written; then
// the entries unpacked into the hidden staging folder .neu-<kennung>/<fassung> of the root and their digests
// verified; only then does anything appear under the plug-in's folder, and the version is put in place so that
// a crash at any moment leaves the old or the new version working, with the publisher pinned before either counts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/plugin/manifest.hpp"

namespace korbel_app::plugin {

struct Eingespielt {
  Manifest manifest;
  std::size_t dateien = 0;
  /// The publisher key's fingerprint, and whether this install pinned it for the first time.
  std::string herausgeber;
  bool neu_vertraut = false;
};

inline constexpr std::uint64_t kEntpacktGrenze = 4'000'000'000ULL;
/// More entries than any plug-in needs: such an archive is refused before anything of it is read.
inline constexpr std::size_t kEintraegeGrenze = 10'000;

/// The points between the steps of replacing a version, for crash tests.
enum class Schritt : std::uint8_t { entpackt, beiseite, eingesetzt, umgestellt };
using Schrittmelder = std::function<void(Schritt)>;

PluginErgebnis<Eingespielt> einspielen(const std::filesystem::path& archiv, const Schrittmelder& melder = {});

}  // namespace korbel_app::plugin
