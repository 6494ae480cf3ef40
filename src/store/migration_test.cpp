#include "store/migration.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using sqlite::Anweisung;
using sqlite::Verbindung;

// A database file left at version `k` by an older build: the first k scripts, nothing else.
Verbindung datei_auf_version(const std::string& pfad, int k) {
  auto db = Verbindung::oeffnen(pfad);
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->skript("PRAGMA foreign_keys = ON").has_value());
  for (int n = 1; n <= k; ++n) {
    auto r = db->skript(migration::skripte()[static_cast<std::size_t>(n - 1)]);
    EXPECT_TRUE(r.has_value()) << "script " << n << ": " << (r ? "" : r.error().meldung);
  }
  EXPECT_TRUE(db->skript(("PRAGMA user_version = " + std::to_string(k)).c_str()).has_value());
  return std::move(*db);
}

// The store opened on a file an older build left at version `k`, holding the account "a" and the rows of `zeilen`.
std::optional<Store> geoeffnet_ab(const std::string& pfad, int k, const std::string& zeilen) {
  {
    auto db = datei_auf_version(pfad, k);
    auto r = db.skript(("INSERT INTO accounts VALUES ('a', 'A', 'a@x.de', 'ews');" + zeilen).c_str());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().meldung);
  }
  auto store = Store::open(pfad);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().text());
  if (!store) return std::nullopt;
  return std::move(*store);
}

int64_t zahl(Verbindung& db, const std::string& sql) {
  auto v = db.erste(sql, [](Anweisung& st) { return st.ganzzahl(0); });
  EXPECT_TRUE(v.has_value()) << sql << ": " << (v ? "" : v.error().meldung);
  return v && *v ? **v : -1;
}

bool gibt_es(Verbindung& db, const std::string& name) {
  auto v = db.erste(
      "SELECT COUNT(*) FROM sqlite_master WHERE name = ?1", [](Anweisung& st) { return st.ganzzahl(0); }, name);
  return v && *v && **v > 0;
}

// Names, kinds and column definitions of every schema object: equal schemas give equal texts.
std::vector<std::string> schema_von(Verbindung& db) {
  auto objekte = db.alle("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name",
                         [](Anweisung& st) -> sqlite::Ergebnis<std::pair<std::string, std::string>> {
                           return std::pair{*st.text(0), *st.text(1)};
                         });
  EXPECT_TRUE(objekte.has_value());
  std::vector<std::string> aus;
  for (const auto& [typ, name] : *objekte) {
    aus.push_back(typ + " " + name);
    if (typ != "table") continue;
    auto spalten = db.alle(
        "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || IFNULL(dflt_value, '-') || ' ' || pk "
        "FROM pragma_table_xinfo(?1)",
        [](Anweisung& st) { return st.text(0); }, name);
    EXPECT_TRUE(spalten.has_value());
    for (auto& s : *spalten) aus.push_back("  " + s);
  }
  return aus;
}

TEST(Migration, NeueDateiHatDasVollstaendigeSchema) {
  testhilfe::TempVerzeichnis tmp;
  auto store = Store::open(tmp.datei("korbel.db"));
  ASSERT_TRUE(store.has_value()) << store.error().text();
  Verbindung& db = store->verbindung();
  EXPECT_EQ(zahl(db, "PRAGMA user_version"), schema_version);
  for (const char* name : {
           "meta",
           "accounts",
           "folders",
           "sync_state",
           "messages",
           "outbox",
           "events",
           "embed_queue",
           "folder_settings",
           "account_settings",
           "baseline",
           "llm_verbrauch",
           "assist_ergebnis",
           "anreden",
           "kontakte",
           "kontakt_adressen",
           "termine",
           "aufgaben",
           "notizen",
           "kontaktordner",
           "mail_fts",
           "gesendet_an",
           "adressen_bekannt",
           "kategorien_bekannt",
           "aufgabenordner",
           "notizordner",
           "entwuerfe",
           "eigene_adressen",
           "idx_messages_thread",
           "idx_messages_folder",
           "idx_outbox_pending",
           "idx_events_order",
           "idx_events_kind",
           "idx_embed_queue_order",
           "idx_llm_verbrauch_zeit",
           "idx_kontakte_name",
           "idx_kontakte_ordner",
           "idx_kontakt_adressen_suche",
           "idx_termine_fenster",
           "idx_aufgaben_faellig",
           "idx_aufgaben_quelle",
           "idx_aufgaben_ordner",
           "idx_aufgaben_liste",
           "idx_kontakt_adressen_liste",
           "idx_notizen_geaendert",
           "idx_notizen_ordner",
           "idx_kontaktordner_rang",
           "idx_aufgabenordner_rang",
           "idx_notizordner_rang",
           "mail_fts_ein",
           "mail_fts_weg",
           "mail_fts_neu",
       }) {
    EXPECT_TRUE(gibt_es(db, name)) << name;
  }
  auto marke = store->meta("volltext_aufbau");
  ASSERT_TRUE(marke.has_value());
  EXPECT_EQ(*marke, std::optional<std::string>("0"));
}

