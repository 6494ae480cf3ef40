// Dispatcher benchmark: name lookup, and the round trip of a call through the dispatcher for a trivial
// direct command, a direct command that reads the store through the UI reader, and a job handed to the pool.
//   verteiler_bench [CALLS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "shell/befehle.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"

using namespace korbel;
using Uhr = std::chrono::steady_clock;

static void rundreise(Verteiler& v, const char* befehl, const char* argumente, int anzahl) {
  std::vector<double> us;
  us.reserve(anzahl);
  for (int i = 0; i < anzahl; ++i) {
    std::promise<void> fertig;
    auto f = fertig.get_future();
    auto t0 = Uhr::now();
    v.aufrufen(Aufruf{"main", befehl, argumente}, [&](Antwort) { fertig.set_value(); });
    f.wait();
    us.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("%-22s p50 %8.1f µs   p99 %8.1f µs   (%d calls)\n", befehl, us[us.size() / 2], us[us.size() * 99 / 100],
              anzahl);
}

int main(int argc, char** argv) {
  int anzahl = argc > 1 ? std::atoi(argv[1]) : 20000;

  std::vector<std::string> namen;
  for (const auto& b : befehlstabelle()) {
    namen.emplace_back(b.name);
    namen.push_back(std::string(b.name) + "x");
  }
  const int runden = 2000;
  std::size_t treffer = 0;
  auto t0 = Uhr::now();
  for (int r = 0; r < runden; ++r) {
    for (const auto& n : namen) treffer += befehl_finden(n) != nullptr;
  }
  double ns = std::chrono::duration<double, std::nano>(Uhr::now() - t0).count() / (runden * namen.size());
  std::printf("lookup                 %8.1f ns per name (%zu hits)\n", ns, treffer / runden);

  auto zustand = testhilfe::zustand();
  Laufzeit laufzeit;
  Verteiler v(zustand.get(), laufzeit);
  rundreise(v, "sync_stand", "{}", anzahl);
  rundreise(v, "klick_liest", "{}", anzahl);
  rundreise(v, "sync_now", "{}", anzahl / 4);
  return 0;
}
