#include "store/migration.hpp"

#include <array>
#include <string>

#include "store/store.hpp"

namespace korbel_store::migration {

namespace {

// An address column that admits only an already normalised address: lower case, no blank, no angle bracket,
// exactly one "@" with something on either side. Writers normalise first; the check keeps a forgotten
// normalisation from splitting one correspondent into several rows.
#define KORBEL_ADRESS_PRUEFUNG                                                                 \
  "CHECK (adresse = lower(adresse) AND adresse NOT GLOB '*[A-Z]*' AND adresse NOT GLOB '* *' " \
  "AND adresse NOT GLOB '*[<>]*' AND adresse GLOB '?*@?*' AND adresse NOT GLOB '*@*@*')"

// The rowid up to which mail has not yet entered the full-text table (filled by the backfill).
#define KORBEL_VOLLTEXT_MARKE "COALESCE((SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'volltext_aufbau'), 0)"

constexpr const char* m01 = R"sql(
CREATE TABLE meta (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE accounts (
    id           TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    email        TEXT NOT NULL,
    backend      TEXT NOT NULL
);
CREATE TABLE folders (
    id         TEXT NOT NULL,
    account    TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    parent     TEXT,
    name       TEXT NOT NULL,
    role       TEXT NOT NULL,
    total      INTEGER NOT NULL DEFAULT 0,
    unread     INTEGER NOT NULL DEFAULT 0,
    extensions TEXT NOT NULL DEFAULT '{}',
    PRIMARY KEY (account, id)
);
-- The state is opaque to the store: a delta link, a MODSEQ or a SyncKey.
CREATE TABLE sync_state (
    account    TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    collection TEXT NOT NULL,
    state      TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (account, collection)
);
-- Keeps its rowid: it keys the full-text table.
CREATE TABLE messages (
    id          TEXT NOT NULL,
    account     TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    folder      TEXT NOT NULL,
    thread      TEXT NOT NULL,
    from_email  TEXT NOT NULL,
    from_name   TEXT,
    subject     TEXT NOT NULL DEFAULT '',
    received_at INTEGER NOT NULL,
    is_read     INTEGER NOT NULL DEFAULT 0,
    is_flagged  INTEGER NOT NULL DEFAULT 0,
    body_text   TEXT,
    body_html   TEXT,
    extensions  TEXT NOT NULL DEFAULT '{}',
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_messages_thread ON messages (account, thread, received_at DESC);
CREATE INDEX idx_messages_folder ON messages (account, folder, received_at DESC);
-- The client token makes jobs idempotent: a retry after an interrupted answer cannot produce a second mail.
CREATE TABLE outbox (
    client_token TEXT PRIMARY KEY,
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    payload      TEXT NOT NULL,
    attempts     INTEGER NOT NULL DEFAULT 0,
    last_error   TEXT,
    created_at   INTEGER NOT NULL,
    done_at      INTEGER
);
CREATE INDEX idx_outbox_pending ON outbox (done_at, created_at);
-- Event log for a hybrid logical clock; device is 16 hexadecimal characters so that ordering by
-- (wall_ms, counter, device) as text is the clock's order.
CREATE TABLE events (
    id      TEXT PRIMARY KEY,
    wall_ms INTEGER NOT NULL,
    counter INTEGER NOT NULL,
    device  TEXT NOT NULL,
    kind    TEXT NOT NULL,
    payload TEXT NOT NULL
);
CREATE INDEX idx_events_order ON events (wall_ms, counter, device);
CREATE INDEX idx_events_kind ON events (kind, wall_ms);
)sql";

constexpr const char* m02 = R"sql(
CREATE TABLE embed_queue (
    doc_key     TEXT PRIMARY KEY,
    account     TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    text        TEXT NOT NULL,
    enqueued_at INTEGER NOT NULL,
    attempts    INTEGER NOT NULL DEFAULT 0,
    last_error  TEXT
);
CREATE INDEX idx_embed_queue_order ON embed_queue (attempts, enqueued_at);
)sql";

constexpr const char* m03 = R"sql(
CREATE TABLE folder_settings (
    account TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    folder  TEXT NOT NULL,
    favorit INTEGER NOT NULL DEFAULT 0,
    rang    INTEGER,
    PRIMARY KEY (account, folder)
);
)sql";

// Settings that used to be per store become per account. There was at most one account when they were per
// store, so copying them to every account keeps their meaning.
constexpr const char* m04 = R"sql(
CREATE TABLE account_settings (
    account TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    key     TEXT NOT NULL,
    value   TEXT NOT NULL,
    PRIMARY KEY (account, key)
);
INSERT INTO account_settings (account, key, value)
    SELECT a.id, m.key, m.value FROM accounts a CROSS JOIN meta m
    WHERE m.key IN ('aufbewahrung_tage', 'postfach_eingeklappt');
DELETE FROM meta WHERE key IN ('aufbewahrung_tage', 'postfach_eingeklappt');
)sql";

constexpr const char* m05 = R"sql(
CREATE TABLE baseline (
    account    TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    collection TEXT NOT NULL,
    id         TEXT NOT NULL,
    PRIMARY KEY (account, collection, id)
);
)sql";