// Whatever version a file was left at, migrating it ends in the schema a new file gets.
TEST(Migration, JedeZwischenversionEndetImSelbenSchema) {
  auto neu = Store::open_in_memory();
  ASSERT_TRUE(neu.has_value());
  const auto erwartet = schema_von(neu->verbindung());
  for (int k = 1; k < schema_version; ++k) {
    // Shared in-memory databases keep this fast; the fixture's connection keeps the database alive.
    const std::string pfad = "file:v" + std::to_string(k) + "?mode=memory&cache=shared";
    auto fixture = datei_auf_version(pfad, k);
    auto store = Store::open(pfad);
    ASSERT_TRUE(store.has_value()) << "version " << k << ": " << store.error().text();
    EXPECT_EQ(schema_von(store->verbindung()), erwartet) << "version " << k;
    EXPECT_EQ(zahl(store->verbindung(), "PRAGMA user_version"), schema_version);
  }
}

TEST(Migration, NachrichtenVorDemVolltextBleibenUnterDerMarke) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  auto store = geoeffnet_ab(pfad, 15,
                            "INSERT INTO messages (id, account, folder, thread, from_email, subject, received_at)"
                            " VALUES ('m1', 'a', 'f', 't', 'x@y.de', 'Hallo alt', 1),"
                            "        ('m2', 'a', 'f', 't', 'x@y.de', 'Hallo alt', 2);");
  ASSERT_TRUE(store);
  Verbindung& db = store->verbindung();
  EXPECT_EQ(store->meta("volltext_aufbau").value(), std::optional<std::string>("2"));
  const std::string treffer = "SELECT COUNT(*) FROM mail_fts WHERE mail_fts MATCH ";
  EXPECT_EQ(zahl(db, treffer + "'alt'"), 0);

  // New mail above the marker enters, changes and leaves the index through the triggers.
  ASSERT_TRUE(db.skript("INSERT INTO messages (id, account, folder, thread, from_email, subject, received_at)"
                        " VALUES ('m3', 'a', 'f', 't', 'x@y.de', 'Hallo neu', 3)")
                  .has_value());
  EXPECT_EQ(zahl(db, treffer + "'neu'"), 1);
  // A mark that no indexed column sees does not rewrite the entry (the count includes the index's own writes; the
  // flag, unlike the read mark, changes no kept folder count either).
  const int64_t vorher = zahl(db, "SELECT total_changes()");
  ASSERT_TRUE(db.skript("UPDATE messages SET is_flagged = 1 WHERE id = 'm3'").has_value());
  EXPECT_EQ(zahl(db, "SELECT total_changes()") - vorher, 1);
  ASSERT_TRUE(db.skript("UPDATE messages SET subject = 'Hallo anders' WHERE id = 'm3'").has_value());
  EXPECT_EQ(zahl(db, treffer + "'neu'"), 0);
  EXPECT_EQ(zahl(db, treffer + "'anders'"), 1);
  ASSERT_TRUE(db.skript("DELETE FROM messages WHERE id = 'm3'").has_value());
  EXPECT_EQ(zahl(db, treffer + "'anders'"), 0);
  // Changing an old message does not reach the index either.
  ASSERT_TRUE(db.skript("UPDATE messages SET subject = 'Hallo geaendert' WHERE id = 'm1'").has_value());
  EXPECT_EQ(zahl(db, treffer + "'geaendert'"), 0);
}

