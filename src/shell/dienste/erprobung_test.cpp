// Putting the old program back after a failed update: when that fails too, the note says where the old program lies
// and what the user can do.
#include "shell/dienste/erprobung.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(Zuruecklegen, WhenTheOldProgramCannotGoBackTheNoteSaysWhereItLiesAndWhatToDo) {
  const fs::path ordner = fs::temp_directory_path() / ("korbel-zuruecklegen-" + std::to_string(::getpid()));
  fs::remove_all(ordner);
  fs::create_directories(ordner);
  // A folder with content where the program file should be: the old file cannot be renamed over it.
  const fs::path programm = ordner / "korbel";
  fs::create_directories(programm / "inhalt");
  const fs::path alt = ordner / "korbel.alt";
  std::ofstream(alt) << "alt";

  const auto [zurueck, text] = korbel::aktualisierung::zuruecklegen(programm, "Die neue Fassung 0.4.0 startete nicht");

  const std::string erwartet =
      "Die neue Fassung 0.4.0 startete nicht, und die bisherige ließ sich nicht zurücklegen "
      "(Ist ein Ordner). Sie liegt unter " +
      alt.string() + ": Lege sie von Hand an die Stelle von " + programm.string() +
      " zurück, oder installiere Vexo Pavon neu.";
  EXPECT_FALSE(zurueck);
  EXPECT_EQ(text, erwartet);
  EXPECT_TRUE(fs::exists(alt)) << "the old program stays where it lies";
  // The same note lies beside the program for the window of the next start.
  std::ifstream notiz(ordner / "korbel.fehlschlag");
  std::stringstream gelesen;
  gelesen << notiz.rdbuf();
  EXPECT_EQ(gelesen.str(), erwartet);
  fs::remove_all(ordner);
}

}  // namespace
