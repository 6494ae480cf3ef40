#include "app/plugin/einspielen.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>

#include "app/plugin/ablage.hpp"
#include "app/plugin/datei.hpp"
#include "app/plugin/testpaket.hpp"
#include "testing/absturz.hpp"

namespace korbel_app::plugin {
namespace {

namespace fs = std::filesystem;
using testhilfe::Paket;

class PluginEinspielen : public ::testing::Test {
 protected:
  testhilfe::Wurzel w;
  testhilfe::Herausgeber herausgeber;

  Paket paket(const std::string& fassung = "1.0", const std::string& kennung = "plugtest") {
    Paket p;
    p.manifest = testhilfe::editor_manifest(kennung, fassung);
    p.herausgeber = &herausgeber;
    return p;
  }
  std::string einspielen_text(const Paket& p) {
    auto r = einspielen(p.schreiben(w.neben("paket.zip")));
    return r ? "" : r.error().text();
  }
  // Installs `archiv` in a child process that ends at `schritt`, as a crash there would.
  void unterbrechen(const fs::path& archiv, Schritt schritt) {
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      (void)einspielen(archiv, [&](Schritt s) {
        if (s == schritt) ::_exit(0);
      });
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A refused first package leaves nothing in the root, so no listing shows an unusable entry for it.
  void nichts_uebrig() {
    for (const auto& e : fs::directory_iterator(w.pfad())) ADD_FAILURE() << "übrig: " << e.path();
    EXPECT_TRUE(liste().empty());
  }
};

TEST_F(PluginEinspielen, SpieltEinUndVertrautDemErstenHerausgeber) {
  auto p = paket();
  p.dateien.emplace_back("bilder/logo.svg", "<svg/>");
  p.ungelistet.emplace_back("bilder/", "");
  auto r = einspielen(p.schreiben(w.neben("paket.zip")));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->dateien, 6u);  // plugin.json, list, key, signature, two files
  EXPECT_TRUE(r->neu_vertraut);
  EXPECT_EQ(r->herausgeber, fingerabdruck(herausgeber.schluessel()));
  EXPECT_EQ(datei::lesen(w.pfad() / "plugtest/aktuell.txt", datei::kPaketdatei).value(), "1.0\n");
  auto g = laden("plugtest");
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(g->manifest, r->manifest);
  EXPECT_EQ(pruefsummen_pruefen(g->ordner, g->manifest).value(), 2u);

