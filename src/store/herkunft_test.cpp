#include "store/herkunft.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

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
    EXPECT_TRUE(
        store.error().text().starts_with("Datenbankfehler: fremde Datenbank: Sie stammt von einem anderen Programm"))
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

// What lies in a folder: per name, the kind, and for plain files their bytes and modification time.
struct Eintrag {
  mode_t art = 0;
  std::string inhalt;
  std::int64_t geaendert_ns = 0;
  bool operator==(const Eintrag&) const = default;
};
using Stand = std::map<std::string, Eintrag>;

Stand stand_von(const fs::path& ordner) {
  Stand s;
  for (const auto& e : fs::directory_iterator(ordner)) {
    struct stat st {};
    const std::string p = e.path().string();
    if (::lstat(p.c_str(), &st) != 0) continue;
    Eintrag eintrag;
    eintrag.art = st.st_mode & S_IFMT;
    if (S_ISREG(st.st_mode)) {
      eintrag.inhalt = datei_lesen(p);
      eintrag.geaendert_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    s[e.path().filename().string()] = std::move(eintrag);
  }
  return s;
}

// Runs `schritt` in a child process and answers its exit status, or -1 when it did not end within 20 s (then it is
// killed): an open that waits for good must fail the test, not hang it.
int im_kind(const std::function<int()>& schritt) {
  const pid_t kind = ::fork();
  if (kind == 0) ::_exit(schritt());
  const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (::waitpid(kind, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > frist) {
      ::kill(kind, SIGKILL);
      ::waitpid(kind, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another program's database in WAL mode whose content lies only in its log, left as a crash leaves it: the file, its
// -wal and (when `mit_shm`) its -shm, copied while the program still held them.
void abgestuerzt_anlegen(const std::string& pfad, const std::string& skript, bool mit_shm) {
  testhilfe::TempVerzeichnis quelle;
  const std::string q = quelle.datei("fremd.db");
  auto db = Verbindung::oeffnen(q);
  ASSERT_TRUE(db.has_value());
  const std::string alles = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;" + skript;
  ASSERT_TRUE(db->skript(alles.c_str()).has_value());
  fs::copy_file(q, pfad);
  fs::copy_file(q + "-wal", pfad + "-wal");
  if (mit_shm) fs::copy_file(q + "-shm", pfad + "-shm");
}

// Only a plain file is opened: a named pipe, a folder, a socket or a link to nothing in the file's place or in the
// place of its log is refused at once in German, and nothing there or beside it is created or changed.
TEST(Herkunft, NurEineGewoehnlicheDateiWirdGeoeffnet) {
  struct Fall {
    const char* name;
    const char* wo;  // "" for the file itself, else the ending of the file beside it
    void (*anlegen)(const std::string& pfad);
    const char* art;
  };
  const Fall faelle[] = {
      {"benannte Pipe", "", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "eine benannte Pipe"},
      {"Ordner", "", [](const std::string& p) { fs::create_directory(p); }, "ein Ordner"},
      {"Socket", "",
       [](const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strncpy(a.sun_path, p.c_str(), sizeof(a.sun_path) - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << p;
         ::close(fd);
       },
       "ein Socket"},
      {"Verknüpfung auf eine Pipe", "",
       [](const std::string& p) {
         ASSERT_EQ(::mkfifo((p + ".pipe").c_str(), 0600), 0);
         fs::create_symlink(p + ".pipe", p);
       },
       "eine benannte Pipe"},
      {"Verknüpfung ins Leere", "", [](const std::string& p) { fs::create_symlink(p + ".weg", p); },
       "eine Verknüpfung ins Leere"},
      {"Gerätedatei", "", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, "eine Gerätedatei"},
      {"Pipe als Log", "-wal", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "eine benannte Pipe"},
      {"Pipe als Journal", "-journal", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "eine benannte Pipe"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    testhilfe::TempVerzeichnis tmp;
    // Short: a socket's path has room for little more than 100 bytes.
    const std::string pfad = tmp.datei("k.db");
    if (*f.wo != '\0') {
      auto eigene = Store::open(pfad);
      ASSERT_TRUE(eigene.has_value());
    }
    f.anlegen(pfad + f.wo);
    const Stand vorher = stand_von(tmp.pfad());
    const int status = im_kind([&] {
      auto store = Store::open(pfad);
      if (store) return 1;
      if (store.error().ursache() != Ursache::fremd) return 2;
      const std::string erwartet = fmt::format("k.db{} ist {}, keine gewöhnliche Datei", f.wo, f.art);
      if (store.error().grund() != erwartet) return 3;
      if (store.error().text() != "Datenbankfehler: " + erwartet) return 4;
      return 0;
    });
    EXPECT_EQ(status, 0) << "-1: the open waited for good; 1: opened; 2: other cause; 3, 4: other text";
    EXPECT_EQ(stand_von(tmp.pfad()), vorher);
  }
}

// A database that crashed with its content in the log is judged with that log through a connection that only reads:
// another program's is refused and its file, log and shared-memory file stay byte for byte and to the nanosecond as
// they were; one of ours opens.
TEST(Herkunft, EinLogNachEinemAbsturzWirdNurLesendBeurteilt) {
  for (const bool mit_shm : {true, false}) {
    SCOPED_TRACE(mit_shm ? "mit -shm" : "ohne -shm");
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("korbel.db");
    abgestuerzt_anlegen(pfad, fremde_tabellen() + "PRAGMA user_version = 7;", mit_shm);
    ASSERT_GT(fs::file_size(pfad + "-wal"), 0u);
    const Stand vorher = stand_von(tmp.pfad());

    auto store = Store::open(pfad);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().ursache(), Ursache::fremd) << store.error().text();
    EXPECT_EQ(stand_von(tmp.pfad()), vorher);

    // Ours, with everything since its creation still in the log.
    testhilfe::TempVerzeichnis eigen;
    const std::string unsere = eigen.datei("korbel.db");
    {
      testhilfe::TempVerzeichnis quelle;
      auto lebend = Store::open(quelle.datei("korbel.db"));
      ASSERT_TRUE(lebend.has_value());
      ASSERT_TRUE(lebend->set_meta("ms_konto", "anna@firma.de").has_value());
      ASSERT_GT(fs::file_size(quelle.datei("korbel.db-wal")), 0u);
      for (const char* e : {"", "-wal", "-shm"}) {
        if (*e == '\0' || mit_shm || std::string_view(e) != "-shm")
          fs::copy_file(quelle.datei("korbel.db") + e, unsere + e);
      }
    }
    auto wieder = Store::open(unsere);
    ASSERT_TRUE(wieder.has_value()) << wieder.error().text();
    EXPECT_EQ(wieder->meta("ms_konto").value(), std::optional<std::string>("anna@firma.de"));
  }
}

// A missing or empty file beside the log or shared-memory file of a database is no new store: SQLite would delete
// that log or begin a new one over it. It is refused in German, and nothing there is changed.
TEST(Herkunft, KeineNeueAblageNebenDemLogEinerDatenbank) {
  struct Fall {
    const char* name;
    bool leer;  // an empty korbel.db, else none
    bool wal, shm;
    const char* grund;
  };
  const Fall faelle[] = {
      {"fehlt, Log", false, true, false,
       "korbel.db fehlt, aber daneben liegt, was eine Datenbank hinterlassen hat: korbel.db-wal"},
      {"fehlt, Log und geteilter Speicher", false, true, true,
       "korbel.db fehlt, aber daneben liegt, was eine Datenbank hinterlassen hat: korbel.db-wal und korbel.db-shm"},
      {"leer, Log", true, true, false,
       "korbel.db ist leer, aber daneben liegt, was eine Datenbank hinterlassen hat: korbel.db-wal"},
      {"leer, geteilter Speicher", true, false, true,
       "korbel.db ist leer, aber daneben liegt, was eine Datenbank hinterlassen hat: korbel.db-shm"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("korbel.db");
    {
      testhilfe::TempVerzeichnis quelle;
      abgestuerzt_anlegen(quelle.datei("x.db"), fremde_tabellen(), true);
      if (f.wal) fs::copy_file(quelle.datei("x.db-wal"), pfad + "-wal");
      if (f.shm) fs::copy_file(quelle.datei("x.db-shm"), pfad + "-shm");
    }
    if (f.leer) std::ofstream(pfad).flush();
    const Stand vorher = stand_von(tmp.pfad());

    auto store = Store::open(pfad);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().ursache(), Ursache::protokoll) << store.error().text();
    EXPECT_EQ(store.error().grund(), f.grund);
    EXPECT_EQ(stand_von(tmp.pfad()), vorher);
  }
}

// The database's own English words are not what a user reads: a file that is no database and a full disk are said in
// German. A store whose disk fills keeps what it held and writes again once there is room.
TEST(Herkunft, VolleUndFremdeDateienAufDeutsch) {
  EXPECT_EQ(StoreError::db("file is not a database", 26).text(),
            "Datenbankfehler: die Datei ist beschädigt oder keine Datenbank");
  EXPECT_EQ(StoreError::db("database or disk is full", 13).text(), "Datenbankfehler: der Datenträger ist voll");

  testhilfe::TempVerzeichnis tmp;
  auto store = Store::open(tmp.datei("korbel.db"));
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store->set_meta("vorher", "da").has_value());
  // The file may not grow beyond what it has: the next page it needs finds the disk full.
  const auto seiten = zahl(store->verbindung(), "PRAGMA page_count");
  ASSERT_TRUE(store->verbindung().skript(("PRAGMA max_page_count = " + std::to_string(seiten)).c_str()).has_value());
  std::optional<StoreError> fehler;
  for (int i = 0; i < 200 && !fehler; ++i) {
    if (auto r = store->set_meta("gross" + std::to_string(i), std::string(8192, 'x')); !r) fehler = r.error();
  }
  ASSERT_TRUE(fehler.has_value());
  EXPECT_EQ(fehler->ursache(), Ursache::voll);
  EXPECT_EQ(fehler->text(), "Datenbankfehler: der Datenträger ist voll");
  EXPECT_EQ(store->meta("vorher").value(), std::optional<std::string>("da"));
  ASSERT_TRUE(store->verbindung().skript("PRAGMA max_page_count = 1073741823").has_value());
  EXPECT_TRUE(store->set_meta("danach", "da").has_value());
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
