#include "store/sqlite.hpp"
#include "store/gewoehnlich.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace korbel_store::sqlite {
namespace {

Verbindung neue_verbindung() {
  auto db = Verbindung::im_speicher();
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->skript("CREATE TABLE t (i INTEGER, s TEXT, b BLOB, r REAL)").has_value());
  return std::move(*db);
}

TEST(Sqlite, BindenUndLesenNachTyp) {
  Verbindung db = neue_verbindung();
  const std::optional<std::string> nichts;
  ASSERT_TRUE(
      db.ausfuehren("INSERT INTO t VALUES (?1, ?2, NULL, ?3)", int64_t{-5}, std::string_view(""), 2.5).has_value());
  ASSERT_TRUE(db.ausfuehren("INSERT INTO t VALUES (?1, ?2, x'00', NULL)", uint32_t{4000000000u}, nichts).has_value());

  auto zeilen = db.alle("SELECT i, s, b, r FROM t ORDER BY rowid", [](Anweisung& st) {
    Zeile z(st);
    const int64_t i = z.ganzzahl();
    const std::optional<std::string> s = z.text_opt();
    const Typ b = z.typ();
    z.ueberspringen();
    const bool r_null = z.typ() == Typ::null;
    return z.ergebnis(std::tuple{i, s, b, r_null});
  });
  ASSERT_TRUE(zeilen.has_value()) << zeilen.error().meldung;
  ASSERT_EQ(zeilen->size(), 2u);
  // An empty text stays a text, not NULL.
  EXPECT_EQ((*zeilen)[0], std::tuple(int64_t{-5}, std::optional<std::string>(""), Typ::null, false));
  EXPECT_EQ((*zeilen)[1], std::tuple(int64_t{4000000000}, std::optional<std::string>(), Typ::blob, true));
}

TEST(Sqlite, FalscherTypIstEinFehler) {
  Verbindung db = neue_verbindung();
  ASSERT_TRUE(db.skript("INSERT INTO t VALUES (-1, 'x', x'00', 1.5), (4294967296, NULL, NULL, NULL)").has_value());
  struct Fall {
    const char* sql;
    bool (*lesen)(Anweisung&);
  };
  const std::vector<Fall> faelle = {
      {"SELECT s FROM t WHERE rowid = 1", [](Anweisung& st) { return st.ganzzahl(0).has_value(); }},
      {"SELECT r FROM t WHERE rowid = 1", [](Anweisung& st) { return st.ganzzahl(0).has_value(); }},
      {"SELECT i FROM t WHERE rowid = 1", [](Anweisung& st) { return st.text(0).has_value(); }},
      {"SELECT b FROM t WHERE rowid = 1", [](Anweisung& st) { return st.text_opt(0).has_value(); }},
      {"SELECT s FROM t WHERE rowid = 2", [](Anweisung& st) { return st.text(0).has_value(); }},
      {"SELECT i FROM t WHERE rowid = 1", [](Anweisung& st) { return st.u32(0).has_value(); }},
      {"SELECT i FROM t WHERE rowid = 2", [](Anweisung& st) { return st.u32(0).has_value(); }},
      {"SELECT i FROM t WHERE rowid = 1", [](Anweisung& st) { return st.ganzzahl(1).has_value(); }},
  };
  for (const Fall& fall : faelle) {
    auto st = db.vorbereiten(fall.sql);
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->schritt().value_or(false)) << fall.sql;
    EXPECT_FALSE(fall.lesen(*st)) << fall.sql;
  }
  // A Zeile reports the first failed read and the row reader fails as a whole.
  auto alle = db.alle("SELECT i, s FROM t", [](Anweisung& st) {
    Zeile z(st);
    std::pair<int64_t, std::string> p{z.ganzzahl(), z.text()};
    return z.ergebnis(std::move(p));
  });
  ASSERT_FALSE(alle.has_value());
  EXPECT_NE(alle.error().meldung.find("index 1"), std::string::npos) << alle.error().meldung;
}

TEST(Sqlite, FehlerTragenMeldungUndCode) {
  Verbindung db = neue_verbindung();
  auto falsch = db.vorbereiten("SELEKT 1");
  ASSERT_FALSE(falsch.has_value());
  EXPECT_NE(falsch.error().meldung.find("syntax error"), std::string::npos);
  ASSERT_TRUE(db.skript("CREATE TABLE u (k TEXT PRIMARY KEY)").has_value());
  ASSERT_TRUE(db.ausfuehren("INSERT INTO u VALUES (?1)", "a").has_value());
  auto doppelt = db.ausfuehren("INSERT INTO u VALUES (?1)", "a");
  ASSERT_FALSE(doppelt.has_value());
  EXPECT_EQ(doppelt.error().meldung, "UNIQUE constraint failed: u.k");
  EXPECT_EQ(doppelt.error().code & 0xff, 19);  // SQLITE_CONSTRAINT
  EXPECT_FALSE(doppelt.error().ist_besetzt());
  EXPECT_FALSE(db.ausfuehren("INSERT INTO u VALUES (?1)", std::numeric_limits<uint64_t>::max()).has_value());
  EXPECT_FALSE(Verbindung::oeffnen(std::string("a\0b", 3)).has_value());
}

