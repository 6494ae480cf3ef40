#pragma once
// The plug-in manifest `plugin.json`: the record, its strict reader and the rule check every installed or
// installable package must pass, plus the identifier and package-path checks the other plug-in code shares.
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/fehler.hpp"
#include "app/werkzeuge.hpp"
#include "basis/json/leser.hpp"

namespace korbel_app::plugin {

using api::ApiError;
template <class T>
using PluginErgebnis = std::expected<T, ApiError>;

inline constexpr std::string_view kZeichenKennung = "abcdefghijklmnopqrstuvwxyz0123456789-";
inline constexpr std::string_view kZeichenFassung =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+-_";
inline constexpr std::string_view kZeichenBuchstaben = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kZeichenIcon = "abcdefghijklmnopqrstuvwxyz-";
inline constexpr std::string_view kZeichenEndung = "abcdefghijklmnopqrstuvwxyz0123456789";

/// The plug-in contract this program speaks.
inline constexpr std::uint32_t kVertrag = 2;

enum class Art : std::uint8_t { editor, modell };

struct Modellangaben {
  std::string zweck, gewichte, wortschatz, aufbau, sprache;
  friend bool operator==(const Modellangaben&, const Modellangaben&) = default;
};

struct UiBeitrag {
  std::string id, ort, titel, icon, seite;
  friend bool operator==(const UiBeitrag&, const UiBeitrag&) = default;
};

struct PluginUi {
  std::uint32_t vertrag = 0;
  std::vector<UiBeitrag> beitraege;
  friend bool operator==(const PluginUi&, const PluginUi&) = default;
};

struct Manifest {
  std::string kennung, name, fassung;
  Art art = Art::editor;
  std::string schema, einstieg;
  std::optional<Modellangaben> modell;
  std::vector<std::string> rechte;
  std::optional<PluginUi> ui;
  std::vector<std::string> endungen;
  std::map<std::string, std::string> vorlagen;
  std::vector<std::string> kann;
  std::uint32_t vertrag = 0;
  std::string lizenz, quelltext, pruefsumme, gebaut, nachschub;

  /// The first broken rule's message, in rule order.
  PluginErgebnis<void> pruefen() const;
  /// The template path for an extension (any letter case), or none.
  std::optional<std::string> vorlage(std::string_view endung) const;
  /// Whether the file's extension is one of `endungen`.
  bool bearbeitet(std::string_view dateiname) const;
  /// The known rights in manifest order, repetitions kept.
  std::vector<werkzeuge::Recht> rechte_liste() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

/// An update offer (read with the same rules as the manifest).
struct Nachschub {
  std::string kennung, fassung, paket, hinweise;
};

korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Manifest& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Nachschub& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, PluginUi& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, UiBeitrag& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Art& ziel);

/// The whole manifest as compact JSON in field order: equal texts for equal manifests.
std::string als_json(const Manifest& m);
/// The manifest as compact JSON in field order (the `ui` block alone is what the plug-in list shows).
std::string ui_als_json(const PluginUi& ui);

/// Identifier check: 1 to `hoechstens` bytes, every byte from `erlaubt`.
PluginErgebnis<void> nur(std::string_view erlaubt, std::string_view wert, std::size_t hoechstens,
                         std::string_view feld);
/// A version name: the identifier check with the version set and 60 bytes, and a letter or digit first.
PluginErgebnis<void> fassung_pruefen(std::string_view wert, std::string_view feld);
/// Orders two versions: runs of digits compare as numbers, everything else byte by byte ("1.10" > "1.9").
std::strong_ordering fassung_vergleichen(std::string_view a, std::string_view b);
/// Package path check: 1 to 200 bytes, relative, no `\` or `:`, no empty, `.` or `..` segment.
PluginErgebnis<void> im_paket(std::string_view wert, std::string_view feld);
/// The lower-case extension of a file name (1 to 8 letters or digits), or none.
std::optional<std::string> endung_von(std::string_view dateiname);

/// Why a plug-in file read as JSON (a manifest, an update offer) was refused, in German with where reading stopped:
/// the strict reader's own messages are English and kept byte for byte for the formats that store them.
std::string lesefehler(const korbel_basis::json::Fehler& fehler);

/// An `Ablage` error with this sentence.
inline ApiError ablage(std::string text) { return ApiError::ablage(std::move(text)); }

}  // namespace korbel_app::plugin
