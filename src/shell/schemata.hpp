// The custom URI schemes of the shell besides the app's own: one per plug-in page package (named after the
// package), then `editor` and `quarantaene`. The desktop front-end registers them, in this order, before
// the first window loads; each handler answers every request exactly once, on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korbel {

struct Seitenanfrage {
  std::string methode;
  /// The whole address: scheme, host, path and query.
  std::string uri;
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  std::vector<std::uint8_t> rumpf;
};

struct Seitenantwort {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  std::vector<std::uint8_t> rumpf;
};

using Seitenantworten = std::function<void(Seitenantwort)>;
using Seitenhandler = std::function<void(Seitenanfrage, Seitenantworten)>;

struct Schema {
  std::string name;
  Seitenhandler bedienen;
};

/// The schemes in registration order. Plug-in packages installed later get theirs at the next start.
std::vector<Schema> schemata();

/// The handler of one plug-in page package: hands each request, with the package's key, to the plug-in
/// page server.
Seitenhandler pluginseite_weiterreichen(std::string kennung);

}  // namespace korbel
