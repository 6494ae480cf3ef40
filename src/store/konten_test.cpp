#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;
using Liste = std::vector<std::string>;

int64_t anzahl(Store& s, const char* sql) {
  auto v = s.verbindung().erste(sql, [](sqlite::Anweisung& st) { return st.ganzzahl(0); });
  return v && *v ? **v : -1;
}

TEST(Konten, AnlegenUndAuflisten) {
  Store s = speicher({});
  ok(s.ensure_account("a", "Erster Name", "a@x.de", "ews"));
  ok(s.ensure_account("a", "Zweiter Name", "b@x.de", "graph"));
  ok(s.ensure_account("B", "Gross", "B@x.de", "ews"));
  EXPECT_EQ(ok(s.accounts()), (Liste{"B", "a"}));  // byte order
  auto uebersicht = ok(s.account_uebersicht());
  ASSERT_EQ(uebersicht.size(), 2u);
  EXPECT_EQ(uebersicht[1].display_name, "Erster Name");
}

TEST(Konten, Uebersicht) {
  Store s = speicher({"a", "b"});
  ok(s.set_konto_wert("b", "protokoll", "ews"));
  ok(
      s.verbindung().skript("INSERT INTO folders (id, account, name, role) VALUES ('f1', 'b', 'Posteingang', 'inbox'),"
                            "                                                     ('f2', 'b', 'Gesendet', 'sent');"
                            "INSERT INTO messages (id, account, folder, thread, from_email, received_at)"
                            " VALUES ('m1', 'b', 'f1', 't', 'x@y.de', 1);"));
  EXPECT_EQ(ok(s.account_uebersicht()), (std::vector<KontoUebersicht>{
                                            {"a", "a", 0, 0, "graph"},
                                            {"b", "b", 2, 1, "ews"},
                                        }));
}

TEST(Konten, Einstellungen) {
  Store s = speicher();
  EXPECT_EQ(ok(s.meta("fehlt")), std::nullopt);
  ok(s.set_meta("k", "1"));
  ok(s.set_meta("k", "2"));
  EXPECT_EQ(ok(s.meta("k")), std::optional<std::string>("2"));

  EXPECT_EQ(ok(s.konto_wert("a", "aufbewahrung_tage")), std::nullopt);
  ok(s.set_konto_wert("a", "aufbewahrung_tage", "30"));
  ok(s.set_konto_wert("a", "aufbewahrung_tage", "60"));
  EXPECT_EQ(ok(s.konto_wert("a", "aufbewahrung_tage")), std::optional<std::string>("60"));
}

// Settings of an address without an account row are kept; the account row takes them over when it appears (its
// own later values win), and they go with it.
TEST(Konten, EinstellungenOhneKontozeile) {
  Store s = speicher();
  ok(s.set_konto_wert("fremd@x.de", "meldungen_an", "nein"));
  ok(s.set_konto_wert("fremd@x.de", "meldungen_an", "ja"));
  ok(s.set_folder_favorit("fremd@x.de", "f", true));
  ok(s.set_folder_rang("fremd@x.de", "f", 3));
  EXPECT_EQ(ok(s.konto_wert("fremd@x.de", "meldungen_an")), std::optional<std::string>("ja"));
  auto ordner = ok(s.folder_settings("fremd@x.de"));
  ASSERT_EQ(ordner.size(), 1u);
  EXPECT_TRUE(ordner["f"].favorit);
  EXPECT_EQ(ordner["f"].rang, std::optional<int64_t>(3));
  EXPECT_EQ(anzahl(s, "SELECT count(*) FROM account_settings"), 0);

  ok(s.ensure_account("fremd@x.de", "Fremd", "fremd@x.de", "ews"));
  EXPECT_EQ(anzahl(s, "SELECT count(*) FROM account_settings_vorab"), 0);
  EXPECT_EQ(anzahl(s, "SELECT count(*) FROM folder_settings_vorab"), 0);
  EXPECT_EQ(ok(s.konto_wert("fremd@x.de", "meldungen_an")), std::optional<std::string>("ja"));
  ok(s.set_folder_favorit("fremd@x.de", "f", false));
  ordner = ok(s.folder_settings("fremd@x.de"));
  ASSERT_EQ(ordner.size(), 1u);
  EXPECT_FALSE(ordner["f"].favorit);
  EXPECT_EQ(ordner["f"].rang, std::optional<int64_t>(3));

  // Removing the account removes its settings, as for every account.
  ok(s.set_konto_wert("b@x.de", "k", "v"));
  ok(s.delete_account("fremd@x.de"));
  EXPECT_EQ(ok(s.konto_wert("fremd@x.de", "meldungen_an")), std::nullopt);
  EXPECT_TRUE(ok(s.folder_settings("fremd@x.de")).empty());
  EXPECT_EQ(ok(s.konto_wert("b@x.de", "k")), std::optional<std::string>("v"));
}

