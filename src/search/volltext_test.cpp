#include "search/volltext.hpp"

#include <gtest/gtest.h>
#include <xapian.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "search/schema.hpp"
#include "search/testverzeichnis.hpp"

namespace korbel_search {
namespace {

namespace fs = std::filesystem;

Document mail(std::string key, std::string subject, std::string body, std::string sender = "Anna Beispiel",
              std::int64_t received_at = 1'700'000'000'000) {
  Document d;
  d.account = key.substr(0, key.find('/'));
  d.key = std::move(key);
  d.subject = std::move(subject);
  d.body = std::move(body);
  d.sender = std::move(sender);
  d.received_at = received_at;
  return d;
}

std::vector<std::string> schluessel(const SearchIndex& index, std::string_view anfrage) {
  auto treffer = index.volltext_suchen(anfrage, 10);
  EXPECT_TRUE(treffer) << treffer.error().text();
  std::vector<std::string> keys;
  if (treffer) {
    for (const auto& t : *treffer) keys.push_back(t.key);
  }
  return keys;
}

void schreiben(const fs::path& pfad, const std::string& inhalt) { std::ofstream(pfad, std::ios::binary) << inhalt; }

class Volltext : public ::testing::Test {
 protected:
  SearchIndex oeffnen(SearchOptions optionen = {}) {
    auto index = SearchIndex::open(dir_.pfad() / "index", optionen);
    if (!index) ADD_FAILURE() << index.error().text();
    return std::move(*index);
  }
  fs::path indexpfad() const { return dir_.pfad() / "index"; }

