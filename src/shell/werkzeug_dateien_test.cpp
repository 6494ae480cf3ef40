#include "shell/werkzeug_dateien.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>

namespace korbel::werkzeug {
namespace {

namespace fs = std::filesystem;

class Dienste : public Dateidienste {
 public:
  std::vector<fs::path> gelesen;
  std::expected<nlohmann::json, std::string> lesen(const fs::path& pfad, std::string_view anzeige,
                                                   uint64_t hoechstens) override {
    gelesen.push_back(pfad);
    return nlohmann::json{{"name", anzeige}, {"grenze", hoechstens}};
  }
  std::expected<nlohmann::json, std::string> ordner(const fs::path& pfad) override {
    gelesen.push_back(pfad);
    return nlohmann::json{{"ordner", pfad.string()}};
  }
};

struct DateiwerkzeugTest : ::testing::Test {
  fs::path wurzel;
  Dateiweite weite;
  Dienste dienste;

  void SetUp() override {
    std::string muster = (fs::temp_directory_path() / "korbel-dateien-XXXXXX").string();
    ASSERT_NE(::mkdtemp(muster.data()), nullptr);
    wurzel = muster;
    for (const char* ordner : {"frei/unter", "frei/.ssh", "frei/daten", "geheim"})
      fs::create_directories(wurzel / ordner);
    for (const char* datei : {"frei/a.txt", "frei/unter/b.txt", "frei/.ssh/id", "frei/daten/korbel.db", "geheim/x"}) {
      std::ofstream(wurzel / datei) << "inhalt";
    }
    fs::create_symlink(wurzel / "geheim/x", wurzel / "frei/link");
    fs::create_directory_symlink(wurzel / "geheim", wurzel / "frei/tuer");
    weite.freigegeben = {wurzel / "frei"};
    weite.gesperrt = {wurzel / "frei/daten"};
  }
  void TearDown() override { fs::remove_all(wurzel); }

  std::string rufen(const std::string& name, const std::string& pfad) {
    auto e = huelle(name, nlohmann::json{{"pfad", pfad}}, weite, dienste);
    return e ? "ok" : e.error();
  }
};

TEST_F(DateiwerkzeugTest, ReadsOnlyInsideChosenFolders) {
  const std::string frei = (wurzel / "frei").string();
  EXPECT_EQ(rufen("dateien.lesen", "  " + frei + "/a.txt "), "ok");
  EXPECT_EQ(rufen("dateien.ordner", frei + "/unter"), "ok");
  EXPECT_EQ(rufen("dateien.ordner", frei), "ok");
  const std::string gesperrt = "Diesen Ort darf ein Werkzeug nicht lesen.";
  for (const std::string& pfad :
       {frei + "/../geheim/x", frei + "/link", frei + "/tuer/x", frei + "/.ssh/id", frei + "/daten/korbel.db",
        (wurzel / "geheim/x").string(), std::string("/etc/passwd")}) {
    EXPECT_EQ(rufen("dateien.lesen", pfad), gesperrt) << pfad;
  }
  EXPECT_EQ(rufen("dateien.lesen", "frei/a.txt"), "Bitte einen vollständigen Pfad angeben.");
  EXPECT_EQ(dienste.gelesen.size(), 3u);
  EXPECT_EQ(dienste.gelesen.front(), fs::canonical(wurzel / "frei/a.txt"));
}

TEST_F(DateiwerkzeugTest, ArgumentsAndNames) {
  EXPECT_EQ(rufen("dateien.lesen", "   "), "Das Feld „pfad“ fehlt oder ist leer.");
  EXPECT_EQ(huelle("dateien.lesen", nlohmann::json::array(), weite, dienste).error(),
            "Das Feld „pfad“ fehlt oder ist leer.");
  EXPECT_EQ(rufen("dateien.schreiben", (wurzel / "frei/a.txt").string()),
            "„unbekannt\" bedient die Hülle, nicht der Kern.");
  auto gelesen = huelle("dateien.lesen", nlohmann::json{{"pfad", (wurzel / "frei/a.txt").string()}}, weite, dienste);
  ASSERT_TRUE(gelesen);
  EXPECT_EQ((*gelesen)["name"], "a.txt");
  EXPECT_EQ((*gelesen)["grenze"], 67108864);
  weite.freigegeben.clear();
  EXPECT_EQ(rufen("dateien.lesen", (wurzel / "frei/a.txt").string()), "Diesen Ort darf ein Werkzeug nicht lesen.");
}

}  // namespace
}  // namespace korbel::werkzeug
