#include "plattform/starten.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace korbel_plattform::starten {
namespace {

TEST(Starten, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  const auto ordner = std::filesystem::temp_directory_path() /
                      ("korbel-starten-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(ordner);
  const auto name = ordner / "a b; touch $(echo c) & \"d\"";
  ASSERT_TRUE(abgeloest({"touch", name.string()}).has_value());
  for (int i = 0; i < 200 && !std::filesystem::exists(name); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_FALSE(std::filesystem::exists(ordner / "c"));
  std::filesystem::remove_all(ordner);

  EXPECT_EQ(abgeloest({}).error(), "Kein Programm zum Starten angegeben.");
  EXPECT_TRUE(
      abgeloest({"korbel-gibt-es-nicht"}).error().starts_with("„korbel-gibt-es-nicht“ lässt sich nicht starten: "));
}

}  // namespace
}  // namespace korbel_plattform::starten