TEST(Konten, OrdnerEinstellungenAendernNurIhrFeld) {
  Store s = speicher();
  ok(s.set_folder_rang("a", "f1", 3));
  ok(s.set_folder_favorit("a", "f1", true));  // keeps the rank
  ok(s.set_folder_favorit("a", "f2", true));
  ok(s.set_folder_rang("a", "f2", std::nullopt));  // clears the rank, keeps the mark
  ok(s.set_folder_rang("a", "f3", 1));             // a new row is no favourite
  ok(s.verbindung().skript("INSERT INTO folder_settings (account, folder, favorit) VALUES ('a', 'f4', 2)"));
  const std::map<std::string, OrdnerEinstellung> erwartet = {
      {"f1", {true, 3}},
      {"f2", {true, std::nullopt}},
      {"f3", {false, 1}},
      {"f4", {true, std::nullopt}},
  };
  EXPECT_EQ(ok(s.folder_settings("a")), erwartet);

  ok(s.verbindung().skript("UPDATE folder_settings SET rang = 'oben' WHERE folder = 'f3'"));
  EXPECT_FALSE(s.folder_settings("a").has_value());
}

// Fills every kind of row an account can own.
void fuellen(Store& s, const char* konto) {
  const std::string k = konto;
  auto& db = s.verbindung();
  for (const char* sql : {
           "INSERT INTO folders (id, account, name, role) VALUES ('f', ?1, 'F', 'inbox')",
           "INSERT INTO messages (id, account, folder, thread, from_email, received_at) "
           "VALUES ('m1', ?1, 'f', 't', 'x@y.de', 1), ('m2', ?1, 'f', 't', 'x@y.de', 2)",
           "INSERT INTO sync_state VALUES (?1, 'f', 's', 1)",
           "INSERT INTO baseline VALUES (?1, 'f', '')",
           "INSERT INTO outbox (client_token, account, payload, created_at) VALUES ('o' || ?1, ?1, '{}', 1)",
           "INSERT INTO embed_queue (doc_key, account, text, enqueued_at) VALUES (?1 || '/m1', ?1, 't', 1)",
           "INSERT INTO folder_settings (account, folder) VALUES (?1, 'f')",
           "INSERT INTO account_settings VALUES (?1, 'protokoll', 'ews')",
           "INSERT INTO kontakte (id, account) VALUES ('k', ?1)",
           "INSERT INTO kontakt_adressen VALUES (?1, 'k', 'p@x.de', 'p@x.de', 0)",
           "INSERT INTO termine (id, account, beginn_ms, ende_ms) VALUES ('t', ?1, 1, 2)",
           "INSERT INTO aufgaben (id, account) VALUES ('frei', ?1)",
           "INSERT INTO aufgaben (id, account, quelle_nachricht) VALUES ('aus_mail', ?1, 'm1')",
           "INSERT INTO notizen (id, account, erstellt_ms, geaendert_ms) VALUES ('n', ?1, 1, 1)",
           "INSERT INTO kontaktordner (id, account) VALUES ('ko', ?1)",
           "INSERT INTO aufgabenordner (id, account) VALUES ('ao', ?1)",
           "INSERT INTO notizordner (id, account) VALUES ('no', ?1)",
           "INSERT INTO anreden VALUES (?1, 'p@x.de', 'du', 'gesetzt', 1)",
           "INSERT INTO adressen_bekannt (account, schluessel, adresse) VALUES (?1, 'p@x.de', 'p@x.de')",
           "INSERT INTO llm_verbrauch (konto, anlass, modell, eingabe_token, ausgabe_token, wann_ms) "
           "VALUES (?1, 'x', 'm', 1, 1, 1)",
           "INSERT INTO assist_ergebnis VALUES (?1, 'm1', 'art', 's', 'i', 'm', 1)",
       }) {
    auto r = db.ausfuehren(sql, k);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().meldung;
  }
}