// A file whose full-text table has no lists of word beginnings gets the table anew: what it held goes below the
// marker and comes back through the backfill, found by beginnings of three and four characters and longer ones.
TEST(Migration, VolltextMitWortanfaengenWirdNachgetragen) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  {
    auto db = datei_auf_version(pfad, 34);
    ASSERT_TRUE(db.skript("INSERT INTO accounts VALUES ('a', 'A', 'a@x.de', 'ews');"
                          "INSERT INTO messages (id, account, folder, thread, from_email, subject, received_at)"
                          " VALUES ('m1', 'a', 'f', 't', 'x@y.de', 'Lieferung verzögert', 1),"
                          "        ('m2', 'a', 'f', 't', 'x@y.de', 'Märzrechnung', 2);")
                    .has_value());
    ASSERT_EQ(zahl(db, "SELECT COUNT(*) FROM mail_fts WHERE mail_fts MATCH 'lief*'"), 1);
  }
  auto store = Store::open(pfad);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  Verbindung& db = store->verbindung();
  EXPECT_GT(zahl(db, "SELECT instr(sql, 'prefix = ''3 4''') FROM sqlite_master WHERE name = 'mail_fts'"), 0);
  EXPECT_EQ(store->meta("volltext_aufbau").value(), std::optional<std::string>("2"));
  const std::string treffer = "SELECT COUNT(*) FROM mail_fts WHERE mail_fts MATCH ";
  EXPECT_EQ(zahl(db, treffer + "'lief*'"), 0);
  while (store->volltext_aufbau_schritt(1).value() > 0) {}
  EXPECT_EQ(store->meta("volltext_aufbau").value(), std::optional<std::string>("0"));
  EXPECT_TRUE(db.skript("INSERT INTO mail_fts (mail_fts) VALUES ('integrity-check')").has_value());
  for (const char* anfrage : {"'lie*'", "'lief*'", "'liefer*'", "'\"mär\"*'", "'\"märz\"*'", "'marz*'", "'verzö*'"}) {
    EXPECT_EQ(zahl(db, treffer + anfrage), 1) << anfrage;
  }
}

// Mail stored before the search filter rows existed gets them when the file is opened, and is found through them.
TEST(Migration, GespeichertePostBekommtIhreFilterzeilen) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  auto store = geoeffnet_ab(pfad, 29,
                            "INSERT INTO folders (id, account, name, role) VALUES ('weg', 'a', 'Papierkorb', 'trash');"
                            "INSERT INTO messages (id, account, folder, thread, from_email, subject, received_at,"
                            " has_attachments) VALUES ('m1', 'a', 'f', 't', 'x@y.de', 'Hallo alt', 1, 1),"
                            "        ('m2', 'a', 'weg', 't', 'x@y.de', 'Hallo alt', 2, 0);");
  ASSERT_TRUE(store);
  Verbindung& db = store->verbindung();
  EXPECT_EQ(zahl(db,
                 "SELECT COUNT(*) FROM mail_suchfilter f JOIN suchorte o ON o.nr = f.ort"
                 " JOIN messages m ON m.rowid = f.zeile AND m.folder = o.folder"
                 " AND m.received_at = f.received_at AND m.has_attachments = f.has_attachments"),
            2);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM suchorte"), 2);
}

// The counts the store keeps from version 38 on start from the rows a file already holds.
TEST(Migration, GefuehrteZaehlerBeginnenMitDemBestand) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  auto store = geoeffnet_ab(pfad, 37,
                            "INSERT INTO messages (id, account, folder, thread, from_email, received_at, is_read)"
                            " VALUES ('m1', 'a', 'f', 't', 'x@y.de', 1, 0), ('m2', 'a', 'f', 't', 'x@y.de', 2, 1),"
                            "        ('m3', 'a', 'g', 't', 'x@y.de', 3, 0);"
                            "INSERT INTO embed_queue (doc_key, account, text, enqueued_at)"
                            " VALUES ('a/m1', 'a', 'x', 1), ('a/m3', 'a', 'x', 3);");
  ASSERT_TRUE(store);
  const std::map<std::string, OrdnerZaehler> erwartet = {{"f", {2, 1}}, {"g", {1, 1}}};
  EXPECT_EQ(store->ordner_zaehler("a"), erwartet);
  EXPECT_EQ(store->message_count("a"), 3);
  EXPECT_EQ(store->embed_backlog(), 2);
  ASSERT_TRUE(store->verbindung()
                  .skript("INSERT INTO messages (id, account, folder, thread, from_email, received_at)"
                          " VALUES ('m4', 'a', 'g', 't', 'x@y.de', 4); DELETE FROM embed_queue WHERE doc_key = 'a/m1';")
                  .has_value());
  EXPECT_EQ(store->message_count("a"), 4);
  EXPECT_EQ(store->embed_backlog(), 1);
}

