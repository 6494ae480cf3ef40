#include "store/herkunft.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "store/migration.hpp"
#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

namespace fs = std::filesystem;
using sqlite::Anweisung;
using sqlite::Verbindung;

std::string datei_lesen(const std::string& p) {
  std::ifstream ein(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(ein), {}};
}

std::vector<std::string> namen_in(const fs::path& ordner) {
  std::vector<std::string> namen;
  for (const auto& e : fs::directory_iterator(ordner)) namen.push_back(e.path().filename().string());
  std::sort(namen.begin(), namen.end());
  return namen;
}

int64_t zahl(Verbindung& db, const char* sql) {
  auto v = db.erste(sql, [](Anweisung& st) { return st.ganzzahl(0); });
  EXPECT_TRUE(v.has_value()) << sql;
  return v && *v ? **v : -1;
}

// A script run on a plain connection, as another program (or an older build) leaves its file.
void anlegen(const std::string& pfad, const std::string& skript) {
  auto db = Verbindung::oeffnen(pfad);
  ASSERT_TRUE(db.has_value());
  auto r = db->skript(skript.c_str());
  ASSERT_TRUE(r.has_value()) << r.error().meldung;
}

// Forty-two tables of another program, as a mail program of its own might have them.
std::string fremde_tabellen() {
  std::string s;
  for (int i = 0; i < 42; ++i) s += "CREATE TABLE t" + std::to_string(i) + " (id INTEGER PRIMARY KEY, wert TEXT);";
  return s + "CREATE TABLE messages (id TEXT, subject TEXT); INSERT INTO messages VALUES ('1', 'Hallo');";
}

// Another program's database in place of korbel.db is refused before anything is written: the file stays byte for
// byte as it was and nothing is put beside it, whatever its journal, version or mark.
TEST(Herkunft, EineFremdeDatenbankBleibtUnberuehrt) {
  struct Fall {
    const char* name;
    std::string skript;
  };
  const std::string kennung = std::to_string(migration::anwendungskennung);
  const Fall faelle[] = {
      {"fremde Tabellen ohne Version", fremde_tabellen()},
      {"fremde Tabellen mit einer unserer Versionen", fremde_tabellen() + "PRAGMA user_version = 12;"},
      {"fremde Tabellen mit unserer jetzigen Version", fremde_tabellen() + "PRAGMA user_version = 38;"},
      {"im Write-Ahead-Log", "PRAGMA journal_mode = WAL;" + fremde_tabellen() + "PRAGMA user_version = 3;"},
      {"mit fremder Anwendungskennung", "PRAGMA application_id = 1179537482; CREATE TABLE meta (key, value);"},
      {"leer, aber mit Version", "PRAGMA user_version = 7;"},
      {"unsere ersten Tabellen, aber eine Version darüber",
       std::string(migration::skripte()[0]) + "PRAGMA user_version = 99;"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("korbel.db");
    anlegen(pfad, f.skript);
    const std::string vorher = datei_lesen(pfad);
    ASSERT_FALSE(vorher.empty());

    auto store = Store::open(pfad);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().ursache(), Ursache::fremd);
    EXPECT_EQ(store.error().grund(), "sie ist die Datenbank eines anderen Programms");
    EXPECT_TRUE(store.error().text().starts_with("Datenbankfehler: fremde Datenbank (Anwendungskennung "))
        << store.error().text();
    EXPECT_EQ(datei_lesen(pfad), vorher);
    EXPECT_EQ(namen_in(tmp.pfad()), std::vector<std::string>{"korbel.db"});
  }
}