constexpr const char* m06 = R"sql(
ALTER TABLE messages ADD COLUMN empfaenger TEXT NOT NULL DEFAULT '';
)sql";

constexpr const char* m07 = R"sql(
ALTER TABLE messages ADD COLUMN has_attachments INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN antwort TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN anlass_art TEXT;
ALTER TABLE messages ADD COLUMN anlass_start INTEGER;
ALTER TABLE messages ADD COLUMN anlass_ende INTEGER;
ALTER TABLE messages ADD COLUMN anlass_ort TEXT;
ALTER TABLE messages ADD COLUMN an_liste TEXT NOT NULL DEFAULT '[]';
ALTER TABLE messages ADD COLUMN cc_liste TEXT NOT NULL DEFAULT '[]';
)sql";

// Every collection is synchronised afresh so that the new columns get filled.
constexpr const char* m08 = R"sql(
DELETE FROM sync_state;
DELETE FROM baseline;
)sql";

constexpr const char* m09 = R"sql(
ALTER TABLE messages ADD COLUMN kategorien TEXT NOT NULL DEFAULT '[]';
DELETE FROM sync_state;
DELETE FROM baseline;
)sql";

constexpr const char* m10 = R"sql(
ALTER TABLE messages ADD COLUMN anhaenge TEXT NOT NULL DEFAULT '[]';
)sql";

constexpr const char* m11 = R"sql(
CREATE TABLE llm_verbrauch (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    konto         TEXT NOT NULL,
    anlass        TEXT NOT NULL,
    modell        TEXT NOT NULL,
    eingabe_token INTEGER NOT NULL,
    ausgabe_token INTEGER NOT NULL,
    wann_ms       INTEGER NOT NULL
);
CREATE INDEX idx_llm_verbrauch_zeit ON llm_verbrauch (wann_ms);
)sql";

constexpr const char* m12 = R"sql(
CREATE TABLE assist_ergebnis (
    account TEXT NOT NULL,
    id      TEXT NOT NULL,
    art     TEXT NOT NULL,
    stand   TEXT NOT NULL,
    inhalt  TEXT NOT NULL,
    modell  TEXT NOT NULL,
    wann_ms INTEGER NOT NULL,
    PRIMARY KEY (account, id, art)
);
)sql";

constexpr const char* m13 = R"sql(
CREATE TABLE anreden (
    account  TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    adresse  TEXT NOT NULL )sql" KORBEL_ADRESS_PRUEFUNG R"sql(,
    anrede   TEXT NOT NULL CHECK (anrede IN ('du', 'sie')),
    herkunft TEXT NOT NULL CHECK (herkunft IN ('gesetzt', 'erschlossen')),
    wann_ms  INTEGER NOT NULL,
    PRIMARY KEY (account, adresse)
);
)sql";

