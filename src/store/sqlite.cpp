#include "store/sqlite.hpp"
#include "store/gewoehnlich.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace korbel_store::sqlite {

namespace {
struct Streuung {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
}  // namespace

// The statements of one connection not in use now, by their SQL text. Bounded, since a few statements are built
// with a varying number of placeholders. Locked: a connection shared by two threads by mistake must stay sound.
struct Ablage {
  static constexpr std::size_t hoechstens = 96;
  std::mutex mutex;
  bool offen = true;  // false once the connection is closed
  std::unordered_map<std::string, sqlite3_stmt*, Streuung, std::equal_to<>> frei;
};

namespace {

struct Beschaedigte {
  std::mutex mutex;
  std::set<std::string, std::less<>> dateien;
  std::function<void(const std::string&)> beobachter;
  std::atomic<bool> irgendeine{false};
};

Beschaedigte& beschaedigte() {
  static Beschaedigte b;
  return b;
}

const char* dateiname_von(sqlite3* db) {
  const char* name = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  return name != nullptr && *name != '\0' ? name : nullptr;
}

// Takes note of a damaged file when SQLite says so. A connection that opened the file as immutable reads it without
// locks and may meet a page another connection is just writing back: what it meets says nothing about the file.
void beschaedigung_bemerken(sqlite3* db, int rc) {
  if ((rc & 0xff) != SQLITE_CORRUPT) return;
  const char* name = dateiname_von(db);
  if (name == nullptr || sqlite3_uri_boolean(name, "immutable", 0) != 0) return;
  auto& b = beschaedigte();
  std::function<void(const std::string&)> beobachter;
  {
    const std::lock_guard sperre(b.mutex);
    if (!b.dateien.emplace(name).second) return;
    b.irgendeine.store(true, std::memory_order_release);
    beobachter = b.beobachter;
  }
  if (beobachter) beobachter(name);
}

bool beschaedigt(sqlite3* db) {
  auto& b = beschaedigte();
  if (!b.irgendeine.load(std::memory_order_acquire)) return false;
  const char* name = dateiname_von(db);
  return name != nullptr && als_beschaedigt_bekannt(name);
}

Fehler fehler_von(sqlite3* db, int rc) {
  const char* meldung = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  beschaedigung_bemerken(db, rc);
  return Fehler{rc, meldung != nullptr ? meldung : sqlite3_errstr(rc)};
}

const char* typname(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

void beschaedigung_beobachten(std::function<void(const std::string& datei)> beobachter) {
  auto& b = beschaedigte();
  std::vector<std::string> schon;
  {
    const std::lock_guard sperre(b.mutex);
    b.beobachter = beobachter;
    schon.assign(b.dateien.begin(), b.dateien.end());
  }
  // Files met before the observer came are told now.
  if (beobachter) {
    for (const auto& datei : schon) beobachter(datei);
  }
}

bool als_beschaedigt_bekannt(std::string_view datei) {
  auto& b = beschaedigte();
  const std::lock_guard sperre(b.mutex);
  return b.dateien.find(datei) != b.dateien.end();
}

bool Fehler::ist_besetzt() const noexcept {
  const int primaer = code & 0xff;
  return primaer == SQLITE_BUSY || primaer == SQLITE_LOCKED;
}

// ---- Verbindung ----

namespace {

// SQLite's lock-free "unix-none" files, opened read-only whatever SQLite asks for and never deleted: a judging
// connection cannot write into the file or its log, nor create or remove a file beside it. It has no shared memory,
// so a connection on it keeps its log index in memory (exclusive locking mode, which takes no lock here).
int unberuehrt_oeffnen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* datei, int flags, int* aus) {
  auto* unten = static_cast<sqlite3_vfs*>(vfs->pAppData);
  if (name != nullptr) {
    flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE | SQLITE_OPEN_EXCLUSIVE);
    flags |= SQLITE_OPEN_READONLY;
  }
  return unten->xOpen(unten, name, datei, flags, aus);
}

int unberuehrt_loeschen(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

const char* unberuehrt_vfs() {
  static const char* name = [] {
    sqlite3_vfs* unten = sqlite3_vfs_find("unix-none");
    if (unten == nullptr) return static_cast<const char*>(nullptr);
    static sqlite3_vfs v = *unten;
    v.pNext = nullptr;
    v.zName = "korbel-unberuehrt";
    v.pAppData = unten;
    v.xOpen = unberuehrt_oeffnen;
    v.xDelete = unberuehrt_loeschen;
    if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return static_cast<const char*>(nullptr);
    return v.zName;
  }();
  return name;
}

Ergebnis<Verbindung> oeffnen_mit(const std::string& pfad, int flags, Verbindung (*bauen)(sqlite3*),
                                 const char* vfs = nullptr) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(pfad.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    Fehler f = fehler_von(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(f));
  }
  // Extended codes tell SQLITE_BUSY_SNAPSHOT from other busy states and name the failed constraint kind.
  sqlite3_extended_result_codes(db, 1);
  return bauen(db);
}

}  // namespace

std::optional<std::string_view> keine_datei(const std::string& pfad, bool& da) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) == 0) {
    da = true;
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return "ein Ordner";
    if (S_ISFIFO(st.st_mode)) return "eine benannte Pipe";
    if (S_ISSOCK(st.st_mode)) return "ein Socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "eine Gerätedatei";
    return "etwas anderes";
  }
  da = ::lstat(pfad.c_str(), &st) == 0;
  if (da && S_ISLNK(st.st_mode)) return "eine Verknüpfung ins Leere";
  // Something came into being between the two looks (another program creating the file): looked at once more.
  if (da) {
    da = false;
    if (::stat(pfad.c_str(), &st) == 0) {
      da = true;
      if (!S_ISREG(st.st_mode)) return "etwas anderes";
    }
  }
  return std::nullopt;
}

