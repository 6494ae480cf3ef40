#include "shell/dateien/namen.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "basis/unicode.hpp"

namespace korbel {
namespace {

namespace uc = korbel_basis::unicode;

bool ersetzen(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
    case 0x200E:
    case 0x200F: return true;
    default: break;
  }
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string ascii_klein(std::string_view s) {
  std::string r(s);
  for (auto& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

bool geraetename(std::string_view stamm) {
  static constexpr std::array<std::string_view, 4> feste{"con", "prn", "aux", "nul"};
  if (std::ranges::find(feste, stamm) != feste.end()) return true;
  return stamm.size() == 4 && (stamm.starts_with("com") || stamm.starts_with("lpt")) && stamm[3] >= '1' &&
         stamm[3] <= '9';
}

// The Windows kinds first, then what starts a program on a Linux desktop when opened.
constexpr std::array<std::string_view, 43> gefaehrlich{
    "exe", "com",     "scr",    "pif",  "bat", "cmd", "vbs",         "vbe",    "js",       "jse", "wsf",
    "wsh", "ps1",     "ps1xml", "psc1", "msi", "msp", "mst",         "hta",    "cpl",      "msc", "jar",
    "reg", "lnk",     "url",    "inf",  "scf", "chm", "application", "gadget", "vb",       "ws",  "sct",
    "shb", "desktop", "sh",     "bash", "zsh", "csh", "ksh",         "run",    "appimage", "jnlp"};

// Cuts a name longer than the file system takes, keeping its extension when that is short enough to leave a stem.
std::string kuerzen(std::string name) {
  if (name.size() <= laengste_dateiname) return name;
  std::string endung;
  const auto punkt = name.rfind('.');
  if (punkt != std::string::npos && punkt > 0 && name.size() - punkt <= 32) endung = name.substr(punkt);
  const auto platz = laengste_dateiname - endung.size();
  std::string stamm = name.substr(0, uc::grenze_abrunden(name, std::min(platz, name.size() - endung.size())));
  return stamm + endung;
}

}  // namespace

std::string anhang_name_saeubern(std::string_view name) {
  std::string ersetzt;
  ersetzt.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const auto s = uc::naechster_skalar(name, pos);
    if (ersetzen(s.wert)) {
      ersetzt.push_back('_');
    } else if (s.gueltig && uc::ist_unsichtbar(s.wert)) {
      // What cannot be seen goes, before any judgement by the extension: "x.desktop" followed by U+200B is
      // "x.desktop", and "e" U+2060 "xe" is "exe".
    } else if (!s.gueltig) {
      uc::anhaengen(ersetzt, uc::ersatzzeichen);
    } else {
      ersetzt.append(name.substr(pos, s.laenge));
    }
    pos += s.laenge;
  }
  std::string_view rest = uc::trimmen(ersetzt);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  if (rest.empty()) return "Anhang";
  const auto punkt = rest.find('.');
  const std::string stamm = ascii_klein(uc::trimmen(rest.substr(0, punkt)));
  std::string ergebnis = geraetename(stamm) ? "_" + std::string(rest) : std::string(rest);
  return kuerzen(std::move(ergebnis));
}

std::optional<std::string_view> gefaehrliche_endung(std::string_view name) {
  const auto punkt = name.rfind('.');
  if (punkt == std::string_view::npos || punkt + 1 == name.size()) return std::nullopt;
  const std::string endung = ascii_klein(name.substr(punkt + 1));
  for (auto eintrag : gefaehrlich) {
    if (eintrag == endung) return eintrag;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> ablagename(std::string_view wunsch, std::string_view ersatz) {
  const std::string_view gewaehlt = uc::trimmen(uc::trimmen(wunsch).empty() ? ersatz : wunsch);
  const std::string name = anhang_name_saeubern(gewaehlt);
  const std::filesystem::path pfad(name);
  if (pfad.is_absolute() || std::distance(pfad.begin(), pfad.end()) != 1 || name == "." || name == "..") {
    return std::unexpected(fmt::format("„{}“ ist kein Dateiname, sondern ein Pfad.", name));
  }
  if (auto e = gefaehrliche_endung(name)) {
    return std::unexpected(
        fmt::format("„{}“ traegt die Endung {} — solche Dateien legt Vexo Pavon nicht an.", name, *e));
  }
  return name;
}

}  // namespace korbel
