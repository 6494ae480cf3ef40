#include "shell/laufzeit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace korbel {
namespace {

TEST(Laufzeit, BlockingJobsAreAwaitedWithTheirResultOrFailure) {
  Laufzeit laufzeit{1, 2};
  auto haupt = std::this_thread::get_id();
  auto ergebnis = blockierend_abwarten(laufzeit, [haupt] { return std::this_thread::get_id() != haupt ? 42 : 0; });
  EXPECT_EQ(ergebnis, 42);
  auto fehler = blockierend_abwarten(laufzeit, []() -> int { throw std::runtime_error("Platte voll"); });
  EXPECT_EQ(fehler.error(), "Die Arbeit im Hintergrund brach ab: Platte voll");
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

}  // namespace
}  // namespace korbel
