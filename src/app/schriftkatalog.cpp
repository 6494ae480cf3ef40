#include "app/schriftkatalog.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "basis/base64.hpp"
#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"
#include "basis/unicode.hpp"
#include "basis/zahl.hpp"
#include "plattform/datei.hpp"

namespace korbel_app::schriftkatalog {
namespace fs = std::filesystem;
namespace {

std::atomic<std::uint32_t> lauf{0};

constexpr std::uint64_t datei_hoechstens = 67'108'864;
constexpr std::size_t kandidaten_hoechstens = 4000;
constexpr std::size_t klagen_hoechstens = 20;

std::string fehlertext(const std::error_code& f) { return f.message(); }

// Font files lie in folders anyone may fill: regular files only, never waited on, never more than a font may be.
std::optional<std::string> lesen(const fs::path& p, std::string* fehler = nullptr) {
  auto inhalt = korbel_plattform::datei::lesen(p, datei_hoechstens);
  if (!inhalt) {
    if (fehler) *fehler = inhalt.error().text();
    return std::nullopt;
  }
  return std::move(*inhalt);
}

// ---- OpenType values ----

std::uint16_t u16(std::string_view d, std::size_t o) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(d[o]) << 8) | static_cast<unsigned char>(d[o + 1]));
}
std::uint32_t u32(std::string_view d, std::size_t o) { return (std::uint32_t{u16(d, o)} << 16) | u16(d, o + 2); }