  // A newer version keeps the old folder; the same key is not new; older versions are refused.
  auto r2 = einspielen(paket("1.10").schreiben(w.neben("paket.zip")));
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_FALSE(r2->neu_vertraut);
  EXPECT_TRUE(fs::is_directory(w.pfad() / "plugtest/1.0"));
  EXPECT_EQ(laden("plugtest")->manifest.fassung, "1.10");
  EXPECT_EQ(einspielen_text(paket("1.9")),
            "Ablage: „Testplugin“ ist schon in der Fassung 1.10 installiert — die ältere Fassung 1.9 wird nicht "
            "eingespielt.");
  EXPECT_EQ(einspielen_text(paket("1.10")), "");
  EXPECT_FALSE(fs::exists(w.pfad() / "plugtest/.neu-1.10"));
  EXPECT_FALSE(fs::exists(w.pfad() / "plugtest/.alt-1.10"));
}

TEST_F(PluginEinspielen, FeindlichePaketeSchreibenNichts) {
  const auto u = std::string("Ablage: Das Plugin-Manifest ist unbrauchbar: ");
  const struct {
    std::string eintrag, erwartet;
  } faelle[] = {
      {"../ausbruch.txt", u + "„Archiveintrag“ ist kein Pfad im Paket (../ausbruch.txt)."},
      {"a/../../ausbruch.txt", u + "„Archiveintrag“ ist kein Pfad im Paket (a/../../ausbruch.txt)."},
      {"/tmp/absolut.txt", u + "„Archiveintrag“ ist kein Pfad im Paket (/tmp/absolut.txt)."},
      {"..\\..\\ausbruch.txt", u + "„Archiveintrag“ ist kein Pfad im Paket (../../ausbruch.txt)."},
      {"a//b.txt", u + "„Archiveintrag“ ist kein Pfad im Paket (a//b.txt)."},
      {"c:b.txt", u + "„Archiveintrag“ ist kein Pfad im Paket (c:b.txt)."},
      {std::string(201, 'x'), u + "„Archiveintrag“ fehlt."},
      {"ungelistet.js",
       "Ablage: ungelistet.js steht nicht in der Prüfliste — ungeprüfte Dateien spielt Vexo Pavon "
       "nicht ein."},
  };
  for (const auto& f : faelle) {
    auto p = paket();
    p.ungelistet.emplace_back(f.eintrag, "böse");
    EXPECT_EQ(einspielen_text(p), f.erwartet) << f.eintrag;
    nichts_uebrig();
    EXPECT_FALSE(fs::exists(w.pfad() / "ausbruch.txt"));
    EXPECT_FALSE(fs::exists(w.pfad().parent_path() / "ausbruch.txt"));
  }
  auto p = paket();
  p.manifest = testhilfe::editor_manifest("plugtest", "..");
  EXPECT_EQ(einspielen_text(p), u + "„fassung“ muss mit einem Buchstaben oder einer Ziffer beginnen (..).");
  nichts_uebrig();
}

TEST_F(PluginEinspielen, VerfaelschungUndUnterschrift) {
  const auto ungueltig =
      "Ablage: Die Unterschrift von „Testplugin“ ist ungültig — das Paket stammt nicht vom "
      "genannten Herausgeber oder wurde verändert.";
  auto p = paket();
  p.liste_zusatz = "\n";  // list changed after its digest went into the manifest: the chain breaks
  EXPECT_TRUE(einspielen_text(p).starts_with("Ablage: Die Prüfliste von „Testplugin“ passt nicht zum Manifest"));
  p = paket();
  p.getauscht["index.html"] = "<html>anders</html>";
  EXPECT_EQ(einspielen_text(p),
            "Ablage: index.html stimmt nicht mit der Prüfliste überein — das Paket ist beschädigt.");
  p = paket();
  p.manifest_nach_signatur_aendern = true;
  EXPECT_EQ(einspielen_text(p), ungueltig);
  p = paket();
  p.signieren = false;
  EXPECT_EQ(einspielen_text(p),
            "Ablage: „Testplugin“ ist nicht unterschrieben (herausgeber.pub oder "
            "dateien.sha256.sig fehlt) — ein Plugin ohne Unterschrift seines Herausgebers wird "
            "nicht eingespielt.");
  nichts_uebrig();

  ASSERT_EQ(einspielen_text(paket()), "");
  testhilfe::Herausgeber fremd;
  p = paket("2.0");
  p.herausgeber = &fremd;
  EXPECT_EQ(einspielen_text(p),
            "Ablage: „Testplugin“ ist von einem anderen Herausgeber unterschrieben als bisher "
            "(Schlüssel " +
                fingerabdruck(fremd.schluessel()) + " statt " + fingerabdruck(herausgeber.schluessel()) +
                ") — das Paket wird nicht eingespielt. Wer dem neuen Herausgeber traut, entfernt "
                "das Plugin zuerst.");
  EXPECT_EQ(laden("plugtest")->manifest.fassung, "1.0");
}

TEST_F(PluginEinspielen, ArchivFehler) {
  testhilfe::schreiben(w.neben("kein.zip"), "PK nicht wirklich");
  EXPECT_TRUE(einspielen(w.neben("kein.zip"))
                  .error()
                  .text()
                  .starts_with("Ablage: " + w.neben("kein.zip").string() + " ist kein brauchbares Archiv: "));
  EXPECT_EQ(einspielen(w.neben("fehlt.zip")).error().text(),
            "Ablage: " + w.neben("fehlt.zip").string() + " liess sich nicht öffnen: Datei oder Ordner nicht gefunden");
  // A FIFO named like an archive would block the installation for ever; a link to a device would never end.
  ASSERT_EQ(::mkfifo(w.neben("rohr.zip").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", w.neben("null.zip"));
  for (const char* name : {"rohr.zip", "null.zip"}) {
    EXPECT_EQ(einspielen(w.neben(name)).error().text(),
              "Ablage: " + w.neben(name).string() + " liess sich nicht öffnen: keine gewöhnliche Datei");
  }
  auto p = paket();
  p.dateien = {{"oben/index.html", "x"}};
  p.manifest = testhilfe::editor_manifest("plugtest", "1");
  EXPECT_EQ(einspielen_text(p), "Ablage: Im Archiv fehlt Einstiegsseite (index.html) — das Paket ist unvollständig.");
  p.manifest = "{\"kennung\":";
  EXPECT_TRUE(einspielen_text(p).starts_with("Ablage: plugin.json im Archiv ist unbrauchbar: "));
  p.manifest = "{\"kennung\":\"pl\xfcg\"}";
  EXPECT_EQ(einspielen_text(p),
            "Ablage: plugin.json im Archiv ließ sich nicht lesen: Der Text ist kein gültiges UTF-8");
  // The same name twice in the raw archive (libzip writes no such archive: renamed in the bytes), or twice once
  // backslashes are read as slashes.
  p = paket();
  p.ungelistet.emplace_back("index.htmX", "zweimal");
  const auto pfad = p.schreiben(w.neben("paket.zip"));
  auto roh = datei::lesen(pfad, datei::kPaketdatei).value();
  for (auto pos = roh.find("index.htmX"); pos != std::string::npos; pos = roh.find("index.htmX", pos))
    roh[pos + 9] = 'l';
  std::ofstream(pfad, std::ios::binary | std::ios::trunc) << roh;
  EXPECT_TRUE(
      einspielen(pfad).error().text().ends_with("ist kein brauchbares Archiv: Ein Name steht zweimal im Archiv"));
  p = paket();
  p.dateien.emplace_back("bilder/logo.svg", "<svg/>");
  p.ungelistet.emplace_back("bilder\\logo.svg", "<svg onload=1/>");
  EXPECT_EQ(einspielen_text(p),
            "Ablage: Archiveintrag bilder/logo.svg kommt zweimal vor — das Paket wird nicht eingespielt.");
}

// Only what the check list names is created: a folder entry of the archive that holds no listed file (an empty
// `versteckt/`) stood in the plug-in's folder unchecked. Folders that hold listed files are made for them.
TEST_F(PluginEinspielen, NurWasDiePruefListeNenntEntsteht) {
  auto p = paket();
  p.dateien.emplace_back("bilder/logo.svg", "<svg/>");
  p.ungelistet = {{"versteckt/", ""}, {"bilder/", ""}, {"a/b/c/", ""}, {"bilder/leer/", ""}};
  auto r = einspielen(p.schreiben(w.neben("paket.zip")));
  ASSERT_TRUE(r) << r.error().text();
  std::set<std::string> da;
  for (const auto& e : fs::recursive_directory_iterator(w.pfad() / "plugtest/1.0"))
    da.insert(fs::relative(e.path(), w.pfad() / "plugtest/1.0").string());
  EXPECT_EQ(da, (std::set<std::string>{"plugin.json", "dateien.sha256", "dateien.sha256.sig", "herausgeber.pub",
                                       "index.html", "bilder", "bilder/logo.svg"}));
}

// The manifest's faults in German words with where reading stopped; the reader's own messages are English.
TEST_F(PluginEinspielen, ManifestfehlerAufDeutsch) {
  const struct {
    std::string manifest, erwartet;
  } faelle[] = {
      {R"({"kennung":"plugtest","name":"T","fassung":"1","schema":"plugtest","einstieg":"index.html","pruefsumme":"PRUEFSUMME"})",
       "Das Feld „vertrag“ fehlt (Zeile 1, Spalte 178)"},
      {testhilfe::editor_manifest("plugtest", "1", R"("vertrag":3)"), "Das Feld „vertrag“ steht zweimal darin"},
      {testhilfe::editor_manifest("plugtest", "1", R"("ui":{"vertrag":1,"beitraege":[],"farbe":"rot"})"),
       "Das Feld „farbe“ ist hier nicht vorgesehen (erlaubt: „vertrag“, „beitraege“)"},
      {testhilfe::editor_manifest("plugtest", "1", R"("art":"spiel")"),
       "„spiel“ ist hier kein erlaubter Wert (erlaubt: „editor“, „modell“)"},
      {R"({"kennung":7})", "Ein Wert hat den falschen Typ (Zeile 1, Spalte 12)"},
      {R"({"kennung":"plugtest",)", "Der Text bricht vorzeitig ab (Zeile 1, Spalte 22)"},
      {R"({"kennung" "plugtest"})", "Der Text ist kein gültiges JSON (Zeile 1, Spalte 12)"},
  };
  for (const auto& f : faelle) {
    auto p = paket();
    p.manifest = f.manifest;
    const auto text = einspielen_text(p);
    EXPECT_TRUE(text.starts_with("Ablage: plugin.json im Archiv ist unbrauchbar: " + f.erwartet)) << text;
    nichts_uebrig();
  }
}

// Everything that refuses a package is found in the archive's directory and the few small files it names, before
// any entry is unpacked: each package here carries a damaged entry that unpacking would stumble over first, yet is
// refused for its own fault. An archive with more entries than any plug-in needs is refused at once.
TEST_F(PluginEinspielen, GeprueftWirdVorDemEntpacken) {
  const std::string kaputt = "kaputt.bin";
  const auto beschaedigt = [&] {
    auto p = paket();
    p.dateien.insert(p.dateien.begin(), {kaputt, "Inhalt, dessen Prüfsumme im Archiv nicht mehr stimmt"});
    p.kaputt = kaputt;
    return p;
  };
  // The damaged entry alone is found while unpacking.
  EXPECT_EQ(einspielen_text(beschaedigt()),
            "Ablage: kaputt.bin liess sich nicht entpacken: Die Prüfsumme stimmt nicht, die Daten sind beschädigt");
  nichts_uebrig();

  std::vector<std::pair<std::string, std::string>> viele;
  for (int i = 0; viele.size() + 6 <= kEintraegeGrenze; ++i) viele.emplace_back("v/" + std::to_string(i), "");
  const struct {
    const char* fall;
    std::function<void(Paket&)> aendern;
    std::string erwartet;
  } faelle[] = {
      {"zu viele Einträge", [&](Paket& p) { p.ungelistet = viele; },
       "Ablage: Das Archiv hat mehr als 10.000 Einträge — das nimmt Vexo Pavon nicht an."},
      {"ohne Unterschrift", [](Paket& p) { p.signieren = false; },
       "Ablage: „Testplugin“ ist nicht unterschrieben (herausgeber.pub oder dateien.sha256.sig fehlt) — ein Plugin "
       "ohne Unterschrift seines Herausgebers wird nicht eingespielt."},
      {"Manifest verändert", [](Paket& p) { p.manifest_nach_signatur_aendern = true; },
       "Ablage: Die Unterschrift von „Testplugin“ ist ungültig — das Paket stammt nicht vom genannten Herausgeber "
       "oder wurde verändert."},
      {"ungelistete Datei", [](Paket& p) { p.ungelistet.emplace_back("zusatz.js", "alert(1)"); },
       "Ablage: zusatz.js steht nicht in der Prüfliste — ungeprüfte Dateien spielt Vexo Pavon nicht ein."},
      {"ungültiger Name", [](Paket& p) { p.ungelistet.emplace_back("../weg.txt", "x"); },
       "Ablage: Das Plugin-Manifest ist unbrauchbar: „Archiveintrag“ ist kein Pfad im Paket (../weg.txt)."},
      {"Einstieg fehlt", [](Paket& p) { p.dateien.pop_back(); },
       "Ablage: Im Archiv fehlt Einstiegsseite (index.html) — das Paket ist unvollständig."},
  };
  for (const auto& f : faelle) {
    auto p = beschaedigt();
    f.aendern(p);
    EXPECT_EQ(einspielen_text(p), f.erwartet) << f.fall;
    nichts_uebrig();
  }
  // The check list changed after its digest went into the manifest.
  auto p = beschaedigt();
  p.liste_zusatz = "\n";
  EXPECT_TRUE(einspielen_text(p).starts_with("Ablage: Die Prüfliste von „Testplugin“ passt nicht zum Manifest"));
  nichts_uebrig();

  // Exactly at the limit the count passes; the first unlisted entry is what refuses this one.
  p = beschaedigt();
  p.ungelistet.assign(viele.begin(), viele.end() - 1);
  EXPECT_EQ(einspielen_text(p),
            "Ablage: v/0 steht nicht in der Prüfliste — ungeprüfte Dateien spielt Vexo Pavon nicht ein.");
  nichts_uebrig();
}

// An entry whose declared size is smaller than its data: the writer stops at the declared size.
TEST_F(PluginEinspielen, LuegendeGroesseWirdNichtGeglaubt) {
  auto p = paket();
  const std::string gross(100'000, 'A');
  p.dateien.emplace_back("bombe.bin", gross);
  const auto pfad = p.schreiben(w.neben("paket.zip"));
  // Rewrite the declared uncompressed size (little-endian 100000) of bombe.bin in both headers to 10.
  std::string roh = datei::lesen(pfad, datei::kPaketdatei).value();
  const std::string alt("\xa0\x86\x01\x00", 4), neu("\x0a\x00\x00\x00", 4);
  int ersetzt = 0;
  for (auto pos = roh.find("bombe.bin"); pos != std::string::npos; pos = roh.find("bombe.bin", pos + 1)) {
    for (auto k = roh.rfind(alt, pos); k != std::string::npos && pos - k < 64; k = std::string::npos) {
      roh.replace(k, 4, neu);
      ++ersetzt;
    }
  }
  ASSERT_GE(ersetzt, 2);
  std::ofstream(pfad, std::ios::binary | std::ios::trunc) << roh;
  auto r = einspielen(pfad);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(w.pfad() / ".neu-plugtest/1.0/bombe.bin") &&
               fs::file_size(w.pfad() / ".neu-plugtest/1.0/bombe.bin") > 10);
  EXPECT_FALSE(laden("plugtest"));
}

// The installer killed at every point between its steps: the plug-in still loads, at the old or the new version.
TEST_F(PluginEinspielen, AbsturzZwischenDenSchrittenLaesstEsLaufen) {
  for (const auto& [erste, zweite] : {std::pair<std::string, std::string>{"1.0", "1.0"}, {"1.0", "2.0"}}) {
    for (auto schritt : {Schritt::entpackt, Schritt::beiseite, Schritt::eingesetzt, Schritt::umgestellt}) {
      fs::remove_all(w.pfad() / "plugtest");
      ASSERT_EQ(einspielen_text(paket(erste)), "");
      unterbrechen(paket(zweite).schreiben(w.neben("neu.zip")), schritt);
      auto g = laden("plugtest");
      ASSERT_TRUE(g) << zweite << " " << static_cast<int>(schritt) << ": " << g.error().text();
      EXPECT_TRUE(pruefsummen_pruefen(g->ordner, g->manifest));
      // The next installation clears what the cut-short one left.
      ASSERT_EQ(einspielen_text(paket(zweite)), "");
      EXPECT_EQ(laden("plugtest")->manifest.fassung, zweite);
      EXPECT_FALSE(fs::exists(w.pfad() / "plugtest" / (".alt-" + zweite)));
    }
  }
}

// Killed between the same steps twice in a row while installing the current version again: the copy moved aside
// by the first attempt is the only whole one, and the second keeps it until its own copy is in place.
TEST_F(PluginEinspielen, ZweimalUnterbrochenesNeuEinspielenLaesstEineGanzeFassung) {
  const std::vector<Schritt> schritte{Schritt::entpackt, Schritt::beiseite, Schritt::eingesetzt, Schritt::umgestellt};
  for (auto erster : schritte) {
    for (auto zweiter : schritte) {
      fs::remove_all(w.pfad() / "plugtest");
      ASSERT_EQ(einspielen_text(paket("1.0")), "");
      const auto archiv = paket("1.0").schreiben(w.neben("neu.zip"));
      for (auto schritt : {erster, zweiter}) {
        unterbrechen(archiv, schritt);
        auto g = laden("plugtest");
        ASSERT_TRUE(g) << static_cast<int>(erster) << "/" << static_cast<int>(zweiter) << ": " << g.error().text();
        EXPECT_TRUE(pruefsummen_pruefen(g->ordner, g->manifest));
      }
    }
  }
}

// An installation whose publisher is not pinned yet (the plug-in folder came without one) pins it before the new
// version can count as installed: cut short after the version folder is in place, the pin is there already.
TEST_F(PluginEinspielen, DerHerausgeberStehtFestBevorDieFassungGilt) {
  ASSERT_EQ(einspielen_text(paket("1.0")), "");
  fs::remove(w.pfad() / "plugtest" / kHerausgeberName);
  unterbrechen(paket("2.0").schreiben(w.neben("neu.zip")), Schritt::eingesetzt);
  EXPECT_EQ(datei::lesen(w.pfad() / "plugtest" / kHerausgeberName, datei::kPaketdatei).value(),
            herausgeber.schluessel() + "\n");
  testhilfe::Herausgeber fremd;
  auto p = paket("3.0");
  p.herausgeber = &fremd;
  EXPECT_TRUE(einspielen_text(p).starts_with("Ablage: „Testplugin“ ist von einem anderen Herausgeber unterschrieben"));
}

// The child of the reinstall crash test: installs the same version again and again until it is killed.
TEST(PluginAbsturz, NeuEinspielenKind) {
  const char* archiv = std::getenv("KORBEL_ABSTURZ_ARCHIV");
  if (archiv == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (;;) (void)einspielen(archiv);
}

// Killed at random moments while it installs the current version again (and so again after an attempt that a
// kill cut short): after every kill the plug-in loads and its files pass the check.
TEST_F(PluginEinspielen, AbsturzBeimNeuEinspielenLaesstEsLaufen) {
  auto p = paket("1.0");
  p.dateien.emplace_back("gross.bin", std::string(3'000'000, 'g'));
  const auto spanne = korbel_testing::absturz::spanne_us([&] { ASSERT_EQ(einspielen_text(p), ""); });
  const auto archiv = p.schreiben(w.neben("neu.zip"));
  constexpr int runden = 30;
  std::mt19937 zufall(20260305);
  int unbrauchbar = 0;
  for (int runde = 0; runde < runden; ++runde) {
    korbel_testing::absturz::starten_und_toeten("PluginAbsturz.NeuEinspielenKind",
                                                {"KORBEL_ABSTURZ_ARCHIV=" + archiv.string()}, "KORBEL_ABSTURZ_FD",
                                                zufall, spanne);
    auto g = laden("plugtest");
    if (!g || !pruefsummen_pruefen(g->ordner, g->manifest)) {
      ADD_FAILURE() << "Runde " << runde << ": " << (g ? "Prüfsummen" : g.error().text());
      ++unbrauchbar;
    }
  }
  EXPECT_EQ(unbrauchbar, 0);
  ASSERT_EQ(einspielen_text(p), "");
  for (const auto& e : fs::directory_iterator(w.pfad() / "plugtest")) {
    EXPECT_FALSE(e.path().filename().native().starts_with(".")) << e.path();
  }
}

// The child of the first-install crash test: installs the package into one fresh root after the other.
TEST(PluginAbsturz, ErstesEinspielenKind) {
  const char* basis = std::getenv("KORBEL_ABSTURZ_BASIS");
  if (basis == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const std::string archiv = std::getenv("KORBEL_ABSTURZ_ARCHIV");
  for (int i = 0;; ++i) {
    const auto wurzel = fs::path(basis) / std::to_string(i);
    fs::create_directories(wurzel);
    ::setenv("KORBEL_PLUGINS", wurzel.c_str(), 1);
    (void)einspielen(archiv);
    // The first installation of a fresh process is slow (its code is paged in); kills start after it.
    if (i == 0) korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  }
}

// Killed at random moments of first installations: a plug-in either is not there at all or is there with its
// publisher pinned, and no listing shows a half-installed folder.
TEST_F(PluginEinspielen, AbsturzBeimErstenEinspielenPinntImmer) {
  const auto archiv = paket("1.0").schreiben(w.neben("erst.zip"));
  // Timed on a first installation into a root of its own.
  const auto spanne = korbel_testing::absturz::spanne_us([&] {
    const auto probe = w.neben("probe");
    fs::create_directories(probe);
    ::setenv("KORBEL_PLUGINS", probe.c_str(), 1);
    ASSERT_TRUE(einspielen(archiv));
    ::setenv("KORBEL_PLUGINS", w.pfad().c_str(), 1);
  });
  constexpr int runden = 30;
  std::mt19937 zufall(20260306);
  int installiert = 0;
  int ohne_pin = 0;
  int unbrauchbar = 0;
  for (int runde = 0; runde < runden; ++runde) {
    const auto basis = w.neben("wurzeln") / std::to_string(runde);
    fs::create_directories(basis);
    korbel_testing::absturz::starten_und_toeten(
        "PluginAbsturz.ErstesEinspielenKind",
        {"KORBEL_ABSTURZ_BASIS=" + basis.string(), "KORBEL_ABSTURZ_ARCHIV=" + archiv.string()}, "KORBEL_ABSTURZ_FD",
        zufall, 2 * spanne);
    for (const auto& e : fs::directory_iterator(basis)) {
      for (const auto& eintrag : liste(e.path())) {
        if (const auto* fehler = std::get_if<std::string>(&eintrag)) {
          ADD_FAILURE() << e.path() << ": " << *fehler;
          ++unbrauchbar;
          continue;
        }
        ++installiert;
        auto pin = datei::lesen(e.path() / "plugtest" / kHerausgeberName, datei::kPaketdatei);
        if (!pin || *pin != herausgeber.schluessel() + "\n") ++ohne_pin;
      }
    }
  }
  EXPECT_EQ(unbrauchbar, 0);
  EXPECT_EQ(ohne_pin, 0);
  EXPECT_GT(installiert, runden + runden / 4);  // one before the kills start, and many during them
}

}  // namespace
}  // namespace korbel_app::plugin
