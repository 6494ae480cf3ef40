#include "search/vektoren.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "search/testverzeichnis.hpp"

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
  EXPECT_EQ(lesen(datei(schluesseldatei)), R"([[0,"a"],[1,"b"],[2,"c"]])");
  EXPECT_FALSE(fs::exists(datei("vektoren.usearch.neu")));
  EXPECT_FALSE(fs::exists(datei("vektoren.schluessel.json.neu")));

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

TEST_F(Vektoren, SchluesselOhneVektorUndVektorOhneSchluessel) {
  drei_sichern();
  // As after a save stopped between the two files: the key map names a vector the file lacks and misses one.
  schreiben(datei(schluesseldatei), R"([[0,"a"],[2,"c"],[99,"x"]])");
  auto index = oeffnen();
  EXPECT_EQ(index.vektorstand(), Vektorstand::Geladen);
  EXPECT_FALSE(index.vektorschluessel("x"));
  EXPECT_FALSE(index.vektorschluessel("b"));
  EXPECT_EQ(index.vector_count(), 3u);
  auto hits = index.vector_search(v(0, 1), 3);
  ASSERT_TRUE(hits);
  EXPECT_EQ(keys(*hits), (std::vector<std::string>{"c", "a"}));  // b's vector is there but unreachable
  ASSERT_TRUE(index.put_vector("d", v(0, 0, 1)));
  EXPECT_EQ(index.vektorschluessel("d"), 3u);  // 1 is still taken by b's orphan
}

TEST_F(Vektoren, LadezustandJeDateilage) {
  struct Fall {
    std::string name;
    std::function<void(const fs::path& usearch, const fs::path& json)> vorbereiten;
    Vektorstand erwartet;
  };
  const auto abschneiden = [](const fs::path& p, std::size_t weg) {
    const std::string inhalt = lesen(p);
    schreiben(p, inhalt.substr(0, inhalt.size() - weg));
  };
  const std::vector<Fall> faelle = {
      {"keine Dateien",
       [](const fs::path& u, const fs::path& j) {
         fs::remove(u);
         fs::remove(j);
       },
       Vektorstand::Neu},
      {"Schlüssel fehlen", [](const fs::path&, const fs::path& j) { fs::remove(j); }, Vektorstand::Neu},
      {"Vektoren fehlen", [](const fs::path& u, const fs::path&) { fs::remove(u); }, Vektorstand::Neu},
      {"Schlüssel kein JSON", [](const fs::path&, const fs::path& j) { schreiben(j, "[[0,"); }, Vektorstand::Verworfen},
      {"Schlüsselpaar unvollständig", [](const fs::path&, const fs::path& j) { schreiben(j, "[[0]]"); },
       Vektorstand::Verworfen},
      {"Schlüsselpaar zu lang", [](const fs::path&, const fs::path& j) { schreiben(j, R"([[0,"a",1]])"); },
       Vektorstand::Verworfen},
      {"Vektordatei leer", [](const fs::path& u, const fs::path&) { schreiben(u, ""); }, Vektorstand::Verworfen},
      {"Vektordatei Unsinn", [](const fs::path& u, const fs::path&) { schreiben(u, std::string(300, '\x7f')); },
       Vektorstand::Verworfen},
      {"Vektordatei um ein Byte gekürzt", [&](const fs::path& u, const fs::path&) { abschneiden(u, 1); },
       Vektorstand::Verworfen},
      {"Vektordatei halbiert", [&](const fs::path& u, const fs::path&) { abschneiden(u, lesen(u).size() / 2); },
       Vektorstand::Verworfen},
      {"Vektordatei mit Anhang", [](const fs::path& u, const fs::path&) { schreiben(u, lesen(u) + "x"); },
       Vektorstand::Verworfen},
      {"Vektordatei anderer Breite",
       [](const fs::path& u, const fs::path&) {
         test::Testverzeichnis anders;
         auto index = Vektorindex::oeffnen(anders.pfad(), 8, 0);
         ASSERT_TRUE(index);
         ASSERT_TRUE(index->put_vector("a", std::vector<float>(8, 1.0f)));
         ASSERT_TRUE(index->vektoren_sichern());
         fs::copy_file(anders.pfad() / vektordatei, u, fs::copy_options::overwrite_existing);
       },
       Vektorstand::Verworfen},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    drei_sichern();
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
  EXPECT_EQ(lesen(datei(schluesseldatei)), R"([[0,"a"]])");
}

TEST_F(Vektoren, SichernErsetztUeberNeuUndBehaeltAenderungenBeimFehler) {
  drei_sichern();
  auto index = oeffnen();
  schreiben(datei("vektoren.schluessel.json.neu"), "Rest eines abgebrochenen Laufs");
  index.entfernen("b");
  ASSERT_TRUE(index.sichern(true));
  EXPECT_EQ(lesen(datei(schluesseldatei)), R"([[0,"a"],[2,"c"]])");
  EXPECT_FALSE(fs::exists(datei("vektoren.schluessel.json.neu")));

  // The ".neu" name is taken by a directory: the save fails, the old files stay, the changes wait.
  fs::create_directory(datei("vektoren.usearch.neu"));
  index.entfernen("c");
  const auto r = index.sichern(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ist<fehler::Io>()) << r.error().text();
  EXPECT_EQ(index.ungesicherte_aenderungen(), 1u);
  EXPECT_EQ(lesen(datei(schluesseldatei)), R"([[0,"a"],[2,"c"]])");
  fs::remove(datei("vektoren.usearch.neu"));
  ASSERT_TRUE(index.sichern(true));
  EXPECT_EQ(lesen(datei(schluesseldatei)), R"([[0,"a"]])");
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
  EXPECT_EQ(lesen(datei(schluesseldatei)), "[]");
  EXPECT_EQ(index.put_vector("a", v(1, 0)).error(), SearchError::dimension(8, 4));
  ASSERT_TRUE(index.put_vector("a", std::vector<float>(8, 1.0f)));
  EXPECT_EQ(index.vektorschluessel("a"), 0u);

  auto wieder = oeffnen(8);
  EXPECT_EQ(wieder.vektorstand(), Vektorstand::Geladen);
  EXPECT_EQ(wieder.vector_count(), 0u);
}

TEST(VektorenQuantisierung, NurGleitkomma) {
  const auto index = Vektorindex::oeffnen(std::nullopt, breite, 1);
  ASSERT_FALSE(index);
  EXPECT_TRUE(index.error().ist<fehler::Vector>());
}

}  // namespace
}  // namespace korbel_search
