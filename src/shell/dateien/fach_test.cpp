#include "shell/dateien/fach.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "basis/fnv.hpp"
#include "plattform/datei.hpp"
#include "shell/dateien/testordner.hpp"
#include "testing/absturz.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

unsigned modus(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void alter_setzen(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec z[2];
  z[0].tv_sec = z[1].tv_sec = ns / 1'000'000'000;
  z[0].tv_nsec = z[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), z, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(Anhangfach, CompartmentNamesAreTheHashOfMessageAndAttachment) {
  EXPECT_EQ(fachname("m1", "a1"), fmt::format("{:016x}", korbel_basis::fnv::fnv1a_64("m1-a1")));
  EXPECT_EQ(fachname("", ""), "af63a04c86018698");  // FNV-1a 64 of "-"
  EXPECT_EQ(fachname("m1", "a1").size(), 16u);
  EXPECT_NE(fachname("m1", "a1"), fachname("m1", "a2"));
  EXPECT_EQ(fachname("m1", "a1"), fachname("m1", "a1"));
}

TEST(Anhangfach, TheRootIsPerUser) {
  const char* alt = std::getenv("XDG_RUNTIME_DIR");
  const std::string gemerkt = alt ? alt : "";
  Testordner t;
  ::setenv("XDG_RUNTIME_DIR", t.pfad().c_str(), 1);
  EXPECT_EQ(anhangwurzel(), t.pfad() / "korbel-anhaenge");
  ::setenv("XDG_RUNTIME_DIR", "relativ", 1);
  ::setenv("TMPDIR", t.pfad().c_str(), 1);
  EXPECT_EQ(anhangwurzel(), t.pfad() / ("korbel-anhaenge-" + std::to_string(::geteuid())));
  ::unsetenv("TMPDIR");
  if (alt)
    ::setenv("XDG_RUNTIME_DIR", gemerkt.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Anhangfach, WritesPrivateFilesIntoPrivateFolders) {
  Testordner t;
  const auto wurzel = t.pfad() / "korbel-anhaenge";
  auto a = ins_fach_schreiben(wurzel, "m1", "a1", "bild.png", bytes("eins"));
  auto b = ins_fach_schreiben(wurzel, "m1", "a2", "bild.png", bytes("zwei"));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, wurzel / fachname("m1", "a1") / "bild.png");
  EXPECT_NE(a->parent_path(), b->parent_path());
  EXPECT_EQ(modus(wurzel), 0700u);
  EXPECT_EQ(modus(a->parent_path()), 0700u);
  EXPECT_EQ(modus(*a), 0600u);
  // Providing again rewrites the same file.
  auto wieder = ins_fach_schreiben(wurzel, "m1", "a1", "bild.png", bytes("neu"));
  EXPECT_EQ(wieder, a);
  EXPECT_EQ(lesen(*a), "neu");

  // A root someone left open is narrowed again.
  fs::permissions(wurzel, fs::perms::all);
  ASSERT_TRUE(ins_fach_schreiben(wurzel, "m1", "a1", "bild.png", bytes("x")));
  EXPECT_EQ(modus(wurzel), 0700u);
}

TEST(Anhangfach, NeverWritesThroughPreparedLinks) {
  Testordner t;
  const auto fremd = t.pfad() / "fremd";
  fs::create_directory(fremd);
  std::ofstream(fremd / "bild.png") << "unberührt";

  // The root as a link into someone else's folder.
  const auto wurzel1 = t.pfad() / "wurzel1";
  fs::create_directory_symlink(fremd, wurzel1);
  auto r = ins_fach_schreiben(wurzel1, "m", "a", "bild.png", bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Der Ablageordner liess sich nicht anlegen: ")) << r.error();

  // A compartment as a link, and a file as a link.
  const auto wurzel2 = t.pfad() / "wurzel2";
  fs::create_directory(wurzel2);
  fs::permissions(wurzel2, fs::perms::owner_all);
  fs::create_directory_symlink(fremd, wurzel2 / fachname("m", "a"));
  r = ins_fach_schreiben(wurzel2, "m", "a", "bild.png", bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Der Ablageordner liess sich nicht anlegen: ")) << r.error();

  // A link at the file's name is replaced by the file; what it pointed to stays as it was.
  fs::create_directory(wurzel2 / fachname("m", "b"));
  fs::create_symlink(fremd / "bild.png", wurzel2 / fachname("m", "b") / "bild.png");
  r = ins_fach_schreiben(wurzel2, "m", "b", "bild.png", bytes("x"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::is_symlink(*r));
  EXPECT_EQ(lesen(*r), "x");
  EXPECT_EQ(lesen(fremd / "bild.png"), "unberührt");
}

// The child of the crash test: writes one attachment copy after the other into the same compartment.
TEST(AnhangfachAbsturz, Kind) {
  const char* wurzel = std::getenv("KORBEL_ABSTURZ_WURZEL");
  if (wurzel == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const unsigned runde = static_cast<unsigned>(std::atoi(std::getenv("KORBEL_ABSTURZ_RUNDE")));
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (unsigned i = 0;; ++i)
    (void)ins_fach_schreiben(wurzel, "m", "a", "bericht.pdf", bytes(kenninhalt(runde * 1000 + i)));
}

std::vector<fs::path> geschwister_in(const fs::path& ordner) {
  std::vector<fs::path> aus;
  for (const auto& e : fs::directory_iterator(ordner)) {
    if (korbel_plattform::datei::geschwistername(e.path().filename().string())) aus.push_back(e.path());
  }
  return aus;
}

// Killed at random moments while it writes: whoever opens the path next finds one whole copy, never an empty or
// cut one; what the killed writes left under their own names goes with a later write.
TEST(AnhangfachAbsturz, DieDateiIstImmerGanz) {
  Testordner t;
  const auto wurzel = t.pfad() / "korbel-anhaenge";
  const auto datei = wurzel / fachname("m", "a") / "bericht.pdf";
  const auto spanne = korbel_testing::absturz::spanne_us(
      [&] { ASSERT_TRUE(ins_fach_schreiben(wurzel, "m", "a", "bericht.pdf", bytes(kenninhalt(1)))); });
  constexpr int runden = 30;
  std::mt19937 zufall(20260302);
  int zerrissen = 0;
  for (int runde = 0; runde < runden; ++runde) {
    korbel_testing::absturz::starten_und_toeten(
        "AnhangfachAbsturz.Kind",
        {"KORBEL_ABSTURZ_WURZEL=" + wurzel.string(), "KORBEL_ABSTURZ_RUNDE=" + std::to_string(runde)},
        "KORBEL_ABSTURZ_FD", zufall, spanne);
    if (!fs::exists(datei) || !ganzer_kenninhalt(lesen(datei))) ++zerrissen;
  }
  EXPECT_EQ(zerrissen, 0);

  for (const auto& p : geschwister_in(datei.parent_path())) alter_setzen(p, std::chrono::system_clock::now() - 2h);
  ASSERT_TRUE(ins_fach_schreiben(wurzel, "m", "a", "bericht.pdf", bytes(kenninhalt(7))));
  EXPECT_EQ(geschwister_in(datei.parent_path()), std::vector<fs::path>{});
  EXPECT_EQ(lesen(datei), kenninhalt(7));
}

TEST(Anhangfach, CleanUpRemovesCompartmentsAWeekOldAndNothingElse) {
  Testordner t;
  const auto wurzel = t.pfad() / "korbel-anhaenge";
  const auto jetzt = std::chrono::system_clock::now();
  const auto fach = [&](const std::string& name, std::optional<std::chrono::system_clock::time_point> datei,
                        std::chrono::system_clock::time_point ordner) {
    fs::create_directories(wurzel / name);
    if (datei) {
      std::ofstream(wurzel / name / "a.pdf") << "x";
      alter_setzen(wurzel / name / "a.pdf", *datei);
    }
    alter_setzen(wurzel / name, ordner);
  };
  fach("0000000000000001", jetzt - anhang_hoechstalter, jetzt);                  // exactly a week: goes
  fach("0000000000000002", jetzt - anhang_hoechstalter + 1s, jetzt - 30 * 24h);  // a second younger: stays
  fach("0000000000000003", jetzt + 1h, jetzt - 30 * 24h);                        // from the future: stays
  fach("0000000000000004", std::nullopt, jetzt - anhang_hoechstalter - 1s);      // empty, judged by itself: goes
  fach("0000000000000005", std::nullopt, jetzt);                                 // empty and fresh: stays
  const auto alt = jetzt - 30 * 24h;
  fach("00000000000000AB", alt, alt);   // upper case: foreign
  fach("000000000000001", alt, alt);    // 15 digits
  fach("00000000000000011", alt, alt);  // 17 digits
  std::ofstream(wurzel / "0000000000000009") << "datei";
  const auto fremd = t.pfad() / "fremd";
  fs::create_directories(fremd);
  std::ofstream(fremd / "wichtig.txt") << "x";
  alter_setzen(fremd / "wichtig.txt", alt);
  fs::create_directory_symlink(fremd, wurzel / "000000000000000a");  // a link to a folder is no compartment

  auto b = anhaenge_aufraeumen(wurzel, anhang_hoechstalter, jetzt);
  EXPECT_TRUE(b.fehler.empty());
  EXPECT_EQ(b.geraeumt, 2u);
  EXPECT_EQ(b.behalten, 3u);
  EXPECT_EQ(b.fremd, 5u);
  EXPECT_FALSE(fs::exists(wurzel / "0000000000000001"));
  EXPECT_TRUE(fs::exists(wurzel / "0000000000000002"));
  EXPECT_TRUE(fs::exists(wurzel / "0000000000000003"));
  EXPECT_FALSE(fs::exists(wurzel / "0000000000000004"));
  EXPECT_TRUE(fs::exists(wurzel / "00000000000000AB" / "a.pdf"));
  EXPECT_TRUE(fs::exists(fremd / "wichtig.txt"));

  if (::geteuid() != 0) {
    fs::permissions(wurzel, fs::perms::none);
    b = anhaenge_aufraeumen(wurzel, anhang_hoechstalter, jetzt);
    fs::permissions(wurzel, fs::perms::owner_all);
    EXPECT_EQ(b.fehler, std::vector<std::string>{wurzel.string() + " liess sich nicht lesen: Permission denied"});
    EXPECT_EQ(b.geraeumt + b.behalten + b.fremd, 0u);
  }
}

TEST(Anhangfach, CleanUpReportsAndRaisesTheNoticeOnlyWhenNothingCouldBeDone) {
  Testordner t;
  auto hinweis = geteilt<std::optional<std::string>>();
  const auto fehlt = t.pfad() / "fehlt";
  ::testing::internal::CaptureStderr();
  auto leer = anhaenge_aufraeumen(fehlt, anhang_hoechstalter, std::chrono::system_clock::now());
  aufraeumen_melden(fehlt, leer, hinweis);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Anhangfaecher unter " + fehlt.string() + ": 0 geraeumt, 0 behalten, 0 fremd.\n");
  EXPECT_FALSE(hinweis->sperren().value()->has_value());

  Aufraeumbericht b;
  b.fehler = {"A liess sich nicht lesen: kaputt", "zwei"};
  ::testing::internal::CaptureStderr();
  aufraeumen_melden(fehlt, b, hinweis);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Anhangfaecher: A liess sich nicht lesen: kaputt\nAnhangfaecher: zwei\nAnhangfaecher unter " +
                fehlt.string() + ": 0 geraeumt, 0 behalten, 0 fremd.\n");
  EXPECT_EQ(**hinweis->sperren().value(), "Die abgelegten Anhänge unter " + fehlt.string() +
                                              " liessen sich nicht aufräumen: A liess sich nicht lesen: kaputt zwei");

  // A notice already there stays; a run that removed something raises none.
  **hinweis->sperren().value() = "Postausgang";
  ::testing::internal::CaptureStderr();
  aufraeumen_melden(fehlt, b, hinweis);
  auto einer = b;
  einer.geraeumt = 1;
  aufraeumen_melden(fehlt, einer, hinweis);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(**hinweis->sperren().value(), "Postausgang");
}

}  // namespace
}  // namespace korbel
