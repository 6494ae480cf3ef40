// Synchronisation benchmark: fills the fake Exchange server (in a process of its own) with N synthetic messages in
// three folders, then runs the first account synchronisation through the core (Exchange backend over the real HTTP
// transport into a fresh data directory: store, full-text index, vectors) and searches afterwards. Prints messages
// per second of the run with its phase split (backend calls, store writes, full-text index, embedding queue), the
// client's CPU time, its peak memory and what it holds after the run, the search times, and the time to embed what
// the run left queued (one run embeds one batch of 64).
//
//   sync_bench [N]   (N defaults to 20000)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/api.hpp"
#include "ews_kern.hpp"
#include "search/queue.hpp"
#include "sync/phasen.hpp"
#include "synthetisch.hpp"
#include "testing/fake_ews.hpp"
#include "testserver.hpp"

namespace {

namespace api = korbel_app::api;
using Uhr = std::chrono::steady_clock;

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }
double millis(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The phase split of the run: time inside each phase, summed over threads (the index runs beside the store).
void phasen_zeigen(Uhr::duration gesamt) {
  namespace phasen = korbel_sync::phasen;
  const auto t = phasen::stand();
  const char* namen[] = {"Server-Aufrufe (Abruf und Umwandlung)", "Speichern (korbel.db)", "Volltextindex",
                         "Einbettungswarteschlange"};
  const double wand = std::chrono::duration<double>(gesamt).count();
  for (std::size_t i = 0; i < phasen::phasen_anzahl; ++i) {
    const double s = static_cast<double>(t[i]) / 1e9;
    std::printf("  %-40s %8.2f s  (%3.0f %% der Laufzeit)\n", namen[i], s, wand > 0 ? 100.0 * s / wand : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 20000;
  if (argc > 1) n = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const std::int64_t jetzt = 1'700'000'000'000;

  const auto fuellen = Uhr::now();
  // The server runs in a process of its own, so the time, CPU and memory figures below are the client's alone.
  bench::Server server =
      bench::server_starten([n, jetzt](korbel_testing::FakeEws& s) { bench::postfach_fuellen(s, n, jetzt); });
  if (server.url.empty()) {
    std::fprintf(stderr, "Der Testserver startet nicht.\n");
    return 1;
  }
  std::printf("Server gefüllt: %zu Nachrichten in %.1f s\n", n, sekunden(Uhr::now() - fuellen));

  bench::Verzeichnis dir("korbel-sync-bench");
  auto kern = bench::ews_kern(dir.pfad(), server.url);
  if (!kern) {
    std::fprintf(stderr, "Kern nicht baubar: %s\n", kern.error().text().c_str());
    return 1;
  }

  korbel_sync::phasen::zuruecksetzen();
  const double cpu_vorher = bench::eigene_cpu_sekunden();
  const auto start = Uhr::now();
  auto ergebnis = kern->sync_now(jetzt);
  // One run reads at most 1000 pages per folder; a larger folder is completed by the runs after it.
  while (ergebnis && ergebnis->upserted < n) {
    auto weiter = kern->sync_now(jetzt);
    if (!weiter || weiter->upserted == 0) break;
    ergebnis->upserted += weiter->upserted;
  }
  const auto dauer = Uhr::now() - start;
  if (!ergebnis) {
    std::fprintf(stderr, "Abgleich fehlgeschlagen: %s\n", ergebnis.error().text().c_str());
    return 1;
  }
  std::printf(
      "Erster Abgleich: %llu Nachrichten in %.2f s = %.0f Nachrichten/s (Index: %llu Dokumente, "
      "eingebettet %llu, wartend %llu)\n",
      static_cast<unsigned long long>(ergebnis->upserted), sekunden(dauer),
      static_cast<double>(ergebnis->upserted) / sekunden(dauer),
      static_cast<unsigned long long>(kern->index().doc_count()), static_cast<unsigned long long>(ergebnis->embedded),
      static_cast<unsigned long long>(ergebnis->embedBacklog));

  phasen_zeigen(dauer);
  // The run hands freed memory back when it ends; what it still holds then is what the program keeps while idle.
  std::printf("Rechenzeit des Clients: %.1f s (Testserver: %.1f s)\n", bench::eigene_cpu_sekunden() - cpu_vorher,
              server.beenden());
  std::printf("Speicher: Spitze %.0f MiB, nach dem Abgleich %.0f MiB\n", bench::speicher_mib("VmHWM"),
              bench::speicher_mib("VmRSS"));

  const auto suche = Uhr::now();
  auto treffer = kern->index().volltext_suchen("Quartalsbericht Unterlagen", 60);
  std::printf("Volltextsuche: %zu Treffer in %.2f ms\n", treffer ? treffer->size() : 0, millis(Uhr::now() - suche));

  // What one run leaves queued, embedded with the built-in embedding in batches of 64 as later runs would.
  const auto nachholen = Uhr::now();
  std::uint64_t eingebettet = 0;
  for (;;) {
    auto lauf = korbel_search::queue::run_once(kern->store(), kern->index(), kern->einbetter(), 64);
    if (!lauf || lauf->embedded == 0) break;
    eingebettet += lauf->embedded;
  }
  std::printf("Einbettungen nachgeholt: %llu in %.2f s\n", static_cast<unsigned long long>(eingebettet),
              sekunden(Uhr::now() - nachholen));

  const auto bedeutung = Uhr::now();
  auto naehe = kern->bedeutung_suchen("Rechnung prüfen", korbel_app::sicht::Suchweite::Alles, "", "", 8);
  const auto bedeutung_dauer = Uhr::now() - bedeutung;
  std::string antwort = "nicht verfügbar";
  if (!naehe) {
    antwort = naehe.error().text();
  } else if (*naehe) {
    antwort = std::to_string((*naehe)->size()) + " Treffer";
  }
  std::printf("Bedeutungssuche: %s in %.2f ms\n", antwort.c_str(), millis(bedeutung_dauer));
  return 0;
}
