#pragma once
// Installing a plug-in package from a ZIP archive on disk: manifest checked, entries unpacked into the staging
// folder <kennung>/.neu-<fassung> within fixed limits, check list, publisher signature and key pin verified,
// then the version put in place so that a crash at any moment leaves a working plug-in.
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
inline constexpr std::size_t kEintraegeGrenze = 100'000;

/// The points between the steps of replacing a version, for crash tests.
enum class Schritt : std::uint8_t { entpackt, beiseite, eingesetzt, umgestellt };
using Schrittmelder = std::function<void(Schritt)>;

PluginErgebnis<Eingespielt> einspielen(const std::filesystem::path& archiv, const Schrittmelder& melder = {});

}  // namespace korbel_app::plugin