std::optional<std::string> umwandeln(const char* zeichensatz, std::string_view roh) {
  UErrorCode status = U_ZERO_ERROR;
  std::string aus(roh.size() * 4 + 4, '\0');
  const auto n = ucnv_convert("UTF-8", zeichensatz, aus.data(), static_cast<std::int32_t>(aus.size()), roh.data(),
                              static_cast<std::int32_t>(roh.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  aus.resize(static_cast<std::size_t>(n));
  return aus;
}

std::optional<std::string> utf16be(std::string_view roh) {
  if (roh.size() % 2 != 0) return std::nullopt;
  return umwandeln("UTF-16BE", roh);
}

struct Namenseintrag {
  std::uint16_t plattform, kodierung, sprache, id;
  std::string roh;
};

std::optional<std::string> entziffern(const Namenseintrag& n) {
  switch (n.plattform) {
    case 0: return utf16be(n.roh);
    case 1: return n.kodierung == 0 ? umwandeln("macintosh", n.roh) : std::nullopt;
    case 2:
      if (n.kodierung == 0) return umwandeln("US-ASCII", n.roh);
      if (n.kodierung == 1) return utf16be(n.roh);
      if (n.kodierung == 2) return umwandeln("ISO-8859-1", n.roh);
      return std::nullopt;
    case 3:
      if (n.kodierung == 0 || n.kodierung == 1 || n.kodierung == 10) return utf16be(n.roh);
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool windows_kodierung(std::uint16_t k) { return k == 0 || k == 1 || k == 10; }

std::optional<std::string> nicht_leer(std::optional<std::string> t) {
  if (t && t->empty()) return std::nullopt;
  return t;
}

std::optional<std::string> name_waehlen(const std::vector<Namenseintrag>& namen, std::uint16_t id) {
  std::optional<std::string> win, mac_en, mac_andere, uni;
  bool win_englisch = false, mac_andere_gesetzt = false;
  for (const auto& n : namen) {
    if (n.id != id || n.roh.empty()) continue;
    if (n.plattform == 3 && windows_kodierung(n.kodierung)) {
      auto t = entziffern(n);
      if (!t) continue;
      const bool englisch = (n.sprache & 0x3FF) == 0x09;
      if (!win || englisch) {
        win = std::move(t);
        win_englisch = englisch;
      }
    } else if (n.plattform == 1) {
      if (n.sprache == 0) {
        mac_en = entziffern(n);
      } else if (n.kodierung == 0 && !mac_andere_gesetzt) {
        mac_andere = entziffern(n);
        mac_andere_gesetzt = true;
      }
    } else if (n.plattform == 0 || n.plattform == 2) {
      uni = entziffern(n);
    }
  }
  const bool mac = mac_en.has_value() || mac_andere.has_value();
  if (win && (!mac || win_englisch)) return nicht_leer(win);
  if (mac_en) return nicht_leer(mac_en);
  if (mac_andere) return nicht_leer(mac_andere);
  if (win) return nicht_leer(win);
  return nicht_leer(uni);
}

std::int16_t skaliert(std::int32_t wert, std::uint32_t einheiten) {
  if (einheiten == 0) return 0;
  const auto v = static_cast<std::int64_t>(wert) * 1000 / static_cast<std::int64_t>(einheiten);
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

struct FreeType {
  FT_Library lib = nullptr;
  FreeType() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FreeType() {
    if (lib) FT_Done_FreeType(lib);
  }
};

std::optional<Schnitt> schnitt_lesen(FT_Library lib, std::string_view daten, std::uint32_t datei, std::uint32_t index) {
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(daten.data()), static_cast<FT_Long>(daten.size()),
                         static_cast<FT_Long>(index), &face) != 0) {
    return std::nullopt;
  }
  struct Weg {
    FT_Face f;
    ~Weg() { FT_Done_Face(f); }
  } weg{face};
  if (!FT_IS_SFNT(face)) return std::nullopt;

  Schnitt s;
  s.datei = datei;
  s.index = index;
  std::string os2;
  FT_ULong laenge = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, nullptr, &laenge) == 0 && laenge > 0) {
    os2.resize(laenge);
    if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, reinterpret_cast<FT_Byte*>(os2.data()), &laenge) != 0) os2.clear();
  }
  const auto hat = [&](std::size_t ende) { return os2.size() >= ende; };
  std::uint16_t version = 0, auswahl = 0;
  std::int16_t mittel = 0, ober = 0, unter = 0, abstand = 0, xh = 0, versal = 0;
  if (hat(2)) version = u16(os2, 0);
  if (hat(4)) mittel = static_cast<std::int16_t>(u16(os2, 2));
  if (hat(6)) s.gewicht = u16(os2, 4);
  if (hat(8)) s.breite = u16(os2, 6);
  if (hat(10)) s.fs_type = u16(os2, 8);
  if (hat(32)) s.familienklasse = static_cast<std::int16_t>(u16(os2, 30));
  if (hat(42)) std::copy_n(os2.begin() + 32, 10, s.panose.begin());
  if (hat(58)) {
    for (int i = 0; i < 4; ++i) s.unicode[i] = u32(os2, 42 + 4 * i);
  }
  if (hat(64)) auswahl = u16(os2, 62);
  if (hat(70)) ober = static_cast<std::int16_t>(u16(os2, 68));
  if (hat(72)) unter = static_cast<std::int16_t>(u16(os2, 70));
  if (hat(74)) abstand = static_cast<std::int16_t>(u16(os2, 72));
  if (version != 0 && hat(86)) {
    s.codeseiten[0] = u32(os2, 78);
    s.codeseiten[1] = u32(os2, 82);
  }
  if (version >= 2 && hat(88)) xh = static_cast<std::int16_t>(u16(os2, 86));
  if (version >= 2 && hat(90)) versal = static_cast<std::int16_t>(u16(os2, 88));

  std::vector<Namenseintrag> namen;
  const FT_UInt zahl = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < zahl; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0) continue;
    namen.push_back({n.platform_id, n.encoding_id, n.language_id, n.name_id,
                     std::string(reinterpret_cast<const char*>(n.string), n.string_len)});
  }
  std::optional<std::string> familie;
  if (hat(64) && (auswahl & 0x100) != 0) {
    familie = name_waehlen(namen, 1);
  } else {
    familie = name_waehlen(namen, 21);
    if (!familie) familie = name_waehlen(namen, 1);
  }
  if (!familie) return std::nullopt;
  s.familie = *familie;
  for (const auto& n : namen) {
    if (n.id != 1 || !(n.plattform == 0 || (n.plattform == 3 && windows_kodierung(n.kodierung)))) continue;
    auto t = entziffern(n);
    if (!t || t->empty() || t->find(s.familie) != std::string::npos || s.familie.find(*t) != std::string::npos) {
      continue;
    }
    s.andere = std::move(*t);
    break;
  }
  for (int i = 0; i < face->num_charmaps; ++i) {
    const auto* c = face->charmaps[i];
    if (c->platform_id != 3) continue;
    static constexpr int bits[] = {31, -1, 17, 18, 20, 19, 21};
    if (c->encoding_id <= 6 && bits[c->encoding_id] >= 0) s.codeseiten[0] |= 1u << bits[c->encoding_id];
  }
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  const bool schraeg = post != nullptr && post->italicAngle != 0;
  if (hat(64)) {
    s.fett = (auswahl & 0x20) != 0;
    s.kursiv = (auswahl & 0x1) != 0 || schraeg || (version >= 4 && (auswahl & 0x200) != 0);
  } else {
    s.kursiv = schraeg;
  }
  s.fest = post != nullptr && post->isFixedPitch != 0;
  FT_ULong cff = 0;
  s.format = FT_Load_Sfnt_Table(face, TTAG_CFF, 0, nullptr, &cff) == 0 ? 2 : 1;
  const std::uint32_t em = face->units_per_EM;
  s.mittelbreite = skaliert(mittel, em);
  s.oberlaenge = skaliert(ober, em);
  s.unterlaenge = skaliert(unter, em);
  s.zeilenabstand = skaliert(abstand, em);
  s.x_hoehe = skaliert(xh, em);
  s.versalhoehe = skaliert(versal, em);
  return s;
}

