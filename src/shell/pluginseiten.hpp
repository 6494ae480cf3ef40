// The pages of plug-ins, each plug-in on its own URI scheme named by its manifest's `schema`: built once at
// start from the files its check list verifies (held in memory), with the page bridge and base style sheet
// under /_korbel/ and the bridge injected into every HTML page. Schemes claimed by two plug-ins serve neither.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugin/manifest.hpp"
#include "shell/schemata.hpp"

namespace korbel::pluginseiten {

struct Paket {
  korbel_app::plugin::Manifest manifest;
  std::map<std::string, std::string> dateien;
};

inline constexpr std::uint64_t kDateiGrenze = 10'000'000;
inline constexpr std::uint64_t kPaketGrenze = 30'000'000;

/// Builds the table from the installed plug-ins (those that fail any check are passed over silently).
std::map<std::string, Paket> laden();
/// The process-wide table, built on first use and read-only afterwards.
const std::map<std::string, Paket>& pakete();
/// Whether a relative request or list path is acceptable.
bool sicher(std::string_view pfad);
/// Whether the manifest is served exactly as it was verified at start.
bool aktiv(const korbel_app::plugin::Manifest& manifest);
/// Answers one request of the scheme `schema` from `tabelle` at once.
void bedienen(const std::map<std::string, Paket>& tabelle, std::string_view schema, const Seitenanfrage& anfrage,
              const Seitenantworten& antworten);

/// The tags put before </head> of every served page.
inline constexpr std::string_view kEinschub =
    "<link rel=stylesheet href=/_korbel/ui.css><script src=/_korbel/sdk.js></script>";
inline constexpr std::string_view kSicherheitsregel =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'";

}  // namespace korbel::pluginseiten
