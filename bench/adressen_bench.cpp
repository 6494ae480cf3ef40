// Address suggestions benchmark: fills a fresh korbel.db in a temporary directory with N learned addresses
// (sightings in mail), a tenth of them also sent to and a fiftieth held by contacts, then asks the reader for the
// recipient suggestions (at most 20,000) as the `adressen` command does: the reader's list and its JSON answer.
// Prints the fill time and, over 60 calls each, the median, 95th and 99th percentile of wall and CPU time per call
// for the list and for writing it as the JSON answer.
//
//   adressen_bench [N]   (N defaults to 50000)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dto/mail.hpp"
#include "app/sicht/leser.hpp"
#include "shell/zuteilung.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
namespace km = korbel_core::model;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

// CPU time of the calling thread in milliseconds.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void zeigen(const char* was, std::vector<double> wand, std::vector<double> cpu) {
  const auto p = [](std::vector<double>& v, std::size_t prozent) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * prozent / 100)];
  };
  std::printf("%s: wall p50 %.1f / p95 %.1f / p99 %.1f ms, CPU p50 %.1f / p99 %.1f ms\n", was, p(wand, 50), p(wand, 95),
              p(wand, 99), p(cpu, 50), p(cpu, 99));
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program sets it: lists of several MiB come from the heap and stay with the process.
  korbel::zuteilung_einstellen();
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

    std::size_t anzahl = 0;
    {
      std::vector<double> wand, cpu;
      for (int i = 0; i < 60; ++i) {
        const auto t = Uhr::now();
        const double c = cpu_ms();
        auto liste = leser->adressen();
        cpu.push_back(cpu_ms() - c);
        wand.push_back(ms_seit(t));
        if (!liste) {
          std::fprintf(stderr, "%s\n", liste.error().text().c_str());
          std::exit(1);
        }
        anzahl = liste->size();
      }
      std::printf("%zu entries\n", anzahl);
      zeigen("adressen", std::move(wand), std::move(cpu));
    }

    auto liste = leser->adressen();
    std::vector<double> wand, cpu;
    std::size_t bytes = 0;
    for (int i = 0; i < 60 && liste; ++i) {
      const auto t = Uhr::now();
      const double c = cpu_ms();
      bytes = korbel_app::dto::dto_json(*liste).size();
      cpu.push_back(cpu_ms() - c);
      wand.push_back(ms_seit(t));
    }
    std::printf("answer %zu bytes\n", bytes);
    zeigen("answer as JSON", std::move(wand), std::move(cpu));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
