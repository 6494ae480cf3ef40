#include "shell/dateien/ablegen.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fcntl.h>

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "plattform/datei.hpp"
#include "shell/dateien/testordner.hpp"
#include "testing/absturz.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(DateiAblegen, WritesNewFilesWithoutExecuteBitsAndRefusesToReplaceUnasked) {
  Testordner t;
  const auto ordner = t.pfad() / "ziel";
  fs::create_directory(ordner);
  auto r = datei_ablegen(ordner, "rechnung.pdf", bytes("%PDF-1"), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ordner / "rechnung.pdf").string());
  EXPECT_EQ(lesen(ordner / "rechnung.pdf"), "%PDF-1");
  struct stat st {};
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);

  EXPECT_EQ(datei_ablegen(ordner, "rechnung.pdf", bytes("neu"), false).error(), "SCHON_DA:" + *r);
  EXPECT_EQ(lesen(ordner / "rechnung.pdf"), "%PDF-1");
  EXPECT_EQ(datei_ablegen(ordner, "rechnung.pdf", bytes("neu"), true), *r);
  EXPECT_EQ(lesen(ordner / "rechnung.pdf"), "neu");

  EXPECT_TRUE(datei_ablegen(ordner, "leer.txt", {}, false));
  EXPECT_EQ(fs::file_size(ordner / "leer.txt"), 0u);
  // No hidden sibling stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(ordner), fs::directory_iterator()), 2);
}

TEST(DateiAblegen, FolderProblemsAndLinksLeadingOut) {
  Testordner t;
  const auto ordner = t.pfad() / "ziel";
  fs::create_directory(ordner);
  std::ofstream(t.pfad() / "draussen.txt") << "geheim";
  fs::create_symlink(t.pfad() / "draussen.txt", ordner / "link.txt");
  fs::create_symlink(t.pfad() / "gibt-es-nicht", ordner / "ins-leere.txt");
  std::ofstream(ordner / "drinnen.txt") << "alt";
  fs::create_symlink(ordner / "drinnen.txt", ordner / "innen-link.txt");

  EXPECT_EQ(datei_ablegen(t.pfad() / "fehlt", "a.txt", bytes("x"), false).error(),
            "„" + (t.pfad() / "fehlt").string() + "“ ist kein Ordner.");
  EXPECT_EQ(datei_ablegen(ordner / "drinnen.txt", "a.txt", bytes("x"), false).error(),
            "„" + (ordner / "drinnen.txt").string() + "“ ist kein Ordner.");
  for (bool ueber : {false, true}) {
    for (const char* name : {"link.txt", "ins-leere.txt"}) {
      EXPECT_EQ(datei_ablegen(ordner, name, bytes("x"), ueber).error(),
                fmt::format("„{}“ zeigt aus „{}“ hinaus — dorthin schreibt Vexo Pavon nicht.", name, ordner.string()));
    }
  }
  EXPECT_EQ(lesen(t.pfad() / "draussen.txt"), "geheim");
  EXPECT_FALSE(fs::exists(t.pfad() / "gibt-es-nicht"));
  // A link inside the folder counts as the file it names; replacing it puts a plain file in the link's place.
  EXPECT_EQ(datei_ablegen(ordner, "innen-link.txt", bytes("x"), false).error(),
            "SCHON_DA:" + (ordner / "innen-link.txt").string());
  EXPECT_TRUE(datei_ablegen(ordner, "innen-link.txt", bytes("neu"), true));
  EXPECT_FALSE(fs::is_symlink(ordner / "innen-link.txt"));
  EXPECT_EQ(lesen(ordner / "drinnen.txt"), "alt");
}