TEST(Sqlite, GeaenderteZeilen) {
  Verbindung db = neue_verbindung();
  EXPECT_EQ(db.ausfuehren("INSERT INTO t (i) VALUES (1), (2), (3)").value(), 3);
  EXPECT_EQ(db.ausfuehren("UPDATE t SET s = 'x' WHERE i > ?1", 1).value(), 2);
  EXPECT_EQ(db.ausfuehren("SELECT * FROM t").value(), 0);
  EXPECT_EQ(db.ausfuehren("DELETE FROM t WHERE i = ?1", 99).value(), 0);
}

TEST(Sqlite, TransaktionOhneFestschreibenWirdZurueckgerollt) {
  Verbindung db = neue_verbindung();
  for (const Beginn art : {Beginn::aufgeschoben, Beginn::sofort}) {
    {
      auto tx = Transaktion::beginnen(db, art);
      ASSERT_TRUE(tx.has_value());
      EXPECT_TRUE(db.in_transaktion());
      ASSERT_TRUE(db.ausfuehren("INSERT INTO t (i) VALUES (1)").has_value());
    }
    EXPECT_FALSE(db.in_transaktion());
    {
      auto tx = Transaktion::beginnen(db, art);
      ASSERT_TRUE(tx.has_value());
      ASSERT_TRUE(db.ausfuehren("INSERT INTO t (i) VALUES (2)").has_value());
      ASSERT_TRUE(tx->festschreiben().has_value());
      EXPECT_FALSE(tx->festschreiben().has_value());  // already ended
    }
  }
  auto summe = db.erste("SELECT SUM(i) FROM t", [](Anweisung& st) { return st.ganzzahl(0); });
  EXPECT_EQ(summe.value(), std::optional<int64_t>(4));
}

// A connection shared by two threads by mistake must only make them wait: each call is serialised by SQLite.
TEST(Sqlite, GeteilteVerbindungBleibtHeil) {
  const std::string pfad = ::testing::TempDir() + "sqlite_geteilt_" + std::to_string(::getpid()) + ".db";
  std::remove(pfad.c_str());
  {
    auto datei = Verbindung::oeffnen(pfad, Zugriff::lesen_schreiben_anlegen);
    ASSERT_TRUE(datei.has_value());
    Verbindung speicher = neue_verbindung();
    EXPECT_TRUE(datei->serialisiert());
    EXPECT_TRUE(speicher.serialisiert());

    ASSERT_TRUE(datei->skript("PRAGMA synchronous = OFF; CREATE TABLE t (i INTEGER, s TEXT)").has_value());
    auto schreiben = [&](int start) {
      for (int i = start; i < start + 300; ++i) (void)datei->ausfuehren("INSERT INTO t VALUES (?1, ?2)", i, "x");
    };
    {
      std::jthread a(schreiben, 0);
      std::jthread b(schreiben, 1000);
    }
    auto zahl = datei->erste("SELECT COUNT(*) FROM t", [](Anweisung& st) { return st.ganzzahl(0); });
    EXPECT_EQ(zahl.value(), std::optional<int64_t>(600));
    auto heil = datei->erste("PRAGMA integrity_check", [](Anweisung& st) { return st.text(0); });
    EXPECT_EQ(heil.value(), std::optional<std::string>("ok"));
  }
  std::remove(pfad.c_str());
}

// A named pipe where the file or a file SQLite opens beside it lies is refused at once, however the file is opened,
// and stays a pipe; a plain file beside the pipe is not opened either.
TEST(Sqlite, NurGewoehnlicheDateienWerdenGeoeffnet) {
  const std::string ordner = ::testing::TempDir() + "sqlite_pipe_" + std::to_string(::getpid());
  std::filesystem::create_directories(ordner);
  const std::string pfad = ordner + "/daten.db";
  for (const char* endung : {"", "-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(endung);
    std::filesystem::remove_all(ordner);
    std::filesystem::create_directories(ordner);
    if (*endung != '\0') {
      auto db = Verbindung::oeffnen(pfad);
      ASSERT_TRUE(db);
    }
    const std::string pipe = pfad + endung;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto zugriff :
         {Zugriff::lesen_schreiben_anlegen, Zugriff::lesen_schreiben, Zugriff::nur_lesen, Zugriff::unberuehrt}) {
      auto db = Verbindung::oeffnen(pfad, zugriff);
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().code, code_keine_datei);
      EXPECT_EQ(db.error().meldung,
                "daten.db" + std::string(endung) + " ist eine benannte Pipe, keine gewöhnliche Datei");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  // A folder in the file's place.
  std::filesystem::remove_all(ordner);
  std::filesystem::create_directories(pfad);
  auto db = Verbindung::oeffnen(pfad);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().meldung, "daten.db ist ein Ordner, keine gewöhnliche Datei");
  std::filesystem::remove_all(ordner);
}

