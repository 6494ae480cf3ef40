#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/dateien.hpp"
#include "store/migration.hpp"
#include "store/testhilfe.hpp"
#include "store/verschluesselung.hpp"

namespace korbel_store {
namespace {

unsigned rechte(const std::string& pfad) {
  struct stat info {};
  if (::stat(pfad.c_str(), &info) != 0) return 07777;
  return info.st_mode & 0777;
}

TEST(StoreOeffnen, DateiUndSpeicher) {
  testhilfe::TempVerzeichnis tmp;
  auto datei = Store::open(tmp.datei("korbel.db"));
  ASSERT_TRUE(datei.has_value()) << datei.error().text();
  EXPECT_TRUE(datei->auf_platte());
  EXPECT_FALSE(datei->verschluesselt());

  auto speicher = Store::open_in_memory();
  ASSERT_TRUE(speicher.has_value());
  EXPECT_FALSE(speicher->auf_platte());
  EXPECT_FALSE(speicher->verschluesselt());
  EXPECT_TRUE(speicher->ensure_account("a", "A", "a@x.de", "ews").has_value());

  // The connection settings; an in-memory database keeps its memory journal.
  struct Einstellung {
    const char* pragma;
    const char* datei;
    const char* im_speicher;
  };
  for (const Einstellung& e : std::vector<Einstellung>{{"journal_mode", "wal", "memory"},
                                                       {"busy_timeout", "5000", "5000"},
                                                       {"foreign_keys", "1", "1"},
                                                       {"synchronous", "1", "1"},    // NORMAL
                                                       {"temp_store", "2", "2"}}) {  // MEMORY
    for (Store* s : {&*datei, &*speicher}) {
      auto wert = s->verbindung().erste(std::string("PRAGMA ") + e.pragma,
                                        [](sqlite::Anweisung& st) -> sqlite::Ergebnis<std::string> {
                                          if (st.typ(0) == sqlite::Typ::text) return st.text(0);
                                          return std::to_string(st.ganzzahl(0).value_or(-1));
                                        });
      ASSERT_TRUE(wert.has_value()) << e.pragma;
      EXPECT_EQ(*wert, std::optional<std::string>(s->auf_platte() ? e.datei : e.im_speicher)) << e.pragma;
    }
  }
}

TEST(StoreOeffnen, Fehlerfaelle) {
  testhilfe::TempVerzeichnis tmp;
  for (const std::string& pfad : {tmp.datei("fehlt/korbel.db"), std::string("a\0b", 3)}) {
    auto store = Store::open(pfad);
    ASSERT_FALSE(store.has_value());
    EXPECT_TRUE(store.error().ist_db());
    EXPECT_TRUE(store.error().text().starts_with("Datenbankfehler: ")) << store.error().text();
  }
}

TEST(StoreOeffnen, DatenGehoerenNurDemBesitzer) {
  testhilfe::TempVerzeichnis tmp;
  const std::string verzeichnis = tmp.datei("daten/korbel");
  ASSERT_TRUE(datenverzeichnis_anlegen(verzeichnis).has_value());
  ASSERT_TRUE(datenverzeichnis_anlegen(verzeichnis).has_value());  // existing: no error
  EXPECT_EQ(rechte(tmp.datei("daten")), 0700u);
  EXPECT_EQ(rechte(verzeichnis), 0700u);

  const std::string db = verzeichnis + "/korbel.db";
  auto store = Store::open(db);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  ASSERT_TRUE(store->set_meta("k", "v").has_value());
  EXPECT_EQ(rechte(db), 0600u);
  EXPECT_EQ(rechte(db + "-wal"), 0600u);
}

TEST(StoreOeffnen, DatenverzeichnisNebenEinerDatei) {
  testhilfe::TempVerzeichnis tmp;
  auto store = Store::open(tmp.datei("korbel.db"));
  ASSERT_TRUE(store.has_value());
  EXPECT_FALSE(datenverzeichnis_anlegen(tmp.datei("korbel.db/unter")).has_value());
}

TEST(StoreOeffnen, VerschluesselnGibtEsHierNicht) {
  auto r = verschluesselung::verschluesseln("/tmp/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().art, std::errc::not_supported);
  EXPECT_EQ(r.error().text(), "Dieses System verschlüsselt keine einzelnen Dateien (EFS gibt es unter Linux nicht)");
}

TEST(StoreError, Texte) {
  EXPECT_EQ(StoreError::db("disk I/O error").text(), "Datenbankfehler: disk I/O error");
  EXPECT_EQ(StoreError::corrupt("Kontakt ohne Kennung").text(), "Beschädigter Datensatz: Kontakt ohne Kennung");
  EXPECT_EQ(StoreError::db("x").debug(), "Db(\"x\")");
  EXPECT_EQ(StoreError::corrupt("y").debug(), "Corrupt(\"y\")");
}

// The core and a read view may open a new file at the same moment: both must get the migrated store, neither the
// in-memory fall-back (switching to write-ahead logging and migrating both contend for the file).
TEST(StoreZweiVerbindungen, NeueDateiGleichzeitigGeoeffnet) {
  for (int runde = 0; runde < 5; ++runde) {
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("korbel.db");
    std::atomic<bool> los{false};
    std::optional<Ergebnis<Store>> ergebnisse[2];
    std::vector<std::thread> oeffner;
    for (auto& e : ergebnisse) {
      oeffner.emplace_back([&los, &pfad, &e] {
        while (!los.load()) std::this_thread::yield();
        e.emplace(Store::open(pfad));
      });
    }
    los = true;
    for (auto& t : oeffner) t.join();
    for (auto& e : ergebnisse) {
      ASSERT_TRUE(e->has_value()) << "Runde " << runde << ": " << e->error().text();
      EXPECT_EQ(migration::version((*e)->verbindung()).value_or(-1), schema_version);
    }
  }
}

// Two connections on one file: what one commits, the other sees; a reader and a writer, and a transaction that
// reads before it writes, run side by side without spurious busy errors.
TEST(StoreZweiVerbindungen, SchreiberUndLeserGleichzeitig) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  auto a = Store::open(pfad);
  ASSERT_TRUE(a.has_value());
  auto b = Store::open(pfad);
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(a->ensure_account("k", "K", "k@x.de", "ews").has_value());
  ASSERT_TRUE(a->set_meta("sichtbar", "ja").has_value());
  EXPECT_EQ(b->meta("sichtbar").value(), std::optional<std::string>("ja"));

  constexpr int runden = 150;
  std::vector<std::string> fehler_a;
  std::vector<std::string> fehler_b;
  std::atomic<bool> los{false};
  std::thread schreiber([&] {
    while (!los.load()) std::this_thread::yield();
    for (int i = 0; i < runden; ++i) {
      const std::string n = std::to_string(i);
      if (auto r = a->set_sync_state("k", "f" + n, n, i); !r) fehler_a.push_back(r.error().text());
      if (auto r = a->enqueue("t" + n, "k", "{}", i); !r) fehler_a.push_back(r.error().text());
    }
  });
  std::thread leser([&] {
    while (!los.load()) std::this_thread::yield();
    const std::vector<std::string> leeren = {"x"};
    const std::vector<std::string> entfernen = {"f0"};
    for (int i = 0; i < runden; ++i) {
      if (auto r = b->outbox_offen("k"); !r) fehler_b.push_back(r.error().text());
      if (auto r = b->ordner_leeren("k", leeren, entfernen); !r) fehler_b.push_back(r.error().text());
    }
  });
  los = true;
  schreiber.join();
  leser.join();
  EXPECT_TRUE(fehler_a.empty()) << fehler_a.front();
  EXPECT_TRUE(fehler_b.empty()) << fehler_b.front();
  auto offen = b->outbox_offen("k");
  ASSERT_TRUE(offen.has_value());
  EXPECT_EQ(offen->size(), static_cast<std::size_t>(runden));
}

}  // namespace
}  // namespace korbel_store
