// Address suggestions benchmark: fills a fresh korbel.db in a temporary directory with N learned addresses
// (sightings in mail), a tenth of them also sent to and a fiftieth held by contacts, then asks the reader for the
// recipient suggestions (at most 20,000) 50 times. Prints the fill time and the median and 95th-percentile time
// of one `adressen` call.
//
//   adressen_bench [N]   (N defaults to 50000)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/sicht/leser.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
namespace km = korbel_core::model;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::max(1L, std::atol(argv[1])) : 50000;
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-adressen-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) return 1;
  const std::filesystem::path dir = muster;
  {
    auto leser = korbel_app::sicht::Leser::oeffnen(dir);
    if (!leser) {
      std::fprintf(stderr, "%s\n", leser.error().text().c_str());
      return 1;
    }
    auto& store = leser->store();
    const std::string konto = "ich@firma.de";
    (void)store.ensure_account(konto, "Ich", konto, "ews");
    (void)store.set_meta("ms_konto", konto);
    (void)store.set_meta("adressen_nachgetragen", "1");

    const auto start = Uhr::now();
    auto& db = store.verbindung();
    (void)db.skript("BEGIN");
    std::vector<km::Address> gesendet;
    for (long i = 0; i < n; ++i) {
      const std::string adresse = "person" + std::to_string(i) + "@domain" + std::to_string(i % 97) + ".de";
      const std::string name = "Person " + std::to_string(i);
      for (long k = 0; k <= i % 3; ++k) (void)store.adresse_gesehen(konto, adresse, name);
      if (i % 10 == 0) gesendet.push_back({name, adresse});
      if (i % 50 == 0) {
        km::Contact c;
        c.id = korbel_core::ids::ItemId("K" + std::to_string(i));
        c.account = korbel_core::ids::AccountId(konto);
        c.display_name = "Kontakt " + std::to_string(i);
        c.emails = {adresse};
        (void)store.kontakt_merken(c);
      }
    }
    (void)db.skript("COMMIT");
    (void)store.gesendet_vermerken(gesendet, 1);
    std::printf("filled %ld addresses in %.0f ms\n", n, ms_seit(start));

    std::vector<double> zeiten;
    std::size_t anzahl = 0;
    for (int i = 0; i < 50; ++i) {
      const auto t = Uhr::now();
      auto liste = leser->adressen();
      zeiten.push_back(ms_seit(t));
      if (!liste) {
        std::fprintf(stderr, "%s\n", liste.error().text().c_str());
        return 1;
      }
      anzahl = liste->size();
    }
    std::sort(zeiten.begin(), zeiten.end());
    std::printf("adressen: %zu entries, p50 %.1f ms, p95 %.1f ms\n", anzahl, zeiten[zeiten.size() / 2],
                zeiten[zeiten.size() * 95 / 100]);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
