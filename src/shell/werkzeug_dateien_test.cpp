#include "shell/werkzeug_dateien.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace korbel::werkzeug {
namespace {

namespace fs = std::filesystem;

class Dienste : public Dateidienste {
 public:
  std::vector<fs::path> gelesen;
  std::string inhalt;  // what the opened descriptor gave
  std::expected<nlohmann::json, std::string> lesen(const Dateigriff& datei, std::string_view anzeige,
                                                   uint64_t hoechstens) override {
    gelesen.push_back(datei.pfad());
    char puffer[64];
    const auto n = ::pread(datei.fd(), puffer, sizeof puffer, 0);
    inhalt.assign(puffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return nlohmann::json{{"name", anzeige}, {"grenze", hoechstens}};
  }
  std::expected<nlohmann::json, std::string> ordner(const Dateigriff& ordner) override {
    gelesen.push_back(ordner.pfad());
    return nlohmann::json{{"ordner", ordner.pfad().string()}};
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

TEST_F(DateiwerkzeugTest, OpensBeneathTheFolderWithoutLinksFifosOrSecondNames) {
  const std::string frei = (wurzel / "frei").string();
  const std::string gesperrt = "Diesen Ort darf ein Werkzeug nicht lesen.";
  // A hard link to a closed file inside the chosen folder, a FIFO (would block a reader), a link to a file inside.
  fs::create_hard_link(wurzel / "frei/daten/korbel.db", wurzel / "frei/kopie.db");
  ASSERT_EQ(::mkfifo((wurzel / "frei/rohr").c_str(), 0600), 0);
  fs::create_symlink(wurzel / "frei/a.txt", wurzel / "frei/innen-link");
  EXPECT_EQ(rufen("dateien.lesen", frei + "/kopie.db"), gesperrt);
  EXPECT_EQ(rufen("dateien.lesen", frei + "/rohr"), "„" + frei + "/rohr\" ist keine gewöhnliche Datei.");
  EXPECT_EQ(rufen("dateien.lesen", frei + "/unter"), "„" + frei + "/unter\" ist keine gewöhnliche Datei.");
  EXPECT_EQ(rufen("dateien.lesen", frei + "/innen-link"), gesperrt);
  EXPECT_EQ(rufen("dateien.lesen", frei + "/fehlt.txt"), "„" + frei + "/fehlt.txt\" gibt es nicht.");
  EXPECT_EQ(rufen("dateien.ordner", frei + "/tuer"), gesperrt);

  // The folder swapped for a link after a look at it: what is read is what was opened, never the new target.
  fs::rename(wurzel / "frei/unter", wurzel / "frei/unter-alt");
  fs::create_directory_symlink(wurzel / "geheim", wurzel / "frei/unter");
  std::ofstream(wurzel / "geheim/b.txt") << "geheim";
  EXPECT_EQ(rufen("dateien.lesen", frei + "/unter/b.txt"), gesperrt);
  EXPECT_EQ(dienste.gelesen.size(), 0u);

  // The same rules where the kernel has no openat2.
  const int basis = ::open(frei.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(basis, 0);
  const int gut = intern::schrittweise_oeffnen(basis, "unter-alt/b.txt", O_RDONLY);
  EXPECT_GE(gut, 0);
  if (gut >= 0) ::close(gut);
  for (const char* weg : {"unter/b.txt", "innen-link", "../geheim/x", "tuer/x"}) {
    const int fd = intern::schrittweise_oeffnen(basis, weg, O_RDONLY);
    EXPECT_LT(fd, 0) << weg;
    if (fd >= 0) ::close(fd);
  }
  ::close(basis);

  // A file that is read comes from the descriptor opened beneath the folder.
  EXPECT_EQ(rufen("dateien.lesen", frei + "/a.txt"), "ok");
  EXPECT_EQ(dienste.inhalt, "inhalt");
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
