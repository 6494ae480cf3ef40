#pragma once
// The local file browser: start places, one folder listing at a time and a disk file read as a mail attachment.
// It only reads; nothing here creates, moves or deletes a file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel::dateien {

struct Ort {
  std::string name;
  std::string pfad;
  bool laufwerk = false;
};

struct Eintrag {
  std::string name;
  std::string pfad;
  bool ordner = false;
  std::optional<std::uint64_t> groesse;
  std::optional<std::int64_t> geaendert;
  bool zeigbar = false;
};

struct Ordnerinhalt {
  std::string pfad;
  std::string name;
  std::optional<std::string> aufwaerts;
  std::vector<Eintrag> eintraege;
  bool gekuerzt = false;
};

struct Anhangdatei {
  std::string name;
  std::string art;
  std::uint64_t groesse = 0;
  std::string daten;  // Base64
};

inline constexpr std::size_t hoechste_eintraege = 5000;
inline constexpr std::uint64_t hoechste_anhanggroesse = 26'214'400;

/// The desktop's user folders (XDG: desktop, documents, downloads, pictures, videos) that exist, then home.
std::vector<Ort> orte();
/// The start places for a home folder and the XDG user-dirs file's text (empty: the usual English names).
std::vector<Ort> orte_fuer(const std::filesystem::path& heim, std::string_view user_dirs);

std::expected<Ordnerinhalt, std::string> ordner(std::string_view pfad);
/// The listing of a folder already opened (a descriptor that may be read); `pfad` only names it and its entries.
/// Nothing is looked up by path again, so a folder swapped for a link meanwhile shows nothing of the link's target.
std::expected<Ordnerinhalt, std::string> ordner_aus(int ordner_fd, std::string_view pfad);
/// Reads at most the limit plus one byte, so a file that grows meanwhile is still refused.
std::expected<Anhangdatei, std::string> anhang_lesen(std::string_view pfad);
std::string b64(std::string_view bytes);

/// The media type a file name suggests.
std::string_view art_aus_name(std::string_view name);

nlohmann::ordered_json als_json(const Ort& o);
nlohmann::ordered_json als_json(const Ordnerinhalt& o);
nlohmann::ordered_json als_json(const Anhangdatei& a);

}  // namespace korbel::dateien
