#pragma once
// Small helpers shared by the core's operation files; not part of the core's interface.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "store/store.hpp"

namespace korbel_app::api::intern {

// A decimal number as settings hold it: an optional "+" (or "-" for signed types), then digits only; nothing
// else, no white space. None when the text does not read or the number does not fit.
template <class T>
requires std::is_integral_v<T> std::optional<T> dezimal(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const bool minus = text.front() == '-';
  if (minus && (plus || !std::is_signed_v<T> || text.size() == 1)) return std::nullopt;
  if (!minus && (text.front() < '0' || text.front() > '9')) return std::nullopt;
  T wert{};
  const auto* ende = text.data() + text.size();
  auto [rest, fehler] = std::from_chars(text.data(), ende, wert, 10);
  if (fehler != std::errc() || rest != ende) return std::nullopt;
  return wert;
}

// The path of korbel.db in a data directory.
inline std::string datenbank(const std::filesystem::path& dir) { return (dir / "korbel.db").string(); }

// A store connection of its own on the data directory's korbel.db.
inline korbel_store::Ergebnis<korbel_store::Store> eigene_verbindung(const std::filesystem::path& dir) {
  return korbel_store::Store::open(datenbank(dir));
}

// Creates the data directory with its missing parents. A directory made here is the owner's alone (0700): it
// holds the mail database and the search index. An existing one is left as it is.
std::error_code ablage_anlegen(const std::filesystem::path& dir);

// True when the text is empty or white space only.
bool leer(std::string_view text);

// Trimmed of surrounding white space.
std::string_view getrimmt(std::string_view text);

}  // namespace korbel_app::api::intern