// Jobs that failed before the attempt memory existed count as attempted: their outcome at the server is unknown.
TEST(Migration, FehlgeschlageneAuftraegeGeltenAlsVersucht) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  auto store = geoeffnet_ab(pfad, 27,
                            "INSERT INTO outbox (client_token, account, payload, attempts, created_at)"
                            " VALUES ('neu', 'a', '{}', 0, 1), ('alt', 'a', '{}', 2, 2);");
  ASSERT_TRUE(store);
  auto offen = store->pending("a", 10);
  ASSERT_TRUE(offen.has_value());
  EXPECT_EQ(*offen, (std::vector<OutboxAuftrag>{{"neu", "a", "{}", 0, false, 1}, {"alt", "a", "{}", 2, true, 2}}));
}

// Notes kept unsaved before every kind of editor kept its unsaved content move over with their content, open or
// saved, and the old table goes.
TEST(Migration, UngespeicherteNotizenBleibenErhalten) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  auto store = geoeffnet_ab(pfad, 39,
                            "INSERT INTO notizentwuerfe (account, marke, id, titel, text, html, nur_lokal, fehler,"
                            " ungewiss, offen, geaendert_ms) VALUES"
                            " ('a', 'm1', '', 'Idee \"1\"', 'Text', '<p>Text</p>', 1, 'Keine Verbindung', 1, 1, 5),"
                            " ('a', 'm2', 'N2', '', '', '', 0, '', 0, 0, 3);");
  ASSERT_TRUE(store);
  EXPECT_FALSE(gibt_es(store->verbindung(), "notizentwuerfe"));
  auto offen = store->entwuerfe("a");
  ASSERT_TRUE(offen.has_value());
  ASSERT_EQ(offen->size(), 1u);
  EXPECT_EQ((*offen)[0], (Entwurf{"a", "m1", "notiz", "",
                                  R"({"titel":"Idee \"1\"","text":"Text","html":"<p>Text</p>","nurLokal":true})",
                                  "Keine Verbindung", true, false, true, 5}));
  auto gespeichert = store->entwurf("a", "m2");
  ASSERT_TRUE(gespeichert.has_value());
  ASSERT_TRUE(*gespeichert);
  EXPECT_EQ((*gespeichert)->id, "N2");
  EXPECT_FALSE((*gespeichert)->offen);
}

// The table of kept entries, built anew for a wider kind check, keeps every row, and takes the new kind.
TEST(Migration, BehalteneEintraegeUeberstehenDenNeubauDerTabelle) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  auto store = geoeffnet_ab(pfad, 41,
                            "INSERT INTO entwuerfe (account, marke, art, id, inhalt, fehler, ungewiss, abgewiesen,"
                            " offen, geaendert_ms) VALUES"
                            " ('a', 'm1', 'loeschung', 'T1', '{\"art\":\"termin\"}', 'Keine Verbindung', 0, 1, 1, 5),"
                            " ('a', 'm2', 'notiz', 'N2', '{}', '', 1, 0, 0, 3);");
  ASSERT_TRUE(store);
  auto offen = store->entwuerfe("a");
  ASSERT_TRUE(offen.has_value());
  ASSERT_EQ(offen->size(), 1u);
  EXPECT_EQ((*offen)[0],
            (Entwurf{"a", "m1", "loeschung", "T1", R"({"art":"termin"})", "Keine Verbindung", false, true, true, 5}));
  auto gespeichert = store->entwurf("a", "m2");
  ASSERT_TRUE(gespeichert.has_value() && *gespeichert);
  EXPECT_EQ(**gespeichert, (Entwurf{"a", "m2", "notiz", "N2", "{}", "", true, false, false, 3}));
  const Entwurf abwesenheit{"a", "abwesenheit", "abwesenheit", "", R"({"stand":"an"})", "", false, false, true, 7};
  ASSERT_TRUE(store->entwurf_merken(abwesenheit).has_value());
  EXPECT_EQ(store->entwuerfe("a", "abwesenheit").value(), std::vector<Entwurf>{abwesenheit});
  // The attempts its replays spent stay with a kept entry; the rows from before count none, and a save ends them.
  Entwurf gezaehlt = abwesenheit;
  gezaehlt.versuche = 3;
  ASSERT_TRUE(store->entwurf_merken(gezaehlt).has_value());
  EXPECT_EQ(store->entwurf("a", "abwesenheit").value(), gezaehlt);
  ASSERT_TRUE(store->entwurf_gespeichert("a", "abwesenheit", "", "{}", 8, 0).has_value());
  EXPECT_EQ(store->entwurf("a", "abwesenheit").value()->versuche, 0u);
}