void le32(std::string& aus, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) aus.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le16(std::string& aus, std::uint16_t v) {
  aus.push_back(static_cast<char>(v & 0xFF));
  aus.push_back(static_cast<char>(v >> 8));
}
void mit_laenge(std::string& aus, std::string_view t) {
  le32(aus, static_cast<std::uint32_t>(t.size()));
  aus.append(t);
}

std::string ascii_klein(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

bool schriftdatei(const fs::path& p) {
  const auto e = ascii_klein(p.extension().string());
  return e == ".ttf" || e == ".otf" || e == ".ttc" || e == ".otc";
}

std::string slot(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& s) {
  return s ? fmt::format("{},{}", s->first, s->second) : "-1,-1";
}

}  // namespace

fs::path wurzel() {
  if (const char* w = std::getenv("KORBEL_SCHRIFTEN"); w && *w) return w;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c && fs::path(c).is_absolute()) {
    return fs::path(c) / "korbel" / "schriften";
  }
  const char* h = std::getenv("HOME");
  return fs::path(h && *h ? h : "/nonexistent") / ".cache" / "korbel" / "schriften";
}

std::vector<fs::path> quellen() {
  std::vector<fs::path> aus;
  // With its fonts loaded, fontconfig names every folder it found fonts in, the sub-folders of the configured ones too.
  FcConfig* konfig = FcInitLoadConfigAndFonts();
  if (konfig == nullptr) return aus;
  FcStrList* liste = FcConfigGetFontDirs(konfig);
  std::set<fs::path> gesehen;
  if (liste != nullptr) {
    while (FcChar8* d = FcStrListNext(liste)) {
      fs::path p(reinterpret_cast<const char*>(d));
      std::error_code f;
      if (fs::is_directory(p, f) && gesehen.insert(p).second) aus.push_back(p);
    }
    FcStrListDone(liste);
  }
  FcConfigDestroy(konfig);
  return aus;
}

