#include "shell/schemata.hpp"

#include "shell/editor/seiten.hpp"

namespace korbel {
namespace {

// What a scheme answers while the subsystem that serves it is not built.
Seitenhandler noch_nicht(std::string was) {
  return [was = std::move(was)](Seitenanfrage, Seitenantworten antworten) {
    std::string text = was + " ist noch nicht gebaut.";
    antworten(Seitenantwort{404, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}});
  };
}

// The keys of the installed plug-in page packages, in the package table's order.
std::vector<std::string> pluginseiten_pakete() { return {}; }

}  // namespace

Seitenhandler pluginseite_weiterreichen(std::string kennung) {
  return noch_nicht("Die Seite der Erweiterung „" + kennung + "“");
}

std::vector<Schema> schemata() {
  std::vector<Schema> aus;
  for (auto& kennung : pluginseiten_pakete()) aus.push_back(Schema{kennung, pluginseite_weiterreichen(kennung)});
  aus.push_back(Schema{"editor", editor::bedienen()});
  aus.push_back(Schema{"quarantaene", noch_nicht("Die Quarantäne-Seite")});
  return aus;
}

}  // namespace korbel
