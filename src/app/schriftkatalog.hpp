#pragma once
// The font catalogue of the document editor: the editor package ships its own font list (`AllFonts.js`) and
// scrambled substitute fonts; the catalogue adds the families installed on this computer. It reads every face
// of every font file in the font folders, keeps the families the package does not know, and writes a new
// `AllFonts.js` plus `dateien.json`, which records the file behind every entry. Font files are never copied:
// the editor scheme reads them from where they lie, and only files recorded here.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_app::schriftkatalog {

/// The 16 bytes the editor package scrambles the beginning of its font files with.
using Schluessel = std::array<std::uint8_t, 16>;

struct Eintrag {
  std::string id;
  std::string pfad;
  bool verkleidet = false;
  friend bool operator==(const Eintrag&, const Eintrag&) = default;
};

struct Bestand {
  std::vector<std::string> dateien;
  std::vector<std::string> infos;
  std::vector<std::string> familien;
  std::string bereiche;
  std::string auswahl;
};

struct Schnitt {
  std::string familie;
  std::optional<std::string> andere;
  std::uint32_t datei = 0;
  std::uint32_t index = 0;
  bool kursiv = false;
  bool fett = false;
  bool fest = false;
  std::array<std::uint8_t, 10> panose{};
  std::array<std::uint32_t, 4> unicode{};
  std::array<std::uint32_t, 2> codeseiten{};
  std::uint16_t gewicht = 0;
  std::uint16_t breite = 0;
  std::int16_t familienklasse = 0;
  std::uint16_t format = 1;
  std::int16_t mittelbreite = 0;
  std::int16_t oberlaenge = 0;
  std::int16_t unterlaenge = 0;
  std::int16_t zeilenabstand = 0;
  std::int16_t x_hoehe = 0;
  std::int16_t versalhoehe = 0;
  std::uint16_t fs_type = 0;
};

struct Katalog {
  std::string generation;
  std::string text;
  std::vector<Eintrag> dateien;
  std::vector<std::string> klagen;
  std::uint64_t neue_familien = 0;
  std::uint64_t neue_dateien = 0;
};

struct Abgelegt {
  std::string generation;
  std::string paket;
  std::string summe;
  std::vector<Eintrag> dateien;
  std::uint64_t neue_familien = 0;
  std::uint64_t neue_dateien = 0;
  /// The stored `AllFonts.js`.
  std::string text;
};

using Fehler = std::string;

/// Faces read from one file at most: real collections hold a few dozen, a hostile header claims billions.
inline constexpr std::uint32_t kSchnitteJeDatei = 256;
/// Faces one catalogue takes in at most, and how long one build reads font files.
inline constexpr std::size_t kSchnitteJeLauf = 20'000;
inline constexpr std::chrono::seconds kLaufdauer{60};
/// How far one build reads; tests lower the face count and move the clock.
struct Grenzen {
  std::size_t schnitte = kSchnitteJeLauf;
  std::chrono::seconds dauer = kLaufdauer;
  std::function<std::chrono::steady_clock::time_point()> uhr;  ///< empty: the steady clock
};

/// `KORBEL_SCHRIFTEN` when set, else the user's own cache folder ($XDG_CACHE_HOME or ~/.cache) with
/// "korbel/schriften"; never a folder shared with other users.
std::filesystem::path wurzel();
/// The font folders fontconfig knows (with their sub-folders) that exist now, in its order, each once.
std::vector<std::filesystem::path> quellen();

std::string b36(std::uint64_t zahl);
/// "k", base 36 of |jetzt_ms|, base 36 of a process-wide counter modulo 36.
std::string kennzeichen(std::int64_t jetzt_ms);
std::string paket_summe(std::string_view allfonts);

void verkleiden(std::string& bytes, const Schluessel& schluessel);
std::optional<std::string_view> zwischen(std::string_view text, std::string_view anfang, std::string_view ende);
std::expected<Bestand, Fehler> bestand_lesen(std::string_view allfonts);
/// The faces of a font file, at most kSchnitteJeDatei of a collection.
std::expected<std::vector<Schnitt>, Fehler> schnitte_lesen(std::string_view daten, std::uint32_t datei);
std::string satz_schreiben(const Schnitt& s, std::string_view pfad);
std::string b64_dekodieren(std::string_view text);
/// A text as a JSON string literal that is also safe inside a script element and any JavaScript source.
std::string js_text(std::string_view text);

/// Builds a catalogue from the package's list and the font folders. A build stops reading after its time or its
/// number of faces and says so among its complaints; the fonts read so far are kept.
std::expected<Katalog, Fehler> erzeugen(std::string_view allfonts, const std::filesystem::path& paket_schriften,
                                        const std::vector<std::filesystem::path>& quellen,
                                        const std::string& generation, const Grenzen& grenzen = {});
/// The beginning of `AllFonts.js` up to its file list: what ties the font list to the file list `dateien.json`.
std::string dateikopf(const std::vector<Eintrag>& dateien);
/// Whether a stored font list is whole and was written with this file list (every entry id carries the
/// catalogue id, so two catalogues never share their file lists).
bool zusammen(const std::vector<Eintrag>& dateien, std::string_view text);

/// Stores the catalogue as `AllFonts.js` and `dateien.json`: both written whole beside the old pair, then switched
/// by renames, so that after a crash at any moment the reader finds one whole catalogue.
std::expected<void, Fehler> ablegen(const Katalog& k, const std::string& paket, const std::string& summe,
                                    const std::filesystem::path& ort);
/// The stored catalogue of this package (none when there is none, or one of another package); a switch that a
/// crash cut short is finished first. A font list that is torn or belongs to another file list is an error.
std::expected<std::optional<Abgelegt>, Fehler> abgelegt_holen(const std::string& paket, const std::string& summe,
                                                              const std::filesystem::path& ort);
std::expected<void, Fehler> verwerfen(const std::filesystem::path& ort);

}  // namespace korbel_app::schriftkatalog
