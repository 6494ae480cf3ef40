#include "shell/schemata.hpp"

#include "shell/editor/seiten.hpp"
#include "shell/pluginseiten.hpp"
#include "shell/quarantaeneplugin.hpp"

namespace korbel {
namespace {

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
  aus.push_back(Schema{"quarantaene", quarantaeneplugin::bedienen(quarantaeneplugin::installierte())});
  return aus;
}

}  // namespace korbel
