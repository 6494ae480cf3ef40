#include "shell/editor/paket.hpp"

#include <fmt/format.h>

#include "app/plugin/ablage.hpp"

namespace korbel::editor {
namespace pl = korbel_app::plugin;
namespace {

std::expected<Geladen, std::string> pruefen(pl::PluginErgebnis<pl::Geladen> g) {
  if (!g) return std::unexpected(g.error().text());
  if (g->manifest.schema != "editor") {
    return std::unexpected(fmt::format(
        "„{}“ will das Protokoll „{}“, Vexo Pavon meldet aber „{}“ an — ein Schema ist ein Ursprung und steht beim "
        "Start fest. Dieses Paket passt nicht zu dieser Fassung.",
        g->manifest.name, g->manifest.schema, "editor"));
  }
  auto bestand = pl::Bestand::lesen(g->ordner, g->manifest);
  if (!bestand) return std::unexpected(bestand.error().text());
  return Geladen{std::move(g->ordner), std::move(g->manifest), std::move(*bestand)};
}

}  // namespace

std::expected<Geladen, std::string> laden() { return pruefen(pl::laden(paketkennung)); }

std::expected<Geladen, std::string> laden(const std::filesystem::path& wurzel) {
  return pruefen(pl::laden(wurzel, paketkennung));
}

}  // namespace korbel::editor