namespace {

// The sentence for a database path where the file or one SQLite opens beside it is there and no plain file.
std::optional<std::string> nicht_gewoehnlich(const std::string& pfad, Zugriff zugriff) {
  if (pfad.empty() || pfad == ":memory:" || (zugriff != Zugriff::unberuehrt && pfad.starts_with("file:"))) {
    return std::nullopt;
  }
  const std::string name = std::filesystem::path(pfad).filename().string();
  for (const char* endung : {"", "-wal", "-shm", "-journal"}) {
    bool da = false;
    const auto art = keine_datei(pfad + endung, da);
    // A link to nowhere where the file is to be created: SQLite says what is wrong.
    if (art && !(std::string_view(endung).empty() && *art == "eine Verknüpfung ins Leere"))
      return std::string(name) + endung + " ist " + std::string(*art) + ", keine gewöhnliche Datei";
  }
  return std::nullopt;
}

}  // namespace

Ergebnis<Verbindung> Verbindung::oeffnen(std::string_view pfad, Zugriff zugriff) {
  if (pfad.find('\0') != std::string_view::npos) {
    return std::unexpected(Fehler{SQLITE_CANTOPEN, "path contains a NUL character"});
  }
  // Only plain files: SQLite would wait in open or read for a named pipe's writer for good.
  if (auto warum = nicht_gewoehnlich(std::string(pfad), zugriff)) {
    return std::unexpected(Fehler{code_keine_datei, std::move(*warum)});
  }
  if (zugriff == Zugriff::unberuehrt) {
    const char* vfs = unberuehrt_vfs();
    if (vfs == nullptr) return std::unexpected(Fehler{SQLITE_CANTOPEN, "no lock-free file layer"});
    auto db = oeffnen_mit(
        std::string(pfad), SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, [](sqlite3* d) { return Verbindung(d); }, vfs);
    if (!db) return db;
    // Before the first read: the log index in memory, and no checkpoint when the connection closes.
    sqlite3_db_config(db->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (auto r = db->skript("PRAGMA locking_mode = EXCLUSIVE"); !r) return std::unexpected(std::move(r.error()));
    return db;
  }
  // Serialized: a connection shared by two threads by mistake makes one of them wait, it never damages the file.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  switch (zugriff) {
    case Zugriff::lesen_schreiben_anlegen: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Zugriff::lesen_schreiben: flags |= SQLITE_OPEN_READWRITE; break;
    case Zugriff::unberuehrt:
    case Zugriff::nur_lesen: flags |= SQLITE_OPEN_READONLY; break;
  }
  return oeffnen_mit(std::string(pfad), flags, [](sqlite3* db) { return Verbindung(db); });
}

Ergebnis<Verbindung> Verbindung::im_speicher() {
  return oeffnen_mit(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                     [](sqlite3* db) { return Verbindung(db); });
}

Verbindung::Verbindung(sqlite3* db) : db_(db), ablage_(std::make_shared<Ablage>()) {}

