#include "shell/quarantaeneplugin.hpp"

#include <optional>

#include "app/plugin/ablage.hpp"
#include "app/plugin/pruefliste.hpp"

namespace korbel::quarantaeneplugin {
namespace {

struct Datei {
  std::string_view name;
  std::string_view art;
};

// The request path (without query, "/" when empty) to the package file and its type.
std::optional<Datei> datei_fuer(std::string_view uri) {
  if (const auto schema = uri.find("://"); schema != std::string_view::npos) {
    uri.remove_prefix(schema + 3);
    const auto pfad = uri.find('/');
    uri = pfad == std::string_view::npos ? std::string_view{} : uri.substr(pfad);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (uri.empty() || uri == "/" || uri == "/index.html") return Datei{"index.html", "text/html; charset=utf-8"};
  if (uri == "/app.js") return Datei{"app.js", "text/javascript; charset=utf-8"};
  if (uri == "/style.css") return Datei{"style.css", "text/css; charset=utf-8"};
  return std::nullopt;
}

Seitenantwort mit_kopf(int status, std::string_view art, std::vector<std::uint8_t> rumpf) {
  return Seitenantwort{status,
                       {{"Content-Type", std::string(art)},
                        {"Content-Security-Policy", std::string(kRegel)},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}},
                       std::move(rumpf)};
}

}  // namespace

Seitenantwort beantworten(const Seitenanfrage& anfrage, const Pakete& pakete) {
  const auto nicht_da = [] { return mit_kopf(404, "text/plain; charset=utf-8", {kHinweis.begin(), kHinweis.end()}); };
  const auto datei = datei_fuer(anfrage.uri);
  if (!datei || anfrage.methode != "GET" || !pakete.laden || !pakete.lesen) return nicht_da();
  const auto paket = pakete.laden(kKennung);
  if (!paket || paket->schema != kSchema) return nicht_da();
  const auto inhalt = pakete.lesen(*paket, datei->name);
  if (!inhalt) return nicht_da();
  return mit_kopf(200, datei->art, {inhalt->begin(), inhalt->end()});
}

Pakete installierte() {
  namespace pl = korbel_app::plugin;
  Pakete p;
  p.laden = [](std::string_view kennung) -> std::expected<Paket, std::string> {
    auto g = pl::laden(kennung);
    if (!g) return std::unexpected(g.error().text());
    return Paket{g->ordner, g->manifest.schema};
  };
  p.lesen = [](const Paket& paket, std::string_view datei) -> std::expected<std::string, std::string> {
    auto m = pl::manifest_lesen(paket.ordner);
    if (!m) return std::unexpected(m.error().text());
    if (auto n = pl::pruefsummen_pruefen(paket.ordner, *m); !n) return std::unexpected(n.error().text());
    // The file is read once, and those very bytes are checked: nothing placed or changed after the check above.
    auto bestand = pl::Bestand::lesen(paket.ordner, *m);
    if (!bestand) return std::unexpected(bestand.error().text());
    auto bytes = bestand->lesen(datei);
    if (!bytes) return std::unexpected(bytes.error().text());
    return std::move(*bytes);
  };
  return p;
}

Seitenhandler bedienen(Pakete pakete) {
  return [pakete = std::move(pakete)](Seitenanfrage anfrage, Seitenantworten antworten) {
    antworten(beantworten(anfrage, pakete));
  };
}

}  // namespace korbel::quarantaeneplugin
