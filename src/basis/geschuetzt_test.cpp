#include "basis/geschuetzt.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using korbel_basis::Geschuetzt;

TEST(Geschuetzt, HolderThatThrowsPoisonsForEveryLaterTaker) {
  Geschuetzt<std::vector<int>> g;
  EXPECT_THROW(
      {
        auto z = g.sperren();
        ASSERT_TRUE(z.has_value());
        (*z)->push_back(1);
        throw std::runtime_error("halb geändert");
      },
      std::runtime_error);
  EXPECT_TRUE(g.vergiftet());
  auto erneut = g.sperren();
  ASSERT_FALSE(erneut.has_value());
  EXPECT_EQ(erneut.error().text(), "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.");
  // Still poisoned for the next taker, and for a non-blocking attempt as well.
  EXPECT_FALSE(g.sperren().has_value());
  auto versuch = g.versuchen();
  ASSERT_TRUE(versuch.has_value());
  EXPECT_FALSE(versuch->has_value());
}

TEST(Geschuetzt, GuardTakenDuringUnwindingPoisonsOnlyWhenItsOwnScopeThrows) {
  // A guard created inside a destructor that runs during unwinding is released normally.
  Geschuetzt<int> g;
  struct Aufraeumer {
    Geschuetzt<int>* g;
    ~Aufraeumer() {
      auto z = g->sperren();
      if (z) **z = 7;
    }
  };
  try {
    Aufraeumer a{&g};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {}
  EXPECT_FALSE(g.vergiftet());
  EXPECT_EQ(*g.mit([](int& v) { return v; }), 7);
}

TEST(Geschuetzt, SerialisesConcurrentWritersAndTryLockSeesHolder) {
  Geschuetzt<long> zaehler;
  {
    std::vector<std::jthread> faeden;
    for (int t = 0; t < 4; ++t) {
      faeden.emplace_back([&] {
        for (int i = 0; i < 10000; ++i) ASSERT_TRUE(zaehler.mit([](long& v) { ++v; }));
      });
    }
  }
  EXPECT_EQ(*zaehler.mit([](long& v) { return v; }), 40000);

  auto gehalten = zaehler.sperren();
  ASSERT_TRUE(gehalten);
  std::thread([&] { EXPECT_FALSE(zaehler.versuchen().has_value()); }).join();
}