Verbindung::Verbindung(Verbindung&& o) noexcept : db_(std::exchange(o.db_, nullptr)), ablage_(std::move(o.ablage_)) {}

Verbindung& Verbindung::operator=(Verbindung&& o) noexcept {
  if (this != &o) {
    schliessen();
    db_ = std::exchange(o.db_, nullptr);
    ablage_ = std::move(o.ablage_);
  }
  return *this;
}

Verbindung::~Verbindung() { schliessen(); }

void Verbindung::schliessen() noexcept {
  if (const auto ablage = std::exchange(ablage_, nullptr)) {
    const std::lock_guard sperre(ablage->mutex);
    for (auto& [sql, stmt] : ablage->frei) sqlite3_finalize(stmt);
    ablage->frei.clear();
    ablage->offen = false;  // statements still alive now finalise themselves when dropped
  }
  // close_v2 defers the close until any statement still alive is finalised.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Ergebnis<void> Verbindung::skript(const char* sql) {
  char* meldung = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &meldung);
  if (rc != SQLITE_OK) {
    Fehler f{sqlite3_extended_errcode(db_), meldung != nullptr ? meldung : sqlite3_errstr(rc)};
    sqlite3_free(meldung);
    beschaedigung_bemerken(db_, f.code);
    return std::unexpected(std::move(f));
  }
  return {};
}

Ergebnis<Anweisung> Verbindung::vorbereiten(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(Fehler{SQLITE_TOOBIG, "statement too long"});
  }
  if (ablage_) {
    const std::lock_guard sperre(ablage_->mutex);
    if (auto it = ablage_->frei.find(sql); it != ablage_->frei.end()) {
      auto knoten = ablage_->frei.extract(it);
      return Anweisung(knoten.mapped(), db_, ablage_, std::move(knoten.key()));
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &rest);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(fehler_von(db_, rc));
  }
  if (stmt == nullptr) return std::unexpected(Fehler{SQLITE_MISUSE, "empty statement"});
  return Anweisung(stmt, db_, ablage_, std::string(sql));
}

int64_t Verbindung::geaendert() const noexcept { return sqlite3_changes64(db_); }

int64_t Verbindung::letzte_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

int64_t Verbindung::aenderungen_insgesamt() const noexcept { return sqlite3_total_changes64(db_); }

Verbindung::Sperre::Sperre(const Verbindung& v) noexcept
    : mutex_(v.db_ != nullptr ? sqlite3_db_mutex(v.db_) : nullptr) {
  sqlite3_mutex_enter(mutex_);
}

Verbindung::Sperre::~Sperre() { sqlite3_mutex_leave(mutex_); }

bool Verbindung::serialisiert() const noexcept { return db_ != nullptr && sqlite3_db_mutex(db_) != nullptr; }

bool Verbindung::in_transaktion() const noexcept { return sqlite3_get_autocommit(db_) == 0; }

std::string Verbindung::dateiname() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? std::string(name) : std::string();
}

Ergebnis<void> Verbindung::speicher_abgeben() {
  auto grenze = erste("PRAGMA mmap_size", [](Anweisung& st) { return st.ganzzahl(0); });
  if (!grenze) return std::unexpected(std::move(grenze.error()));
  // A new limit unmaps the file; set back, the mapping is made again only when the next read needs it.
  if (*grenze && **grenze > 0) {
    if (auto r = skript("PRAGMA mmap_size = 0"); !r) return r;
    const std::string zurueck = "PRAGMA mmap_size = " + std::to_string(**grenze);
    if (auto r = skript(zurueck.c_str()); !r) return r;
  }
  sqlite3_db_release_memory(db_);
  return {};
}

Ergebnis<void> Verbindung::fts5_funktion(const char* name, Fts5Funktion f) {
  fts5_api* api = nullptr;
  {
    auto st = vorbereiten("SELECT fts5(?1)");
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->binde_zeiger(1, &api, "fts5_api_ptr"); !b) return b;
    if (auto s = st->schritt(); !s) return std::unexpected(std::move(s.error()));
  }
  if (api == nullptr) return std::unexpected(Fehler{SQLITE_ERROR, "FTS5 is not available"});
  const int rc = api->xCreateFunction(api, name, nullptr, f, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(fehler_von(db_, rc));
  return {};
}

Fehler Verbindung::fehler() const { return fehler_von(db_, sqlite3_extended_errcode(db_)); }