std::string b36(std::uint64_t zahl) {
  static constexpr char ziffern[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string aus;
  while (zahl > 0) {
    aus.insert(aus.begin(), ziffern[zahl % 36]);
    zahl /= 36;
  }
  return aus;
}

std::string kennzeichen(std::int64_t jetzt_ms) {
  const auto n = lauf.fetch_add(1);
  const auto betrag =
      jetzt_ms < 0 ? static_cast<std::uint64_t>(-(jetzt_ms + 1)) + 1 : static_cast<std::uint64_t>(jetzt_ms);
  return "k" + b36(betrag) + b36(n % 36);
}

std::string paket_summe(std::string_view allfonts) { return korbel_basis::sha256::hex(allfonts).substr(0, 16); }

void verkleiden(std::string& bytes, const Schluessel& schluessel) {
  const auto n = std::min<std::size_t>(bytes.size(), 32);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(bytes[i] ^ schluessel[i % 16]);
}

std::optional<std::string_view> zwischen(std::string_view text, std::string_view anfang, std::string_view ende) {
  const auto a = text.find(anfang);
  if (a == std::string_view::npos) return std::nullopt;
  const auto von = a + anfang.size();
  const auto b = text.find(ende, von);
  if (b == std::string_view::npos) return std::nullopt;
  return text.substr(von, b - von);
}

std::expected<Bestand, Fehler> bestand_lesen(std::string_view allfonts) {
  Bestand b;
  auto dateien = zwischen(allfonts, R"(window["__fonts_files"] = [)", "];");
  if (!dateien) return std::unexpected(std::string("In AllFonts.js fehlt __fonts_files."));
  std::size_t anfang = 0;
  while (anfang <= dateien->size()) {
    const auto ende = dateien->find('"', anfang);
    auto stueck = dateien->substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
    if (!korbel_basis::unicode::trimmen(stueck).empty() && stueck.find_first_of(",\n") == std::string_view::npos) {
      b.dateien.emplace_back(stueck);
    }
    if (ende == std::string_view::npos) break;
    anfang = ende + 1;
  }
  auto infos = zwischen(allfonts, R"(window["__fonts_infos"] = [)", "];");
  if (!infos) return std::unexpected(std::string("In AllFonts.js fehlt __fonts_infos."));
  std::size_t zeile_anfang = 0;
  while (zeile_anfang <= infos->size()) {
    const auto ende = infos->find('\n', zeile_anfang);
    auto zeile =
        infos->substr(zeile_anfang, ende == std::string_view::npos ? std::string_view::npos : ende - zeile_anfang);
    if (zeile.ends_with('\r')) zeile.remove_suffix(1);
    zeile = korbel_basis::unicode::trimmen(zeile);
    while (zeile.ends_with(',')) zeile.remove_suffix(1);
    if (zeile.size() >= 2 && zeile.front() == '[' && zeile.back() == ']') {
      auto innen = zeile.substr(1, zeile.size() - 2);
      b.infos.emplace_back(innen);
      const auto q1 = innen.find('"');
      const auto q2 = q1 == std::string_view::npos ? q1 : innen.find('"', q1 + 1);
      b.familien.emplace_back(q2 == std::string_view::npos ? std::string_view() : innen.substr(q1 + 1, q2 - q1 - 1));
    }
    if (ende == std::string_view::npos) break;
    zeile_anfang = ende + 1;
  }
  if (b.infos.empty()) return std::unexpected(std::string("__fonts_infos in AllFonts.js ist leer."));
  b.bereiche = std::string(zwischen(allfonts, R"(window["__fonts_ranges"] = [)", "];").value_or(""));
  b.auswahl = std::string(zwischen(allfonts, R"(window["g_fonts_selection_bin"] = ")", "\"").value_or(""));
  return b;
}

namespace {

// The faces a file declares, no more than its header has room for offsets.
std::uint32_t schnittzahl(std::string_view daten) {
  if (daten.size() < 12 || !daten.starts_with("ttcf")) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(u32(daten, 8), (daten.size() - 12) / 4));
}

}  // namespace

std::expected<std::vector<Schnitt>, Fehler> schnitte_lesen(std::string_view daten, std::uint32_t datei) {
  const std::uint32_t zahl = std::min(schnittzahl(daten), kSchnitteJeDatei);
  std::vector<Schnitt> aus;
  static thread_local FreeType ft;
  if (ft.lib != nullptr) {
    for (std::uint32_t i = 0; i < zahl; ++i) {
      if (auto s = schnitt_lesen(ft.lib, daten, datei, i)) aus.push_back(std::move(*s));
    }
  }
  if (aus.empty()) return std::unexpected(std::string("keine lesbare Schrift darin"));
  return aus;
}