struct Zeilenzahl {
  const char* tabelle;
  const char* sql;
  int64_t nach_loeschen;  // rows of the account after delete_account
  int64_t nach_leeren;    // rows of the account after konto_leeren
};

const std::vector<Zeilenzahl> zeilenzahlen = {
    {"accounts", "SELECT COUNT(*) FROM accounts WHERE id = 'a'", 0, 1},
    {"folders", "SELECT COUNT(*) FROM folders WHERE account = 'a'", 0, 0},
    {"messages", "SELECT COUNT(*) FROM messages WHERE account = 'a'", 0, 0},
    {"sync_state", "SELECT COUNT(*) FROM sync_state WHERE account = 'a'", 0, 0},
    {"baseline", "SELECT COUNT(*) FROM baseline WHERE account = 'a'", 0, 0},
    {"outbox", "SELECT COUNT(*) FROM outbox WHERE account = 'a'", 0, 1},
    {"embed_queue", "SELECT COUNT(*) FROM embed_queue WHERE account = 'a'", 0, 0},
    {"folder_settings", "SELECT COUNT(*) FROM folder_settings WHERE account = 'a'", 0, 0},
    {"account_settings", "SELECT COUNT(*) FROM account_settings WHERE account = 'a'", 0, 1},
    {"kontakte", "SELECT COUNT(*) FROM kontakte WHERE account = 'a'", 0, 0},
    {"kontakt_adressen", "SELECT COUNT(*) FROM kontakt_adressen WHERE account = 'a'", 0, 0},
    {"termine", "SELECT COUNT(*) FROM termine WHERE account = 'a'", 0, 0},
    {"aufgaben", "SELECT COUNT(*) FROM aufgaben WHERE account = 'a'", 0, 1},
    {"notizen", "SELECT COUNT(*) FROM notizen WHERE account = 'a'", 0, 1},
    {"kontaktordner", "SELECT COUNT(*) FROM kontaktordner WHERE account = 'a'", 0, 1},
    {"aufgabenordner", "SELECT COUNT(*) FROM aufgabenordner WHERE account = 'a'", 0, 1},
    {"notizordner", "SELECT COUNT(*) FROM notizordner WHERE account = 'a'", 0, 1},
    {"anreden", "SELECT COUNT(*) FROM anreden WHERE account = 'a'", 0, 1},
    {"adressen_bekannt", "SELECT COUNT(*) FROM adressen_bekannt WHERE account = 'a'", 0, 1},
    {"llm_verbrauch", "SELECT COUNT(*) FROM llm_verbrauch WHERE konto = 'a'", 1, 1},
    {"assist_ergebnis", "SELECT COUNT(*) FROM assist_ergebnis WHERE account = 'a'", 1, 1},
};

TEST(Konten, LoeschenUndLeeren) {
  for (const bool loeschen : {true, false}) {
    Store s = speicher({"a", "b"});
    fuellen(s, "a");
    fuellen(s, "b");
    auto ids = loeschen ? s.delete_account("a") : s.konto_leeren("a");
    ASSERT_TRUE(ids.has_value()) << ids.error().text();
    std::sort(ids->begin(), ids->end());
    EXPECT_EQ(*ids, (Liste{"m1", "m2"}));
    for (const Zeilenzahl& z : zeilenzahlen) {
      EXPECT_EQ(anzahl(s, z.sql), loeschen ? z.nach_loeschen : z.nach_leeren)
          << (loeschen ? "delete_account " : "konto_leeren ") << z.tabelle;
    }
    // The other account keeps everything.
    EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM messages WHERE account = 'b'"), 2);
    EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM kontakt_adressen WHERE account = 'b'"), 1);
    // The surviving task is the one made from a message.
    if (!loeschen) {
      EXPECT_EQ(anzahl(s, "SELECT COUNT(*) FROM aufgaben WHERE id = 'aus_mail'"), 2);
    }
  }
  Store s = speicher();
  EXPECT_EQ(ok(s.delete_account("unbekannt")), Liste{});
  EXPECT_EQ(ok(s.accounts()), Liste{"a"});
}

}  // namespace
}  // namespace korbel_store