namespace {

// An open handle on one value of one row, closed when dropped.
class Wertzugang {
 public:
  Wertzugang(sqlite3* db, const char* tabelle, const char* spalte, int64_t rowid, bool schreiben) : db_(db) {
    rc_ = sqlite3_blob_open(db, "main", tabelle, spalte, rowid, schreiben ? 1 : 0, &blob_);
  }
  ~Wertzugang() { sqlite3_blob_close(blob_); }
  Wertzugang(const Wertzugang&) = delete;
  Wertzugang& operator=(const Wertzugang&) = delete;

  Ergebnis<sqlite3_blob*> offen() const {
    if (rc_ != SQLITE_OK) return std::unexpected(fehler_von(db_, rc_));
    return blob_;
  }
  Ergebnis<void> pruefen(int rc) const {
    if (rc != SQLITE_OK) return std::unexpected(fehler_von(db_, rc));
    return {};
  }

 private:
  sqlite3* db_;
  sqlite3_blob* blob_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

// A value is at most SQLITE_MAX_LENGTH bytes, which an int counts.
Ergebnis<std::string> Verbindung::wert_lesen(const char* tabelle, const char* spalte, int64_t rowid) {
  const Wertzugang z(db_, tabelle, spalte, rowid, false);
  auto blob = z.offen();
  if (!blob) return std::unexpected(std::move(blob.error()));
  int rc = SQLITE_OK;
  std::string wert;
  const int groesse = sqlite3_blob_bytes(*blob);
  // The size is passed on by hand: GCC 12's library hands the operation the new capacity instead of the size asked
  // for, and reading past the value's end fails.
  wert.resize_and_overwrite(static_cast<std::size_t>(groesse), [&](char* p, std::size_t) {
    rc = sqlite3_blob_read(*blob, p, groesse, 0);
    return rc == SQLITE_OK ? static_cast<std::size_t>(groesse) : 0;
  });
  if (auto r = z.pruefen(rc); !r) return std::unexpected(std::move(r.error()));
  return wert;
}

Ergebnis<void> Verbindung::wert_schreiben(const char* tabelle, const char* spalte, int64_t rowid,
                                          std::string_view daten) {
  const Wertzugang z(db_, tabelle, spalte, rowid, true);
  auto blob = z.offen();
  if (!blob) return std::unexpected(std::move(blob.error()));
  if (static_cast<std::size_t>(sqlite3_blob_bytes(*blob)) != daten.size()) {
    return std::unexpected(Fehler{SQLITE_MISMATCH, "value size differs from the bytes to write"});
  }
  return z.pruefen(sqlite3_blob_write(*blob, daten.data(), static_cast<int>(daten.size()), 0));
}

namespace {

template <class Liste>
Ergebnis<void> werteliste_fuellen_aus(Verbindung& db, const Liste& werte) {
  if (auto r = db.skript("CREATE TEMP TABLE IF NOT EXISTS werteliste (wert TEXT NOT NULL);"
                         "DELETE FROM temp.werteliste;");
      !r) {
    return r;
  }
  auto st = db.vorbereiten("INSERT INTO temp.werteliste (wert) VALUES (?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  for (const auto& wert : werte) {
    st->zuruecksetzen();
    if (auto b = st->binde(1, std::string_view(wert)); !b) return b;
    if (auto s = st->ausfuehren(); !s) return std::unexpected(std::move(s.error()));
  }
  return {};
}

}  // namespace

Ergebnis<void> Verbindung::werteliste_fuellen(std::span<const std::string> werte) {
  return werteliste_fuellen_aus(*this, werte);
}

Ergebnis<void> Verbindung::werteliste_fuellen(std::span<const std::string_view> werte) {
  return werteliste_fuellen_aus(*this, werte);
}

// ---- Anweisung ----

Anweisung::Anweisung(Anweisung&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)),
      db_(std::exchange(o.db_, nullptr)),
      ablage_(std::move(o.ablage_)),
      sql_(std::move(o.sql_)) {}

Anweisung& Anweisung::operator=(Anweisung&& o) noexcept {
  if (this != &o) {
    abgeben();
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = std::exchange(o.db_, nullptr);
    ablage_ = std::move(o.ablage_);
    sql_ = std::move(o.sql_);
  }
  return *this;
}

Anweisung::~Anweisung() { abgeben(); }

void Anweisung::abgeben() noexcept {
  if (stmt_ == nullptr) return;
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  const auto ablage = ablage_.lock();
  std::unique_lock<std::mutex> sperre;
  if (ablage) sperre = std::unique_lock(ablage->mutex);
  if (ablage && ablage->offen && ablage->frei.size() < Ablage::hoechstens && !ablage->frei.contains(sql_)) {
    // A reset statement holds no lock and no reference to the values once bound.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    try {
      ablage->frei.emplace(std::move(sql_), stmt);
      return;
    } catch (...) {
      // Out of memory: the statement is simply not kept.
    }
  }
  sqlite3_finalize(stmt);
}