std::string satz_schreiben(const Schnitt& s, std::string_view pfad) {
  std::string aus(4, '\0');
  mit_laenge(aus, s.familie);
  le32(aus, s.andere ? 1 : 0);
  if (s.andere) mit_laenge(aus, *s.andere);
  mit_laenge(aus, pfad);
  le32(aus, s.index);
  le32(aus, s.kursiv ? 1 : 0);
  le32(aus, s.fett ? 1 : 0);
  le32(aus, s.fest ? 1 : 0);
  le32(aus, 10);
  aus.append(reinterpret_cast<const char*>(s.panose.data()), s.panose.size());
  for (auto u : s.unicode) le32(aus, u);
  for (auto c : s.codeseiten) le32(aus, c);
  le16(aus, s.gewicht);
  le16(aus, s.breite);
  le16(aus, static_cast<std::uint16_t>(s.familienklasse));
  le16(aus, s.format);
  for (auto v : {s.mittelbreite, s.oberlaenge, s.unterlaenge, s.zeilenabstand, s.x_hoehe, s.versalhoehe}) {
    le16(aus, static_cast<std::uint16_t>(v));
  }
  le16(aus, s.fs_type);
  const auto n = static_cast<std::uint32_t>(aus.size());
  for (int i = 0; i < 4; ++i) aus[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return aus;
}

std::string b64_dekodieren(std::string_view text) {
  std::string aus;
  std::uint32_t puffer = 0;
  int bits = 0;
  for (char c : text) {
    int w;
    if (c >= 'A' && c <= 'Z')
      w = c - 'A';
    else if (c >= 'a' && c <= 'z')
      w = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      w = c - '0' + 52;
    else if (c == '+')
      w = 62;
    else if (c == '/')
      w = 63;
    else
      continue;
    puffer = (puffer << 6) | static_cast<std::uint32_t>(w);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aus.push_back(static_cast<char>((puffer >> bits) & 0xFF));
    }
  }
  return aus;
}

std::string js_text(std::string_view text) {
  std::string aus = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      aus += "\\\"";
    } else if (c == '\\') {
      aus += "\\\\";
    } else if (c == '<' || c == '>' || c < 0x20 || c == 0x7F) {
      aus += fmt::format("\\u{:04x}", c);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      aus += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      aus.push_back(static_cast<char>(c));
    }
  }
  aus += '"';
  return aus;
}