constexpr const char* m14 = R"sql(
CREATE TABLE kontakte (
    id           TEXT NOT NULL CHECK (length(id) > 0),
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    display_name TEXT NOT NULL DEFAULT '',
    sortier_name TEXT NOT NULL DEFAULT '',
    telefone     TEXT NOT NULL DEFAULT '[]',
    organisation TEXT,
    extensions   TEXT NOT NULL DEFAULT '{}',
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_kontakte_name ON kontakte (account, sortier_name, id);
CREATE TABLE kontakt_adressen (
    account TEXT NOT NULL,
    kontakt TEXT NOT NULL,
    adresse TEXT NOT NULL )sql" KORBEL_ADRESS_PRUEFUNG R"sql(,
    anzeige TEXT NOT NULL,
    rang    INTEGER NOT NULL,
    PRIMARY KEY (account, kontakt, adresse),
    FOREIGN KEY (account, kontakt) REFERENCES kontakte (account, id) ON DELETE CASCADE
);
CREATE INDEX idx_kontakt_adressen_suche ON kontakt_adressen (account, adresse);
-- ende_wirksam makes a zero-length event overlap the instant it starts, so window queries find it.
CREATE TABLE termine (
    id           TEXT NOT NULL CHECK (length(id) > 0),
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    collection   TEXT NOT NULL DEFAULT '',
    titel        TEXT NOT NULL DEFAULT '',
    beginn_ms    INTEGER NOT NULL,
    ende_ms      INTEGER NOT NULL CHECK (ende_ms >= beginn_ms),
    ende_wirksam INTEGER GENERATED ALWAYS AS (max(ende_ms, beginn_ms + 1)) STORED,
    ganztaegig   INTEGER NOT NULL DEFAULT 0,
    ort          TEXT,
    organisator  TEXT,
    teilnehmer   TEXT NOT NULL DEFAULT '[]',
    wiederholung TEXT,
    extensions   TEXT NOT NULL DEFAULT '{}',
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_termine_fenster ON termine (account, ende_wirksam);
CREATE TABLE aufgaben (
    id               TEXT NOT NULL CHECK (length(id) > 0),
    account          TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    titel            TEXT NOT NULL DEFAULT '',
    faellig_ms       INTEGER,
    erledigt         INTEGER NOT NULL DEFAULT 0,
    quelle_nachricht TEXT,
    extensions       TEXT NOT NULL DEFAULT '{}',
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_aufgaben_faellig ON aufgaben (account, erledigt, faellig_ms);
CREATE INDEX idx_aufgaben_quelle ON aufgaben (account, quelle_nachricht);
CREATE TABLE notizen (
    id           TEXT NOT NULL CHECK (length(id) > 0),
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    titel        TEXT NOT NULL DEFAULT '',
    text         TEXT NOT NULL DEFAULT '',
    erstellt_ms  INTEGER NOT NULL,
    geaendert_ms INTEGER NOT NULL,
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_notizen_geaendert ON notizen (account, geaendert_ms DESC, id);
)sql";

constexpr const char* m15 = R"sql(
ALTER TABLE kontakte ADD COLUMN ordner TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_kontakte_ordner ON kontakte (account, ordner, sortier_name, id);
CREATE TABLE kontaktordner (
    id       TEXT NOT NULL CHECK (length(id) > 0),
    account  TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name     TEXT NOT NULL DEFAULT '',
    standard INTEGER NOT NULL DEFAULT 0,
    rang     INTEGER,
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_kontaktordner_rang ON kontaktordner (account, rang, name, id);
)sql";

// Mail already stored stays below the marker and enters the full-text table through the backfill, so that an
// upgrade of a large file does not index everything at once. The triggers compare against the marker at each
// change, so they always see its current value.
constexpr const char* m16 = R"sql(
CREATE VIRTUAL TABLE mail_fts USING fts5 (
    subject, from_name, from_email, empfaenger, body_text,
    content = 'messages', content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2'
);
INSERT OR REPLACE INTO meta (key, value)
    VALUES ('volltext_aufbau', (SELECT CAST(COALESCE(MAX(rowid), 0) AS TEXT) FROM messages));
CREATE TRIGGER mail_fts_ein AFTER INSERT ON messages
WHEN new.rowid > )sql" KORBEL_VOLLTEXT_MARKE R"sql(
BEGIN
    INSERT INTO mail_fts (rowid, subject, from_name, from_email, empfaenger, body_text)
        VALUES (new.rowid, new.subject, new.from_name, new.from_email, new.empfaenger, new.body_text);
END;
CREATE TRIGGER mail_fts_weg AFTER DELETE ON messages
WHEN old.rowid > )sql" KORBEL_VOLLTEXT_MARKE R"sql(
BEGIN
    INSERT INTO mail_fts (mail_fts, rowid, subject, from_name, from_email, empfaenger, body_text)
        VALUES ('delete', old.rowid, old.subject, old.from_name, old.from_email, old.empfaenger, old.body_text);
END;
CREATE TRIGGER mail_fts_neu AFTER UPDATE ON messages
WHEN old.rowid > )sql" KORBEL_VOLLTEXT_MARKE R"sql(
    AND (old.subject IS NOT new.subject OR old.from_name IS NOT new.from_name
         OR old.from_email IS NOT new.from_email OR old.empfaenger IS NOT new.empfaenger
         OR old.body_text IS NOT new.body_text)
BEGIN
    INSERT INTO mail_fts (mail_fts, rowid, subject, from_name, from_email, empfaenger, body_text)
        VALUES ('delete', old.rowid, old.subject, old.from_name, old.from_email, old.empfaenger, old.body_text);
    INSERT INTO mail_fts (rowid, subject, from_name, from_email, empfaenger, body_text)
        VALUES (new.rowid, new.subject, new.from_name, new.from_email, new.empfaenger, new.body_text);
END;
)sql";

constexpr const char* m17 = R"sql(
ALTER TABLE notizen ADD COLUMN html TEXT NOT NULL DEFAULT '';
)sql";

constexpr const char* m18 = R"sql(
ALTER TABLE kontakte ADD COLUMN anschrift TEXT;
)sql";

constexpr const char* m19 = R"sql(
CREATE TABLE gesendet_an (
    schluessel TEXT PRIMARY KEY,
    adresse    TEXT NOT NULL,
    name       TEXT,
    anzahl     INTEGER NOT NULL DEFAULT 1,
    zuletzt_ms INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr const char* m20 = R"sql(
ALTER TABLE termine ADD COLUMN nachricht TEXT;
)sql";

constexpr const char* m21 = R"sql(
CREATE TABLE adressen_bekannt (
    account    TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    schluessel TEXT NOT NULL,
    adresse    TEXT NOT NULL,
    name       TEXT,
    anzahl     INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (account, schluessel)
);
)sql";

constexpr const char* m22 = R"sql(
CREATE TABLE kategorien_bekannt (
    name    TEXT PRIMARY KEY,
    zuletzt INTEGER NOT NULL
);
)sql";

constexpr const char* m23 = R"sql(
ALTER TABLE outbox ADD COLUMN new_id TEXT;
)sql";

constexpr const char* m24 = R"sql(
ALTER TABLE messages ADD COLUMN einladung_art TEXT;
ALTER TABLE messages ADD COLUMN einladung_zusage TEXT;
)sql";

constexpr const char* m25 = R"sql(
ALTER TABLE notizen ADD COLUMN ordner TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_notizen_ordner ON notizen (account, ordner);
)sql";