Fehler Anweisung::fehler_bei(int rc) const {
  return fehler_von(db_, rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db_));
}

Ergebnis<void> Anweisung::binde(int index, std::nullopt_t) {
  if (const int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return std::unexpected(fehler_bei(rc));
  return {};
}

Ergebnis<void> Anweisung::binde(int index, int64_t wert) {
  if (const int rc = sqlite3_bind_int64(stmt_, index, wert); rc != SQLITE_OK) {
    return std::unexpected(fehler_bei(rc));
  }
  return {};
}

Ergebnis<void> Anweisung::binde_zeiger(int index, void* zeiger, const char* art) {
  if (const int rc = sqlite3_bind_pointer(stmt_, index, zeiger, art, nullptr); rc != SQLITE_OK) {
    return std::unexpected(fehler_bei(rc));
  }
  return {};
}

Ergebnis<void> Anweisung::binde(int index, double wert) {
  if (const int rc = sqlite3_bind_double(stmt_, index, wert); rc != SQLITE_OK) {
    return std::unexpected(fehler_bei(rc));
  }
  return {};
}

Ergebnis<void> Anweisung::binde(int index, std::string_view text) {
  // A null data pointer would bind NULL; an empty text must stay an empty text.
  const char* daten = text.data() != nullptr ? text.data() : "";
  const int rc = sqlite3_bind_text64(stmt_, index, daten, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(fehler_bei(rc));
  return {};
}

Ergebnis<bool> Anweisung::schritt() {
  // Nothing more is written into a file known as damaged: writing on could spread the damage.
  if (sqlite3_stmt_readonly(stmt_) == 0 && beschaedigt(db_)) {
    return std::unexpected(Fehler{SQLITE_CORRUPT, "die Datei ist beschädigt; es wird nichts mehr in sie geschrieben"});
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fehler f = fehler_bei(rc);
  // The statement must be reset before it can run again after an error.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(f));
}

Ergebnis<int64_t> Anweisung::ausfuehren() {
  for (;;) {
    auto s = schritt();
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s) break;
  }
  // The connection's count belongs to the last INSERT, UPDATE or DELETE; a statement that writes nothing
  // changed nothing.
  return sqlite3_stmt_readonly(stmt_) != 0 ? 0 : sqlite3_changes64(db_);
}

void Anweisung::zuruecksetzen() { sqlite3_reset(stmt_); }

int Anweisung::spalten() const noexcept { return sqlite3_column_count(stmt_); }

Typ Anweisung::typ(int spalte) const {
  switch (sqlite3_column_type(stmt_, spalte)) {
    case SQLITE_INTEGER: return Typ::ganzzahl;
    case SQLITE_FLOAT: return Typ::gleitkomma;
    case SQLITE_TEXT: return Typ::text;
    case SQLITE_BLOB: return Typ::blob;
    default: return Typ::null;
  }
}

Fehler Anweisung::typfehler(int spalte, const char* erwartet) const {
  const char* name = sqlite3_column_name(stmt_, spalte);
  std::string meldung = "invalid column type ";
  meldung += typname(sqlite3_column_type(stmt_, spalte));
  meldung += " at index ";
  meldung += std::to_string(spalte);
  meldung += " (";
  meldung += name != nullptr ? name : "?";
  meldung += "), expected ";
  meldung += erwartet;
  return Fehler{SQLITE_MISMATCH, std::move(meldung)};
}

Ergebnis<int64_t> Anweisung::ganzzahl(int spalte) const {
  if (spalte < 0 || spalte >= spalten()) return std::unexpected(Fehler{SQLITE_RANGE, "column index out of range"});
  if (sqlite3_column_type(stmt_, spalte) != SQLITE_INTEGER) return std::unexpected(typfehler(spalte, "INTEGER"));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, spalte));
}

