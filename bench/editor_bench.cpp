// The editor's fonts: building the catalogue over every font file of this machine, and serving 200 fonts to an
// editor page (six requests at a time, as a browser does) through the editor scheme's routing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/schriftkatalog.hpp"
#include "shell/editor/seiten.hpp"

namespace sk = korbel_app::schriftkatalog;
using Uhr = std::chrono::steady_clock;

static double ms(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int main(int argc, char** argv) {
  const std::filesystem::path paket = argc > 1 ? argv[1] : "src/testing/plugins/euro-office/1.0";
  std::ifstream ein(paket / "sdkjs/common/AllFonts.js");
  std::stringstream liste;
  liste << ein.rdbuf();
  const auto quellen = sk::quellen();
  const auto t0 = Uhr::now();
  auto k = sk::erzeugen(liste.str(), paket / "fonts", quellen, sk::kennzeichen(1));
  const auto t1 = Uhr::now();
  if (!k) {
    std::fprintf(stderr, "%s\n", k.error().c_str());
    return 1;
  }
  std::printf("Katalog: %zu Ordner, %llu Dateien, %llu Familien, %zu Klagen, %.1f ms, Liste %zu Bytes\n",
              quellen.size(), static_cast<unsigned long long>(k->neue_dateien),
              static_cast<unsigned long long>(k->neue_familien), k->klagen.size(), ms(t1 - t0), k->text.size());

  std::vector<sk::Eintrag> rechner;
  for (const auto& e : k->dateien) {
    if (!e.verkleidet) rechner.push_back(e);
  }
  if (rechner.empty()) return 0;
  auto stand = std::make_shared<korbel::editor::Schriftstand>();
  for (int i = 0; i < 200; ++i) {
    auto e = rechner[static_cast<std::size_t>(i) % rechner.size()];
    e.id = "kb/" + std::to_string(i);
    stand->eintraege.emplace(e.id, e);
  }
  korbel::editor::Umfeld u;
  u.bearbeitungen = korbel_app::bearbeitung::Bearbeitungen::neu();
  auto g = korbel::editor::laden(paket.parent_path().parent_path());
  u.paket = std::make_shared<const korbel::editor::Paketstand>(
      g ? korbel::editor::Paketstand(std::make_shared<const korbel::editor::Geladen>(*g))
        : korbel::editor::Paketstand(g.error()));
  u.schriften.aktuell = stand;
  std::vector<double> dauer(200);
  std::atomic<int> naechste{0};
  std::uint64_t bytes = 0;
  std::mutex m;
  const auto s0 = Uhr::now();
  std::vector<std::thread> faeden;
  for (int f = 0; f < 6; ++f) {
    faeden.emplace_back([&] {
      for (int i; (i = naechste.fetch_add(1)) < 200;) {
        const auto a = Uhr::now();
        auto r = korbel::editor::antworten(
            u, korbel::Seitenanfrage{"GET", "editor://localhost/fonts/kb/" + std::to_string(i), {}, {}});
        dauer[static_cast<std::size_t>(i)] = ms(Uhr::now() - a);
        std::lock_guard l(m);
        bytes += r.rumpf.size();
      }
    });
  }
  for (auto& f : faeden) f.join();
  const auto s1 = Uhr::now();
  std::sort(dauer.begin(), dauer.end());
  std::printf("200 Schriften: %.1f ms gesamt, Median %.2f ms, p95 %.2f ms, max %.2f ms, %.1f MB\n", ms(s1 - s0),
              dauer[100], dauer[189], dauer[199], static_cast<double>(bytes) / 1e6);
  return 0;
}
