#include "app/plugin/entfernen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <set>

#include "app/plugin/ablage.hpp"
#include "app/plugin/einspielen.hpp"
#include "app/plugin/pruefliste.hpp"
#include "app/plugin/reste.hpp"
#include "app/plugin/testpaket.hpp"
#include "testing/absturz.hpp"

namespace korbel_app::plugin {
namespace {

namespace fs = std::filesystem;
namespace absturz = korbel_testing::absturz;

std::set<std::string> namen_in(const fs::path& ordner) {
  std::set<std::string> aus;
  for (const auto& e : fs::directory_iterator(ordner)) aus.insert(e.path().filename().string());
  return aus;
}

class PluginEntfernen : public ::testing::Test {
 protected:
  testhilfe::Wurzel w;
  testhilfe::Herausgeber herausgeber;

  // Installs the test plug-in with `dateien` files besides its entry page.
  void installieren(const fs::path& wurzel, int dateien) {
    testhilfe::Paket p;
    p.manifest = testhilfe::editor_manifest("plugtest", "1.0");
    p.herausgeber = &herausgeber;
    for (int i = 0; i < dateien; ++i)
      p.dateien.emplace_back("teil" + std::to_string(i % 10) + "/datei" + std::to_string(i) + ".js",
                             "// " + std::to_string(i));
    fs::create_directories(wurzel);  // a root that is no folder would not count
    ::setenv("KORBEL_PLUGINS", wurzel.c_str(), 1);
    auto r = einspielen(p.schreiben(w.neben("paket.zip")));
    ::setenv("KORBEL_PLUGINS", w.pfad().c_str(), 1);
    ASSERT_TRUE(r) << r.error().text();
  }
};

// Only what this program leaves behind is cleared at start: removals cut short, and staging folders that no running
// installation holds; names of another shape, links and plain files stay.
TEST_F(PluginEntfernen, AmStartGehenNurEigeneResteWeg) {
  const auto r = w.pfad();
  installieren(r, 1);
  for (const char* ordner : {".weg-plugtest/1.0", ".weg-alt/x/y", ".neu-plugtest/2.0", ".neu-laufend/1", ".neu-Gross/1",
                             ".neu-/1", ".weg--strich/1", ".andere/1", "x.neu-y/1"})
    fs::create_directories(r / ordner);
  testhilfe::schreiben(r / ".neu-datei", "kein Ordner");
  const auto draussen = w.neben("draussen");
  fs::create_directories(draussen / "inhalt");
  fs::create_directory_symlink(draussen, r / ".weg-verweis");
  {
    const Bereitstellungssperre laufend(r / ".neu-laufend");
    EXPECT_EQ(reste_raeumen(r), 3u);
  }
  EXPECT_EQ(namen_in(r), (std::set<std::string>{"plugtest", ".neu-laufend", ".neu-Gross", ".neu-", ".weg--strich",
                                                ".andere", "x.neu-y", ".neu-datei", ".weg-verweis"}));
  EXPECT_TRUE(fs::exists(draussen / "inhalt"));
  EXPECT_TRUE(laden("plugtest"));
  // Once its installation let go, the staging folder is a leftover too.
  EXPECT_EQ(reste_raeumen(r), 1u);
  EXPECT_FALSE(fs::exists(r / ".neu-laufend"));
}

// A removal takes the plug-in out in one step and deletes it then; the leftover of one cut short does not stand in
// its way, and the answer lists the folders that were inside.
TEST_F(PluginEntfernen, EntferntAuchUeberEinenAbgebrochenenRestHinweg) {
  installieren(w.pfad(), 2);
  fs::create_directories(w.pfad() / ".weg-plugtest/1.0");
  fs::create_directories(w.pfad() / "plugtest/.alt-0.9");
  auto e = entfernen("plugtest");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->fassungen, (std::vector<std::string>{".alt-0.9", "1.0"}));
  EXPECT_GT(e->bytes, 0u);
  EXPECT_TRUE(namen_in(w.pfad()).empty());
  EXPECT_EQ(entfernen("plugtest").error().text(), "Ablage: „plugtest“ ist nicht installiert.");
}

// The child of the removal crash test: removes the plug-in the parent placed, once.
TEST(PluginAbsturz, EntfernenKind) {
  const char* wurzel = std::getenv("KORBEL_ABSTURZ_WURZEL");
  if (wurzel == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  (void)entfernen_in(wurzel, "plugtest");
}

// Killed at random moments of a removal: the plug-in either works whole, with its publisher pin, or is gone from
// every listing; the next start deletes what the removal left.
TEST_F(PluginEntfernen, AbsturzBeimEntfernenLaesstNichtsHalbes) {
  const auto vorlage = w.neben("vorlage");
  installieren(vorlage, 300);
  const auto r = w.neben("wurzel");
  const auto hinlegen = [&] {
    fs::remove_all(r);
    fs::create_directories(r);
    fs::copy(vorlage / "plugtest", r / "plugtest", fs::copy_options::recursive);
  };
  // Half the usual window (one and a half removals), from the shortest of three runs: one run slowed down by a
  // busy machine would widen the window past the whole removal, and most kills must meet a removal under way.
  unsigned spanne = std::numeric_limits<unsigned>::max();
  for (int i = 0; i < 3; ++i) {
    hinlegen();
    spanne = std::min(spanne, absturz::spanne_us([&] { ASSERT_TRUE(entfernen_in(r, "plugtest")); }) / 2);
  }
  // A busy machine shifts where the kills fall: rounds go on (up to four times as many) until more than half of the
  // usual number met a removal under way and one of them fell between taking it out of use and deleting its files.
  constexpr int runden = 24;
  std::mt19937 zufall(20260412);
  int getoetet = 0;
  int halb = 0;  // killed after the plug-in was out of use, before its files were gone
  int ganz = 0;
  for (int runde = 0; runde < 4 * runden && (runde < runden || getoetet <= runden / 2 || halb == 0); ++runde) {
    hinlegen();
    if (absturz::starten_und_toeten("PluginAbsturz.EntfernenKind", {"KORBEL_ABSTURZ_WURZEL=" + r.string()},
                                    "KORBEL_ABSTURZ_FD", zufall, spanne))
      ++getoetet;
    for (const auto& eintrag : liste(r)) {
      if (const auto* fehler = std::get_if<std::string>(&eintrag))
        ADD_FAILURE() << "Runde " << runde << ": " << *fehler;
    }
    if (auto g = laden(r, "plugtest")) {
      ++ganz;
      EXPECT_TRUE(pruefsummen_pruefen(g->ordner, g->manifest)) << runde;
      EXPECT_TRUE(fs::exists(r / "plugtest" / kHerausgeberName)) << runde;
    } else {
      EXPECT_FALSE(fs::exists(r / "plugtest")) << runde;
    }
    if (fs::exists(weg_ordner(r, "plugtest"))) ++halb;
    reste_raeumen(r);
    const auto da = namen_in(r);
    EXPECT_TRUE(da.empty() || da == std::set<std::string>{"plugtest"}) << runde;
  }
  std::cout << getoetet << " Abstürze, " << halb << " davon mitten im Entfernen, " << ganz << "-mal vor ihm\n";
  EXPECT_GT(getoetet, runden / 2);
  EXPECT_GT(halb, 0);
}

// Killed at random moments of first installations (the child of the installer's own crash test): the staging
// folders they leave are gone after the next start, and what was installed stays.
TEST_F(PluginEntfernen, AbsturzBeimErstenEinspielenHinterlaesstNachDemStartNichts) {
  testhilfe::Paket p;
  p.manifest = testhilfe::editor_manifest("plugtest", "1.0");
  p.herausgeber = &herausgeber;
  p.dateien.emplace_back("gross.bin", std::string(400'000, 'g'));
  const auto archiv = p.schreiben(w.neben("erst.zip"));
  const auto spanne = absturz::spanne_us([&] { ASSERT_TRUE(einspielen(archiv)); });
  constexpr int runden = 12;
  std::mt19937 zufall(20260413);
  int reste = 0;
  for (int runde = 0; runde < runden; ++runde) {
    const auto basis = w.neben("wurzeln") / std::to_string(runde);
    fs::create_directories(basis);
    absturz::starten_und_toeten("PluginAbsturz.ErstesEinspielenKind",
                                {"KORBEL_ABSTURZ_BASIS=" + basis.string(), "KORBEL_ABSTURZ_ARCHIV=" + archiv.string()},
                                "KORBEL_ABSTURZ_FD", zufall, 2 * spanne);
    for (const auto& e : fs::directory_iterator(basis)) {
      const bool installiert = fs::exists(e.path() / "plugtest");
      if (fs::exists(bereitstellung(e.path(), "plugtest"))) ++reste;
      reste_raeumen(e.path());
      EXPECT_EQ(namen_in(e.path()), installiert ? std::set<std::string>{"plugtest"} : std::set<std::string>{})
          << e.path();
      EXPECT_EQ(laden(e.path(), "plugtest").has_value(), installiert) << e.path();
    }
  }
  EXPECT_GT(reste, 0);
}

}  // namespace
}  // namespace korbel_app::plugin
