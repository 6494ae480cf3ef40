#include "shell/front/portwahl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace korbel::front {
namespace {

struct Ordner {
  std::filesystem::path pfad;
  Ordner() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-portwahl-XXXXXX").string();
    pfad = mkdtemp(muster.data());
  }
  ~Ordner() { std::filesystem::remove_all(pfad); }
};

TEST(Portwahl, RemembersThePortAcrossStarts) {
  Ordner o;
  const auto datei = o.pfad / "browser-port";
  EXPECT_EQ(gemerkter_port(datei), std::nullopt);
  port_merken(datei, 43817);
  EXPECT_EQ(gemerkter_port(datei), 43817);
  port_merken(datei, 50001);
  EXPECT_EQ(gemerkter_port(datei), 50001);
  EXPECT_FALSE(std::filesystem::exists(datei.string() + ".neu"));
}

TEST(Portwahl, ForgetsWhatIsNoPort) {
  Ordner o;
  const auto datei = o.pfad / "browser-port";
  for (const char* inhalt : {"", "80\n", "65536\n", "4x4\n", "-1\n", " 43817\n", "43817 43818\n"}) {
    std::ofstream(datei, std::ios::trunc) << inhalt;
    EXPECT_EQ(gemerkter_port(datei), std::nullopt) << inhalt;
  }
  std::ofstream(datei, std::ios::trunc) << "43817\r\n";
  EXPECT_EQ(gemerkter_port(datei), 43817);
  // A folder in its place is no port either.
  std::filesystem::remove(datei);
  std::filesystem::create_directory(datei);
  EXPECT_EQ(gemerkter_port(datei), std::nullopt);
}

}  // namespace
}  // namespace korbel::front