std::expected<Katalog, Fehler> erzeugen(std::string_view allfonts, const fs::path& paket_schriften,
                                        const std::vector<fs::path>& quellen_, const std::string& generation,
                                        const Grenzen& grenzen) {
  const auto jetzt = [&] { return grenzen.uhr ? grenzen.uhr() : std::chrono::steady_clock::now(); };
  const auto frist = jetzt() + grenzen.dauer;
  if (generation.empty() || generation.size() > 16 || !std::all_of(generation.begin(), generation.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      })) {
    return std::unexpected(
        fmt::format("„{}“ taugt nicht als Kennzeichen eines Katalogs — erlaubt sind a–z und 0–9.", generation));
  }
  auto bestand = bestand_lesen(allfonts);
  if (!bestand) return std::unexpected(bestand.error());
  std::set<std::string> bekannt;
  for (const auto& f : bestand->familien) bekannt.insert(korbel_basis::unicode::klein(f));

  std::set<fs::path> kandidaten;
  for (const auto& q : quellen_) {
    std::error_code f;
    for (fs::directory_iterator it(q, f), ende; !f && it != ende; it.increment(f)) {
      std::error_code g;
      if (it->is_regular_file(g) && schriftdatei(it->path())) kandidaten.insert(it->path());
    }
  }

  Katalog k;
  k.generation = generation;
  struct Familie {
    std::array<std::optional<std::pair<std::uint32_t, std::uint32_t>>, 4> slots;
  };
  std::map<std::string, Familie> neue;
  std::vector<std::pair<Schnitt, std::string>> saetze;
  std::vector<std::string> angenommen;
  const auto paketzahl = static_cast<std::uint32_t>(bestand->dateien.size());
  std::size_t besucht = 0;
  const auto klagen = [&](std::string t) {
    if (k.klagen.size() < klagen_hoechstens) k.klagen.push_back(std::move(t));
  };
  // Why the scan stopped early; it says so even when the complaints are full.
  const auto abbrechen = [&](std::string t) {
    if (k.klagen.size() >= klagen_hoechstens) k.klagen.pop_back();
    k.klagen.push_back(std::move(t));
  };
  const auto uebrig = [&] { return std::min(kandidaten.size(), kandidaten_hoechstens) - besucht; };
  for (const auto& p : kandidaten) {
    if (besucht >= kandidaten_hoechstens) break;
    if (jetzt() >= frist) {
      abbrechen(fmt::format("Das Einlesen wurde nach {} Sekunden beendet; weitere Schriftdateien ungelesen: {}.",
                            grenzen.dauer.count(), uebrig()));
      break;
    }
    if (saetze.size() >= grenzen.schnitte) {
      abbrechen(
          fmt::format("Mehr als {} Schriftschnitte nimmt der Katalog nicht auf; weitere Schriftdateien "
                      "ungelesen: {}.",
                      korbel_basis::zahl::mit_punkten(grenzen.schnitte), korbel_basis::zahl::mit_punkten(uebrig())));
      break;
    }
    ++besucht;
    std::error_code f;
    const auto groesse = fs::file_size(p, f);
    if (f || groesse < 64 || groesse > datei_hoechstens) continue;
    auto daten = lesen(p);
    if (!daten) {
      klagen(fmt::format("{} liess sich nicht lesen", p.string()));
      continue;
    }
    if (const auto zahl = schnittzahl(*daten); zahl > kSchnitteJeDatei) {
      klagen(fmt::format("{}: {} Schnitte angegeben, nur die ersten {} gelesen", p.string(), zahl, kSchnitteJeDatei));
    }
    const auto nummer = paketzahl + static_cast<std::uint32_t>(angenommen.size());
    auto schnitte = schnitte_lesen(*daten, nummer);
    if (!schnitte) {
      klagen(fmt::format("{}: {}", p.string(), schnitte.error()));
      continue;
    }
    std::erase_if(*schnitte,
                  [&](const Schnitt& s) { return bekannt.contains(korbel_basis::unicode::klein(s.familie)); });
    if (schnitte->empty()) continue;
    angenommen.push_back(p.string());
    for (auto& s : *schnitte) {
      auto& fam = neue[s.familie];
      const int art = (s.fett ? 2 : 0) + (s.kursiv ? 1 : 0);  // regular, italic, bold, bold italic
      if (!fam.slots[art]) fam.slots[art] = std::pair{s.datei, s.index};
      saetze.emplace_back(std::move(s), p.string());
    }
  }

  const std::size_t gesamt = bestand->dateien.size() + angenommen.size();
  for (const auto& name : bestand->dateien) {
    k.dateien.push_back({generation + "/" + name, (paket_schriften / name).string(), true});
  }
  for (std::size_t i = 0; i < angenommen.size(); ++i) {
    const auto nummer = bestand->dateien.size() + i;
    k.dateien.push_back(
        {generation + "/" + fmt::format("{:0{}}", nummer, gesamt >= 1000 ? 4 : 3), angenommen[i], false});
  }

  std::string alt = b64_dekodieren(bestand->auswahl);
  if (alt.size() < 4)
    return std::unexpected(std::string("Die Schriftliste in AllFonts.js ist zu kurz für ihre Satzzahl."));
  const std::uint32_t zahl = static_cast<unsigned char>(alt[0]) | (static_cast<unsigned char>(alt[1]) << 8) |
                             (static_cast<unsigned char>(alt[2]) << 16) |
                             (static_cast<std::uint32_t>(static_cast<unsigned char>(alt[3])) << 24);
  if (std::uint64_t{zahl} + saetze.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("Zu viele Schriften für eine Schriftliste."));
  }
  std::string liste;
  le32(liste, zahl + static_cast<std::uint32_t>(saetze.size()));
  liste.append(alt, 4);
  for (const auto& [s, pfad] : saetze) liste += satz_schreiben(s, pfad);

  std::string t = dateikopf(k.dateien);
  t += "window[\"__fonts_infos\"] = [\n";
  std::vector<std::string> zeilen;
  for (const auto& r : bestand->infos) zeilen.push_back("[" + r + "]");
  std::vector<std::pair<std::string, const Familie*>> sortiert;
  for (const auto& [name, fam] : neue) sortiert.emplace_back(name, &fam);
  std::sort(sortiert.begin(), sortiert.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, fam] : sortiert) {
    zeilen.push_back(fmt::format("[{},{},{},{},{}]", js_text(name), slot(fam->slots[0]), slot(fam->slots[1]),
                                 slot(fam->slots[2]), slot(fam->slots[3])));
  }
  for (std::size_t i = 0; i < zeilen.size(); ++i) t += (i ? ",\n" : "") + zeilen[i];
  t += "\n];\n\nwindow[\"__fonts_ranges\"] = [\n" + bestand->bereiche + "];\n\n";
  t += "window[\"g_fonts_selection_bin\"] = \"" + korbel_basis::base64::kodieren(liste) + "\";\n";
  k.text = std::move(t);
  k.neue_familien = neue.size();
  k.neue_dateien = angenommen.size();
  return k;
}

