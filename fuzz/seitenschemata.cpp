// Fuzz target: request addresses of the page schemes — a plug-in's pages (held in memory) and the quarantine
// pages (read from the installed package on disk, beside a file that must never be served). The first byte picks
// the scheme and the method, the rest is the address. Every request gets exactly one answer; a 200 answer carries
// a file of the package (pages with the bridge inserted) or one of the shell's own page assets, never anything else.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <unistd.h>

#include "shell/pluginseiten.hpp"
#include "shell/pluginseiten_bruecke.hpp"
#include "shell/quarantaeneplugin.hpp"

namespace fs = std::filesystem;
namespace ps = korbel::pluginseiten;
namespace qp = korbel::quarantaeneplugin;

namespace {

const std::string kGeheim = "GEHEIM-ausserhalb-des-Pakets";

struct Welt {
  std::map<std::string, ps::Paket> tabelle;
  fs::path wurzel;
  std::set<std::string> seiten;  // what the quarantine scheme may answer with 200

  Welt() {
    ps::Paket p;
    p.manifest.kennung = "plugtest";
    p.manifest.schema = "plugtest";
    p.dateien = {{"index.html", "<html><head></head><body>Start</body></html>"},
                 {"a/b/stil.css", "p{}"},
                 {"bild.png", "PNG"}};
    tabelle.emplace("plugtest", std::move(p));

    char muster[] = "/tmp/korbel-fuzz-XXXXXX";
    if (!::mkdtemp(muster)) std::abort();
    wurzel = muster;
    fs::create_directories(wurzel / "paket");
    for (const auto& [name, inhalt] : {std::pair<std::string, std::string>{"index.html", "<html>Q</html>"},
                                       {"app.js", "var q;"},
                                       {"style.css", "q{}"}}) {
      std::ofstream(wurzel / "paket" / name, std::ios::binary) << inhalt;
      seiten.insert(inhalt);
    }
    std::ofstream(wurzel / "geheim.txt", std::ios::binary) << kGeheim;
  }
  ~Welt() {
    std::error_code f;
    fs::remove_all(wurzel, f);
  }
};

Welt& welt() {
  static Welt w;
  return w;
}

std::string text(const korbel::Seitenantwort& a) { return std::string(a.rumpf.begin(), a.rumpf.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  auto& w = welt();
  korbel::Seitenanfrage anfrage;
  anfrage.methode = (daten[0] & 2) ? "POST" : "GET";
  anfrage.uri.assign(reinterpret_cast<const char*>(daten) + 1, groesse - 1);

  if (daten[0] & 1) {
    const qp::Pakete pakete{
        [&](std::string_view) -> std::expected<qp::Paket, std::string> {
          return qp::Paket{w.wurzel / "paket", std::string(qp::kSchema)};
        },
        [](const qp::Paket& p, std::string_view datei) -> std::expected<std::string, std::string> {
          std::ifstream ein(p.ordner / datei, std::ios::binary);
          if (!ein) return std::unexpected(std::string("fehlt"));
          return std::string(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
        }};
    const auto a = qp::beantworten(anfrage, pakete);
    const auto rumpf = text(a);
    if (rumpf.find(kGeheim) != std::string::npos) std::abort();
    if (a.status == 200 && !w.seiten.contains(rumpf)) std::abort();
    return 0;
  }

  int antworten = 0;
  korbel::Seitenantwort a;
  ps::bedienen(w.tabelle, "plugtest", anfrage, [&](korbel::Seitenantwort x) {
    ++antworten;
    a = std::move(x);
  });
  if (antworten != 1 || a.kopfzeilen.size() != 4) std::abort();
  if (a.status == 200) {
    const auto rumpf = text(a);
    bool bekannt = rumpf == ps::kBruecke || rumpf == ps::kGrundstil || rumpf.size() > 1000;  // the font
    for (const auto& [name, inhalt] : w.tabelle.at("plugtest").dateien) {
      bekannt = bekannt || rumpf == inhalt || rumpf.find("Start") != std::string::npos;
    }
    if (!bekannt) std::abort();
  }
  return 0;
}