  test::Testverzeichnis dir_;
};

TEST_F(Volltext, IndexGehoertNurDemBesitzerAuchWennErSchonDaWar) {
  // Everything beneath the index folder must carry no rights for group and others.
  const auto offen_fuer_andere = [&] {
    std::vector<std::string> funde;
    if ((fs::status(indexpfad()).permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
      funde.push_back(indexpfad().string());
    for (const auto& e : fs::recursive_directory_iterator(indexpfad())) {
      if ((e.symlink_status().permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
        funde.push_back(e.path().string());
    }
    return funde;
  };
  { auto index = oeffnen(); }
  EXPECT_EQ(offen_fuer_andere(), std::vector<std::string>{});

  // An index left with wide modes (an older version, a copy) is closed on the next opening.
  for (const auto& e : fs::recursive_directory_iterator(indexpfad())) {
    fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  fs::permissions(indexpfad(), fs::perms(0755));
  schreiben(indexpfad() / "fremd.txt", "x");
  fs::permissions(indexpfad() / "fremd.txt", fs::perms(0666));
  ASSERT_FALSE(offen_fuer_andere().empty());
  { auto index = oeffnen(); }
  EXPECT_EQ(offen_fuer_andere(), std::vector<std::string>{});
}

TEST_F(Volltext, DokumenteUeberstehenDasWiederoeffnen) {
  {
    auto index = oeffnen();
    EXPECT_EQ(index.volltextstand(), Volltextstand::Neu);
    ASSERT_TRUE(index.upsert(mail("a@x/1", "Rechnung März", "Die Häuser sind verkauft.", "Anna", -5)));
    ASSERT_TRUE(index.upsert(mail("b@x/2", "Quarterly report", "Please find the figures attached.", "Bob", 42)));
    ASSERT_TRUE(index.commit());
    EXPECT_EQ(index.doc_count(), 2u);
  }
  auto index = oeffnen();
  EXPECT_EQ(index.volltextstand(), Volltextstand::Geladen);
  EXPECT_EQ(index.doc_count(), 2u);
  auto treffer = index.volltext_suchen("Häuser", 10);
  ASSERT_TRUE(treffer);
  ASSERT_EQ(treffer->size(), 1u);
  EXPECT_EQ((*treffer)[0].key, "a@x/1");
  EXPECT_EQ((*treffer)[0].account, "a@x");
  EXPECT_EQ((*treffer)[0].lang, "de");
  EXPECT_EQ((*treffer)[0].received_at, -5);
  treffer = index.volltext_suchen("figure", 10);
  ASSERT_TRUE(treffer);
  ASSERT_EQ(treffer->size(), 1u);
  EXPECT_EQ((*treffer)[0].lang, "en");
  EXPECT_EQ((*treffer)[0].received_at, 42);
}

// Both kinds of index behave alike towards their owner.
std::vector<std::pair<std::string, std::function<std::expected<SearchIndex, SearchError>()>>> arten(
    const fs::path& dir) {
  return {{"Arbeitsspeicher", [] { return SearchIndex::in_memory({}); }},
          {"Platte", [dir] { return SearchIndex::open(dir, {}); }}};
}

TEST_F(Volltext, AenderungenZaehlenErstNachDemCommit) {
  for (const auto& [name, machen] : arten(indexpfad())) {
    SCOPED_TRACE(name);
    auto index = machen();
    ASSERT_TRUE(index) << index.error().text();
    ASSERT_TRUE(index->upsert(mail("k/1", "Termin", "Bitte bestätigen")));
    EXPECT_EQ(index->doc_count(), 0u);
    EXPECT_TRUE(schluessel(*index, "Termin").empty());
    ASSERT_TRUE(index->commit());
    EXPECT_EQ(index->doc_count(), 1u);
    EXPECT_EQ(schluessel(*index, "Termin"), std::vector<std::string>{"k/1"});

    // The same key again replaces the document; the second text's language picks the fields.
    ASSERT_TRUE(index->upsert(mail("k/1", "Meeting", "Please confirm the date with the team")));
    ASSERT_TRUE(index->commit());
    EXPECT_EQ(index->doc_count(), 1u);
    EXPECT_TRUE(schluessel(*index, "Termin").empty());
    auto treffer = index->volltext_suchen("confirmed", 10);
    ASSERT_TRUE(treffer);
    ASSERT_EQ(treffer->size(), 1u);
    EXPECT_EQ((*treffer)[0].lang, "en");

    index->remove("nie/da");
    ASSERT_TRUE(index->commit());
    EXPECT_EQ(index->doc_count(), 1u);
    index->remove("k/1");
    EXPECT_EQ(index->doc_count(), 1u);
    ASSERT_TRUE(index->commit());
    EXPECT_EQ(index->doc_count(), 0u);
  }
}

TEST_F(Volltext, AnfragenFindenGestemmteFormen) {
  auto index = SearchIndex::in_memory({});
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->upsert(mail("a/de", "Grüße aus den Häusern", "Wir haben die Rechnungen für März geprüft.")));
  ASSERT_TRUE(index->upsert(mail("a/en", "Scheduled meetings", "We have moved the running reports to Friday.")));
  ASSERT_TRUE(index->upsert(mail("a/ab", "Notiz", "Kurz und knapp.", "Zoë Ästhetik-Müller")));
  ASSERT_TRUE(index->commit());

  struct Fall {
    std::string anfrage;
    std::vector<std::string> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"Haus", {"a/de"}},
      {"hauser", {"a/de"}},  // without the umlaut
      {"GRÜSSE", {"a/de"}},
      {"gruss", {"a/de"}},
      {"Rechnung", {"a/de"}},
      {"meeting", {"a/en"}},
      {"schedule", {"a/en"}},
      {"run report", {"a/en"}},  // every word must match
      {"run rechnung", {}},
      {"müller", {"a/ab"}},  // the sender is matched unstemmed
      {"ästhetik", {"a/ab"}},
      {"zoe", {}},
      {"", {}},
  };
  for (const auto& f : faelle) EXPECT_EQ(schluessel(*index, f.anfrage), f.erwartet) << f.anfrage;
}

TEST_F(Volltext, ZuLangeWoerterWerdenNichtIndexiert) {
  auto index = SearchIndex::in_memory({});
  ASSERT_TRUE(index);
  const std::string w39(39, 'q'), w40(40, 'r'), s59(59, 's'), s60(60, 't');
  ASSERT_TRUE(index->upsert(mail("a/1", w39 + " " + w40, "", s59 + " " + s60)));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(schluessel(*index, w39).size(), 1u);
  EXPECT_TRUE(schluessel(*index, w40).empty());
  EXPECT_EQ(schluessel(*index, s59).size(), 1u);
  EXPECT_TRUE(schluessel(*index, s60).empty());
}

// The document of a stored message carries the sender's address besides the name; an address is found as a whole
// and exactly, as is a number, in the sender as in the text.
TEST_F(Volltext, AbsenderadresseUndZahlenGenau) {
  auto index = SearchIndex::in_memory({});
  ASSERT_TRUE(index);
  const auto zeile = [](std::string id, std::string subject, std::string body, std::string name, std::string email) {
    korbel_store::Indexzeile z;
    z.id = std::move(id);
    z.folder = "in";
    z.subject = std::move(subject);
    z.body_text = std::move(body);
    z.from_label = name.empty() ? email : std::move(name);
    z.from_email = std::move(email);
    z.received_at = 1'700'000'000'000;
    return z;
  };
  const auto von5 = dokument("k", zeile("von5", "Angebot Nr. 4711", "", "Anna Berg", "absender5@example.org"));
  EXPECT_EQ(von5.key, "k/von5");
  EXPECT_EQ(von5.account, "k");
  EXPECT_EQ(von5.sender, "Anna Berg absender5@example.org");
  ASSERT_TRUE(index->upsert(von5));
  for (int i = 0; i < 10; ++i) {
    const auto n = std::to_string(50 + i);
    ASSERT_TRUE(index->upsert(dokument(
        "k", zeile("von" + n, "Angebot Nr. 4711" + std::to_string(i), "", "Bernd", "absender" + n + "@example.org"))));
  }
  const auto ohne_name = dokument("k", zeile("ohne", "Lieferschein", "", "", "absender5@example.com"));
  EXPECT_EQ(ohne_name.sender, "absender5@example.com");
  ASSERT_TRUE(index->upsert(ohne_name));
  ASSERT_TRUE(index->upsert(dokument(
      "k", zeile("erwaehnt", "Weiterleitung", "Von: absender5@example.org (Anna)", "Carla", "carla@example.org"))));
  ASSERT_TRUE(index->upsert(
      dokument("k", zeile("verstreut", "org example absender5", "Bitte an example.org", "Dora", "dora@example.de"))));
  ASSERT_TRUE(index->commit());

  struct Fall {
    std::string anfrage;
    std::vector<std::string> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"absender5@example.org", {"k/erwaehnt", "k/von5"}},
      {"ABSENDER5@Example.ORG", {"k/erwaehnt", "k/von5"}},
      {"Angebot absender5@example.org", {"k/von5"}},
      {"absender57@example.org", {"k/von57"}},
      {"absender5@example.com", {"k/ohne"}},
      {"anna berg", {"k/von5"}},
      {"4711", {"k/von5"}},
      {"47113", {"k/von53"}},
      // Typed up to the at sign: the word, wherever it stands, still exactly.
      {"absender5", {"k/erwaehnt", "k/ohne", "k/verstreut", "k/von5"}},
      {"absender5@", {"k/erwaehnt", "k/ohne", "k/verstreut", "k/von5"}},
  };
  for (const auto& f : faelle) {
    auto keys = schluessel(*index, f.anfrage);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, f.erwartet) << f.anfrage;
  }
}

// An index whose documents an earlier version filled (no sender addresses) opens as such and answers as it is, until
// its owner has arranged for the messages to be fed again and records the new filling.
TEST_F(Volltext, IndexEinerFrueherenFuellungWirdErkannt) {
  {
    auto index = oeffnen();
    ASSERT_TRUE(index.upsert(mail("a/1", "Rechnung", "", "Anna")));
    ASSERT_TRUE(index.commit());
  }
  {
    Xapian::WritableDatabase db((indexpfad() / volltext_ordner).string(), Xapian::DB_OPEN);
    db.set_metadata(std::string(schema::fassung_schluessel), "");
    db.commit();
  }
  for (int mal = 0; mal < 2; ++mal) {
    auto index = oeffnen();
    EXPECT_EQ(index.volltextstand(), Volltextstand::Veraltet);
    EXPECT_EQ(schluessel(index, "Rechnung"), std::vector<std::string>{"a/1"});
  }
  {
    auto index = oeffnen();
    ASSERT_TRUE(index.dokumentfassung_vermerken());
  }
  auto index = oeffnen();
  EXPECT_EQ(index.volltextstand(), Volltextstand::Geladen);
  EXPECT_EQ(index.doc_count(), 1u);
}

TEST_F(Volltext, LangerSchluesselWirdErsetztUndGeloescht) {
  auto index = oeffnen();
  const std::string lang = "konto@example.org/" + std::string(400, 'A');
  ASSERT_TRUE(index.upsert(mail(lang, "eins", "")));
  ASSERT_TRUE(index.upsert(mail(lang, "zwei", "")));
  ASSERT_TRUE(index.commit());
  EXPECT_EQ(index.doc_count(), 1u);
  EXPECT_EQ(schluessel(index, "zwei"), std::vector<std::string>{lang});
  index.remove(lang);
  ASSERT_TRUE(index.commit());
  EXPECT_EQ(index.doc_count(), 0u);
}

TEST_F(Volltext, FalscheEinbettungslaengeAendertNichts) {
  auto index = SearchIndex::in_memory({});
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->upsert(mail("a/1", "alt", "")));
  ASSERT_TRUE(index->commit());
  auto neu = mail("a/1", "neu", "");
  neu.embedding = std::vector<float>{1, 2, 3};
  const auto r = index->upsert(neu);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SearchError::dimension(64, 3));
  EXPECT_EQ(r.error().text(), "Falsche Vektorlänge: erwartet 64, bekommen 3");
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(schluessel(*index, "alt"), std::vector<std::string>{"a/1"});
  EXPECT_EQ(index->vector_count(), 0u);