TEST(Migration, AlteSpeichereinstellungenGehenAnJedesKonto) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  {
    auto db = datei_auf_version(pfad, 3);
    ASSERT_TRUE(db.skript("INSERT INTO accounts VALUES ('a', 'A', 'a@x.de', 'ews'), ('b', 'B', 'b@x.de', 'ews');"
                          "INSERT INTO meta VALUES ('aufbewahrung_tage', '30'), ('postfach_eingeklappt', '1'),"
                          "                        ('anderes', 'bleibt');")
                    .has_value());
  }
  auto store = Store::open(pfad);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  for (const char* konto : {"a", "b"}) {
    EXPECT_EQ(store->konto_wert(konto, "aufbewahrung_tage").value(), std::optional<std::string>("30"));
    EXPECT_EQ(store->konto_wert(konto, "postfach_eingeklappt").value(), std::optional<std::string>("1"));
  }
  EXPECT_EQ(store->meta("aufbewahrung_tage").value(), std::nullopt);
  EXPECT_EQ(store->meta("postfach_eingeklappt").value(), std::nullopt);
  EXPECT_EQ(store->meta("anderes").value(), std::optional<std::string>("bleibt"));
}

TEST(Migration, SyncStandGehtNurVorVersionNeunVerloren) {
  struct Fall {
    int version;
    bool bleibt;
  };
  for (const Fall& fall : std::vector<Fall>{{7, false}, {8, false}, {9, true}, {20, true}}) {
    testhilfe::TempVerzeichnis tmp;
    const std::string pfad = tmp.datei("korbel.db");
    {
      auto db = datei_auf_version(pfad, fall.version);
      ASSERT_TRUE(db.skript("INSERT INTO accounts VALUES ('a', 'A', 'a@x.de', 'ews');"
                            "INSERT INTO sync_state VALUES ('a', 'inbox', 'token', 5);"
                            "INSERT INTO baseline VALUES ('a', 'inbox', ''), ('a', 'inbox', 'm1');")
                      .has_value());
    }
    auto store = Store::open(pfad);
    ASSERT_TRUE(store.has_value()) << store.error().text();
    const int64_t erwartet = fall.bleibt ? 1 : 0;
    EXPECT_EQ(zahl(store->verbindung(), "SELECT COUNT(*) FROM sync_state"), erwartet) << fall.version;
    EXPECT_EQ(zahl(store->verbindung(), "SELECT COUNT(*) FROM baseline"), erwartet * 2) << fall.version;
  }
}

TEST(Migration, NeuereDateiBleibtUnveraendert) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  {
    auto db = Verbindung::oeffnen(pfad);
    ASSERT_TRUE(db.has_value());
    // A newer build marks its file as ours, as this one does.
    const std::string spaeter =
        "CREATE TABLE kuenftig (x); PRAGMA user_version = " + std::to_string(schema_version + 1) +
        "; PRAGMA application_id = " + std::to_string(migration::anwendungskennung);
    ASSERT_TRUE(db->skript(spaeter.c_str()).has_value());
  }
  auto store = Store::open(pfad);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(zahl(store->verbindung(), "PRAGMA user_version"), schema_version + 1);
  EXPECT_FALSE(gibt_es(store->verbindung(), "meta"));
}

TEST(Migration, FehlschlagLaesstDieAlteVersionStehen) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  {
    auto db = datei_auf_version(pfad, 20);
    // A table that migration 27 wants to create.
    ASSERT_TRUE(db.skript("CREATE TABLE eigene_adressen (x)").has_value());
  }
  auto store = Store::open(pfad);
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().ist_db());
  EXPECT_NE(store.error().text().find("eigene_adressen"), std::string::npos) << store.error().text();

  auto db = Verbindung::oeffnen(pfad);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(zahl(*db, "PRAGMA user_version"), 20);
  EXPECT_TRUE(gibt_es(*db, "gesendet_an"));        // migration 19
  EXPECT_FALSE(gibt_es(*db, "adressen_bekannt"));  // migration 21, rolled back
}

