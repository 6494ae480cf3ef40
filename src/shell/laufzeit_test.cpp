#include "shell/laufzeit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/zuteilung.hpp"

namespace korbel {
namespace {

TEST(Laufzeit, BlockingJobsAreAwaitedWithTheirResultOrFailure) {
  Laufzeit laufzeit{1, 2};
  auto haupt = std::this_thread::get_id();
  auto ergebnis = blockierend_abwarten(laufzeit, [haupt] { return std::this_thread::get_id() != haupt ? 42 : 0; });
  EXPECT_EQ(ergebnis, 42);
  auto fehler = blockierend_abwarten(laufzeit, []() -> int { throw std::runtime_error("Platte voll"); });
  EXPECT_EQ(fehler.error(), "Die Arbeit im Hintergrund brach ab: Platte voll");
  // Memory run out is said in German, not in the runtime's word for it.
  auto speicher = blockierend_abwarten(laufzeit, []() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(speicher.error(), "Die Arbeit im Hintergrund brach ab: Nicht genug Arbeitsspeicher");
  int zaehler = 0;
  EXPECT_TRUE(blockierend_abwarten(laufzeit, [&] { ++zaehler; }));
  EXPECT_EQ(zaehler, 1);
}

TEST(Laufzeit, AllQueuedWorkRunsBeforeTheRuntimeEnds) {
  std::atomic<int> fertig{0};
  {
    Laufzeit laufzeit{2, 3};
    for (int i = 0; i < 50; ++i) {
      laufzeit.aufgabe([&] {
        laufzeit.blockierend([&] { ++fertig; });
        ++fertig;
      });
    }
  }
  EXPECT_EQ(fertig.load(), 100);
}

// The process's own resident memory (heaps, stacks), in KiB.
long eigener_speicher_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string zeile; std::getline(status, zeile);) {
    if (zeile.rfind("RssAnon:", 0) == 0) return std::strtol(zeile.c_str() + 8, nullptr, 10);
  }
  return -1;
}

// A command that built 24 MiB of lists on a pool thread leaves them free at the top of that thread's heap, below
// the trim threshold the program sets; soon after, they are the system's again — when the thread rests, and also
// when small work keeps coming every few moments (the page asking for the state) — and the thread still serves.
// Answers what went wrong; empty when nothing did.
std::string spitze_messen() {
  zuteilung_einstellen();
  std::string fehler;
  for (const bool kleinarbeit : {false, true}) {
    const std::string fall = kleinarbeit ? "mit kleiner Arbeit" : "ruhend";
    Pool pool(1, std::chrono::milliseconds(300));
    const long vorher = eigener_speicher_kib();
    std::atomic<long> gefuellt{0};
    pool.starten([&] {
      std::vector<void*> bloecke;
      for (int i = 0; i < 24; ++i) {
        bloecke.push_back(std::malloc(1 << 20));
        std::memset(bloecke.back(), 1, 1 << 20);
      }
      gefuellt = eigener_speicher_kib();
      for (auto it = bloecke.rbegin(); it != bloecke.rend(); ++it) std::free(*it);
    });
    pool.abwarten();
    if (gefuellt.load() <= vorher + 20 * 1024) {
      return fehler + fall + ": gefüllt " + std::to_string(gefuellt.load()) + " KiB, vorher " + std::to_string(vorher) +
             " KiB\n";
    }
    std::atomic<int> kleine{0};
    long jetzt = eigener_speicher_kib();
    for (int i = 0; i < 500 && jetzt > vorher + 8 * 1024; ++i) {
      if (kleinarbeit) pool.starten([&] { ++kleine; });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      jetzt = eigener_speicher_kib();
    }
    if (jetzt >= vorher + 8 * 1024) {
      fehler += fall + ": nicht zurückgegeben, " + std::to_string(jetzt) + " KiB, vorher " + std::to_string(vorher) +
                " KiB\n";
    }
    pool.starten([&] { ++kleine; });
    pool.abwarten();
    if (kleine.load() < 1) fehler += fall + ": der Faden dient nicht mehr\n";
  }
  return fehler;
}

// Measured in a process of its own (this test program started again for this test alone): a new thread takes over
// the heap of one that ended, and what earlier tests left free there would be used again and never counted.
TEST(Laufzeit, EinFadenGibtDieSpitzeSeinesHeapsNachDerArbeitZurueck) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "Unter dem Adressprüfer verwaltet dieser den Speicher selbst.";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fehler = spitze_messen();
        std::fputs(fehler.c_str(), stderr);
        std::_Exit(fehler.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korbel
