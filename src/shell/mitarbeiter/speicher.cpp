#include "shell/mitarbeiter/speicher.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <span>

#include "basis/unicode.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/kontext/semantik.hpp"
#include "store/herkunft.hpp"
#include "store/migration.hpp"

namespace korbel::mitarbeiter::speicher {

namespace sql = korbel_store::sqlite;
using namespace intern;

namespace {

// The agent store's application id ("KRMA").
constexpr std::int32_t kKennung = 0x4B524D41;

constexpr const char* kGruppe1 = R"sql(
CREATE TABLE IF NOT EXISTS meta (id TEXT PRIMARY KEY, wert TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS nachrichten (id INTEGER PRIMARY KEY, rolle TEXT NOT NULL, text TEXT NOT NULL,
  zeit INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS wissen (id INTEGER PRIMARY KEY, art TEXT NOT NULL, text TEXT NOT NULL,
  quelle TEXT NOT NULL, zeit INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS gesehen (art TEXT NOT NULL, konto TEXT NOT NULL, id TEXT NOT NULL,
  PRIMARY KEY(art, konto, id));
CREATE TABLE IF NOT EXISTS arbeit (id INTEGER PRIMARY KEY, art TEXT NOT NULL, inhalt TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'wartet', zeit INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS aktionen (id INTEGER PRIMARY KEY, arbeit INTEGER NOT NULL, werkzeug TEXT NOT NULL,
  argumente TEXT NOT NULL, status TEXT NOT NULL, ergebnis TEXT, zeit INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS arbeit_status ON arbeit(status, id);
CREATE TABLE IF NOT EXISTS verbrauch (tag INTEGER PRIMARY KEY, aufrufe INTEGER NOT NULL DEFAULT 0);
)sql";

constexpr const char* kGruppe2 = R"sql(
CREATE TABLE IF NOT EXISTS gespraeche (id INTEGER PRIMARY KEY, titel TEXT NOT NULL, zeit INTEGER NOT NULL,
  archiviert INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO gespraeche(id, titel, zeit) VALUES (1, 'Allgemein', 0);
)sql";

constexpr const char* kGruppe3 = R"sql(
CREATE TABLE IF NOT EXISTS gedaechtnis_themen (id INTEGER PRIMARY KEY, titel TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS gespraech_themen (gespraech INTEGER PRIMARY KEY, thema INTEGER NOT NULL);
INSERT OR IGNORE INTO gedaechtnis_themen(id, titel) SELECT id, titel FROM gespraeche;
INSERT OR IGNORE INTO gespraech_themen SELECT id, id FROM gespraeche;
CREATE TABLE IF NOT EXISTS gedaechtnis_abschnitte (id INTEGER PRIMARY KEY, gespraech INTEGER NOT NULL,
  von INTEGER NOT NULL, bis INTEGER NOT NULL, inhalt TEXT NOT NULL, quelle_hash TEXT NOT NULL,
  modell TEXT NOT NULL, zeit INTEGER NOT NULL, gesperrt INTEGER NOT NULL DEFAULT 0, UNIQUE(gespraech, von, bis));
CREATE INDEX IF NOT EXISTS gedaechtnis_abschnitt_ort ON gedaechtnis_abschnitte(gespraech, bis);
CREATE TABLE IF NOT EXISTS gedaechtnis_objekte (id INTEGER PRIMARY KEY, gespraech INTEGER NOT NULL,
  arbeit INTEGER NOT NULL, position INTEGER NOT NULL, inhalt TEXT NOT NULL, hash TEXT NOT NULL,
  UNIQUE(arbeit, position, hash));
CREATE VIRTUAL TABLE IF NOT EXISTS gedaechtnis_suche USING fts5(text, content='nachrichten', content_rowid='id',
  tokenize='unicode61');
)sql";

constexpr const char* kGruppe4a = R"sql(
CREATE TABLE IF NOT EXISTS gedaechtnis_faeden (id INTEGER PRIMARY KEY, gespraech INTEGER NOT NULL,
  titel TEXT NOT NULL, UNIQUE(gespraech, titel));
CREATE TABLE IF NOT EXISTS gedaechtnis_zuordnung (nachricht INTEGER NOT NULL, faden INTEGER NOT NULL,
  sicherheit REAL NOT NULL, PRIMARY KEY(nachricht, faden));
CREATE TABLE IF NOT EXISTS gedaechtnis_erinnerungen (id INTEGER PRIMARY KEY, gespraech INTEGER NOT NULL,
  faden INTEGER NOT NULL, schluessel TEXT NOT NULL, aktuell INTEGER NOT NULL DEFAULT 0,
  gesperrt INTEGER NOT NULL DEFAULT 0, UNIQUE(gespraech, schluessel));
CREATE TABLE IF NOT EXISTS gedaechtnis_versionen (id INTEGER PRIMARY KEY, erinnerung INTEGER NOT NULL,
  nummer INTEGER NOT NULL, text TEXT NOT NULL, beleg INTEGER NOT NULL, zitat TEXT NOT NULL, quelle TEXT NOT NULL,
  zeit INTEGER NOT NULL, UNIQUE(erinnerung, nummer));
CREATE TABLE IF NOT EXISTS gedaechtnis_konflikte (id INTEGER PRIMARY KEY, erinnerung INTEGER NOT NULL,
  alt INTEGER NOT NULL, neu INTEGER NOT NULL, grund TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'offen',
  zeit INTEGER NOT NULL, UNIQUE(erinnerung, neu));
CREATE TABLE IF NOT EXISTS gedaechtnis_analysen (nachricht INTEGER PRIMARY KEY, zeit INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS gedaechtnis_vektoren (raum TEXT NOT NULL, version INTEGER NOT NULL, hash TEXT NOT NULL,
  breite INTEGER NOT NULL, vektor TEXT NOT NULL, PRIMARY KEY(raum, version));
CREATE TABLE IF NOT EXISTS wissen_versionen (version INTEGER PRIMARY KEY, id INTEGER NOT NULL, art TEXT NOT NULL,
  text TEXT NOT NULL, quelle TEXT NOT NULL, zeit INTEGER NOT NULL, gespraech INTEGER NOT NULL,
  vorgang TEXT NOT NULL);
INSERT INTO wissen_versionen(id, art, text, quelle, zeit, gespraech, vorgang)
  SELECT w.id, w.art, w.text, w.quelle, w.zeit, w.gespraech, 'übernommen' FROM wissen w
  WHERE NOT EXISTS (SELECT 1 FROM wissen_versionen v WHERE v.id = w.id) ORDER BY w.id;
CREATE TRIGGER IF NOT EXISTS wissen_version_neu AFTER INSERT ON wissen BEGIN
  INSERT INTO wissen_versionen(id, art, text, quelle, zeit, gespraech, vorgang)
  VALUES (new.id, new.art, new.text, new.quelle, new.zeit, new.gespraech, 'angelegt');
END;
CREATE TRIGGER IF NOT EXISTS wissen_version_aendern AFTER UPDATE ON wissen BEGIN
  INSERT INTO wissen_versionen(id, art, text, quelle, zeit, gespraech, vorgang)
  VALUES (new.id, new.art, new.text, new.quelle, new.zeit, new.gespraech, 'geändert');
END;
CREATE TRIGGER IF NOT EXISTS wissen_version_weg AFTER DELETE ON wissen BEGIN
  DELETE FROM wissen_versionen WHERE id = old.id;
END;
CREATE INDEX IF NOT EXISTS gedaechtnis_version_ort ON gedaechtnis_versionen(erinnerung, id);
CREATE INDEX IF NOT EXISTS wissen_version_ort ON wissen_versionen(id, version);
CREATE INDEX IF NOT EXISTS gedaechtnis_konflikt_ort ON gedaechtnis_konflikte(erinnerung, status);
)sql";

constexpr const char* kGruppe4b = R"sql(
CREATE TABLE IF NOT EXISTS gedaechtnis_pflege (erinnerung INTEGER PRIMARY KEY, wichtig INTEGER NOT NULL DEFAULT 0,
  gueltig_bis INTEGER, intervall INTEGER NOT NULL DEFAULT 30, referenz TEXT, stand TEXT NOT NULL DEFAULT '',
  geprueft INTEGER, version INTEGER NOT NULL DEFAULT 0, zugeordnet INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ungeprueft', hinweis TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS gedaechtnis_faden_alias (quelle INTEGER PRIMARY KEY, ziel INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS gedaechtnis_pflege_protokoll (id INTEGER PRIMARY KEY, gespraech INTEGER NOT NULL,
  revision INTEGER NOT NULL, art TEXT NOT NULL, vorher TEXT NOT NULL, zeit INTEGER NOT NULL,
  rueckgaengig INTEGER NOT NULL DEFAULT 0);
)sql";

// The full-text triggers leave every message within a conversation's cleaned range out of the index. A text
// update that does not change the text touches no index entry, so rewriting already cleaned rows stays
// consistent.
constexpr const char* kGruppe4c = R"sql(
CREATE TABLE IF NOT EXISTS gedaechtnis_aufbewahrung (thema INTEGER PRIMARY KEY, aktiv INTEGER NOT NULL,
  tage INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS gedaechtnis_aktivitaet (gespraech INTEGER PRIMARY KEY, zeit INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS gedaechtnis_bereinigt (gespraech INTEGER PRIMARY KEY, bis INTEGER NOT NULL,
  zeit INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS gedaechtnis_entfernt (art TEXT NOT NULL, id INTEGER NOT NULL, PRIMARY KEY(art, id));
CREATE TABLE IF NOT EXISTS gedaechtnis_loeschvorschau (marke TEXT PRIMARY KEY, gespraech INTEGER NOT NULL,
  thema INTEGER NOT NULL, abdruck TEXT NOT NULL, ablauf INTEGER NOT NULL, ergebnis TEXT);
DROP TRIGGER IF EXISTS gedaechtnis_suche_neu;
DROP TRIGGER IF EXISTS gedaechtnis_suche_weg;
DROP TRIGGER IF EXISTS gedaechtnis_suche_aendern;
CREATE TRIGGER gedaechtnis_suche_neu AFTER INSERT ON nachrichten
WHEN new.id > coalesce((SELECT bis FROM gedaechtnis_bereinigt WHERE gespraech = new.gespraech), 0) BEGIN
  INSERT INTO gedaechtnis_suche(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER gedaechtnis_suche_weg AFTER DELETE ON nachrichten
WHEN old.id > coalesce((SELECT bis FROM gedaechtnis_bereinigt WHERE gespraech = old.gespraech), 0) BEGIN
  INSERT INTO gedaechtnis_suche(gedaechtnis_suche, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER gedaechtnis_suche_aendern AFTER UPDATE OF text ON nachrichten WHEN old.text IS NOT new.text BEGIN
  INSERT INTO gedaechtnis_suche(gedaechtnis_suche, rowid, text) SELECT 'delete', old.id, old.text
    WHERE old.id > coalesce((SELECT bis FROM gedaechtnis_bereinigt WHERE gespraech = old.gespraech), 0);
  INSERT INTO gedaechtnis_suche(rowid, text) SELECT new.id, new.text
    WHERE new.id > coalesce((SELECT bis FROM gedaechtnis_bereinigt WHERE gespraech = new.gespraech), 0);
END;
)sql";

Ergebnis<bool> hat_spalte(sql::Verbindung& db, std::string_view tabelle, std::string_view spalte) {
  // Table names here are constants of this file, never input.
  const std::string anweisung = "SELECT count(*) FROM pragma_table_info(?1) WHERE name=?2";
  return wahr(db, anweisung, tabelle, spalte);
}

Ergebnis<void> spalte_sichern(sql::Verbindung& db, std::string_view tabelle, std::string_view spalte,
                              const char* hinzufuegen) {
  auto da = hat_spalte(db, tabelle, spalte);
  if (!da) return std::unexpected(da.error());
  if (*da) return {};
  return w(db.skript(hinzufuegen));
}

Ergebnis<void> schema_anlegen(sql::Verbindung& db) {
  MA_PRUEFEN(w(db.skript(kGruppe1)));
  // `zeit` (the receive time of a seen mail) lets the scan forget mail that left its window.
  MA_PRUEFEN(spalte_sichern(db, "gesehen", "zeit", "ALTER TABLE gesehen ADD COLUMN zeit INTEGER NOT NULL DEFAULT 0"));
  MA_PRUEFEN(w(db.skript(kGruppe2)));
  MA_PRUEFEN(spalte_sichern(db, "nachrichten", "gespraech",
                            "ALTER TABLE nachrichten ADD COLUMN gespraech INTEGER NOT NULL DEFAULT 1"));
  MA_PRUEFEN(
      spalte_sichern(db, "arbeit", "gespraech", "ALTER TABLE arbeit ADD COLUMN gespraech INTEGER NOT NULL DEFAULT 1"));
  MA_PRUEFEN(spalte_sichern(db, "aktionen", "gespraech",
                            "ALTER TABLE aktionen ADD COLUMN gespraech INTEGER NOT NULL DEFAULT 1"));
  MA_PRUEFEN(w(db.skript(kGruppe3)));
  auto index = db.erste("SELECT wert FROM meta WHERE id='gedaechtnisIndex1'", text0);
  if (!index) return std::unexpected(index.error().meldung);
  if (!*index) {
    MA_PRUEFEN(
        w(db.skript("INSERT INTO gedaechtnis_suche(gedaechtnis_suche) VALUES('rebuild');"
                    "INSERT OR IGNORE INTO meta VALUES ('gedaechtnisIndex1', '1');")));
  }
  MA_PRUEFEN(
      spalte_sichern(db, "wissen", "gespraech", "ALTER TABLE wissen ADD COLUMN gespraech INTEGER NOT NULL DEFAULT 0"));
  MA_PRUEFEN(spalte_sichern(db, "nachrichten", "arbeit",
                            "ALTER TABLE nachrichten ADD COLUMN arbeit INTEGER NOT NULL DEFAULT 0"));
  MA_PRUEFEN(w(db.skript(kGruppe4a)));
  MA_PRUEFEN(w(db.skript(kGruppe4b)));
  MA_PRUEFEN(w(db.skript(kGruppe4c)));
  return {};
}

// Cached memory vectors move from JSON text to their binary form, normalised once. A row that cannot be read
// stays as it is: the search treats it as missing and builds it anew.
Ergebnis<void> vektoren_umstellen(sql::Verbindung& db) {
  namespace sem = kontext::semantik;
  int64_t nach = 0;
  for (;;) {
    auto zeilen = db.alle(
        "SELECT rowid,breite,vektor FROM gedaechtnis_vektoren WHERE typeof(vektor)='text' AND rowid>? ORDER BY rowid "
        "LIMIT 256",
        [](sql::Anweisung& st) {
          sql::Zeile z(st);
          auto rowid = z.ganzzahl();
          auto breite = z.ganzzahl();
          auto text = z.text();
          return z.ergebnis(std::tuple{rowid, breite, std::move(text)});
        },
        nach);
    if (!zeilen) return std::unexpected(zeilen.error().meldung);
    if (zeilen->empty()) return {};
    for (const auto& [rowid, breite, text] : *zeilen) {
      nach = rowid;
      auto v = sem::altform_lesen(text);
      if (!v || static_cast<int64_t>(v->size()) != breite) continue;
      MA_PRUEFEN(ok(db.ausfuehren("UPDATE gedaechtnis_vektoren SET vektor=CAST(? AS BLOB) WHERE rowid=?",
                                  sem::als_bytes(*v), rowid)));
    }
  }
}

// Counts every change of the cached vectors, whoever makes it, so that a copy held in memory knows when it is stale.
// It starts at a random value: a database made anew under the same name does not take over an old copy.
constexpr const char* kVektorstand = R"sql(
CREATE TABLE IF NOT EXISTS gedaechtnis_vektorstand (id INTEGER PRIMARY KEY CHECK (id = 1), stand INTEGER NOT NULL);
INSERT OR IGNORE INTO gedaechtnis_vektorstand VALUES (1, random() / 4);
CREATE TRIGGER IF NOT EXISTS gedaechtnis_vektoren_neu AFTER INSERT ON gedaechtnis_vektoren BEGIN
  UPDATE gedaechtnis_vektorstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_vektoren_aendern AFTER UPDATE ON gedaechtnis_vektoren BEGIN
  UPDATE gedaechtnis_vektorstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_vektoren_weg AFTER DELETE ON gedaechtnis_vektoren BEGIN
  UPDATE gedaechtnis_vektorstand SET stand = stand + 1 WHERE id = 1;
END;
)sql";

// Counts every change to what the search over chat messages keeps of them in memory — a message stored, changed or
// deleted, a cleaned range, a locked section — so that a copy knows when it is stale. The full-text index changes
// only with the messages, or in the transaction that sets a cleaned range. It starts at a random value: a database
// made anew under the same name does not take over an old copy.
constexpr const char* kSuchstand = R"sql(
CREATE TABLE IF NOT EXISTS gedaechtnis_suchstand (id INTEGER PRIMARY KEY CHECK (id = 1), stand INTEGER NOT NULL);
INSERT OR IGNORE INTO gedaechtnis_suchstand VALUES (1, random() / 4);
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_nachricht_neu AFTER INSERT ON nachrichten BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_nachricht_aendern
AFTER UPDATE OF id, rolle, text, gespraech ON nachrichten BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_nachricht_weg AFTER DELETE ON nachrichten BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_bereinigt_neu AFTER INSERT ON gedaechtnis_bereinigt BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_bereinigt_aendern AFTER UPDATE ON gedaechtnis_bereinigt BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_bereinigt_weg AFTER DELETE ON gedaechtnis_bereinigt BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_abschnitt_neu AFTER INSERT ON gedaechtnis_abschnitte
WHEN new.gesperrt = 1 BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_abschnitt_aendern
AFTER UPDATE OF gespraech, von, bis, gesperrt ON gedaechtnis_abschnitte WHEN old.gesperrt = 1 OR new.gesperrt = 1 BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchstand_abschnitt_weg AFTER DELETE ON gedaechtnis_abschnitte
WHEN old.gesperrt = 1 BEGIN
  UPDATE gedaechtnis_suchstand SET stand = stand + 1 WHERE id = 1;
END;
)sql";

// Every change of what the search over chat messages keeps of them in memory leaves the message's id here under the
// next number, so that a search brings its copy up to date from the messages named since it was read instead of
// reading all of them anew: a message stored, changed (role, text, conversation, id) or deleted. A cleaned range or
// a locked section changes many messages at once and leaves NULL, which stands for every message. Only the latest
// entries are kept: a copy read before the oldest one left is read anew. The highest number is never removed, so
// numbers keep growing; they start at a random value under a NULL entry, so that a database made anew under the same
// name does not take over an old copy.
struct Ausloeser {
  const char* name;
  const char* ereignis;
  const char* bedingung;
};

// Creates a trigger `praefix_NAME` running `koerper` for every entry. Names, events, conditions and bodies are
// constants of this file.
Ergebnis<void> ausloeser_anlegen(sql::Verbindung& db, std::string_view praefix, std::span<const Ausloeser> liste,
                                 std::string_view koerper) {
  for (const auto& a : liste) {
    MA_PRUEFEN(w(db.skript(fmt::format("CREATE TRIGGER IF NOT EXISTS {}_{} AFTER {}{}{} BEGIN {} END;", praefix, a.name,
                                       a.ereignis, *a.bedingung ? " WHEN " : "", a.bedingung, koerper)
                               .c_str())));
  }
  return {};
}

Ergebnis<void> suchjournal_anlegen(sql::Verbindung& db) {
  MA_PRUEFEN(w(db.skript(R"sql(
CREATE TABLE IF NOT EXISTS gedaechtnis_suchjournal (folge INTEGER PRIMARY KEY, zeile INTEGER);
INSERT INTO gedaechtnis_suchjournal (folge, zeile)
  SELECT abs(random() / 4), NULL WHERE NOT EXISTS (SELECT 1 FROM gedaechtnis_suchjournal);
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchjournal_nachricht_neu AFTER INSERT ON nachrichten BEGIN
  INSERT INTO gedaechtnis_suchjournal (zeile) VALUES (new.id);
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchjournal_nachricht_aendern
AFTER UPDATE OF id, rolle, text, gespraech ON nachrichten BEGIN
  INSERT INTO gedaechtnis_suchjournal (zeile) VALUES (old.id);
  INSERT INTO gedaechtnis_suchjournal (zeile) SELECT new.id WHERE new.id IS NOT old.id;
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchjournal_nachricht_weg AFTER DELETE ON nachrichten BEGIN
  INSERT INTO gedaechtnis_suchjournal (zeile) VALUES (old.id);
END;
CREATE TRIGGER IF NOT EXISTS gedaechtnis_suchjournal_kuerzen AFTER INSERT ON gedaechtnis_suchjournal
WHEN new.folge % 1024 = 0 BEGIN
  DELETE FROM gedaechtnis_suchjournal WHERE folge <= new.folge - 8192;
END;
)sql")));
  static constexpr Ausloeser kAlle[] = {
      {"bereinigt_neu", "INSERT ON gedaechtnis_bereinigt", ""},
      {"bereinigt_aendern", "UPDATE ON gedaechtnis_bereinigt", ""},
      {"bereinigt_weg", "DELETE ON gedaechtnis_bereinigt", ""},
      {"abschnitt_neu", "INSERT ON gedaechtnis_abschnitte", "new.gesperrt = 1"},
      {"abschnitt_aendern", "UPDATE OF gespraech, von, bis, gesperrt ON gedaechtnis_abschnitte",
       "old.gesperrt = 1 OR new.gesperrt = 1"},
      {"abschnitt_weg", "DELETE ON gedaechtnis_abschnitte", "old.gesperrt = 1"},
  };
  return ausloeser_anlegen(db, "gedaechtnis_suchjournal", kAlle,
                           "INSERT INTO gedaechtnis_suchjournal (zeile) VALUES (NULL);");
}

// Counts every change to what the fact list of a search reads — memories, their versions, threads, topic links,
// open conflicts, locked sections, and an evidence message stored, moved or deleted — so that a copy of the list
// held in memory knows when it is stale. Messages no version cites leave it alone; they are most of the writes. It
// starts at a random value: a database made anew under the same name does not take over an old copy.
Ergebnis<void> faktenstand_anlegen(sql::Verbindung& db) {
  MA_PRUEFEN(w(db.skript(
      "CREATE TABLE IF NOT EXISTS gedaechtnis_faktenstand (id INTEGER PRIMARY KEY CHECK (id = 1), stand INTEGER "
      "NOT NULL);"
      "INSERT OR IGNORE INTO gedaechtnis_faktenstand VALUES (1, random() / 4);"
      "CREATE INDEX IF NOT EXISTS gedaechtnis_version_beleg ON gedaechtnis_versionen(beleg);")));
  static constexpr Ausloeser kAusloeser[] = {
      {"erinnerung_neu", "INSERT ON gedaechtnis_erinnerungen", ""},
      {"erinnerung_aendern", "UPDATE ON gedaechtnis_erinnerungen", ""},
      {"erinnerung_weg", "DELETE ON gedaechtnis_erinnerungen", ""},
      {"version_neu", "INSERT ON gedaechtnis_versionen", ""},
      {"version_aendern", "UPDATE OF id, erinnerung, text, beleg ON gedaechtnis_versionen", ""},
      {"version_weg", "DELETE ON gedaechtnis_versionen", ""},
      {"faden_neu", "INSERT ON gedaechtnis_faeden", ""},
      {"faden_aendern", "UPDATE OF id, gespraech, titel ON gedaechtnis_faeden", ""},
      {"faden_weg", "DELETE ON gedaechtnis_faeden", ""},
      {"thema_neu", "INSERT ON gespraech_themen", ""},
      {"thema_aendern", "UPDATE ON gespraech_themen", ""},
      {"thema_weg", "DELETE ON gespraech_themen", ""},
      {"konflikt_neu", "INSERT ON gedaechtnis_konflikte", ""},
      {"konflikt_aendern", "UPDATE OF erinnerung, neu, status ON gedaechtnis_konflikte", ""},
      {"konflikt_weg", "DELETE ON gedaechtnis_konflikte", ""},
      {"abschnitt_neu", "INSERT ON gedaechtnis_abschnitte", "new.gesperrt = 1"},
      {"abschnitt_aendern", "UPDATE OF gespraech, von, bis, gesperrt ON gedaechtnis_abschnitte",
       "old.gesperrt = 1 OR new.gesperrt = 1"},
      {"abschnitt_weg", "DELETE ON gedaechtnis_abschnitte", "old.gesperrt = 1"},
      {"beleg_neu", "INSERT ON nachrichten", "EXISTS (SELECT 1 FROM gedaechtnis_versionen WHERE beleg = new.id)"},
      {"beleg_aendern", "UPDATE OF id, gespraech ON nachrichten",
       "EXISTS (SELECT 1 FROM gedaechtnis_versionen WHERE beleg IN (old.id, new.id))"},
      {"beleg_weg", "DELETE ON nachrichten", "EXISTS (SELECT 1 FROM gedaechtnis_versionen WHERE beleg = old.id)"},
  };
  return ausloeser_anlegen(db, "gedaechtnis_faktenstand", kAusloeser,
                           "UPDATE gedaechtnis_faktenstand SET stand = stand + 1 WHERE id = 1;");
}

// Memories, messages and memory versions carry whether their content may stem from outside. Rows written before
// that are marked where their own record says so: memories labelled as untrusted or noted by background work, and
// answers of work items that had read outside content.
Ergebnis<void> herkunft_anlegen(sql::Verbindung& db) {
  MA_PRUEFEN(spalte_sichern(db, "wissen", "fremd", "ALTER TABLE wissen ADD COLUMN fremd INTEGER NOT NULL DEFAULT 0"));
  MA_PRUEFEN(spalte_sichern(db, "nachrichten", "fremd",
                            "ALTER TABLE nachrichten ADD COLUMN fremd INTEGER NOT NULL DEFAULT 0"));
  MA_PRUEFEN(spalte_sichern(db, "gedaechtnis_versionen", "fremd",
                            "ALTER TABLE gedaechtnis_versionen ADD COLUMN fremd INTEGER NOT NULL DEFAULT 0"));
  // The mark is no change of the entry's text: it leaves the entry's history alone.
  return w(db.skript(R"sql(
DROP TRIGGER IF EXISTS wissen_version_aendern;
CREATE TRIGGER wissen_version_aendern AFTER UPDATE OF art, text, quelle, zeit, gespraech ON wissen BEGIN
  INSERT INTO wissen_versionen(id, art, text, quelle, zeit, gespraech, vorgang)
  VALUES (new.id, new.art, new.text, new.quelle, new.zeit, new.gespraech, 'geändert');
END;
UPDATE wissen SET fremd = 1 WHERE instr(quelle, 'aus nicht vertrauenswürdigen Daten') > 0
  OR quelle LIKE 'ereignis · %' OR quelle LIKE 'impuls · %';
UPDATE nachrichten SET fremd = 1 WHERE rolle <> 'nutzer' AND arbeit IN (SELECT id FROM arbeit
  WHERE art <> 'chat' OR json_extract(inhalt, '$.fremdeDaten') = 1 OR json_type(inhalt, '$.kontext') = 'object');
)sql"));
}

// A memory's key and a thread's title are the words of the analysis that founded them, and carry its mark. Those
// stored before count as outside content when any statement about them does. Each table is read once (no index
// leads from a memory to its thread, so a lookup per thread would read every memory once per thread).
Ergebnis<void> namensherkunft_anlegen(sql::Verbindung& db) {
  MA_PRUEFEN(spalte_sichern(db, "gedaechtnis_erinnerungen", "fremd",
                            "ALTER TABLE gedaechtnis_erinnerungen ADD COLUMN fremd INTEGER NOT NULL DEFAULT 0"));
  MA_PRUEFEN(spalte_sichern(db, "gedaechtnis_faeden", "fremd",
                            "ALTER TABLE gedaechtnis_faeden ADD COLUMN fremd INTEGER NOT NULL DEFAULT 0"));
  return w(db.skript(R"sql(
UPDATE gedaechtnis_erinnerungen SET fremd = 1 WHERE id IN (SELECT erinnerung FROM gedaechtnis_versionen
  WHERE fremd <> 0);
UPDATE gedaechtnis_faeden SET fremd = 1 WHERE id IN (SELECT faden FROM gedaechtnis_erinnerungen WHERE fremd <> 0);
)sql"));
}

// The style the agent was given on an approval card of an item that had read outside content keeps that mark.
// Earlier files know it from their action log: the approved and run settings change whose style is the present one.
Ergebnis<void> stilherkunft_anlegen(sql::Verbindung& db) {
  return ok(db.ausfuehren(R"sql(
INSERT INTO meta(id, wert) SELECT ?1, json_extract(m.wert, '$.persoenlichkeit') FROM meta m
  WHERE m.id = 'einstellungen'
  AND trim(coalesce(json_extract(m.wert, '$.persoenlichkeit'), ''), ' ' || char(9, 10, 13)) <> ''
  AND EXISTS (SELECT 1 FROM aktionen a JOIN arbeit b ON b.id = a.arbeit
    WHERE a.werkzeug = 'mitarbeiter.einstellen' AND a.status = 'erledigt'
    AND json_extract(a.argumente, '$.persoenlichkeit') = json_extract(m.wert, '$.persoenlichkeit')
    AND (json_extract(b.inhalt, '$.fremdeDaten') = 1 OR json_type(b.inhalt, '$.kontext') = 'object'))
  ON CONFLICT(id) DO UPDATE SET wert = excluded.wert
)sql",
                          kPersoenlichkeitFremd));
}

Ergebnis<int64_t> fassung(sql::Verbindung& db) { return zahl(db, "PRAGMA user_version"); }

// The layout steps after `stand` up to `bis`, in order.
Ergebnis<void> stufen(sql::Verbindung& db, int64_t stand, int64_t bis) {
  const auto faellig = [&](int64_t stufe) { return stand < stufe && stufe <= bis; };
  if (faellig(1)) MA_PRUEFEN(schema_anlegen(db));
  if (faellig(2)) {
    MA_PRUEFEN(vektoren_umstellen(db));
    // The fact list asks per evidence message whether a locked section holds it; most sections are not locked.
    MA_PRUEFEN(
        w(db.skript("CREATE INDEX IF NOT EXISTS gedaechtnis_abschnitt_gesperrt ON "
                    "gedaechtnis_abschnitte(gespraech, bis) WHERE gesperrt=1")));
  }
  if (faellig(3)) MA_PRUEFEN(w(db.skript(kVektorstand)));
  if (faellig(4)) MA_PRUEFEN(w(db.skript(kSuchstand)));
  if (faellig(5)) MA_PRUEFEN(faktenstand_anlegen(db));
  if (faellig(6)) MA_PRUEFEN(suchjournal_anlegen(db));
  if (faellig(7)) MA_PRUEFEN(herkunft_anlegen(db));
  if (faellig(8)) MA_PRUEFEN(namensherkunft_anlegen(db));
  if (faellig(9)) MA_PRUEFEN(stilherkunft_anlegen(db));
  static_assert(kSchemaFassung == 9);
  return {};
}

// The tables an agent store of ours has at layout `stand`, read from a private database the steps ran on.
korbel_store::Ergebnis<std::set<std::string>> tabellen_bis(int64_t stand) {
  auto db = sql::Verbindung::im_speicher();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto r = stufen(*db, 0, stand); !r) return std::unexpected(korbel_store::StoreError::db(r.error()));
  return korbel_store::migration::tabellen(*db);
}

// What marks the agent store's file as ours, so that another program's database in its place is refused before it
// is opened for writing (which would switch it to the write-ahead log and add our tables).
const korbel_store::herkunft::Eigene& eigene() {
  // The first layout had no version yet; its files have these tables.
  static const korbel_store::herkunft::Eigene e{
      kKennung, kSchemaFassung, tabellen_bis, {"meta", "nachrichten", "wissen", "gesehen", "arbeit", "aktionen"}};
  return e;
}

}  // namespace

Ergebnis<Speicher> Speicher::oeffnen(const std::filesystem::path& verzeichnis) {
  const auto pfad = (verzeichnis / "mitarbeiter.db").string();
  // Judged only by reading, and said in the user's words: another program's file stays as it was byte for byte.
  if (auto gut = korbel_store::herkunft::pruefen(pfad, eigene()); !gut) {
    const auto& e = gut.error();
    return std::unexpected(e.ursache() == korbel_store::Ursache::sonst ? e.inhalt : e.grund());
  }
  auto db = sql::Verbindung::oeffnen(pfad, sql::Zugriff::lesen_schreiben_anlegen);
  if (!db) return std::unexpected(fehler(db.error()));
  // Held while the store is open: another connection of this process to it needs no judgement.
  auto gehalten = korbel_store::herkunft::angenommen(pfad);
  MA_PRUEFEN(w(db->skript("PRAGMA busy_timeout = 5000")));
  MA_PRUEFEN(w(db->skript("PRAGMA journal_mode=WAL;")));
  // The searches read the chat messages' full-text index page by page: mapped, a page is read where it lies instead
  // of being copied into the page cache first.
  MA_PRUEFEN(w(db->skript("PRAGMA mmap_size = 1073741824")));
  // A database already at the current layout needs no step and no write lock; the steps run only when the
  // layout is older, and then once, under the write lock, checked again inside it.
  auto stand = fassung(*db);
  if (!stand) return std::unexpected(stand.error());
  if (*stand < kSchemaFassung) {
    auto t = beginnen(*db, sql::Beginn::sofort);
    if (!t) return std::unexpected(t.error());
    stand = fassung(*db);
    if (!stand) return std::unexpected(stand.error());
    MA_PRUEFEN(stufen(*db, *stand, kSchemaFassung));
    if (*stand < kSchemaFassung) {
      // PRAGMA takes no parameters; the value is a constant of this file.
      MA_PRUEFEN(w(db->skript("PRAGMA user_version = 9")));
    }
    MA_PRUEFEN(festschreiben(*t));
  }
  // Every file of ours carries the mark, an older one from its next opening on.
  auto kennung = zahl(*db, "PRAGMA application_id");
  if (!kennung) return std::unexpected(kennung.error());
  if (*kennung != kKennung) {
    static_assert(kKennung == 1263684929);
    MA_PRUEFEN(w(db->skript("PRAGMA application_id = 1263684929")));
  }
  return Speicher(std::move(*db), std::move(gehalten));
}

namespace intern {

std::optional<int64_t> dezimal(std::string_view text) {
  std::string_view ziffern = text;
  const bool negativ = !ziffern.empty() && ziffern.front() == '-';
  if (!ziffern.empty() && (ziffern.front() == '+' || negativ)) ziffern.remove_prefix(1);
  if (ziffern.empty() || !std::all_of(ziffern.begin(), ziffern.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string_view zahl = negativ ? text : ziffern;
  int64_t wert = 0;
  auto [p, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), wert);
  if (ec != std::errc() || p != zahl.data() + zahl.size()) return std::nullopt;
  return wert;
}

std::string bereich(std::string_view vorlage) {
  static constexpr std::string_view platz = "$bereich";
  std::string aus;
  std::size_t pos = 0;
  for (;;) {
    const auto fund = vorlage.find(platz, pos);
    if (fund == std::string_view::npos) break;
    aus.append(vorlage.substr(pos, fund - pos));
    aus.append(kBereich);
    pos = fund + platz.size();
  }
  aus.append(vorlage.substr(pos));
  return aus;
}

Ergebnis<int64_t> nachricht_in(sql::Verbindung& db, std::string_view rolle, std::string_view text, int64_t zeit,
                               int64_t gespraech, bool fremd) {
  MA_PRUEFEN(ok(db.ausfuehren("INSERT INTO nachrichten(rolle,text,zeit,gespraech,fremd) VALUES (?,?,?,?,?)", rolle,
                              text, zeit, gespraech, fremd)));
  return db.letzte_rowid();
}

Ergebnis<void> auftraege_stoppen(sql::Verbindung& db, int64_t gespraech, int64_t jetzt) {
  MA_PRUEFEN(ok(db.ausfuehren(
      "UPDATE arbeit SET status='abgebrochen' WHERE gespraech=? AND status IN ('wartet','laeuft','freigabe','budget',"
      "'pausiert')",
      gespraech)));
  MA_PRUEFEN(ok(db.ausfuehren(
      "UPDATE aktionen SET status='abgelehnt' WHERE gespraech=? AND status IN ('freigabe','bestaetigt')", gespraech)));
  MA_PRUEFEN(ok(db.ausfuehren("INSERT INTO meta VALUES (?1,'') ON CONFLICT(id) DO UPDATE SET wert=excluded.wert",
                              fmt::format("live:{}", gespraech))));
  MA_PRUEFEN(nachricht_in(db, "assistent",
                          "Die Aufträge dieses Gesprächs sind gestoppt. Bereits ausgelöste Aktionen stehen im "
                          "Protokoll; laufende Modellaufrufe werden verworfen, bevor weitere Aktionen starten.",
                          jetzt, gespraech));
  return {};
}

}  // namespace intern

}  // namespace korbel::mitarbeiter::speicher

namespace korbel::mitarbeiter::kontext::speicher {

namespace u = korbel_basis::unicode;

std::vector<std::string> suchwoerter(std::string_view text) {
  std::vector<std::string> woerter;
  std::string stueck;
  std::size_t stueck_skalare = 0;
  auto abschliessen = [&] {
    if (stueck_skalare >= 3 && woerter.size() < 16) woerter.push_back(u::klein(stueck));
    stueck.clear();
    stueck_skalare = 0;
  };
  std::size_t pos = 0;
  while (pos < text.size() && woerter.size() < 16) {
    const auto s = u::naechster_skalar(text, pos);
    if (u::ist_alphabetisch(s.wert) || u::ist_numerisch(s.wert)) {
      stueck.append(text.substr(pos, s.laenge));
      ++stueck_skalare;
    } else {
      abschliessen();
    }
    pos += s.laenge;
  }
  abschliessen();
  std::sort(woerter.begin(), woerter.end());
  woerter.erase(std::unique(woerter.begin(), woerter.end()), woerter.end());
  return woerter;
}

std::string titel_falten(std::string_view titel) { return u::klein(u::trimmen(titel)); }

}  // namespace korbel::mitarbeiter::kontext::speicher