Ergebnis<std::optional<int64_t>> Anweisung::ganzzahl_opt(int spalte) const {
  if (spalte >= 0 && spalte < spalten() && sqlite3_column_type(stmt_, spalte) == SQLITE_NULL) {
    return std::optional<int64_t>{};
  }
  auto w = ganzzahl(spalte);
  if (!w) return std::unexpected(std::move(w.error()));
  return std::optional<int64_t>(*w);
}

Ergebnis<double> Anweisung::gleitkomma(int spalte) const {
  if (spalte < 0 || spalte >= spalten()) return std::unexpected(Fehler{SQLITE_RANGE, "column index out of range"});
  const int t = sqlite3_column_type(stmt_, spalte);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(typfehler(spalte, "REAL"));
  return sqlite3_column_double(stmt_, spalte);
}

Ergebnis<std::string> Anweisung::text(int spalte) const {
  if (spalte < 0 || spalte >= spalten()) return std::unexpected(Fehler{SQLITE_RANGE, "column index out of range"});
  if (sqlite3_column_type(stmt_, spalte) != SQLITE_TEXT) return std::unexpected(typfehler(spalte, "TEXT"));
  const auto* daten = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, spalte));
  const int laenge = sqlite3_column_bytes(stmt_, spalte);
  if (daten == nullptr) return std::string();
  return std::string(daten, static_cast<std::size_t>(laenge));
}

Ergebnis<std::optional<std::string>> Anweisung::text_opt(int spalte) const {
  if (spalte >= 0 && spalte < spalten() && sqlite3_column_type(stmt_, spalte) == SQLITE_NULL) {
    return std::optional<std::string>{};
  }
  auto w = text(spalte);
  if (!w) return std::unexpected(std::move(w.error()));
  return std::optional<std::string>(std::move(*w));
}

Ergebnis<bool> Anweisung::wahr(int spalte) const {
  auto w = ganzzahl(spalte);
  if (!w) return std::unexpected(std::move(w.error()));
  return *w != 0;
}

Ergebnis<uint32_t> Anweisung::u32(int spalte) const {
  auto w = ganzzahl(spalte);
  if (!w) return std::unexpected(std::move(w.error()));
  if (*w < 0 || *w > static_cast<int64_t>(UINT32_MAX)) {
    return std::unexpected(Fehler{SQLITE_RANGE, "integer " + std::to_string(*w) + " at index " +
                                                    std::to_string(spalte) + " out of range for u32"});
  }
  return static_cast<uint32_t>(*w);
}

Ergebnis<std::span<const unsigned char>> Anweisung::bytes(int spalte) const {
  if (spalte < 0 || spalte >= spalten()) return std::unexpected(Fehler{SQLITE_RANGE, "column index out of range"});
  if (sqlite3_column_type(stmt_, spalte) != SQLITE_BLOB) return std::unexpected(typfehler(spalte, "BLOB"));
  const auto* daten = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, spalte));
  const int laenge = sqlite3_column_bytes(stmt_, spalte);
  if (daten == nullptr) return std::span<const unsigned char>();
  return std::span<const unsigned char>(daten, static_cast<std::size_t>(laenge));
}

// ---- Transaktion ----

Ergebnis<Transaktion> Transaktion::beginnen(Verbindung& db, Beginn art) {
  if (db.in_transaktion()) {
    if (auto r = db.skript("SAVEPOINT korbel_innen"); !r) return std::unexpected(std::move(r.error()));
    return Transaktion(&db, true);
  }
  const char* sql = art == Beginn::sofort ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (auto r = db.skript(sql); !r) return std::unexpected(std::move(r.error()));
  return Transaktion(&db, false);
}

Transaktion::~Transaktion() {
  // Only when a transaction is still open: SQLite may already have rolled it back after an error.
  if (db_ == nullptr || !db_->in_transaktion()) return;
  if (innen_) {
    (void)db_->skript("ROLLBACK TO korbel_innen; RELEASE korbel_innen");
  } else {
    (void)db_->skript("ROLLBACK");
  }
}

Ergebnis<void> Transaktion::festschreiben() {
  Verbindung* db = std::exchange(db_, nullptr);
  if (db == nullptr) return std::unexpected(Fehler{SQLITE_MISUSE, "transaction already ended"});
  if (innen_) return db->skript("RELEASE korbel_innen");
  auto r = db->skript("COMMIT");
  if (!r && db->in_transaktion()) (void)db->skript("ROLLBACK");
  return r;
}

}  // namespace korbel_store::sqlite
