#include "search/vektoren.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "search/testverzeichnis.hpp"
#include "testing/absturz.hpp"

namespace korbel_search {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t breite = 4;

std::vector<float> v(float a, float b, float c = 0, float d = 0) { return {a, b, c, d}; }

std::string lesen(const fs::path& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void schreiben(const fs::path& pfad, const std::string& inhalt) {
  std::ofstream(pfad, std::ios::binary | std::ios::trunc) << inhalt;
}

std::vector<std::string> keys(const std::vector<Hit>& hits) {
  std::vector<std::string> k;
  for (const auto& h : hits) k.push_back(h.key);
  return k;
}

class Vektoren : public ::testing::Test {
 protected:
  Vektorindex oeffnen(std::uint64_t b = breite) {
    auto index = Vektorindex::oeffnen(dir_.pfad(), b, 0);
    if (!index) ADD_FAILURE() << index.error().text();
    return std::move(*index);
  }
  // Saves a, b and c with vector keys 0, 1 and 2.
  void drei_sichern() {
    auto index = oeffnen();
    ASSERT_TRUE(index.put_vector("a", v(1, 0)));
    ASSERT_TRUE(index.put_vector("b", v(0, 1)));
    ASSERT_TRUE(index.put_vector("c", v(1, 1)));
    ASSERT_TRUE(index.vektoren_sichern());
  }
  fs::path datei(std::string_view name) const { return dir_.pfad() / name; }
  // The key map at the end of the vector file.
  std::string zuordnung() const {
    const std::string inhalt = lesen(datei(vektordatei));
    const auto marke = inhalt.rfind(zuordnungsmarke);
    return marke == std::string::npos ? "<keine>" : inhalt.substr(marke + zuordnungsmarke.size());
  }
  // Turns the saved vector file into the two files of the older form.
  void in_alte_form() {
    const std::string inhalt = lesen(datei(vektordatei));
    const auto marke = inhalt.rfind(zuordnungsmarke);
    ASSERT_NE(marke, std::string::npos);
    schreiben(datei(schluesseldatei), inhalt.substr(marke + zuordnungsmarke.size()));
    schreiben(datei(vektordatei), inhalt.substr(0, marke));
  }

  test::Testverzeichnis dir_;
};

TEST(VektorenImSpeicher, LeerNeuUndSichernOhneDateien) {
  auto index = Vektorindex::oeffnen(std::nullopt, breite, 0);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->vector_count(), 0u);
  EXPECT_EQ(index->vektorstand(), Vektorstand::Neu);
  EXPECT_EQ(wort(index->vektorstand()), "neu");
  auto leer = index->vector_search(v(1, 0), 5);
  ASSERT_TRUE(leer);
  EXPECT_TRUE(leer->empty());
  ASSERT_TRUE(index->put_vector("a", v(1, 0)));
  EXPECT_EQ(index->ungesicherte_aenderungen(), 1u);
  EXPECT_EQ(index->sichern(true), true);
  EXPECT_EQ(index->ungesicherte_aenderungen(), 0u);
  EXPECT_EQ(index->sichern(true), false);
}

TEST(VektorenImSpeicher, SucheNachKosinusUndErsetzen) {
  auto index = Vektorindex::oeffnen(std::nullopt, breite, 0);
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->put_vector("a", v(1, 0)));
  ASSERT_TRUE(index->put_vector("b", v(0, 1)));
  ASSERT_TRUE(index->put_vector("c", v(2, 2)));
  auto hits = index->vector_search(v(3, 0), 3);
  ASSERT_TRUE(hits);
  ASSERT_EQ(keys(*hits), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_NEAR((*hits)[0].score, 1.0f, 1e-5);
  EXPECT_NEAR((*hits)[1].score, 0.70710678f, 1e-5);
  EXPECT_NEAR((*hits)[2].score, 0.0f, 1e-5);

  // A new vector for a known key keeps its vector key and the count.
  const auto vk = index->vektorschluessel("b");
  ASSERT_TRUE(index->put_vector("b", v(1, 0.01f)));
  EXPECT_EQ(index->vektorschluessel("b"), vk);
  EXPECT_EQ(index->vector_count(), 3u);
  hits = index->vector_search(v(1, 0), 2);
  ASSERT_TRUE(hits);
  EXPECT_EQ(keys(*hits), (std::vector<std::string>{"a", "b"}));

  index->entfernen("a");
  index->entfernen("nie");
  EXPECT_EQ(index->vector_count(), 2u);
  EXPECT_FALSE(index->vektorschluessel("a"));
  hits = index->vector_search(v(1, 0), 3);
  ASSERT_TRUE(hits);
  EXPECT_EQ(keys(*hits), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(index->ungesicherte_aenderungen(), 5u);
}

TEST(VektorenImSpeicher, FalscheLaenge) {
  auto index = Vektorindex::oeffnen(std::nullopt, breite, 0);
  ASSERT_TRUE(index);
  const std::vector<float> kurz{1, 2, 3};
  const std::vector<float> lang(64, 1.0f);

  EXPECT_EQ(index->attach_embedding("a", kurz).error(), SearchError::dimension(4, 3));
  EXPECT_EQ(index->ungesicherte_aenderungen(), 0u);
  // put_vector counts the change before it looks, and never hands the library a short vector.
  EXPECT_EQ(index->put_vector("a", kurz).error(), SearchError::dimension(4, 3));
  EXPECT_EQ(index->ungesicherte_aenderungen(), 1u);
  EXPECT_EQ(index->put_vector("a", lang).error(), SearchError::dimension(4, 64));
  EXPECT_EQ(index->vector_search(kurz, 3).error(), SearchError::dimension(4, 3));  // even when empty
  EXPECT_EQ(index->vector_count(), 0u);
}

TEST_F(Vektoren, SichernUndLadenBewahrtVektorenUndSchluessel) {
  drei_sichern();
  EXPECT_TRUE(fs::exists(datei(vektordatei)));
  EXPECT_EQ(zuordnung(), R"([[0,"a"],[1,"b"],[2,"c"]])");
  EXPECT_FALSE(fs::exists(datei(schluesseldatei)));
  EXPECT_FALSE(fs::exists(datei("vektoren.usearch.neu")));

  auto index = oeffnen();
  EXPECT_EQ(index.vektorstand(), Vektorstand::Geladen);
  EXPECT_EQ(index.vector_count(), 3u);
  auto hits = index.vector_search(v(0, 1), 1);
  ASSERT_TRUE(hits);
  EXPECT_EQ(keys(*hits), std::vector<std::string>{"b"});
  ASSERT_TRUE(index.put_vector("d", v(0, 0, 1)));
  EXPECT_EQ(index.vektorschluessel("d"), 3u);
}

TEST_F(Vektoren, NaechsterSchluesselFolgtDemGroesstenGeladenen) {
  {
    auto index = oeffnen();
    for (int i = 0; i <= 41; ++i) ASSERT_TRUE(index.put_vector("k" + std::to_string(i), v(1, float(i))));
    for (int i = 0; i < 41; ++i) index.entfernen("k" + std::to_string(i));
    ASSERT_TRUE(index.vektoren_sichern());
  }
  auto index = oeffnen();
  EXPECT_EQ(index.vector_count(), 1u);
  EXPECT_EQ(index.vektorschluessel("k41"), 41u);
  ASSERT_TRUE(index.put_vector("neu", v(0, 1)));
  EXPECT_EQ(index.vektorschluessel("neu"), 42u);
}

TEST_F(Vektoren, AlteFormLaedtUndVektorenOhneSchluesselFallenWeg) {
  drei_sichern();
  in_alte_form();
  // As an older version's save left it when it stopped between its two files: the key map names a vector the
  // file lacks and misses one the file holds.
  schreiben(datei(schluesseldatei), R"([[0,"a"],[2,"c"],[99,"x"]])");
  {
    auto index = oeffnen();
    EXPECT_EQ(index.vektorstand(), Vektorstand::Geladen);
    EXPECT_FALSE(index.vektorschluessel("x"));
    EXPECT_FALSE(index.vektorschluessel("b"));
    EXPECT_EQ(index.vector_count(), 2u) << "b's vector belongs to no document";
    EXPECT_EQ(index.ungesicherte_aenderungen(), 1u);
    auto hits = index.vector_search(v(0, 1), 3);
    ASSERT_TRUE(hits);
    EXPECT_EQ(keys(*hits), (std::vector<std::string>{"c", "a"}));
    // The queue embeds b again: one vector per document.
    ASSERT_TRUE(index.put_vector("b", v(0, 1)));
    EXPECT_EQ(index.vektorschluessel("b"), 3u);
    EXPECT_EQ(index.vector_count(), 3u);
    ASSERT_TRUE(index.sichern(true));
  }
  // The first save writes the present form and drops the older key map.
  EXPECT_FALSE(fs::exists(datei(schluesseldatei)));
  EXPECT_EQ(zuordnung(), R"([[0,"a"],[2,"c"],[3,"b"]])");
  auto index = oeffnen();
  EXPECT_EQ(index.vektorstand(), Vektorstand::Geladen);
  EXPECT_EQ(index.vector_count(), 3u);
}

TEST_F(Vektoren, ZweitausendDokumenteNachNeuemEinbettenJeEinVektor) {
  // An older version saved 2,001 documents, then the vectors of one more without its key map.
  {
    auto index = oeffnen();
    for (int i = 0; i < 2'001; ++i) ASSERT_TRUE(index.put_vector("d" + std::to_string(i), v(1, float(i), 1)));
    ASSERT_TRUE(index.vektoren_sichern());
    in_alte_form();
    const std::string alte_zuordnung = lesen(datei(schluesseldatei));
    ASSERT_TRUE(index.put_vector("d2001", v(0, 1, 2)));
    ASSERT_TRUE(index.vektoren_sichern());
    in_alte_form();
    schreiben(datei(schluesseldatei), alte_zuordnung);
  }
  auto index = oeffnen();
  EXPECT_EQ(index.vector_count(), 2'001u);
  ASSERT_FALSE(index.vektorschluessel("d2001"));
  ASSERT_TRUE(index.put_vector("d2001", v(0, 1, 2)));
  EXPECT_EQ(index.vector_count(), 2'002u);
  auto hits = index.vector_search(v(0, 1, 2), 1);
  ASSERT_TRUE(hits);
  EXPECT_EQ(keys(*hits), std::vector<std::string>{"d2001"});
}

TEST_F(Vektoren, ResteEinesAbgebrochenenSicherns) {
  drei_sichern();
  schreiben(datei("vektoren.usearch.neu"), "halb geschrieben");
  schreiben(datei("vektoren.schluessel.json.neu"), "[[0,");
  auto index = oeffnen();
  EXPECT_EQ(index.vektorstand(), Vektorstand::Geladen);
  EXPECT_EQ(index.vector_count(), 3u);
  EXPECT_FALSE(fs::exists(datei("vektoren.usearch.neu")));
  EXPECT_FALSE(fs::exists(datei("vektoren.schluessel.json.neu")));
}

void pipe_statt(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}
void geraet_statt(const fs::path& p) {
  fs::remove(p);
  fs::create_symlink("/dev/zero", p);
}

TEST_F(Vektoren, LadezustandJeDateilage) {
  struct Fall {
    std::string name;
    bool alte_form;  // the two files of older versions
    std::function<void(const fs::path& usearch, const fs::path& json)> vorbereiten;
    Vektorstand erwartet;
  };
  const auto abschneiden = [](const fs::path& p, std::size_t weg) {
    const std::string inhalt = lesen(p);
    schreiben(p, inhalt.substr(0, inhalt.size() - weg));
  };
  const auto zuordnung_ersetzen = [](const fs::path& u, const std::string& neu) {
    const std::string inhalt = lesen(u);
    schreiben(u, inhalt.substr(0, inhalt.rfind(zuordnungsmarke) + zuordnungsmarke.size()) + neu);
  };
  const auto andere_breite = [](const fs::path& u, const fs::path&) {
    test::Testverzeichnis anders;
    auto index = Vektorindex::oeffnen(anders.pfad(), 8, 0);
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->put_vector("a", std::vector<float>(8, 1.0f)));
    ASSERT_TRUE(index->vektoren_sichern());
    fs::copy_file(anders.pfad() / vektordatei, u, fs::copy_options::overwrite_existing);
  };
  const std::vector<Fall> faelle = {
      {"keine Datei", false, [](const fs::path& u, const fs::path&) { fs::remove(u); }, Vektorstand::Neu},
      {"Zuordnung kein JSON", false, [&](const fs::path& u, const fs::path&) { zuordnung_ersetzen(u, "[[0,"); },
       Vektorstand::Verworfen},
      {"Schlüsselpaar unvollständig", false,
       [&](const fs::path& u, const fs::path&) { zuordnung_ersetzen(u, "[[0]]"); }, Vektorstand::Verworfen},
      {"Schlüsselpaar zu lang", false,
       [&](const fs::path& u, const fs::path&) { zuordnung_ersetzen(u, R"([[0,"a",1]])"); }, Vektorstand::Verworfen},
      {"Marke fehlt", false,
       [](const fs::path& u, const fs::path&) {
         const std::string inhalt = lesen(u);
         schreiben(u, inhalt.substr(0, inhalt.rfind(zuordnungsmarke)) + R"([[0,"a"]])");
       },
       Vektorstand::Verworfen},
      {"Vektordatei leer", false, [](const fs::path& u, const fs::path&) { schreiben(u, ""); }, Vektorstand::Verworfen},
      {"Vektordatei Unsinn", false, [](const fs::path& u, const fs::path&) { schreiben(u, std::string(300, '\x7f')); },
       Vektorstand::Verworfen},
      {"Vektordatei um ein Byte gekürzt", false, [&](const fs::path& u, const fs::path&) { abschneiden(u, 1); },
       Vektorstand::Verworfen},
      {"Vektordatei halbiert", false, [&](const fs::path& u, const fs::path&) { abschneiden(u, lesen(u).size() / 2); },
       Vektorstand::Verworfen},
      {"Vektordatei mit Anhang", false, [](const fs::path& u, const fs::path&) { schreiben(u, lesen(u) + "x"); },
       Vektorstand::Verworfen},
      {"Vektordatei anderer Breite", false, andere_breite, Vektorstand::Verworfen},
      {"alte Form: keine Dateien", true,
       [](const fs::path& u, const fs::path& j) {
         fs::remove(u);
         fs::remove(j);
       },
       Vektorstand::Neu},
      {"alte Form: Schlüssel fehlen", true, [](const fs::path&, const fs::path& j) { fs::remove(j); },
       Vektorstand::Neu},
      {"alte Form: Vektoren fehlen", true, [](const fs::path& u, const fs::path&) { fs::remove(u); }, Vektorstand::Neu},
      {"alte Form: Schlüssel kein JSON", true, [](const fs::path&, const fs::path& j) { schreiben(j, "[[0,"); },
       Vektorstand::Verworfen},
      {"alte Form: Schlüsselpaar unvollständig", true,
       [](const fs::path&, const fs::path& j) { schreiben(j, "[[0]]"); }, Vektorstand::Verworfen},
      {"alte Form: Vektordatei halbiert", true,
       [&](const fs::path& u, const fs::path&) { abschneiden(u, lesen(u).size() / 2); }, Vektorstand::Verworfen},
      {"alte Form: Vektordatei mit Anhang", true,
       [](const fs::path& u, const fs::path&) { schreiben(u, lesen(u) + "x"); }, Vektorstand::Verworfen},
      // What is no plain file in their place is neither waited on (a pipe without writer) nor read without end.
      {"Vektordatei eine Pipe", false, [](const fs::path& u, const fs::path&) { pipe_statt(u); },
       Vektorstand::Verworfen},
      {"Vektordatei ein Gerät", false, [](const fs::path& u, const fs::path&) { geraet_statt(u); },
       Vektorstand::Verworfen},
      {"alte Form: Schlüssel eine Pipe", true, [](const fs::path&, const fs::path& j) { pipe_statt(j); },
       Vektorstand::Verworfen},
      {"alte Form: Schlüssel ein Gerät", true, [](const fs::path&, const fs::path& j) { geraet_statt(j); },
       Vektorstand::Verworfen},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    drei_sichern();
    if (f.alte_form) in_alte_form();
    f.vorbereiten(datei(vektordatei), datei(schluesseldatei));
    auto index = oeffnen();
    EXPECT_EQ(index.vektorstand(), f.erwartet);
    if (f.erwartet == Vektorstand::Verworfen) {
      EXPECT_EQ(wort(index.vektorstand()), "verworfen");
    }
    EXPECT_EQ(index.vector_count(), 0u);
    EXPECT_FALSE(index.vektorschluessel("a"));
    // The fresh index works at the configured width.
    ASSERT_TRUE(index.put_vector("z", v(1, 2, 3, 4)));
    auto hits = index.vector_search(v(1, 2, 3, 4), 3);
    ASSERT_TRUE(hits);
    EXPECT_EQ(keys(*hits), std::vector<std::string>{"z"});
    fs::remove(datei(vektordatei));
    fs::remove(datei(schluesseldatei));
  }
  // The older form itself loads.
  drei_sichern();
  in_alte_form();
  auto index = oeffnen();
  EXPECT_EQ(index.vektorstand(), Vektorstand::Geladen);
  EXPECT_EQ(index.vector_count(), 3u);
}

TEST_F(Vektoren, SichernNachSchwelleOderErzwungen) {
  auto index = oeffnen();
  EXPECT_EQ(index.sichern(true), false);  // nothing changed
  for (std::uint64_t i = 0; i < sicherungsschwelle - 1; ++i) ASSERT_TRUE(index.put_vector("a", v(1, float(i))));
  EXPECT_EQ(index.sichern(false), false);
  EXPECT_FALSE(fs::exists(datei(vektordatei)));
  ASSERT_TRUE(index.put_vector("a", v(1, 1)));
  EXPECT_EQ(index.sichern(false), true);
  EXPECT_EQ(index.ungesicherte_aenderungen(), 0u);
  EXPECT_TRUE(fs::exists(datei(vektordatei)));
  EXPECT_EQ(zuordnung(), R"([[0,"a"]])");
}

TEST_F(Vektoren, SichernErsetztUeberNeuUndBehaeltAenderungenBeimFehler) {
  drei_sichern();
  auto index = oeffnen();
  schreiben(datei("vektoren.usearch.neu"), "Rest eines abgebrochenen Laufs");
  index.entfernen("b");
  ASSERT_TRUE(index.sichern(true));
  EXPECT_EQ(zuordnung(), R"([[0,"a"],[2,"c"]])");
  EXPECT_FALSE(fs::exists(datei("vektoren.usearch.neu")));

  // The ".neu" name is taken by a directory: the save fails, the old files stay, the changes wait.
  fs::create_directory(datei("vektoren.usearch.neu"));
  index.entfernen("c");
  const auto r = index.sichern(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ist<fehler::Io>()) << r.error().text();
  EXPECT_EQ(index.ungesicherte_aenderungen(), 1u);
  EXPECT_EQ(zuordnung(), R"([[0,"a"],[2,"c"]])");
  fs::remove(datei("vektoren.usearch.neu"));
  ASSERT_TRUE(index.sichern(true));
  EXPECT_EQ(zuordnung(), R"([[0,"a"]])");
}

TEST_F(Vektoren, BreiteWechselnLeertUndSichertSofort) {
  drei_sichern();
  auto index = oeffnen();
  EXPECT_EQ(index.vektorbreite_setzen(0), false);
  EXPECT_EQ(index.vektorbreite_setzen(breite), false);
  EXPECT_EQ(index.vektorstand(), Vektorstand::Geladen);
  EXPECT_EQ(index.vector_count(), 3u);

  EXPECT_EQ(index.vektorbreite_setzen(8), true);
  EXPECT_EQ(index.vektorbreite(), 8u);
  EXPECT_EQ(index.vector_count(), 0u);
  EXPECT_EQ(index.vektorstand(), Vektorstand::Verworfen);
  EXPECT_EQ(index.ungesicherte_aenderungen(), 0u);
  EXPECT_EQ(zuordnung(), "[]");
  EXPECT_EQ(index.put_vector("a", v(1, 0)).error(), SearchError::dimension(8, 4));
  ASSERT_TRUE(index.put_vector("a", std::vector<float>(8, 1.0f)));
  EXPECT_EQ(index.vektorschluessel("a"), 0u);

  auto wieder = oeffnen(8);
  EXPECT_EQ(wieder.vektorstand(), Vektorstand::Geladen);
  EXPECT_EQ(wieder.vector_count(), 0u);
}

TEST(VektorenBreite, BreiterAlsJedesModellWirdAbgelehnt) {
  const auto meldung = SearchError::vector("Vektoren mit 16.385 Werten nimmt der Index nicht an, höchstens 16.384.");
  const auto zu_breit = Vektorindex::oeffnen(std::nullopt, hoechste_vektorbreite + 1, 0);
  ASSERT_FALSE(zu_breit);
  EXPECT_EQ(zu_breit.error(), meldung);
  auto index = Vektorindex::oeffnen(std::nullopt, breite, 0);
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->put_vector("a", v(1, 0)));
  EXPECT_EQ(index->vektorbreite_setzen(hoechste_vektorbreite + 1).error(), meldung);
  EXPECT_EQ(index->vektorbreite(), breite);
  EXPECT_EQ(index->vector_count(), 1u);
  EXPECT_EQ(index->vektorbreite_setzen(hoechste_vektorbreite), true);
}

// The vectors of the crash test: a direction of its own for each document and round.
constexpr std::uint64_t absturzbreite = 16;
constexpr int absturzdokumente = 200;

std::vector<float> absturzvektor(int dokument, int runde) {
  std::mt19937 zufall(static_cast<unsigned>(dokument * 100'003 + runde));
  std::normal_distribution<float> verteilung;
  std::vector<float> vektor(absturzbreite);
  for (auto& wert : vektor) wert = verteilung(zufall);
  return vektor;
}

// The child: saves round after round until it is killed. Each round gives every document a new vector, drops the
// round's extra document from before and adds its own.
TEST(VektorenAbsturz, Kind) {
  const char* dir = std::getenv("KORBEL_ABSTURZ_DIR");
  if (dir == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  auto index = Vektorindex::oeffnen(fs::path(dir), absturzbreite, 0);
  ASSERT_TRUE(index);
  korbel_testing::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int runde = std::atoi(std::getenv("KORBEL_ABSTURZ_RUNDE"));; ++runde) {
    for (int d = 0; d < absturzdokumente; ++d) {
      ASSERT_TRUE(index->put_vector("d" + std::to_string(d), absturzvektor(d, runde)));
    }
    index->entfernen("extra" + std::to_string(runde - 1));
    ASSERT_TRUE(index->put_vector("extra" + std::to_string(runde), absturzvektor(-1, runde)));
    ASSERT_TRUE(index->sichern(true));
  }
}

// The round whose vectors the index holds, when it holds exactly one round's vectors and nothing else.
std::optional<int> ganze_runde(const Vektorindex& index, int von, int bis) {
  if (index.vector_count() != absturzdokumente + 1) return std::nullopt;
  for (int runde = von; runde < bis; ++runde) {
    if (!index.vektorschluessel("extra" + std::to_string(runde))) continue;
    for (int d = -1; d < absturzdokumente; ++d) {
      const auto hits = index.vector_search(absturzvektor(d, runde), absturzdokumente + 1);
      if (!hits || hits->empty()) return std::nullopt;
      const auto& erster = hits->front();
      if (erster.key != (d < 0 ? "extra" + std::to_string(runde) : "d" + std::to_string(d)) || erster.score < 0.9999f) {
        return std::nullopt;
      }
    }
    return runde;
  }
  return std::nullopt;
}

// Killed at random points while it saves: the next opening finds one whole round, the vectors and their key map
// of the same save, and no vector without a document.
TEST(VektorenAbsturz, EineGanzeRundeNieGemischt) {
  test::Testverzeichnis dir;
  {
    auto index = Vektorindex::oeffnen(dir.pfad(), absturzbreite, 0);
    ASSERT_TRUE(index);
    for (int d = 0; d < absturzdokumente; ++d)
      ASSERT_TRUE(index->put_vector("d" + std::to_string(d), absturzvektor(d, 0)));
    ASSERT_TRUE(index->put_vector("extra0", absturzvektor(-1, 0)));
    ASSERT_TRUE(index->sichern(true));
  }
  const auto spanne = korbel_testing::absturz::spanne_us([&] {
    test::Testverzeichnis probe;
    auto index = Vektorindex::oeffnen(probe.pfad(), absturzbreite, 0);
    ASSERT_TRUE(index);
    for (int d = 0; d <= absturzdokumente; ++d)
      ASSERT_TRUE(index->put_vector("d" + std::to_string(d), absturzvektor(d, 1)));
    ASSERT_TRUE(index->sichern(true));
  });
  // Each round starts this test program anew (a quarter of a second): fifteen rounds.
  std::mt19937 zufall(20260419);
  constexpr int runden = 15;
  int getoetet = 0;
  int kaputt = 0;
  int zuletzt = 0;
  for (int runde = 0; runde < runden; ++runde) {
    const int erste = zuletzt + 1;
    if (korbel_testing::absturz::starten_und_toeten(
            "VektorenAbsturz.Kind",
            {"KORBEL_ABSTURZ_DIR=" + dir.pfad().string(), "KORBEL_ABSTURZ_RUNDE=" + std::to_string(erste)},
            "KORBEL_ABSTURZ_FD", zufall, spanne)) {
      ++getoetet;
    }
    auto index = Vektorindex::oeffnen(dir.pfad(), absturzbreite, 0);
    ASSERT_TRUE(index);
    const auto gefunden = ganze_runde(*index, zuletzt, erste + 1'000);
    if (index->vektorstand() != Vektorstand::Geladen || !gefunden) {
      ADD_FAILURE() << "Runde " << runde << ": " << wort(index->vektorstand()) << ", " << index->vector_count()
                    << " Vektoren, keine ganze Runde";
      ++kaputt;
      continue;
    }
    zuletzt = *gefunden;
    EXPECT_FALSE(fs::exists(dir.pfad() / "vektoren.usearch.neu"));
  }
  EXPECT_EQ(kaputt, 0);
  EXPECT_GT(getoetet, runden / 2);
  EXPECT_GT(zuletzt, 0) << "the children got to saving";
  std::cout << runden << " Abstürze beim Sichern, " << getoetet << " davon mitten im Lauf, zuletzt Runde " << zuletzt
            << ", Spanne " << spanne / 1'000 << " ms\n";
}

TEST(VektorenQuantisierung, NurGleitkomma) {
  const auto index = Vektorindex::oeffnen(std::nullopt, breite, 1);
  ASSERT_FALSE(index);
  EXPECT_TRUE(index.error().ist<fehler::Vector>());
}

}  // namespace
}  // namespace korbel_search