constexpr const char* m26 = R"sql(
ALTER TABLE aufgaben ADD COLUMN ordner TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_aufgaben_ordner ON aufgaben (account, ordner);
CREATE TABLE aufgabenordner (
    id       TEXT NOT NULL CHECK (length(id) > 0),
    account  TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name     TEXT NOT NULL DEFAULT '',
    standard INTEGER NOT NULL DEFAULT 0,
    rang     INTEGER,
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_aufgabenordner_rang ON aufgabenordner (account, rang, name, id);
CREATE TABLE notizordner (
    id       TEXT NOT NULL CHECK (length(id) > 0),
    account  TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name     TEXT NOT NULL DEFAULT '',
    standard INTEGER NOT NULL DEFAULT 0,
    rang     INTEGER,
    PRIMARY KEY (account, id)
);
CREATE INDEX idx_notizordner_rang ON notizordner (account, rang, name, id);
)sql";

constexpr const char* m27 = R"sql(
CREATE TABLE eigene_adressen (
    adresse TEXT PRIMARY KEY )sql" KORBEL_ADRESS_PRUEFUNG R"sql(,
    wann_ms INTEGER NOT NULL
);
)sql";

// Whether an attempt of an outbox job was ever started; rows that failed before count as attempted.
constexpr const char* m28 = R"sql(
ALTER TABLE outbox ADD COLUMN versucht INTEGER NOT NULL DEFAULT 0;
UPDATE outbox SET versucht = 1 WHERE attempts > 0;
)sql";

// Indexes that answer the task lists and the contact addresses in their order without sorting: the task lists
// order by `faellig_ms IS NULL`, which the due-date index cannot serve, and the address list reads every column
// of its index instead of each row.
constexpr const char* m29 = R"sql(
CREATE INDEX IF NOT EXISTS idx_aufgaben_liste ON aufgaben (account, erledigt, faellig_ms IS NULL, faellig_ms, id);
CREATE INDEX IF NOT EXISTS idx_kontakt_adressen_liste ON kontakt_adressen (account, kontakt, rang, adresse, anzeige);
)sql";

// What the search filter reads of a message, beside the full-text rows: a narrow row per message under its rowid
// and the folder as a small number, so that choosing and counting the hits of a common word never reads the wide
// message rows. Whether a folder is the trash or junk is looked up per folder when searching. The triggers use no
// conflict clause of their own: the statement that fires them would impose its own.
constexpr const char* m30 = R"sql(
CREATE TABLE IF NOT EXISTS suchorte (
    nr      INTEGER PRIMARY KEY,
    account TEXT NOT NULL,
    folder  TEXT NOT NULL,
    UNIQUE (account, folder)
);
CREATE TABLE IF NOT EXISTS mail_suchfilter (
    zeile           INTEGER PRIMARY KEY,
    ort             INTEGER NOT NULL,
    received_at     INTEGER NOT NULL,
    has_attachments INTEGER NOT NULL
);
INSERT OR IGNORE INTO suchorte (account, folder) SELECT DISTINCT account, folder FROM messages;
INSERT OR REPLACE INTO mail_suchfilter (zeile, ort, received_at, has_attachments)
    SELECT m.rowid, s.nr, m.received_at, m.has_attachments
    FROM messages m JOIN suchorte s ON s.account = m.account AND s.folder = m.folder;
CREATE TRIGGER IF NOT EXISTS mail_suchfilter_ein AFTER INSERT ON messages
BEGIN
    INSERT INTO suchorte (account, folder) SELECT new.account, new.folder
        WHERE NOT EXISTS (SELECT 1 FROM suchorte WHERE account = new.account AND folder = new.folder);
    INSERT INTO mail_suchfilter (zeile, ort, received_at, has_attachments)
        VALUES (new.rowid, (SELECT nr FROM suchorte WHERE account = new.account AND folder = new.folder),
                new.received_at, new.has_attachments);
END;
CREATE TRIGGER IF NOT EXISTS mail_suchfilter_neu AFTER UPDATE OF account, folder, received_at, has_attachments
ON messages
BEGIN
    INSERT INTO suchorte (account, folder) SELECT new.account, new.folder
        WHERE NOT EXISTS (SELECT 1 FROM suchorte WHERE account = new.account AND folder = new.folder);
    UPDATE mail_suchfilter
        SET ort = (SELECT nr FROM suchorte WHERE account = new.account AND folder = new.folder),
            received_at = new.received_at, has_attachments = new.has_attachments
        WHERE zeile = new.rowid;
END;
CREATE TRIGGER IF NOT EXISTS mail_suchfilter_weg AFTER DELETE ON messages
BEGIN
    DELETE FROM mail_suchfilter WHERE zeile = old.rowid;
END;
)sql";

// The Internet Message-ID and References header of a message, which replies and forwards thread under.
constexpr const char* m31 = R"sql(
ALTER TABLE messages ADD COLUMN internet_id TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN verweise TEXT NOT NULL DEFAULT '';
)sql";

