#include "app/plugin/ablage.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "app/plugin/datei.hpp"
#include "basis/json/leser.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::plugin {

namespace fs = std::filesystem;
namespace uc = korbel_basis::unicode;

namespace {

std::optional<fs::path> datenordner() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "KORBEL";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local/share" / "KORBEL";
  return std::nullopt;
}

bool ist_datei(const fs::path& p) {
  std::error_code f;
  return fs::is_regular_file(p, f);
}

}  // namespace

std::optional<fs::path> wurzel() {
  if (const char* w = std::getenv("KORBEL_PLUGINS"); w && *w) {
    std::error_code f;
    if (fs::is_directory(w, f)) return fs::path(w);
  }
  if (auto d = datenordner()) return *d / "plugins";
  return std::nullopt;
}

std::string wurzel_text() {
  if (const char* w = std::getenv("KORBEL_PLUGINS"); w && *w) return w;
  if (auto w = wurzel()) return w->string();
  return "~/.local/share/KORBEL/plugins";
}

std::string ursprung(std::string_view schema) {
  if (schema.empty()) return {};
  return fmt::format("{}://localhost", schema);
}

fs::path beiseite_ordner(const fs::path& plugin_ordner, std::string_view fassung) {
  return plugin_ordner / fmt::format(".alt-{}", fassung);
}

fs::path bereitstellung(const fs::path& w, std::string_view kennung) { return w / fmt::format(".neu-{}", kennung); }

fs::path weg_ordner(const fs::path& w, std::string_view kennung) { return w / fmt::format(".weg-{}", kennung); }

PluginErgebnis<void> kennung_pruefen(std::string_view kennung) {
  if (auto r = nur(kZeichenKennung, kennung, 40, "kennung"); !r) return r;
  if (kennung.starts_with('-') || kennung.ends_with('-'))
    return std::unexpected(ablage("Das Plugin-Manifest ist unbrauchbar: „kennung“ fängt oder endet mit einem Strich."));
  return {};
}

PluginErgebnis<Manifest> manifest_lesen(const fs::path& ordner) {
  const auto pfad = ordner / "plugin.json";
  auto text = datei::lesen(pfad, datei::kManifest);
  if (!text) return std::unexpected(ablage(fmt::format("{} liess sich nicht lesen: {}", pfad.string(), text.error())));
  auto m = korbel_basis::json::aus_text<Manifest>(*text);
  if (!m)
    return std::unexpected(
        ablage(fmt::format("{} ist kein brauchbares Manifest: {}", pfad.string(), lesefehler(m.error()))));
  if (auto r = m->pruefen(); !r) return std::unexpected(r.error());
  if (m->art == Art::modell) {
    const std::pair<const std::string*, std::string_view> dateien[] = {
        {&m->modell->gewichte, "gewichte"}, {&m->modell->wortschatz, "wortschatz"}, {&m->modell->aufbau, "aufbau"}};
    for (const auto& [p, wort] : dateien) {
      if (!ist_datei(ordner / *p))
        return std::unexpected(
            ablage(fmt::format("„{}“ nennt {} als {}, aber die Datei fehlt im Paket.", m->name, *p, wort)));
    }
  } else if (!ist_datei(ordner / m->einstieg)) {
    return std::unexpected(
        ablage(fmt::format("„{}“ nennt {} als Einstieg, aber die Datei fehlt im Paket.", m->name, m->einstieg)));
  }
  return std::move(*m);
}

PluginErgebnis<Geladen> laden(std::string_view kennung) {
  const auto w = wurzel();
  if (!w) return std::unexpected(ablage(std::string(kKeinOrt)));
  return laden(*w, kennung);
}

PluginErgebnis<Geladen> laden(const fs::path& w, std::string_view kennung) {
  // The asked name becomes a path: only a valid identifier may reach the file system.
  if (auto r = kennung_pruefen(kennung); !r) return std::unexpected(r.error());
  const auto zeiger = w / kennung / "aktuell.txt";
  auto text = datei::lesen(zeiger, datei::kKurz);
  if (!text)
    return std::unexpected(ablage(fmt::format("„{}“ ist nicht installiert ({} liess sich nicht lesen: {}).", kennung,
                                              zeiger.string(), text.error())));
  const auto fassung = uc::trimmen(*text);
  if (auto r = fassung_pruefen(fassung, "aktuell.txt"); !r) return std::unexpected(r.error());
  auto ordner = w / kennung / fassung;
  std::error_code f;
  if (!fs::is_directory(ordner, f) && fs::is_directory(beiseite_ordner(w / kennung, fassung), f))
    ordner = beiseite_ordner(w / kennung, fassung);
  if (!fs::is_directory(ordner, f))
    return std::unexpected(ablage(
        fmt::format("„{}“ verweist auf die Fassung {}, aber {} gibt es nicht.", kennung, fassung, ordner.string())));
  auto m = manifest_lesen(ordner);
  if (!m) return std::unexpected(m.error());
  if (m->kennung != kennung)
    return std::unexpected(ablage(
        fmt::format("Das Paket in {} nennt sich „{}“, liegt aber unter „{}“.", ordner.string(), m->kennung, kennung)));
  return Geladen{ordner, std::move(*m)};
}

std::vector<std::variant<Geladen, std::string>> liste() {
  const auto w = wurzel();
  if (!w) return {};
  return liste(*w);
}

std::vector<std::variant<Geladen, std::string>> liste(const fs::path& w) {
  std::vector<std::variant<Geladen, std::string>> aus;
  std::error_code f;
  for (fs::directory_iterator it(w, f), ende; !f && it != ende; it.increment(f)) {
    std::error_code g;
    if (!it->is_directory(g) || it->path().filename().native().starts_with('.')) continue;
    const auto name = uc::reparieren(it->path().filename().native());
    auto p = laden(w, name);
    if (p) {
      aus.emplace_back(std::move(*p));
    } else {
      aus.emplace_back(p.error().text());
    }
  }
  return aus;
}

std::optional<Geladen> diktatmodell() {
  const auto w = wurzel();
  if (!w) return std::nullopt;
  return diktatmodell(*w);
}

std::optional<Geladen> diktatmodell(const fs::path& w) {
  for (auto& e : liste(w)) {
    auto* p = std::get_if<Geladen>(&e);
    if (p && p->manifest.art == Art::modell && p->manifest.modell->zweck == "diktat") return std::move(*p);
  }
  return std::nullopt;
}

PluginErgebnis<std::string> lizenzdatei(std::string_view kennung, std::string_view datei) {
  if (datei != "LIZENZ.txt" && datei != "LIZENZEN.md")
    return std::unexpected(ablage(fmt::format("„{}“ ist keine Lizenzdatei eines Plugins.", datei)));
  auto p = laden(kennung);
  if (!p) return std::unexpected(p.error());
  auto text = datei::lesen(p->ordner / datei, datei::kListe);
  if (!text)
    return std::unexpected(ablage(fmt::format("„{}“ legt {} nicht bei ({}).", p->manifest.name, datei, text.error())));
  return uc::reparieren(*text);
}

}  // namespace korbel_app::plugin
