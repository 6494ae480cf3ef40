#pragma once
// The check list `dateien.sha256` of a package (sha256sum text layout) and the chain that ties it to the
// manifest's `pruefsumme`, the publisher's Ed25519 signature over the list, and the folder size of a tree.
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugin/manifest.hpp"

namespace korbel_app::plugin {

/// Files of a package that the check list itself cannot cover.
inline constexpr std::string_view kPrueflisteName = "dateien.sha256";
inline constexpr std::string_view kSignaturName = "dateien.sha256.sig";
inline constexpr std::string_view kHerausgeberName = "herausgeber.pub";

/// One line of the check list: the digest as written and the path after the two blanks.
struct Prueflistenzeile {
  std::string_view digest, pfad;
};
/// The non-blank lines of a decoded check list (each trimmed, CR dropped); a line without two blanks in a row
/// is answered as the error (trimmed).
std::expected<std::vector<Prueflistenzeile>, std::string_view> zeilen_lesen(std::string_view text);

/// The raw check list tied to the manifest's `pruefsumme` and read into its lines, each path passing the package
/// path rule; answers the listed paths in file order. No listed file is read: what an archive may hold is known
/// before anything of it is unpacked.
PluginErgebnis<std::vector<std::string>> pruefliste_lesen(std::string_view roh, const Manifest& m);
/// Verifies every listed file of the unpacked package in `ordner` (hashes streamed, a path listed twice read once)
/// and the list against the manifest's `pruefsumme`; answers the listed paths in file order (a path listed twice
/// appears twice).
PluginErgebnis<std::vector<std::string>> pruefliste_pruefen(const std::filesystem::path& ordner, const Manifest& m);
/// The number of verified lines of pruefliste_pruefen.
PluginErgebnis<std::size_t> pruefsummen_pruefen(const std::filesystem::path& ordner, const Manifest& m);

/// What the publisher signs: the digests of the raw `plugin.json` and of the raw check list, so that neither
/// the manifest (its rights) nor any listed file can change without breaking the signature.
std::string zu_unterschreiben(std::string_view manifest_roh, std::string_view liste_roh);
/// The files of a package that its signature covers, as they were read (none: the file is missing).
struct Unterschrieben {
  std::optional<std::string> schluessel;  ///< `herausgeber.pub`
  std::optional<std::string> signatur;    ///< `dateien.sha256.sig`
  std::string_view manifest, liste;       ///< the raw `plugin.json` and check list
};
/// The publisher key of a package (`herausgeber.pub`, Base64 of 32 bytes) after its signature
/// `dateien.sha256.sig` (Base64 of 64 bytes) over zu_unterschreiben was verified.
PluginErgebnis<std::string> signatur_pruefen(const Unterschrieben& paket, const Manifest& m);
/// The key as the user compares it: the first 32 hex digits of its SHA-256 in groups of four.
std::string fingerabdruck(std::string_view schluessel_base64);

/// The check list of an installed package, tied to its manifest's `pruefsumme` but without reading the listed
/// files: what the package vouches for. A server of the package hands out listed files only, each verified
/// against its digest when it is read, so a file changed or added after the installation is refused.
class Bestand {
 public:
  /// The list read and checked as pruefliste_pruefen checks it, up to the listed files themselves.
  static PluginErgebnis<Bestand> lesen(const std::filesystem::path& ordner, const Manifest& m);

  const std::filesystem::path& ordner() const { return ordner_; }
  bool gelistet(std::string_view pfad) const;
  /// Whether `bytes` are the listed file `pfad`: refused when it is not listed or differs.
  PluginErgebnis<void> stimmt(std::string_view pfad, std::string_view bytes) const;
  /// The listed file's bytes, verified.
  PluginErgebnis<std::string> lesen(std::string_view pfad) const;
  /// The listed file verified in place, hashed in chunks (model weights of several GB).
  PluginErgebnis<void> pruefen(std::string_view pfad) const;

 private:
  PluginErgebnis<const std::string*> digest(std::string_view pfad) const;

  std::filesystem::path ordner_;
  std::map<std::string, std::string, std::less<>> digests_;  // lower-case; empty when listed twice differently
};

/// SHA-256 of a file, read in fixed chunks, as 64 lower-case hex digits; or the system's error text.
std::expected<std::string, std::string> sha256_datei(const std::filesystem::path& pfad);

/// Bytes of all files below a folder (0 when it cannot be listed).
std::uint64_t groesse_von(const std::filesystem::path& ordner);

}  // namespace korbel_app::plugin