TEST(DateiAblegen, AFailedOverwriteKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Testordner t;
  const auto ordner = t.pfad() / "nur-lesen";
  fs::create_directory(ordner);
  std::ofstream(ordner / "a.txt") << "alt";
  fs::permissions(ordner, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = datei_ablegen(ordner, "a.txt", bytes("neu"), true);
  fs::permissions(ordner, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "„a.txt“ liess sich nicht schreiben: Permission denied");
  EXPECT_EQ(lesen(ordner / "a.txt"), "alt");
}

// The child of the crash test: saves one version after the other over the same file in the user's folder.
TEST(DateiAblegenAbsturz, Kind) {
  const char* ordner = std::getenv("KORBEL_ABSTURZ_ORDNER");
  if (ordner == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const unsigned runde = static_cast<unsigned>(std::atoi(std::getenv("KORBEL_ABSTURZ_RUNDE")));
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (unsigned i = 0;; ++i) (void)datei_ablegen(ordner, "bericht.pdf", bytes(kenninhalt(runde * 1000 + i)), true);
}

// Killed at random moments while it saves: the file is whole after every kill, the siblings the killed saves
// left are removed by the next save into the folder once they are old, and nothing else of the folder is touched.
TEST(DateiAblegenAbsturz, GanzUndOhneReste) {
  Testordner t;
  const auto ordner = t.pfad() / "Dokumente";
  fs::create_directory(ordner);
  const std::vector<std::string> fremde{"notizen.txt", ".korbel-notiz.neu", ".korbel-0123456789abcdef.neu.txt"};
  for (const auto& name : fremde) std::ofstream(ordner / name) << "vom Benutzer";
  const auto spanne = korbel_testing::absturz::spanne_us(
      [&] { ASSERT_TRUE(datei_ablegen(ordner, "bericht.pdf", bytes(kenninhalt(1)), false)); });
  constexpr int runden = 30;
  std::mt19937 zufall(20260303);
  int zerrissen = 0;
  for (int runde = 0; runde < runden; ++runde) {
    korbel_testing::absturz::starten_und_toeten(
        "DateiAblegenAbsturz.Kind",
        {"KORBEL_ABSTURZ_ORDNER=" + ordner.string(), "KORBEL_ABSTURZ_RUNDE=" + std::to_string(runde)},
        "KORBEL_ABSTURZ_FD", zufall, spanne);
    if (!fs::exists(ordner / "bericht.pdf") || !ganzer_kenninhalt(lesen(ordner / "bericht.pdf"))) ++zerrissen;
  }
  EXPECT_EQ(zerrissen, 0);

  // An hour later the next save takes the leftovers along.
  for (const auto& e : fs::directory_iterator(ordner)) {
    const timespec zeiten[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), zeiten, 0), 0);
  }
  ASSERT_TRUE(datei_ablegen(ordner, "bericht.pdf", bytes(kenninhalt(3)), true));
  std::set<std::string> da;
  for (const auto& e : fs::directory_iterator(ordner)) da.insert(e.path().filename().string());
  std::set<std::string> erwartet(fremde.begin(), fremde.end());
  erwartet.insert("bericht.pdf");
  EXPECT_EQ(da, erwartet);
  for (const auto& name : fremde) EXPECT_EQ(lesen(ordner / name), "vom Benutzer");
}

TEST(Herkunftsmarke, IsAnExtendedAttributeOrALineOnStandardError) {
  Testordner t;
  const auto datei = t.pfad() / "brief.pdf";
  std::ofstream(datei) << "x";
  herkunftsmarke_setzen(datei);
  char wert[64] = {};
  const auto n = ::getxattr(datei.c_str(), herkunft_attribut, wert, sizeof wert);
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "Dateisystem ohne Benutzerattribute";
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string_view(wert, static_cast<std::size_t>(n)), herkunft_wert);
  EXPECT_FALSE(fs::exists(t.pfad() / "brief.pdf:Zone.Identifier"));

  ::testing::internal::CaptureStderr();
  herkunftsmarke_setzen(t.pfad() / "weg" / "brief.pdf");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Herkunftsmarke fuer " + (t.pfad() / "weg" / "brief.pdf").string() + " liess sich nicht setzen\n");
}

}  // namespace
}  // namespace korbel
