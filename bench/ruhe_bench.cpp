// Memory at rest: the first synchronisation of N synthetic messages through the core (Exchange backend over the real
// HTTP transport, the fake server in a process of its own), while two threads do beside it what the running program
// does: the status bar's poll as the reader answers it while the core is busy (`Leser::status_ohne_index`, every
// second) and the mailbox watcher's folder counts on a reader of its own (`folders_von` and the newest inbox message,
// every two seconds). Both go on for RUHE_S idle seconds after the run; then the reader searches, as the search box
// asks (hits with excerpts and the count), rests RUHE_S seconds and hands back what the searches hold, as the program
// does once searching stops; then a second round of searches and rest. Prints the resident memory — in all, the
// process's own (heap, stacks) and pages of mapped files (libraries and the database pages the readers map) — at the
// peak, at the end of the run, after the idle time, after the searches, after resting and after the hand-back, and
// the search times (p50 and p95 of each round).
//
//   ruhe_bench [N [RUHE_S]]   (N defaults to 200000, RUHE_S to 20)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/api.hpp"
#include "app/sicht/leser.hpp"
#include "ews_kern.hpp"
#include "synthetisch.hpp"
#include "testing/fake_ews.hpp"
#include "testserver.hpp"

namespace {

namespace api = korbel_app::api;
using korbel_app::sicht::Leser;
using Uhr = std::chrono::steady_clock;

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }
double millis(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Resident memory in MiB: in all, the process's own, and pages of mapped files.
struct Speicher {
  double rss = 0;
  double eigen = 0;
  double datei = 0;
};

Speicher speicher_jetzt() {
  std::ifstream status("/proc/self/status");
  std::string zeile;
  Speicher s;
  const auto feld = [&](std::string_view name, double& ziel) {
    if (zeile.rfind(name, 0) == 0) ziel = std::strtod(zeile.c_str() + name.size(), nullptr) / 1024.0;
  };
  while (std::getline(status, zeile)) {
    feld("VmRSS:", s.rss);
    feld("RssAnon:", s.eigen);
    feld("RssFile:", s.datei);
  }
  return s;
}

std::string zeigen(const Speicher& s) {
  char text[128];
  std::snprintf(text, sizeof text, "%.0f MiB (eigen %.0f MiB, Dateiseiten %.0f MiB)", s.rss, s.eigen, s.datei);
  return text;
}

// Samples the memory every 100 ms and keeps the largest figures.
class Messung {
 public:
  Messung()
      : faden_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            probe();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}

  Speicher probe() {
    const Speicher s = speicher_jetzt();
    std::lock_guard l(sperre_);
    spitze_.rss = std::max(spitze_.rss, s.rss);
    spitze_.eigen = std::max(spitze_.eigen, s.eigen);
    spitze_.datei = std::max(spitze_.datei, s.datei);
    return s;
  }
  Speicher spitze() {
    std::lock_guard l(sperre_);
    return spitze_;
  }
  void neu_beginnen() {
    std::lock_guard l(sperre_);
    spitze_ = {};
  }

 private:
  std::mutex sperre_;
  Speicher spitze_;
  std::jthread faden_;
};

// Runs `schritt` every `abstand` until stopped; counts the calls and the failed ones.
struct Abfrager {
  std::atomic<std::uint64_t> rufe{0};
  std::atomic<std::uint64_t> fehler{0};
  std::jthread faden;