TEST(Sqlite, WertDurchBlobzugriffSchreibenUndLesen) {
  Verbindung db = neue_verbindung();
  // Short values too: those a string rounds up its capacity for were read past their end once.
  for (const std::size_t n : {0UL, 1UL, 15UL, 16UL, 26UL, 31UL, 100UL, 70'000UL}) {
    std::string daten(n, '\0');
    for (std::size_t i = 0; i < n; ++i) daten[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(db.ausfuehren("INSERT INTO t (i, b) VALUES (?1, zeroblob(?2))", static_cast<int64_t>(n),
                              static_cast<int64_t>(n)));
    const int64_t zeile = db.letzte_rowid();
    ASSERT_TRUE(db.wert_schreiben("t", "b", zeile, daten)) << n;
    auto gelesen = db.wert_lesen("t", "b", zeile);
    ASSERT_TRUE(gelesen) << n << ": " << gelesen.error().meldung;
    EXPECT_EQ(*gelesen, daten) << n;
  }
  EXPECT_FALSE(db.wert_schreiben("t", "b", db.letzte_rowid(), "zu lang"));
  EXPECT_FALSE(db.wert_lesen("t", "b", 9999));
}

TEST(Sqlite, WertelisteBeliebigerLaenge) {
  Verbindung db = neue_verbindung();
  std::vector<std::string> werte;
  for (int i = 0; i < 50000; ++i) werte.push_back("w" + std::to_string(i));
  ASSERT_TRUE(db.werteliste_fuellen(werte).has_value());
  auto n = db.erste("SELECT COUNT(*) FROM temp.werteliste WHERE wert IN ('w0', 'w49999', 'x')",
                    [](Anweisung& st) { return st.ganzzahl(0); });
  EXPECT_EQ(n.value(), std::optional<int64_t>(2));
  // Filling again replaces the list.
  const std::vector<std::string_view> kurz = {"a"};
  ASSERT_TRUE(db.werteliste_fuellen(kurz).has_value());
  auto m = db.erste("SELECT COUNT(*) FROM temp.werteliste", [](Anweisung& st) { return st.ganzzahl(0); });
  EXPECT_EQ(m.value(), std::optional<int64_t>(1));
}

// Statements are kept for reuse: a reused one starts with no bindings and no row, the same text may be in use
// twice at once, and a statement may outlive its connection.
TEST(Sqlite, WiederverwendeteAnweisungen) {
  Verbindung db = neue_verbindung();
  ASSERT_TRUE(db.skript("INSERT INTO t (i, s) VALUES (1, 'a'), (2, 'b'), (3, 'c')").has_value());
  constexpr const char* lesen = "SELECT COUNT(*) FROM t WHERE ?1 IS NULL OR i >= ?1";
  const auto zaehlen = [](Anweisung& st) { return st.ganzzahl(0); };
  {
    auto st = db.vorbereiten(lesen);
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->binde(1, int64_t{3}).has_value());
    ASSERT_TRUE(st->schritt().value_or(false));
    EXPECT_EQ(st->ganzzahl(0).value_or(-1), 1);
    // Dropped mid-result with a binding in place.
  }
  EXPECT_EQ(db.erste(lesen, zaehlen).value_or(std::nullopt), std::optional<int64_t>(3));

  // Two statements of one text at once: each iterates its own rows.
  auto a = db.vorbereiten("SELECT i FROM t ORDER BY i");
  auto b = db.vorbereiten("SELECT i FROM t ORDER BY i");
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_TRUE(a->schritt().value_or(false));
  ASSERT_TRUE(a->schritt().value_or(false));
  ASSERT_TRUE(b->schritt().value_or(false));
  EXPECT_EQ(a->ganzzahl(0).value_or(0), 2);
  EXPECT_EQ(b->ganzzahl(0).value_or(0), 1);

  // A write through a reused statement still writes, and one kept past the connection's end is safe to drop.
  for (int64_t i = 10; i < 13; ++i) ASSERT_TRUE(db.ausfuehren("INSERT INTO t (i) VALUES (?1)", i).has_value());
  EXPECT_EQ(db.erste(lesen, zaehlen, int64_t{10}).value_or(std::nullopt), std::optional<int64_t>(3));
  auto spaet = db.vorbereiten("SELECT i FROM t");
  ASSERT_TRUE(spaet.has_value());
  ASSERT_TRUE(spaet->schritt().value_or(false));
  { Verbindung weg = std::move(db); }
  spaet = std::unexpected(Fehler{});  // finalised after the close, not handed to a closed connection
}

}  // namespace
}  // namespace korbel_store::sqlite