// Every change of a message that the full-text index follows (a new row, its text, date or folder, its removal)
// leaves an entry here in the same transaction. The index writer drops the entries its commits cover; what is left
// after an unclean end is fed to the index again, so updates and removals lost with an uncommitted index step are
// caught up, not only new rows.
constexpr const char* m32 = R"sql(
CREATE TABLE IF NOT EXISTS index_journal (
    folge   INTEGER PRIMARY KEY AUTOINCREMENT,
    account TEXT NOT NULL,
    id      TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS index_journal_ein AFTER INSERT ON messages
BEGIN
    INSERT INTO index_journal (account, id) VALUES (new.account, new.id);
END;
CREATE TRIGGER IF NOT EXISTS index_journal_neu
AFTER UPDATE OF id, account, folder, subject, body_text, from_name, from_email, received_at ON messages
BEGIN
    INSERT INTO index_journal (account, id) SELECT old.account, old.id
        WHERE old.account IS NOT new.account OR old.id IS NOT new.id;
    INSERT INTO index_journal (account, id) VALUES (new.account, new.id);
END;
CREATE TRIGGER IF NOT EXISTS index_journal_weg AFTER DELETE ON messages
BEGIN
    INSERT INTO index_journal (account, id) VALUES (old.account, old.id);
END;
)sql";

// Per-account and per-folder settings the user may set for an address that has no account row (yet): kept apart
// from the account's own rows, taken over when the account row appears and removed with it.
constexpr const char* m33 = R"sql(
CREATE TABLE IF NOT EXISTS account_settings_vorab (
    account TEXT NOT NULL,
    key     TEXT NOT NULL,
    value   TEXT NOT NULL,
    PRIMARY KEY (account, key)
);
CREATE TABLE IF NOT EXISTS folder_settings_vorab (
    account TEXT NOT NULL,
    folder  TEXT NOT NULL,
    favorit INTEGER NOT NULL DEFAULT 0,
    rang    INTEGER,
    PRIMARY KEY (account, folder)
);
CREATE TRIGGER IF NOT EXISTS vorab_uebernehmen AFTER INSERT ON accounts
BEGIN
    INSERT OR IGNORE INTO account_settings (account, key, value)
        SELECT account, key, value FROM account_settings_vorab WHERE account = new.id;
    DELETE FROM account_settings_vorab WHERE account = new.id;
    INSERT OR IGNORE INTO folder_settings (account, folder, favorit, rang)
        SELECT account, folder, favorit, rang FROM folder_settings_vorab WHERE account = new.id;
    DELETE FROM folder_settings_vorab WHERE account = new.id;
END;
CREATE TRIGGER IF NOT EXISTS vorab_weg AFTER DELETE ON accounts
BEGIN
    DELETE FROM account_settings_vorab WHERE account = old.id;
    DELETE FROM folder_settings_vorab WHERE account = old.id;
END;
)sql";

// The thread a saved draft answers, keyed by the draft's own Message-ID, so that it survives the draft's round
// trip through the server and threads the same when the draft is continued.
constexpr const char* m34 = R"sql(
CREATE TABLE IF NOT EXISTS entwurf_bezuege (
    account         TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    internet_id     TEXT NOT NULL,
    bezug_id        TEXT NOT NULL,
    bezug_verweise  TEXT NOT NULL,
    wann_ms         INTEGER NOT NULL,
    PRIMARY KEY (account, internet_id)
);
)sql";

// The full-text table anew with its own lists of the three- and four-character word beginnings: a search for a
// beginning then reads one list instead of merging the lists of every word it begins. Rebuilding the table at once
// would keep a large mailbox from opening for half a minute, so the stored mail goes below the marker and enters the
// new table through the backfill, newest first, as after the table's first creation.
constexpr const char* m35 = R"sql(
DROP TABLE mail_fts;
CREATE VIRTUAL TABLE mail_fts USING fts5 (
    subject, from_name, from_email, empfaenger, body_text,
    content = 'messages', content_rowid = 'rowid',
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '3 4'
);
INSERT OR REPLACE INTO meta (key, value)
    VALUES ('volltext_aufbau', (SELECT CAST(COALESCE(MAX(rowid), 0) AS TEXT) FROM messages));
)sql";

// The MIME text of a queued mail, kept beside its outbox row so that recording an attempt or an outcome in the row
// never rewrites tens of megabytes, together with the fields the outbox view shows, which are read without it.
constexpr const char* m36 = R"sql(
CREATE TABLE IF NOT EXISTS outbox_nachrichten (
    client_token TEXT PRIMARY KEY REFERENCES outbox(client_token) ON DELETE CASCADE,
    titel        TEXT NOT NULL,
    an           TEXT NOT NULL,
    vorschau     TEXT NOT NULL,
    mime         BLOB NOT NULL
);
)sql";