  template <class F>
  void starten(std::chrono::milliseconds abstand, F schritt) {
    faden = std::jthread([this, abstand, schritt = std::move(schritt)](std::stop_token stop) mutable {
      while (!stop.stop_requested()) {
        if (!schritt()) ++fehler;
        ++rufe;
        const auto bis = Uhr::now() + abstand;
        while (!stop.stop_requested() && Uhr::now() < bis) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 200000;
  const int ruhe_s = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::int64_t jetzt = 1'700'000'000'000;

  const auto fuellen = Uhr::now();
  bench::Server server =
      bench::server_starten([n, jetzt](korbel_testing::FakeEws& s) { bench::postfach_fuellen(s, n, jetzt); });
  if (server.url.empty()) {
    std::fprintf(stderr, "Der Testserver startet nicht.\n");
    return 1;
  }
  std::printf("Server gefüllt: %zu Nachrichten in %.1f s\n", n, sekunden(Uhr::now() - fuellen));

  bench::Verzeichnis dir("korbel-ruhe-bench");
  auto kern = bench::ews_kern(dir.pfad(), server.url);
  const std::string konto = korbel_testing::FakeEws::Optionen{}.adresse;
  if (!kern) {
    std::fprintf(stderr, "Kern nicht baubar: %s\n", kern.error().text().c_str());
    return 1;
  }
  if (auto r = kern->store_schreiben("ms_konto", konto); !r) {
    std::fprintf(stderr, "Konto nicht wählbar: %s\n", r.error().text().c_str());
    return 1;
  }
  // The status bar's reader and the watcher's, each on its own connection as in the program.
  auto leser = Leser::oeffnen(dir.pfad());
  auto waechter = Leser::oeffnen(dir.pfad());
  if (!leser || !waechter) {
    std::fprintf(stderr, "Leser nicht zu öffnen.\n");
    return 1;
  }

  Messung messung;
  std::printf("vor dem Abgleich: %s\n", zeigen(messung.probe()).c_str());
  std::mutex leser_sperre;  // the status bar's reader also searches below
  Abfrager statusleiste;
  statusleiste.starten(std::chrono::milliseconds(1000), [&] {
    std::lock_guard l(leser_sperre);
    return leser->status_ohne_index().has_value();
  });
  Abfrager wache;
  wache.starten(std::chrono::milliseconds(2000), [&] {
    auto ordner = waechter->folders_von(konto);
    if (!ordner) return false;
    for (const auto& o : *ordner) {
      if (o.role == "inbox") return waechter->messages_von(konto, o.id, 1).has_value();
    }
    return true;
  });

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
  server.beenden();
  const Speicher am_ende = messung.probe();
  const Speicher spitze = messung.spitze();
  std::printf("Erster Abgleich: %llu Nachrichten in %.1f s\n", static_cast<unsigned long long>(ergebnis->upserted),
              sekunden(dauer));
  std::printf("Spitze im Lauf: %s; VmHWM %.0f MiB\n", zeigen(spitze).c_str(), bench::speicher_mib("VmHWM"));
  std::printf("am Ende des Laufs: %s\n", zeigen(am_ende).c_str());

  messung.neu_beginnen();
  std::this_thread::sleep_for(std::chrono::seconds(ruhe_s));
  const Speicher ruhe = messung.probe();
  const Speicher ruhe_spitze = messung.spitze();
  statusleiste.faden = {};
  wache.faden = {};
  std::printf("nach %d s Ruhe: %s; größte Probe der Ruhe %.0f MiB\n", ruhe_s, zeigen(ruhe).c_str(), ruhe_spitze.rss);
  std::printf("Statusabfragen: %llu (%llu fehlgeschlagen), Ordnerzählungen des Wächters: %llu (%llu fehlgeschlagen)\n",
              static_cast<unsigned long long>(statusleiste.rufe.load()),
              static_cast<unsigned long long>(statusleiste.fehler.load()),
              static_cast<unsigned long long>(wache.rufe.load()), static_cast<unsigned long long>(wache.fehler.load()));

  // Each status call alone, now that nothing else runs.
  for (int i = 0; i < 3; ++i) {
    const auto t = Uhr::now();
    auto st = leser->status_ohne_index();
    std::printf("Status über den Leser: %.2f ms (%llu Nachrichten)\n", millis(Uhr::now() - t),
                static_cast<unsigned long long>(st ? st->messageCount : 0));
  }
  for (int i = 0; i < 3; ++i) {
    const auto t = Uhr::now();
    auto o = waechter->folders_von(konto);
    std::printf("Ordnerzählung des Wächters: %.2f ms (%zu Ordner)\n", millis(Uhr::now() - t), o ? o->size() : 0);
  }

  // Searches as the search box asks them: the first time and then again (median of five); p95 over all of them.
  const char* anfragen[] = {"Rechnung", "Quartalsbericht Unterlagen", "Freitag", "absender5@example.org", "4711"};
  const auto suchen = [&](const char* runde) {
    std::vector<double> alle;
    for (const char* a : anfragen) {
      std::vector<double> zeiten;
      std::uint64_t gesamt = 0;
      for (int i = 0; i < 6; ++i) {
        const auto t = Uhr::now();
        auto r = leser->suche(a, "alles", std::nullopt, std::nullopt, {}, 60, false);
        zeiten.push_back(millis(Uhr::now() - t));
        if (r) gesamt = r->gesamt;
      }
      alle.insert(alle.end(), zeiten.begin(), zeiten.end());
      const double erste = zeiten.front();
      zeiten.erase(zeiten.begin());
      std::sort(zeiten.begin(), zeiten.end());
      std::printf("Suche „%s“: %llu Treffer, erste %.1f ms, danach Median %.1f ms\n", a,
                  static_cast<unsigned long long>(gesamt), erste, zeiten[zeiten.size() / 2]);
    }
    std::sort(alle.begin(), alle.end());
    std::printf("%s: %zu Suchen, p50 %.1f ms, p95 %.1f ms\n", runde, alle.size(), alle[alle.size() / 2],
                alle[alle.size() * 95 / 100]);
  };
  // After the searches the program rests: first as it stands, then once the pause after the last search has passed
  // and the reader has handed back what the searches hold (the program does so 30 s after the last search).
  const auto ruhen = [&](const char* nach) {
    std::printf("nach %s: %s\n", nach, zeigen(messung.probe()).c_str());
    std::this_thread::sleep_for(std::chrono::seconds(ruhe_s));
    std::printf("nach %s und %d s Ruhe: %s\n", nach, ruhe_s, zeigen(messung.probe()).c_str());
    const auto t = Uhr::now();
    auto r = leser->suchspeicher_abgeben();
    const double abgeben = millis(Uhr::now() - t);
    if (!r) std::fprintf(stderr, "Rückgabe fehlgeschlagen: %s\n", r.error().text().c_str());
    std::printf("nach %s, Ruhe und Rückgabe (%.1f ms): %s\n", nach, abgeben, zeigen(messung.probe()).c_str());
  };
  suchen("Suchen");
  ruhen("den Suchen");
  // The next series of searches maps again what it needs.
  suchen("Suchen nach der Rückgabe");
  ruhen("der zweiten Runde");
  return 0;
}
