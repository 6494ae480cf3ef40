#include "shell/schemata.hpp"

#include "shell/pluginseiten.hpp"
#include "shell/quarantaeneplugin.hpp"

namespace korbel {
namespace {

// What a scheme answers while the subsystem that serves it is not built.
Seitenhandler noch_nicht(std::string was) {
  return [was = std::move(was)](Seitenanfrage, Seitenantworten antworten) {
    std::string text = was + " ist noch nicht gebaut.";
    antworten(Seitenantwort{404, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}});
  };
}

// The plug-in module as the quarantine page needs it. Until installed plug-ins can be loaded and verified, no
// package counts as installed and the page answers its installation hint.
quarantaeneplugin::Pakete installierte_pakete() {
  quarantaeneplugin::Pakete p;
  p.laden = [](std::string_view) -> std::expected<quarantaeneplugin::Paket, std::string> {
    return std::unexpected(std::string("Plug-ins lassen sich in dieser Fassung nicht laden."));
  };
  p.pruefen = [](const quarantaeneplugin::Paket&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Plug-ins lassen sich in dieser Fassung nicht prüfen."));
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
  aus.push_back(Schema{"editor", noch_nicht("Der Editor")});
  aus.push_back(Schema{"quarantaene", quarantaeneplugin::bedienen(installierte_pakete())});
  return aus;
}

}  // namespace korbel