namespace {

constexpr std::string_view kSchluss = "\";\n";

std::string liste_schreiben(const Katalog& k, const std::string& paket, const std::string& summe) {
  nlohmann::ordered_json j;
  j["generation"] = k.generation;
  j["paket"] = paket;
  j["summe"] = summe;
  j["dateien"] = nlohmann::ordered_json::array();
  for (const auto& e : k.dateien) {
    nlohmann::ordered_json o;
    o["id"] = e.id;
    o["pfad"] = e.pfad;
    o["verkleidet"] = e.verkleidet;
    j["dateien"].push_back(std::move(o));
  }
  j["neue_familien"] = k.neue_familien;
  j["neue_dateien"] = k.neue_dateien;
  return j.dump(2);
}

std::expected<Abgelegt, std::string> liste_lesen(std::string_view text) {
  Abgelegt a;
  try {
    auto gelesen = korbel_basis::json::lesen(text);
    if (!gelesen) throw std::runtime_error(gelesen.error().text());
    const auto& j = *gelesen;
    a.generation = j.at("generation").get<std::string>();
    a.paket = j.at("paket").get<std::string>();
    a.summe = j.at("summe").get<std::string>();
    for (const auto& e : j.at("dateien")) {
      a.dateien.push_back(
          {e.at("id").get<std::string>(), e.at("pfad").get<std::string>(), e.at("verkleidet").get<bool>()});
    }
    a.neue_familien = j.at("neue_familien").get<std::uint64_t>();
    a.neue_dateien = j.at("neue_dateien").get<std::uint64_t>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return a;
}

std::optional<Abgelegt> liste_aus(const fs::path& p) {
  auto text = lesen(p);
  if (!text) return std::nullopt;
  auto a = liste_lesen(*text);
  if (!a) return std::nullopt;
  return std::move(*a);
}

void entfernen(const fs::path& p) { ::unlink(p.c_str()); }

/// Finishes a switch that a crash cut short, from what lies in the root: when the two files belong together
/// the temporaries go; when one of them was already switched, the other is switched after it. What cannot be
/// matched is left for the reader to report.
void vollenden(const fs::path& ort) {
  const auto liste_pfad = ort / "dateien.json";
  const auto text_pfad = ort / "AllFonts.js";
  const auto liste = liste_aus(liste_pfad);
  const auto text = lesen(text_pfad);
  const auto neue_liste = liste_aus(korbel_plattform::datei::neu_pfad(liste_pfad));
  const auto neuer_text = lesen(korbel_plattform::datei::neu_pfad(text_pfad));
  if (liste && neuer_text && !(text && zusammen(liste->dateien, *text)) && zusammen(liste->dateien, *neuer_text)) {
    if (korbel_plattform::datei::einsetzen(text_pfad)) (void)korbel_plattform::datei::ordner_sichern(ort);
  } else if (neue_liste && text && !(liste && zusammen(liste->dateien, *text)) &&
             zusammen(neue_liste->dateien, *text)) {
    if (korbel_plattform::datei::einsetzen(liste_pfad)) (void)korbel_plattform::datei::ordner_sichern(ort);
  }
  entfernen(korbel_plattform::datei::neu_pfad(text_pfad));
  entfernen(korbel_plattform::datei::neu_pfad(liste_pfad));
}

/// One write of the two files at a time in this process.
std::mutex ablage_sperre;

}  // namespace

std::string dateikopf(const std::vector<Eintrag>& dateien) {
  std::string t = "window[\"__all_fonts_js_version__\"] = 2;\n\nwindow[\"__fonts_files\"] = [\n";
  for (std::size_t i = 0; i < dateien.size(); ++i) {
    t += js_text(dateien[i].id);
    if (i + 1 < dateien.size()) t += ',';
    t += '\n';
  }
  t += "];\n\n";
  return t;
}

bool zusammen(const std::vector<Eintrag>& dateien, std::string_view text) {
  return text.starts_with(dateikopf(dateien)) && text.ends_with(kSchluss);
}

std::expected<void, Fehler> ablegen(const Katalog& k, const std::string& paket, const std::string& summe,
                                    const fs::path& ort) {
  namespace pd = korbel_plattform::datei;
  std::error_code f;
  fs::create_directories(ort, f);
  struct stat st {};
  if (f || ::lstat(ort.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return std::unexpected(fmt::format("{} liess sich nicht anlegen: {}", ort.string(),
                                       f ? fehlertext(f) : std::string("der Ordner gehört nicht dir")));
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(ort.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("{} liess sich nicht anlegen: {}", ort.string(), std::strerror(errno)));
  }
  std::string liste;
  try {
    liste = liste_schreiben(k, paket, summe);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Die Dateiliste liess sich nicht schreiben: {}", e.what()));
  }
  std::lock_guard sperre(ablage_sperre);
  // A switch cut short is finished first: its temporary may hold the only copy of the current font list.
  vollenden(ort);
  // Both files are written whole beside the old ones before either is switched; the file list goes first, and
  // until the font list follows a reader finds the pair by the ids they share (see `vollenden`).
  const auto text_pfad = ort / "AllFonts.js";
  const auto liste_pfad = ort / "dateien.json";
  if (auto r = pd::neu_schreiben(text_pfad, k.text); !r) {
    return std::unexpected(
        fmt::format("{} liess sich nicht schreiben: {}", pd::neu_pfad(text_pfad).string(), r.error().text()));
  }
  if (auto r = pd::neu_schreiben(liste_pfad, liste); !r) {
    entfernen(pd::neu_pfad(text_pfad));
    return std::unexpected(fmt::format("{} liess sich nicht schreiben: {}", "dateien.json", r.error().text()));
  }
  (void)pd::ordner_sichern(ort);
  if (auto r = pd::einsetzen(liste_pfad); !r) {
    entfernen(pd::neu_pfad(text_pfad));
    entfernen(pd::neu_pfad(liste_pfad));
    return std::unexpected(fmt::format("{} liess sich nicht schreiben: {}", "dateien.json", r.error().text()));
  }
  if (auto r = pd::einsetzen(text_pfad); !r) {
    return std::unexpected(fmt::format("{} liess sich nicht umhängen: {}", "AllFonts.js", r.error().text()));
  }
  (void)pd::ordner_sichern(ort);
  return {};
}

std::expected<std::optional<Abgelegt>, Fehler> abgelegt_holen(const std::string& paket, const std::string& summe,
                                                              const fs::path& ort) {
  {
    std::lock_guard sperre(ablage_sperre);
    vollenden(ort);
  }
  auto text = lesen(ort / "dateien.json");
  if (!text) return std::optional<Abgelegt>{};
  auto a = liste_lesen(*text);
  if (!a) return std::unexpected(fmt::format("Die abgelegte Dateiliste ist unlesbar: {}", a.error()));
  if (a->paket != paket || a->summe != summe) return std::optional<Abgelegt>{};
  std::string fehler;
  auto liste = lesen(ort / "AllFonts.js", &fehler);
  if (!liste) return std::unexpected(fmt::format("Der abgelegte Katalog liess sich nicht lesen: {}", fehler));
  if (!zusammen(a->dateien, *liste)) {
    return std::unexpected(std::string("Die abgelegte Schriftliste gehört nicht zu ihrer Dateiliste."));
  }
  a->text = std::move(*liste);
  return std::optional<Abgelegt>{std::move(*a)};
}

std::expected<void, Fehler> verwerfen(const fs::path& ort) {
  std::lock_guard sperre(ablage_sperre);
  // The file list first: without it nothing counts as stored, so a crash in between leaves no torn catalogue.
  for (const char* name : {"dateien.json", "AllFonts.js", "dateien.json.neu", "AllFonts.js.neu"}) {
    if (::unlink((ort / name).c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("{} liess sich nicht entfernen: {}", name, std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace korbel_app::schriftkatalog
