// Application-service benchmark:
//   1. `status` through the dispatcher while another thread holds the core (as a synchronisation does), on a
//      store of N messages (default 200,000): p50/p99 over the calls;
//   2. `status` with the core free, for comparison;
//   3. the log view: `protokoll_stand` and the feedback excerpt (`rueckmeldung_umstaende`) on a 4 MiB log.
//
//   dienste_bench [N] [CALLS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/laufzeit.hpp"
#include "shell/leistung.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "synthetisch.hpp"

using namespace korbel;
using Uhr = std::chrono::steady_clock;
namespace km = korbel_core::model;
namespace fs = std::filesystem;

namespace {

void messen(Verteiler& v, const char* befehl, int anzahl, const char* wie) {
  std::vector<double> ms;
  ms.reserve(anzahl);
  for (int i = 0; i < anzahl; ++i) {
    std::promise<void> fertig;
    auto f = fertig.get_future();
    auto t0 = Uhr::now();
    v.aufrufen(Aufruf{"main", befehl, "{}"}, [&](Antwort a) {
      if (!a.ok) std::fprintf(stderr, "%s: %s\n", befehl, a.json.c_str());
      fertig.set_value();
    });
    f.wait();
    ms.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-24s %-28s p50 %8.3f ms   p99 %8.3f ms   (%d calls)\n", befehl, wie, ms[ms.size() / 2],
              ms[ms.size() * 99 / 100], anzahl);
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 200000;
  const int anzahl = argc > 2 ? std::atoi(argv[2]) : 2000;
  bench::Verzeichnis dir("korbel-dienste");
  const std::string konto = "ich@firma.de";

  auto zustand = testhilfe::zustand();
  auto leser = Leser::oeffnen(dir.pfad());
  if (!leser) {
    std::fprintf(stderr, "%s\n", leser.error().text().c_str());
    return 1;
  }
  auto& store = leser->store();
  (void)store.ensure_account(konto, "Ich", konto, "ews");
  (void)store.set_meta("ms_konto", konto);
  auto start = Uhr::now();
  (void)store.verbindung().skript("BEGIN");
  for (long i = 0; i < n; ++i) {
    km::Message m;
    m.id = korbel_core::ids::ItemId("M" + std::to_string(i));
    m.account = korbel_core::ids::AccountId(konto);
    m.folder = korbel_core::ids::FolderId("F" + std::to_string(i % 40));
    m.thread = "T" + std::to_string(i / 3);
    m.from = km::Address{"Absender " + std::to_string(i % 500), "a" + std::to_string(i % 500) + "@x.de"};
    m.subject = "Betreff " + std::to_string(i);
    m.received_at = 1700000000000 + i * 60000;
    m.body_text = "Text der Nachricht " + std::to_string(i);
    (void)store.upsert_message(m);
  }
  (void)store.verbindung().skript("COMMIT");
  std::printf("filled %ld messages in %.1f s\n", n, std::chrono::duration<double>(Uhr::now() - start).count());
  zustand->leser = geteilt<Leser>(std::move(*leser));
  zustand->leser_hintergrund = zustand->leser;
  zustand->verzeichnis = dir.pfad();

  Laufzeit laufzeit;
  Verteiler v(zustand.get(), laufzeit);
  messen(v, "status", anzahl / 4, "core free");
  {
    std::promise<void> gehalten, frei;
    auto frei_f = frei.get_future();
    std::thread sync([&] {
      auto k = zustand->kern->sperren();
      gehalten.set_value();
      frei_f.wait();
    });
    gehalten.get_future().wait();
    messen(v, "status", anzahl, "core held by a sync");
    frei.set_value();
    sync.join();
  }

  // A performance log of 4 MiB: the view's counters and the feedback excerpt read from its end.
  leistung::p().oeffnen(dir.pfad(), "Vexo Pavon 0.3.40");
  const std::string text(80, 'x');
  for (std::uintmax_t groesse = 0; groesse < leistung::grenze_bytes - 4096; groesse += 110)
    leistung::schreiben("kommando", 51, text);
  std::error_code f;
  std::printf("log of %.2f MiB\n", static_cast<double>(fs::file_size(dir.pfad() / "leistung.log", f)) / (1 << 20));
  messen(v, "protokoll_stand", anzahl, "4 MiB log");
  messen(v, "rueckmeldung_umstaende", anzahl / 10, "4 MiB log, 4000-char excerpt");
  laufzeit.abwarten();
  return 0;
}