  neu.embedding = std::vector<float>(64, 0.5f);
  ASSERT_TRUE(index->upsert(neu));
  EXPECT_EQ(index->vector_count(), 1u);
  index->remove("a/1");
  EXPECT_EQ(index->vector_count(), 0u);
}

TEST_F(Volltext, SpeicherbudgetSchreibtFruehAberZeigtErstNachCommit) {
  SearchOptions knapp;
  knapp.schreibbudget = 1;
  {
    auto index = oeffnen(knapp);
    ASSERT_TRUE(index.upsert(mail("a/1", "eins", "")));
    EXPECT_EQ(index.doc_count(), 0u);
    ASSERT_TRUE(index.upsert(mail("a/2", "zwei", "")));
    EXPECT_EQ(index.doc_count(), 0u);
    ASSERT_TRUE(index.commit());
    EXPECT_EQ(index.doc_count(), 2u);
    ASSERT_TRUE(index.upsert(mail("a/3", "drei", "")));
    index.remove("a/1");  // small and not written out before the next commit
  }
  auto index = oeffnen();
  EXPECT_EQ(index.doc_count(), 3u);
  EXPECT_EQ(schluessel(index, "eins"), std::vector<std::string>{"a/1"});
}

TEST_F(Volltext, UnbrauchbaresIndexverzeichnisWirdBeiseiteGelegtUndNeuAufgebaut) {
  struct Fall {
    std::string name;
    std::function<void(const fs::path&)> beschaedigen;  // given the full-text database's directory
    std::string grund;                                  // empty: any engine text
  };
  const std::vector<Fall> faelle = {
      {"anderes Schema",
       [](const fs::path& p) {
         Xapian::WritableDatabase db(p.string(), Xapian::DB_CREATE_OR_OPEN);
         Xapian::Document doc;
         doc.add_term("Qalt/1");
         db.add_document(doc);
         db.set_metadata(std::string(schema::metadaten_schluessel), "korbel-volltext 0\n");
         db.commit();
       },
       "An index exists but the schema does not match."},
      {"fremder Index ohne Schema",
       [](const fs::path& p) {
         Xapian::WritableDatabase db(p.string(), Xapian::DB_CREATE_OR_OPEN);
         db.add_document(Xapian::Document());
         db.commit();
       },
       "An index exists but the schema does not match."},
      {"zerstörte Versionsdatei",
       [](const fs::path& p) {
         {
           Xapian::WritableDatabase db(p.string(), Xapian::DB_CREATE_OR_OPEN);
           db.add_document(Xapian::Document());
           db.commit();
         }
         schreiben(p / "iamglass", "kein Index");
       },
       ""},
      {"zerstörte Tabellen",
       [](const fs::path& p) {
         {
           Xapian::WritableDatabase db(p.string(), Xapian::DB_CREATE_OR_OPEN);
           db.set_metadata(std::string(schema::metadaten_schluessel), schema::beschreibung(schema::build_schema()));
           db.commit();
         }
         for (const auto& e : fs::directory_iterator(p)) {
           if (e.path().extension() == ".glass") schreiben(e.path(), std::string(8192, 'x'));
         }
       },
       ""},
      {"Datei statt Verzeichnis", [](const fs::path& p) { schreiben(p, "nichts"); }, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    test::Testverzeichnis tmp;
    const fs::path dir = tmp.pfad() / "index";
    fs::create_directories(dir);
    f.beschaedigen(dir / volltext_ordner);
    {
      auto index = SearchIndex::open(dir, {});
      ASSERT_TRUE(index) << index.error().text();
      EXPECT_EQ(index->volltextstand(), Volltextstand::Neuaufgebaut);
      EXPECT_FALSE(index->volltext_grund().empty());
      if (!f.grund.empty()) {
        EXPECT_EQ(index->volltext_grund(), f.grund);
      }
      EXPECT_EQ(index->doc_count(), 0u);
      EXPECT_TRUE(fs::exists(dir / verworfen_ordner));
      ASSERT_TRUE(index->upsert(mail("a/1", "frisch", "")));
      ASSERT_TRUE(index->commit());
    }
    auto wieder = SearchIndex::open(dir, {});
    ASSERT_TRUE(wieder) << wieder.error().text();
    EXPECT_EQ(wieder->volltextstand(), Volltextstand::Geladen);
    EXPECT_EQ(wieder->doc_count(), 1u);
  }
}

TEST_F(Volltext, BeiseiteGelegterIndexBleibtUnveraendert) {
  const fs::path p = indexpfad() / volltext_ordner;
  fs::create_directories(indexpfad());
  {
    Xapian::WritableDatabase db(p.string(), Xapian::DB_CREATE_OR_OPEN);
    Xapian::Document doc;
    doc.add_term("Qalt/1");
    db.add_document(doc);
    db.set_metadata(std::string(schema::metadaten_schluessel), "anders");
    db.commit();
  }
  auto index = oeffnen();
  EXPECT_EQ(index.volltextstand(), Volltextstand::Neuaufgebaut);
  Xapian::Database alt((indexpfad() / verworfen_ordner).string());
  EXPECT_EQ(alt.get_doccount(), 1u);
  EXPECT_EQ(alt.get_metadata(std::string(schema::metadaten_schluessel)), "anders");
}

TEST_F(Volltext, ZweiterSchreiberScheitertOhneDenErstenZuStoeren) {
  auto erster = oeffnen();
  ASSERT_TRUE(erster.upsert(mail("a/1", "eins", "")));
  ASSERT_TRUE(erster.commit());
  auto zweiter = SearchIndex::open(indexpfad(), {});
  ASSERT_FALSE(zweiter);
  EXPECT_TRUE(zweiter.error().ist<fehler::Text>());
  EXPECT_TRUE(zweiter.error().text().starts_with("Volltextindex: ")) << zweiter.error().text();
  EXPECT_FALSE(fs::exists(indexpfad() / verworfen_ordner));
  ASSERT_TRUE(erster.upsert(mail("a/2", "zwei", "")));
  ASSERT_TRUE(erster.commit());
  EXPECT_EQ(erster.doc_count(), 2u);
}

TEST_F(Volltext, VerzeichnisUnterEinerDateiIstEinEinAusgabefehler) {
  schreiben(dir_.pfad() / "datei", "x");
  const auto index = SearchIndex::open(dir_.pfad() / "datei" / "index", {});
  ASSERT_FALSE(index);
  EXPECT_TRUE(index.error().ist<fehler::Io>());
  EXPECT_TRUE(index.error().text().starts_with("Ein-/Ausgabe: ")) << index.error().text();
}

TEST(SearchErrorText, AnzeigeJeVariante) {
  EXPECT_EQ(SearchError::text("x").text(), "Volltextindex: x");
  EXPECT_EQ(SearchError::vector("x").text(), "Vektorindex: x");
  EXPECT_EQ(SearchError::io("x").text(), "Ein-/Ausgabe: x");
  EXPECT_EQ(SearchError::dir("x").text(), "Indexverzeichnis: x");
  EXPECT_EQ(SearchError::dimension(64, 3).text(), "Falsche Vektorlänge: erwartet 64, bekommen 3");
}

}  // namespace
}  // namespace korbel_search