// Every change of a message that the search's copy of the filter rows and row lengths follows (a new row, its
// removal, its folder, date, attachment mark or text) leaves its row id here under the next number, so that a
// search brings its copy up to date from the rows named since it was read instead of reading all rows anew. `text`
// tells whether the full-text entry may have changed; a row id of NULL stands for a change of every row. A change
// of anything else (read and flag marks, categories) leaves nothing. Only the latest entries are kept: a copy read
// before the oldest one left is read anew. The highest number is never removed, so numbers keep growing.
constexpr const char* m37 = R"sql(
CREATE TABLE IF NOT EXISTS suchjournal (
    folge INTEGER PRIMARY KEY,
    zeile INTEGER,
    text  INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS suchjournal_ein AFTER INSERT ON messages
BEGIN
    INSERT INTO suchjournal (zeile, text) VALUES (new.rowid, 1);
END;
CREATE TRIGGER IF NOT EXISTS suchjournal_weg AFTER DELETE ON messages
BEGIN
    INSERT INTO suchjournal (zeile, text) VALUES (old.rowid, 1);
END;
CREATE TRIGGER IF NOT EXISTS suchjournal_neu
AFTER UPDATE OF account, folder, received_at, has_attachments, subject, from_name, from_email, empfaenger, body_text
ON messages
WHEN old.account IS NOT new.account OR old.folder IS NOT new.folder OR old.received_at IS NOT new.received_at
    OR old.has_attachments IS NOT new.has_attachments OR old.subject IS NOT new.subject
    OR old.from_name IS NOT new.from_name OR old.from_email IS NOT new.from_email
    OR old.empfaenger IS NOT new.empfaenger OR old.body_text IS NOT new.body_text
BEGIN
    INSERT INTO suchjournal (zeile, text) VALUES (new.rowid,
        old.subject IS NOT new.subject OR old.from_name IS NOT new.from_name OR old.from_email IS NOT new.from_email
        OR old.empfaenger IS NOT new.empfaenger OR old.body_text IS NOT new.body_text);
END;
CREATE TRIGGER IF NOT EXISTS suchjournal_kuerzen AFTER INSERT ON suchjournal
WHEN new.folge % 1024 = 0
BEGIN
    DELETE FROM suchjournal WHERE folge <= new.folge - 8192;
END;
)sql";

// Counts that the status bar, the folder list and the mailbox watcher ask for again and again, kept up to date as
// messages and queued texts come and go instead of counted from their rows on every call: counting a large mailbox
// reads every page of the message table, and a reading connection that maps the file keeps every page it read.
// The first counts are taken once, when the file is migrated. A folder whose last message went keeps a row of zeros.
constexpr const char* m38 = R"sql(
CREATE TABLE IF NOT EXISTS ordnerzahlen (
    account   TEXT NOT NULL,
    folder    TEXT NOT NULL,
    anzahl    INTEGER NOT NULL,
    ungelesen INTEGER NOT NULL,
    PRIMARY KEY (account, folder)
) WITHOUT ROWID;
INSERT OR REPLACE INTO ordnerzahlen (account, folder, anzahl, ungelesen)
    SELECT account, folder, COUNT(*), SUM(is_read = 0) FROM messages GROUP BY account, folder;
CREATE TRIGGER IF NOT EXISTS ordnerzahlen_ein AFTER INSERT ON messages
BEGIN
    INSERT INTO ordnerzahlen (account, folder, anzahl, ungelesen) VALUES (new.account, new.folder, 1, new.is_read = 0)
        ON CONFLICT (account, folder) DO UPDATE SET anzahl = anzahl + 1, ungelesen = ungelesen + excluded.ungelesen;
END;
CREATE TRIGGER IF NOT EXISTS ordnerzahlen_weg AFTER DELETE ON messages
BEGIN
    UPDATE ordnerzahlen SET anzahl = anzahl - 1, ungelesen = ungelesen - (old.is_read = 0)
        WHERE account = old.account AND folder = old.folder;
END;
CREATE TRIGGER IF NOT EXISTS ordnerzahlen_neu AFTER UPDATE OF account, folder, is_read ON messages
WHEN old.account IS NOT new.account OR old.folder IS NOT new.folder OR (old.is_read = 0) IS NOT (new.is_read = 0)
BEGIN
    UPDATE ordnerzahlen SET anzahl = anzahl - 1, ungelesen = ungelesen - (old.is_read = 0)
        WHERE account = old.account AND folder = old.folder;
    INSERT INTO ordnerzahlen (account, folder, anzahl, ungelesen) VALUES (new.account, new.folder, 1, new.is_read = 0)
        ON CONFLICT (account, folder) DO UPDATE SET anzahl = anzahl + 1, ungelesen = ungelesen + excluded.ungelesen;
END;
CREATE TABLE IF NOT EXISTS zaehlstaende (
    name   TEXT PRIMARY KEY,
    anzahl INTEGER NOT NULL
) WITHOUT ROWID;
INSERT OR REPLACE INTO zaehlstaende (name, anzahl) VALUES ('embed_queue', (SELECT COUNT(*) FROM embed_queue));
CREATE TRIGGER IF NOT EXISTS zaehlstaende_embed_ein AFTER INSERT ON embed_queue
BEGIN
    UPDATE zaehlstaende SET anzahl = anzahl + 1 WHERE name = 'embed_queue';
END;
CREATE TRIGGER IF NOT EXISTS zaehlstaende_embed_weg AFTER DELETE ON embed_queue
BEGIN
    UPDATE zaehlstaende SET anzahl = anzahl - 1 WHERE name = 'embed_queue';