TEST(Migration, NegativeVersionWirdAbgelehnt) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  {
    auto db = Verbindung::oeffnen(pfad);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->skript("PRAGMA user_version = -3").has_value());
  }
  auto store = Store::open(pfad);
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().ist_db());
}

// The table rules of the schema itself, independent of the writers that normalise before they insert.
class Schemaregeln : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    store_.emplace(std::move(*s));
    ASSERT_TRUE(db().skript("INSERT INTO accounts VALUES ('a', 'A', 'a@x.de', 'ews');"
                            "INSERT INTO kontakte (id, account) VALUES ('k', 'a');")
                    .has_value());
  }
  Verbindung& db() { return store_->verbindung(); }
  std::optional<Store> store_;
};

TEST_F(Schemaregeln, AdresspruefungLaesstNurNormalisierteAdressenZu) {
  struct Fall {
    const char* adresse;
    bool erlaubt;
  };
  const std::vector<Fall> faelle = {
      {"anna@example.org", true},    {"ä.b@example.org", true},
      {"Anna@example.org", false},   {"an na@example.org", false},
      {"<anna@example.org>", false}, {"anna.example.org", false},
      {"@example.org", false},       {"anna@", false},
      {"a@b@example.org", false},
  };
  const std::vector<const char*> einfuegen = {
      "INSERT INTO anreden (account, adresse, anrede, herkunft, wann_ms) VALUES ('a', ?1, 'du', 'gesetzt', 1)",
      "INSERT INTO kontakt_adressen (account, kontakt, adresse, anzeige, rang) VALUES ('a', 'k', ?1, ?1, 0)",
      "INSERT INTO eigene_adressen (adresse, wann_ms) VALUES (?1, 1)",
  };
  for (const char* sql : einfuegen) {
    for (const Fall& fall : faelle) {
      auto r = db().ausfuehren(sql, fall.adresse);
      EXPECT_EQ(r.has_value(), fall.erlaubt) << sql << " / " << fall.adresse;
    }
  }
}

TEST_F(Schemaregeln, LeereKennungWirdAbgelehnt) {
  const std::vector<const char*> einfuegen = {
      "INSERT INTO kontakte (id, account) VALUES (?1, 'a')",
      "INSERT INTO termine (id, account, beginn_ms, ende_ms) VALUES (?1, 'a', 1, 2)",
      "INSERT INTO aufgaben (id, account) VALUES (?1, 'a')",
      "INSERT INTO notizen (id, account, erstellt_ms, geaendert_ms) VALUES (?1, 'a', 1, 1)",
      "INSERT INTO kontaktordner (id, account) VALUES (?1, 'a')",
      "INSERT INTO aufgabenordner (id, account) VALUES (?1, 'a')",
      "INSERT INTO notizordner (id, account) VALUES (?1, 'a')",
  };
  for (const char* sql : einfuegen) {
    EXPECT_FALSE(db().ausfuehren(sql, "").has_value()) << sql;
    EXPECT_TRUE(db().ausfuehren(sql, "x").has_value()) << sql;
  }
}

TEST_F(Schemaregeln, AnredeHerkunftUndTerminende) {
  struct Fall {
    const char* sql;
    bool erlaubt;
  };
  const std::vector<Fall> faelle = {
      {"INSERT INTO anreden VALUES ('a', 'b@x.de', 'sie', 'erschlossen', 1)", true},
      {"INSERT INTO anreden VALUES ('a', 'c@x.de', 'Sie', 'gesetzt', 1)", false},
      {"INSERT INTO anreden VALUES ('a', 'd@x.de', 'ihr', 'gesetzt', 1)", false},
      {"INSERT INTO anreden VALUES ('a', 'e@x.de', 'du', 'geraten', 1)", false},
      {"INSERT INTO termine (id, account, beginn_ms, ende_ms) VALUES ('t1', 'a', 10, 9)", false},
      {"INSERT INTO termine (id, account, beginn_ms, ende_ms) VALUES ('t2', 'a', 10, 10)", true},
  };
  for (const Fall& fall : faelle) EXPECT_EQ(db().skript(fall.sql).has_value(), fall.erlaubt) << fall.sql;
  EXPECT_EQ(zahl(db(), "SELECT ende_wirksam FROM termine WHERE id = 't2'"), 11);
}

}  // namespace
}  // namespace korbel_store
