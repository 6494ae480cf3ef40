#pragma once
// The document editor package, an installed plug-in with the key "euro-office": found once at start-up and
// kept for the life of the process. Reading the installed layout lives in `paket_laden` alone, so the plug-in
// loader can take its place.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korbel::editor {

inline constexpr std::string_view paketkennung = "euro-office";

/// What the editor window and the editing commands use of the package's manifest.
struct Manifest {
  std::string kennung;
  std::string name;
  std::string fassung;
  std::string schema;
  std::string einstieg;
  std::vector<std::string> endungen;
  std::map<std::string, std::string> vorlagen;
  std::vector<std::string> kann;
  std::string lizenz;
  std::string quelltext;

  /// True when the file's extension (lower case, after the last full stop) is one of `endungen`.
  bool bearbeitet(std::string_view dateiname) const;
  /// The template path for an extension, or none.
  std::optional<std::string> vorlage(std::string_view endung) const;
};

struct Geladen {
  std::filesystem::path pfad;
  Manifest manifest;
};

/// The lower-case extension after the last full stop, 1 to 8 characters, or none.
std::optional<std::string> endung_von(std::string_view dateiname);

/// One installed plug-in under `wurzel`: its current version folder and manifest, or the German reason.
std::expected<Geladen, std::string> paket_laden(const std::filesystem::path& wurzel, std::string_view kennung);

/// The editor package from the plug-in root, with its scheme checked.
std::expected<Geladen, std::string> laden(const std::filesystem::path& wurzel);

}  // namespace korbel::editor