END;
)sql";

// Notes whose last save did not reach their mailbox, kept on this computer until a save gets through: keyed by the
// token of the editor that wrote them. `id` is the note's id, empty while it is not created; `ungewiss` marks a
// creation that may have reached the server although its answer was lost. A saved row (`offen` 0) keeps the id the
// note got, for the editor that still holds the token.
constexpr const char* m39 = R"sql(
CREATE TABLE IF NOT EXISTS notizentwuerfe (
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    marke        TEXT NOT NULL CHECK (length(marke) > 0),
    id           TEXT NOT NULL DEFAULT '',
    titel        TEXT NOT NULL DEFAULT '',
    text         TEXT NOT NULL DEFAULT '',
    html         TEXT NOT NULL DEFAULT '',
    nur_lokal    INTEGER NOT NULL DEFAULT 0,
    fehler       TEXT NOT NULL DEFAULT '',
    ungewiss     INTEGER NOT NULL DEFAULT 0,
    offen        INTEGER NOT NULL DEFAULT 1,
    geaendert_ms INTEGER NOT NULL,
    PRIMARY KEY (account, marke)
);
)sql";

// What an editor could not save to its mailbox, of every kind (`art`: "notiz", "termin", "kontakt", "aufgabe",
// "antwort"), kept on this computer until a save gets through. `inhalt` is the editor's content as JSON, as it goes
// to the server; `abgewiesen` marks one the server refused (it waits for the user, not for the server). The notes'
// rows move over with their content.
constexpr const char* m40 = R"sql(
CREATE TABLE IF NOT EXISTS entwuerfe (
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    marke        TEXT NOT NULL CHECK (length(marke) > 0),
    art          TEXT NOT NULL CHECK (art IN ('notiz', 'termin', 'kontakt', 'aufgabe', 'antwort')),
    id           TEXT NOT NULL DEFAULT '',
    inhalt       TEXT NOT NULL DEFAULT '{}',
    fehler       TEXT NOT NULL DEFAULT '',
    ungewiss     INTEGER NOT NULL DEFAULT 0,
    abgewiesen   INTEGER NOT NULL DEFAULT 0,
    offen        INTEGER NOT NULL DEFAULT 1,
    geaendert_ms INTEGER NOT NULL,
    PRIMARY KEY (account, marke)
);
INSERT OR IGNORE INTO entwuerfe (account, marke, art, id, inhalt, fehler, ungewiss, offen, geaendert_ms)
    SELECT account, marke, 'notiz', id,
           json_object('titel', titel, 'text', text, 'html', html,
                       'nurLokal', json(CASE WHEN nur_lokal <> 0 THEN 'true' ELSE 'false' END)),
           fehler, ungewiss, offen, geaendert_ms
    FROM notizentwuerfe;
DROP TABLE IF EXISTS notizentwuerfe;
)sql";

// Kept beside the editors' content: the delete of an entry the server could not take yet (`art` "loeschung",
// `inhalt` naming the entry's kind and folder). The table is built anew for the wider check.
constexpr const char* m41 = R"sql(
CREATE TABLE entwuerfe_neu (
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    marke        TEXT NOT NULL CHECK (length(marke) > 0),
    art          TEXT NOT NULL CHECK (art IN ('notiz', 'termin', 'kontakt', 'aufgabe', 'antwort', 'loeschung')),
    id           TEXT NOT NULL DEFAULT '',
    inhalt       TEXT NOT NULL DEFAULT '{}',
    fehler       TEXT NOT NULL DEFAULT '',
    ungewiss     INTEGER NOT NULL DEFAULT 0,
    abgewiesen   INTEGER NOT NULL DEFAULT 0,
    offen        INTEGER NOT NULL DEFAULT 1,
    geaendert_ms INTEGER NOT NULL,
    PRIMARY KEY (account, marke)
);
INSERT INTO entwuerfe_neu (account, marke, art, id, inhalt, fehler, ungewiss, abgewiesen, offen, geaendert_ms)
    SELECT account, marke, art, id, inhalt, fehler, ungewiss, abgewiesen, offen, geaendert_ms FROM entwuerfe;
DROP TABLE entwuerfe;
ALTER TABLE entwuerfe_neu RENAME TO entwuerfe;
)sql";

// Kept beside the editors' content: the out-of-office setting the server could not take yet (`art` "abwesenheit",
// one per mailbox). The table is built anew for the wider check.
constexpr const char* m42 = R"sql(
CREATE TABLE entwuerfe_neu (
    account      TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    marke        TEXT NOT NULL CHECK (length(marke) > 0),
    art          TEXT NOT NULL
                 CHECK (art IN ('notiz', 'termin', 'kontakt', 'aufgabe', 'antwort', 'loeschung', 'abwesenheit')),
    id           TEXT NOT NULL DEFAULT '',
    inhalt       TEXT NOT NULL DEFAULT '{}',
    fehler       TEXT NOT NULL DEFAULT '',
    ungewiss     INTEGER NOT NULL DEFAULT 0,
    abgewiesen   INTEGER NOT NULL DEFAULT 0,
    offen        INTEGER NOT NULL DEFAULT 1,
    geaendert_ms INTEGER NOT NULL,
    PRIMARY KEY (account, marke)
);
INSERT INTO entwuerfe_neu (account, marke, art, id, inhalt, fehler, ungewiss, abgewiesen, offen, geaendert_ms)
    SELECT account, marke, art, id, inhalt, fehler, ungewiss, abgewiesen, offen, geaendert_ms FROM entwuerfe;