// Another program that is still writing its database: what it wrote lies in its write-ahead log, and the file alone
// shows an empty database. It is refused all the same, and the other program's data stays as it was.
TEST(Herkunft, EineFremdeDatenbankNurImLogWirdErkannt) {
  for (const bool markiert : {false, true}) {
    SCOPED_TRACE(markiert ? "mit fremder Anwendungskennung" : "ohne Kennung");
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("korbel.db");
    auto fremd = Verbindung::oeffnen(pfad);
    ASSERT_TRUE(fremd.has_value());
    const std::string skript = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;" + fremde_tabellen() +
                               (markiert ? "PRAGMA application_id = 1179537482;" : "") + "PRAGMA user_version = 7;";
    ASSERT_TRUE(fremd->skript(skript.c_str()).has_value());
    const std::string vorher = datei_lesen(pfad);

    auto store = Store::open(pfad);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().ursache(), Ursache::fremd) << store.error().text();
    EXPECT_EQ(datei_lesen(pfad), vorher);
    EXPECT_EQ(zahl(*fremd, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 43);
    EXPECT_EQ(zahl(*fremd, "SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(zahl(*fremd, "PRAGMA user_version"), 7);
  }
}

// Files of ours open: new, empty, from any older build before the mark (then they carry it), and marked ones; a
// path whose characters mean something in a URI is looked at as it is.
TEST(Herkunft, EigeneDateienOeffnenUndTragenDieMarke) {
  struct Fall {
    const char* name;
    int version;  // -1: no file at all; 0: an empty file
  };
  const Fall faelle[] = {{"keine Datei", -1}, {"leere Datei", 0}, {"Version 1", 1},
                         {"Version 20", 20},  {"Version 37", 37}, {"jetzige Version ohne Marke", 38}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("Post?#%20fach korbel.db");
    if (f.version == 0) std::ofstream(pfad).flush();
    if (f.version > 0) {
      std::string skript = "PRAGMA journal_mode = WAL;";
      for (int n = 1; n <= f.version; ++n) skript += migration::skripte()[static_cast<std::size_t>(n - 1)];
      anlegen(pfad, skript + "PRAGMA user_version = " + std::to_string(f.version) + ";");
    }
    {
      auto store = Store::open(pfad);
      ASSERT_TRUE(store.has_value()) << store.error().text();
      EXPECT_EQ(zahl(store->verbindung(), "PRAGMA user_version"), schema_version);
      EXPECT_EQ(zahl(store->verbindung(), "PRAGMA application_id"), migration::anwendungskennung);
    }
    // Marked now, it opens again without being written.
    const std::string markiert = datei_lesen(pfad);
    {
      auto wieder = Store::open(pfad);
      ASSERT_TRUE(wieder.has_value()) << wieder.error().text();
    }
    EXPECT_EQ(datei_lesen(pfad), markiert);
  }
  // An empty database another tool made is empty, not foreign.
  testhilfe::TempVerzeichnis tmp;
  const std::string leer = tmp.datei("korbel.db");
  anlegen(leer, "PRAGMA page_size = 4096; VACUUM;");
  auto store = Store::open(leer);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(zahl(store->verbindung(), "PRAGMA application_id"), migration::anwendungskennung);
}

// The root page of `tabelle` overwritten with junk, the header and the schema left whole.
void seite_beschaedigen(const std::string& pfad, const char* tabelle) {
  int64_t seite = 0;
  int64_t groesse = 0;
  {
    auto db = Verbindung::oeffnen(pfad);
    ASSERT_TRUE(db.has_value());
    auto s = db->erste(
        "SELECT rootpage FROM sqlite_master WHERE name = ?1", [](Anweisung& st) { return st.ganzzahl(0); }, tabelle);
    ASSERT_TRUE(s && *s);
    seite = **s;
    groesse = zahl(*db, "PRAGMA page_size");
  }
  std::fstream f(pfad, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp((seite - 1) * groesse);
  const std::string muell(static_cast<std::size_t>(groesse), '\x5a');
  f.write(muell.data(), static_cast<std::streamsize>(muell.size()));
}

// A file whose header is whole but an inner page is damaged opens; the first call that meets the page tells the
// observer once, its error is said in German, and nothing more is written into the file.
TEST(Herkunft, EineInnenBeschaedigteDateiWirdGemeldetUndNichtMehrBeschrieben) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  {
    auto store = Store::open(pfad);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->set_meta("a", "1"));
    ASSERT_TRUE(store->verbindung().skript("INSERT INTO accounts VALUES ('k', 'K', 'k@x.de', 'ews')").has_value());
  }
  seite_beschaedigen(pfad, "accounts");
  std::vector<std::string> gemeldet;
  // Files other tests damaged may be told too: only this one counts here.
  sqlite::beschaedigung_beobachten([&](const std::string& datei) {
    std::error_code ec;
    if (fs::equivalent(datei, pfad, ec)) gemeldet.push_back(datei);
  });
  struct Abmelden {
    ~Abmelden() { sqlite::beschaedigung_beobachten({}); }
  } abmelden;

  std::optional<Store> store;
  {
    auto s = Store::open(pfad);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store.emplace(std::move(*s));
  }
  const std::string vorher = datei_lesen(pfad);
  EXPECT_TRUE(gemeldet.empty());
  for (int i = 0; i < 2; ++i) {
    auto r = store->verbindung().erste("SELECT display_name FROM accounts", [](Anweisung& st) { return st.text(0); });
    ASSERT_FALSE(r.has_value());
    const StoreError fehler(r.error());
    EXPECT_EQ(fehler.text(), "Datenbankfehler: die Datei ist beschädigt");
    EXPECT_EQ(fehler.ursache(), Ursache::beschaedigt);
  }
  ASSERT_EQ(gemeldet.size(), 1u);
  EXPECT_TRUE(fs::equivalent(gemeldet[0], pfad));
  EXPECT_TRUE(sqlite::als_beschaedigt_bekannt(gemeldet[0]));
  // What is whole still reads; nothing is written any more, neither here nor through another connection.
  auto meta = store->meta("a");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(*meta, std::optional<std::string>("1"));
  auto schreiben = store->set_meta("b", "2");
  ASSERT_FALSE(schreiben.has_value());
  EXPECT_EQ(schreiben.error().text(), "Datenbankfehler: die Datei ist beschädigt");
  {
    auto zweite = Store::open(pfad);
    ASSERT_TRUE(zweite.has_value());
    EXPECT_FALSE(zweite->set_meta("c", "3").has_value());
  }
  store.reset();
  EXPECT_EQ(datei_lesen(pfad), vorher);
}

// Opening the file a second time while the program holds it (the list reader opens its own connection) keeps the
// first connection's locks: another process that writes beside it and ends does not take the program for gone,
// checkpoint and remove the write-ahead log under it, which left every later call "database disk image is
// malformed". The first connection is the store's own, or a plain one on a file this process never opened as its
// store, so that the second open looks at the file while it is held.
TEST(Herkunft, EinZweitesOeffnenLaesstDieSperrenDerErstenVerbindung) {
  for (const bool als_ablage : {true, false}) {
    SCOPED_TRACE(als_ablage ? "erste Verbindung der Ablage" : "erste Verbindung ohne Ablage");
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("korbel.db");
    std::optional<Store> ablage;
    std::optional<Verbindung> roh;
    if (als_ablage) {
      auto s = Store::open(pfad);
      ASSERT_TRUE(s.has_value()) << s.error().text();
      ablage.emplace(std::move(*s));
    } else {
      std::string skript = "PRAGMA journal_mode = WAL;";
      for (const char* teil : migration::skripte()) skript += teil;
      anlegen(pfad, skript + "PRAGMA user_version = " + std::to_string(schema_version) + ";");
      auto v = Verbindung::oeffnen(pfad);
      ASSERT_TRUE(v.has_value());
      roh.emplace(std::move(*v));
    }
    Verbindung& erste = ablage ? ablage->verbindung() : *roh;
    ASSERT_TRUE(erste.skript("INSERT INTO meta (key, value) VALUES ('vorher', '1')").has_value());
    for (int runde = 0; runde < 3; ++runde) {
      SCOPED_TRACE(runde);
      {
        auto zweite = Store::open(pfad);
        ASSERT_TRUE(zweite.has_value()) << zweite.error().text();
        ASSERT_TRUE(zweite->meta("vorher").has_value());
      }
      // Another process writes a row and ends.
      const std::string schluessel = "kind" + std::to_string(runde);
      const std::string sql = "INSERT INTO meta (key, value) VALUES ('" + schluessel + "', 'x')";
      const pid_t kind = ::fork();
      ASSERT_GE(kind, 0);
      if (kind == 0) {
        ::execlp("sqlite3", "sqlite3", "-init", "/dev/null", "-batch", "-cmd", ".timeout 10000", pfad.c_str(),
                 sql.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(kind, &status, 0), kind);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "sqlite3 is not installed (scripts/setup installs it)";
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(fs::exists(pfad + "-wal")) << "the other process took itself for the last one";
      auto gelesen = erste.erste(
          "SELECT value FROM meta WHERE key = ?1", [](Anweisung& st) { return st.text(0); }, schluessel);
      ASSERT_TRUE(gelesen.has_value()) << gelesen.error().meldung;
      EXPECT_EQ(*gelesen, std::optional<std::string>("x"));
      const std::string schreiben =
          "INSERT OR REPLACE INTO meta (key, value) VALUES ('runde', '" + std::to_string(runde) + "')";
      ASSERT_TRUE(erste.skript(schreiben.c_str()).has_value());
    }
  }
}

}  // namespace
}  // namespace korbel_store
