#include "plattform/oeffnen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace korbel_plattform::oeffnen {
namespace {

// Runs under mit_dateimanager.sh: the folder goes to the file manager on the session bus, not to xdg-open.
TEST(Dateimanager, ShowsFoldersThroughTheSessionBus) {
  const char* protokoll = std::getenv("KORBEL_DATEIMANAGER_PROTOKOLL");
  if (!protokoll) GTEST_SKIP() << "nur unter mit_dateimanager.sh";
  const auto ordner = std::filesystem::temp_directory_path() / "korbel ordner ä";
  std::filesystem::create_directories(ordner);
  const std::string alt_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nirgends", 1);  // an xdg-open start would fail
  auto r = desktop()->ordner_zeigen(ordner);
  ::setenv("PATH", alt_path.c_str(), 1);
  std::filesystem::remove(ordner);
  ASSERT_TRUE(r) << r.error();
  std::string log;
  for (int i = 0; i < 200 && log.find("ShowFolders") == std::string::npos; ++i) {
    std::ifstream f(protokoll);
    std::ostringstream s;
    s << f.rdbuf();
    log = s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(log.find("ShowFolders"), std::string::npos) << log;
  EXPECT_NE(log.find("file://" + std::filesystem::temp_directory_path().string() + "/korbel%20ordner%20%C3%A4"),
            std::string::npos)
      << log;
}

TEST(Oeffner, WithoutXdgOpenTheStartFailsWithTheSystemsText) {
  const std::string alt_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nirgends", 1);
  auto r = desktop()->standardprogramm("https://beispiel.de");
  ::setenv("PATH", alt_path.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace korbel_plattform::oeffnen
