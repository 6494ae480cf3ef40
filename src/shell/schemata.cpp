#include "shell/schemata.hpp"

#include "app/plugin/ablage.hpp"
#include "app/plugin/pruefliste.hpp"
#include "shell/editor/seiten.hpp"
#include "shell/pluginseiten.hpp"
#include "shell/quarantaeneplugin.hpp"

namespace korbel {
namespace {

// The plug-in module as the quarantine page needs it: the installed package and its check against its list.
quarantaeneplugin::Pakete installierte_pakete() {
  namespace pl = korbel_app::plugin;
  quarantaeneplugin::Pakete p;
  p.laden = [](std::string_view kennung) -> std::expected<quarantaeneplugin::Paket, std::string> {
    auto g = pl::laden(kennung);
    if (!g) return std::unexpected(g.error().text());
    return quarantaeneplugin::Paket{g->ordner, g->manifest.schema};
  };
  p.pruefen = [](const quarantaeneplugin::Paket& paket) -> std::expected<void, std::string> {
    auto m = pl::manifest_lesen(paket.ordner);
    if (!m) return std::unexpected(m.error().text());
    if (auto n = pl::pruefsummen_pruefen(paket.ordner, *m); !n) return std::unexpected(n.error().text());
    return {};
  };
  return p;
}

// The keys of the installed plug-in page packages, in the package table's order.
std::vector<std::string> pluginseiten_pakete() {
  std::vector<std::string> aus;
  for (const auto& [schema, paket] : pluginseiten::pakete()) aus.push_back(schema);
  return aus;
}

}  // namespace

Seitenhandler pluginseite_weiterreichen(std::string kennung) {
  return [kennung = std::move(kennung)](Seitenanfrage anfrage, Seitenantworten antworten) {
    pluginseiten::bedienen(pluginseiten::pakete(), kennung, anfrage, antworten);
  };
}

std::vector<Schema> schemata() {
  std::vector<Schema> aus;
  for (auto& kennung : pluginseiten_pakete()) aus.push_back(Schema{kennung, pluginseite_weiterreichen(kennung)});
  aus.push_back(Schema{"editor", editor::bedienen()});
  aus.push_back(Schema{"quarantaene", quarantaeneplugin::bedienen(installierte_pakete())});
  return aus;
}

}  // namespace korbel