DROP TABLE entwuerfe;
ALTER TABLE entwuerfe_neu RENAME TO entwuerfe;
)sql";

// A move made here goes on the outbox with the folder its message came from, so that the message can show in its
// new folder at once and go back when the move is discarded. `verschoben` names the moved message while the move
// waits, found through its own index; the payload's id follows a message that gets a new id on the way.
constexpr const char* m43 = R"sql(
ALTER TABLE outbox ADD COLUMN ursprung TEXT;
ALTER TABLE outbox ADD COLUMN verschoben TEXT GENERATED ALWAYS AS (
    CASE WHEN ursprung IS NOT NULL AND json_valid(payload) THEN json_extract(payload, '$.Move.id') END) VIRTUAL;
CREATE INDEX idx_outbox_verschoben ON outbox (account, verschoben) WHERE verschoben IS NOT NULL AND done_at IS NULL;
)sql";

// A kept entry counts the attempts its replays spent, as the outbox does, so that one the server answers with a
// failure every time waits for its user after the last instead of going out for ever.
constexpr const char* m44 = R"sql(
ALTER TABLE entwuerfe ADD COLUMN versuche INTEGER NOT NULL DEFAULT 0;
)sql";

#undef KORBEL_ADRESS_PRUEFUNG
#undef KORBEL_VOLLTEXT_MARKE

constexpr std::array<const char*, schema_version> alle_skripte = {
    m01, m02, m03, m04, m05, m06, m07, m08, m09, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22,
    m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44,
};

// The user_version line of the current schema; the pragma takes no parameter.
constexpr const char* version_setzen = "PRAGMA user_version = 44; PRAGMA application_id = 1263682124";
constexpr const char* kennung_setzen = "PRAGMA application_id = 1263682124";
static_assert(anwendungskennung == 1263682124, "kennung_setzen must name anwendungskennung");
static_assert(schema_version == 44, "version_setzen must name the current schema version");

// The version, or a Db error for a negative one: the scripts are indexed by it.
Ergebnis<int64_t> gueltige_version(sqlite::Verbindung& db) {
  auto v = version(db);
  if (v && *v < 0) return std::unexpected(StoreError::db("Schemaversion " + std::to_string(*v) + " ist ungültig"));
  return v;
}

Ergebnis<void> skripte_ausfuehren(sqlite::Verbindung& db) {
  // Immediate, and the version read again under the write lock: another connection that opened the same older
  // file at the same time may have migrated it meanwhile, and running the scripts a second time would fail.
  auto tx = sqlite::Transaktion::beginnen(db, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto von = gueltige_version(db);
  if (!von) return std::unexpected(std::move(von.error()));
  if (*von >= schema_version) {
    if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
    return {};
  }
  for (int64_t n = *von + 1; n <= schema_version; ++n) {
    if (auto r = db.skript(alle_skripte[static_cast<std::size_t>(n - 1)]); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = db.skript(version_setzen); !r) return std::unexpected(std::move(r.error()));
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

std::span<const char* const> skripte() { return alle_skripte; }

Ergebnis<int64_t> version(sqlite::Verbindung& db) {
  auto v = db.erste("PRAGMA user_version", [](sqlite::Anweisung& st) { return st.ganzzahl(0); });
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(0);
}

Ergebnis<void> migrieren(sqlite::Verbindung& db) {
  auto v = gueltige_version(db);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v < schema_version) return skripte_ausfuehren(db);
  // A current file of ours from before the mark gets it now; a marked one is not written.
  auto kennung = db.erste("PRAGMA application_id", [](sqlite::Anweisung& st) { return st.ganzzahl(0); });
  if (!kennung) return std::unexpected(std::move(kennung.error()));
  if (kennung->value_or(0) == anwendungskennung) return {};
  if (auto r = db.skript(kennung_setzen); !r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<std::set<std::string>> tabellen(sqlite::Verbindung& db) {
  auto namen = db.alle("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                       [](sqlite::Anweisung& st) { return st.text(0); });
  if (!namen) return std::unexpected(std::move(namen.error()));
  return std::set<std::string>(std::make_move_iterator(namen->begin()), std::make_move_iterator(namen->end()));
}

Ergebnis<std::set<std::string>> tabellen_bis(int64_t version) {
  auto db = sqlite::Verbindung::im_speicher();
  if (!db) return std::unexpected(std::move(db.error()));
  for (int64_t n = 1; n <= version && n <= schema_version; ++n) {
    if (auto r = db->skript(alle_skripte[static_cast<std::size_t>(n - 1)]); !r)
      return std::unexpected(std::move(r.error()));
  }
  return tabellen(*db);
}

}  // namespace korbel_store::migration
