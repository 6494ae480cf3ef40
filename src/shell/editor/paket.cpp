#include "shell/editor/paket.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <fmt/format.h>

#include "basis/unicode.hpp"

namespace korbel::editor {
namespace fs = std::filesystem;
namespace {

bool nur(std::string_view wert, std::string_view erlaubt, std::size_t hoechstens) {
  return !wert.empty() && wert.size() <= hoechstens &&
         std::all_of(wert.begin(), wert.end(), [&](char c) { return erlaubt.find(c) != std::string_view::npos; });
}

constexpr std::string_view fassungszeichen =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+-_";

/// A path inside the package: relative, without empty, "." or ".." segments, without "\" or ":".
bool im_paket(std::string_view p) {
  if (p.empty() || p.size() > 200 || p.front() == '/' || p.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t anfang = 0;
  while (true) {
    auto ende = p.find('/', anfang);
    auto teil = p.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
    if (teil.empty() || teil == "." || teil == "..") return false;
    if (ende == std::string_view::npos) return true;
    anfang = ende + 1;
  }
}

std::vector<std::string> texte(const nlohmann::json& j, const char* schluessel) {
  std::vector<std::string> aus;
  auto it = j.find(schluessel);
  if (it == j.end() || !it->is_array()) return aus;
  for (const auto& e : *it) {
    if (e.is_string()) aus.push_back(e.get<std::string>());
  }
  return aus;
}

std::string text(const nlohmann::json& j, const char* schluessel) {
  auto it = j.find(schluessel);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> endung_von(std::string_view dateiname) {
  const auto punkt = dateiname.rfind('.');
  if (punkt == std::string_view::npos) return std::nullopt;
  auto e = dateiname.substr(punkt + 1);
  if (e.empty() || e.size() > 8) return std::nullopt;
  std::string k(e);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return k;
}

bool Manifest::bearbeitet(std::string_view dateiname) const {
  auto e = endung_von(dateiname);
  return e && std::find(endungen.begin(), endungen.end(), *e) != endungen.end();
}

std::optional<std::string> Manifest::vorlage(std::string_view endung) const {
  auto it = vorlagen.find(std::string(endung));
  if (it == vorlagen.end()) return std::nullopt;
  return it->second;
}

std::expected<Geladen, std::string> paket_laden(const fs::path& wurzel, std::string_view kennung) {
  const fs::path zeiger = wurzel / std::string(kennung) / "aktuell.txt";
  std::ifstream ein(zeiger, std::ios::binary);
  if (!ein) {
    return std::unexpected(fmt::format("„{}“ ist nicht installiert ({} liess sich nicht lesen: {}).", kennung,
                                       zeiger.string(), std::strerror(errno)));
  }
  std::ostringstream s;
  s << ein.rdbuf();
  const std::string fassung(korbel_basis::unicode::trimmen(s.str()));
  if (!nur(fassung, fassungszeichen, 60)) {
    return std::unexpected(fmt::format(
        "Das Plugin-Manifest ist unbrauchbar: „aktuell.txt“ enthält Zeichen, die dort nicht stehen dürfen ({}).",
        fassung));
  }
  const fs::path ordner = wurzel / std::string(kennung) / fassung;
  std::error_code f;
  if (!fs::is_directory(ordner, f)) {
    return std::unexpected(
        fmt::format("„{}“ verweist auf die Fassung {}, aber {} gibt es nicht.", kennung, fassung, ordner.string()));
  }
  std::ifstream m(ordner / "plugin.json", std::ios::binary);
  std::ostringstream mt;
  mt << m.rdbuf();
  auto j = nlohmann::json::parse(mt.str(), nullptr, false);
  if (!m || !j.is_object()) {
    return std::unexpected(fmt::format("Das Plugin-Manifest in {} ist unlesbar.", ordner.string()));
  }
  Manifest man{text(j, "kennung"), text(j, "name"), text(j, "fassung"), text(j, "schema"), text(j, "einstieg"),
               texte(j, "endungen"), {}, texte(j, "kann"), text(j, "lizenz"), text(j, "quelltext")};
  if (auto v = j.find("vorlagen"); v != j.end() && v->is_object()) {
    for (const auto& [endung, pfad] : v->items()) {
      if (!pfad.is_string() || !im_paket(pfad.get<std::string>())) {
        return std::unexpected(fmt::format(
            "Das Plugin-Manifest ist unbrauchbar: „vorlagen“ ist kein Pfad im Paket ({}).", pfad.dump()));
      }
      man.vorlagen.emplace(endung, pfad.get<std::string>());
    }
  }
  if (man.kennung != kennung) {
    return std::unexpected(fmt::format("Das Paket in {} nennt sich „{}“, liegt aber unter „{}“.", ordner.string(),
                                       man.kennung, kennung));
  }
  if (!im_paket(man.einstieg) || !man.einstieg.ends_with(".html")) {
    return std::unexpected(fmt::format("Das Plugin-Manifest ist unbrauchbar: „einstieg“ ist kein Pfad im Paket ({}).",
                                       man.einstieg));
  }
  if (!fs::is_regular_file(ordner / man.einstieg, f)) {
    return std::unexpected(
        fmt::format("„{}“ nennt {} als Einstieg, aber die Datei fehlt im Paket.", man.name, man.einstieg));
  }
  return Geladen{ordner, std::move(man)};
}

std::expected<Geladen, std::string> laden(const fs::path& wurzel) {
  auto g = paket_laden(wurzel, paketkennung);
  if (!g) return std::unexpected("Ablage: " + g.error());
  if (g->manifest.schema != "editor") {
    return std::unexpected(fmt::format(
        "„{}“ will das Protokoll „{}“, Vexo Pavon meldet aber „{}“ an — ein Schema ist ein Ursprung und steht beim "
        "Start fest. Dieses Paket passt nicht zu dieser Fassung.",
        g->manifest.name, g->manifest.schema, "editor"));
  }
  return g;
}

}  // namespace korbel::editor
