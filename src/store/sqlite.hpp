#pragma once
// A thin RAII layer over SQLite's C API: a connection, prepared statements with typed binding and checked column
// reads, and transactions that roll back unless committed. It knows nothing of any particular database file, so
// every database of the application uses it. SQL text is always constant; outside values travel as parameters.
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_mutex;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;
struct Fts5ExtensionApi;
struct Fts5Context;

namespace korbel_store::sqlite {

// A failure reported by SQLite (or by a column read of the wrong type): the extended result code and the message.
struct Fehler {
  int code = 0;
  std::string meldung;

  // True for SQLITE_BUSY and SQLITE_LOCKED with any extension.
  bool ist_besetzt() const noexcept;
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

// The storage class of a column value in the current row.
enum class Typ { ganzzahl, gleitkomma, text, blob, null };

// Damaged database files. SQLite answers SQLITE_CORRUPT where it meets a damaged page, which may be long after the
// file was opened; from then on the file is known as damaged in this process: the function given here hears of it
// once per file (on the thread that met it, perhaps under the caller's locks, so it must be short; files met before
// it was given are told at once), and every
// statement that would write into it is refused, so that the file stays as it is.
void beschaedigung_beobachten(std::function<void(const std::string& datei)> beobachter);
// Whether the file (as SQLite names it) is known as damaged in this process.
bool als_beschaedigt_bekannt(std::string_view datei);

// How a file is opened.
enum class Zugriff {
  lesen_schreiben_anlegen,  // create the file when it is missing
  lesen_schreiben,
  nur_lesen,
  // Only read, without any lock, through a layer that opens every file read-only and deletes none: the file, its
  // write-ahead log (read with it) and its shared-memory file (never used) stay as they were byte for byte. For
  // judging a file that is not known to be ours; a `pfad` is taken as a plain file path here, never as a URI.
  unberuehrt,
};

class Anweisung;
struct Ablage;
// a connection's prepared statements kept for reuse

// An auxiliary function of FTS5 tables, called per result row with the table's extension interface.
using Fts5Funktion = void (*)(const Fts5ExtensionApi*, Fts5Context*, sqlite3_context*, int, sqlite3_value**);

// One connection, closed when dropped. Used by one thread at a time (opened without SQLite's own mutex); it may be
// moved between threads.
class Verbindung {
 public:
  // `pfad` may be a "file:" URI. A path with an embedded NUL is refused.
  static Ergebnis<Verbindung> oeffnen(std::string_view pfad, Zugriff zugriff = Zugriff::lesen_schreiben_anlegen);
  // A private database that lives in memory only.
  static Ergebnis<Verbindung> im_speicher();

  Verbindung(Verbindung&& o) noexcept;
  Verbindung& operator=(Verbindung&& o) noexcept;
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;
  ~Verbindung();

  // Runs a constant script of one or more statements without parameters (schema, pragmas); result rows are
  // discarded.
  Ergebnis<void> skript(const char* sql);

  // A statement for `sql`. Statements are kept for reuse once dropped (reset, bindings cleared), so that
  // the same constant text is compiled once per connection rather than once per call.
  Ergebnis<Anweisung> vorbereiten(std::string_view sql);

  // Prepares `sql`, binds `args` as ?1, ?2, ... and runs it to the end; answers the number of changed rows.
  template <class... Args>
  Ergebnis<int64_t> ausfuehren(std::string_view sql, const Args&... args);

  // Prepares `sql`, binds `args` and turns every result row into a value with `zeile` (Anweisung& -> Ergebnis<T>).
  // The first failure ends the call; no partial list is returned.
  template <class F, class... Args>
  auto alle(std::string_view sql, F&& zeile, const Args&... args);

  // Like `alle`, for at most one row: the first row's value, or none when the query has no row.
  template <class F, class... Args>
  auto erste(std::string_view sql, F&& zeile, const Args&... args);

  // Rows changed by the most recent INSERT, UPDATE or DELETE of this connection.
  int64_t geaendert() const noexcept;
  int64_t letzte_rowid() const noexcept;
  // Rows inserted, changed or deleted through this connection since it was opened, triggers and temporary tables
  // included; it only grows.
  int64_t aenderungen_insgesamt() const noexcept;
  // True while an explicit transaction is open.
  bool in_transaktion() const noexcept;
  // True when SQLite serialises every call on this connection with its own mutex.
  bool serialisiert() const noexcept;
  // The file name of the main database ("" for an in-memory or temporary one).
  std::string dateiname() const;
  // Lets go of what the connection holds between statements: the file pages it has mapped into memory (the file is
  // mapped anew, without a page in memory, at the next read) and the unused pages of its cache. Only between
  // statements: with a statement still running nothing is unmapped.
  Ergebnis<void> speicher_abgeben();

  // The whole value of column `spalte` of row `rowid` of table `tabelle` (a BLOB or TEXT column), read straight
  // into the answer: a column read through a statement would first be assembled by SQLite, then copied.
  Ergebnis<std::string> wert_lesen(const char* tabelle, const char* spalte, int64_t rowid);
  // Writes `daten` over the value of that column, which must already have exactly their size (a row inserted with
  // zeroblob(size)): a value bound to a statement would be copied by the binding and again into the row's record,
  // while this writes it straight into the database pages.
  Ergebnis<void> wert_schreiben(const char* tabelle, const char* spalte, int64_t rowid, std::string_view daten);

  // Makes `f` callable as `name(table, ...)` on the FTS5 tables of this connection.
  Ergebnis<void> fts5_funktion(const char* name, Fts5Funktion f);

  // The error state of the connection as a Fehler (the last failed call's code and message).
  Fehler fehler() const;

  // Fills the connection's temporary table `temp.werteliste(wert TEXT NOT NULL)` with exactly `werte`, so that a
  // statement can test membership with "IN (SELECT wert FROM temp.werteliste)" however long the list is (bound
  // parameters are limited in number). The table lives in this connection only; run the statement that uses it
  // right after filling, inside the same transaction when the result must be consistent.
  Ergebnis<void> werteliste_fuellen(std::span<const std::string> werte);
  Ergebnis<void> werteliste_fuellen(std::span<const std::string_view> werte);

  // Holds the connection's own mutex for a run of calls, such as a statement stepped and read row by row: each
  // call inside re-enters the held mutex instead of taking and releasing it again, column by column. Holds
  // nothing for a connection without a mutex.
  class Sperre {
   public:
    explicit Sperre(const Verbindung& v) noexcept;
    ~Sperre();
    Sperre(const Sperre&) = delete;
    Sperre& operator=(const Sperre&) = delete;

   private:
    sqlite3_mutex* mutex_;
  };

 private:
  explicit Verbindung(sqlite3* db);
  void schliessen() noexcept;
  sqlite3* db_ = nullptr;
  std::shared_ptr<Ablage> ablage_;
};

// A prepared statement, finalised when dropped. Parameters are numbered from 1, columns from 0.
class Anweisung {
 public:
  Anweisung(Anweisung&& o) noexcept;
  Anweisung& operator=(Anweisung&& o) noexcept;
  Anweisung(const Anweisung&) = delete;
  Anweisung& operator=(const Anweisung&) = delete;
  ~Anweisung();

  Ergebnis<void> binde(int index, std::nullopt_t);
  Ergebnis<void> binde(int index, int64_t wert);
  Ergebnis<void> binde(int index, double wert);
  Ergebnis<void> binde(int index, std::string_view text);
  Ergebnis<void> binde(int index, const std::string& text) { return binde(index, std::string_view(text)); }
  Ergebnis<void> binde(int index, const char* text) { return binde(index, std::string_view(text)); }
  // Booleans as 0 or 1.
  Ergebnis<void> binde(int index, bool wert) { return binde(index, int64_t{wert ? 1 : 0}); }
  // Hands `zeiger` to functions of this statement, which read it only under the same `art`; SQL sees NULL.
  Ergebnis<void> binde_zeiger(int index, void* zeiger, const char* art);
  // Any other integer type (int, unsigned, uint32_t, ...); values beyond int64_t are refused.
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, int64_t>) Ergebnis<void> binde(int index, I wert);
  // An absent optional binds NULL.
  template <class T>
  Ergebnis<void> binde(int index, const std::optional<T>& wert);

  // Binds `args` as ?1, ?2, ... in order.
  template <class... Args>
  Ergebnis<void> binde_alle(const Args&... args) {
    return binde_ab(1, args...);
  }
  // Binds `args` as ?erster, ?erster+1, ... in order (one row of a statement that writes several).
  template <class... Args>
  Ergebnis<void> binde_ab(int erster, const Args&... args);

  // Advances to the next row: true when a row is available, false when the statement is done.
  Ergebnis<bool> schritt();
  // Runs the statement to the end, ignoring rows; answers the rows it inserted, changed or deleted itself
  // (not those of triggers or foreign-key actions), 0 for a statement that writes nothing.
  Ergebnis<int64_t> ausfuehren();
  // Makes the statement runnable again (bindings stay).
  void zuruecksetzen();

  int spalten() const noexcept;
  Typ typ(int spalte) const;
  bool ist_null(int spalte) const { return typ(spalte) == Typ::null; }

  // Checked column reads of the current row: a value of another storage class is a Fehler, not a conversion.
  Ergebnis<int64_t> ganzzahl(int spalte) const;
  Ergebnis<std::optional<int64_t>> ganzzahl_opt(int spalte) const;
  Ergebnis<double> gleitkomma(int spalte) const;
  Ergebnis<std::string> text(int spalte) const;
  Ergebnis<std::optional<std::string>> text_opt(int spalte) const;
  // An INTEGER column read as a flag: any value other than 0 is true.
  Ergebnis<bool> wahr(int spalte) const;
  // An INTEGER column that must fit 0..4294967295.
  Ergebnis<uint32_t> u32(int spalte) const;
  // The bytes of a BLOB column, valid until the statement steps or is reset.
  Ergebnis<std::span<const unsigned char>> bytes(int spalte) const;

 private:
  friend class Verbindung;
  Anweisung(sqlite3_stmt* stmt, sqlite3* db, std::weak_ptr<Ablage> ablage, std::string sql) noexcept
      : stmt_(stmt), db_(db), ablage_(std::move(ablage)), sql_(std::move(sql)) {}
  Fehler fehler_bei(int rc) const;
  Fehler typfehler(int spalte, const char* erwartet) const;
  // Hands the statement back to its connection's store of statements, or finalises it.
  void abgeben() noexcept;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::weak_ptr<Ablage> ablage_;
  std::string sql_;
};

// Reads the columns of the current row one after another. The first failed read is kept (later reads answer
// empty values) and reported by `ergebnis`, so that a row reader checks once instead of once per column.
class Zeile {
 public:
  explicit Zeile(const Anweisung& st, int erste_spalte = 0) : st_(st), index_(erste_spalte) {}

  std::string text() { return nimm(st_.text(index_++)); }
  std::optional<std::string> text_opt() { return nimm(st_.text_opt(index_++)); }
  int64_t ganzzahl() { return nimm(st_.ganzzahl(index_++)); }
  std::optional<int64_t> ganzzahl_opt() { return nimm(st_.ganzzahl_opt(index_++)); }
  double gleitkomma() { return nimm(st_.gleitkomma(index_++)); }
  bool wahr() { return nimm(st_.wahr(index_++)); }
  uint32_t u32() { return nimm(st_.u32(index_++)); }
  // The storage class of the next column, without reading it.
  Typ typ() const { return st_.typ(index_); }
  void ueberspringen() { ++index_; }
  int index() const noexcept { return index_; }

  // `wert` when every read succeeded, else the first failure.
  template <class T>
  Ergebnis<T> ergebnis(T wert) {
    if (fehler_) return std::unexpected(std::move(*fehler_));
    return Ergebnis<T>(std::move(wert));
  }

 private:
  template <class T>
  T nimm(Ergebnis<T> r) {
    if (r) return std::move(*r);
    if (!fehler_) fehler_ = std::move(r.error());
    return T{};
  }

  const Anweisung& st_;
  int index_;
  std::optional<Fehler> fehler_;
};

// How a transaction takes the write lock.
enum class Beginn {
  aufgeschoben,  // BEGIN DEFERRED: at the first write
  sofort,        // BEGIN IMMEDIATE: at once, waiting through the busy time-out. Use it for transactions that
                 // read before they write on a file other connections write to: a deferred one would fail
                 // with SQLITE_BUSY when another writer committed in between, instead of waiting.
};

// An open transaction; rolled back when dropped without `festschreiben`. Begun inside another transaction it is a
// savepoint of it, so that an operation made of several store calls can run them all in one transaction.
class Transaktion {
 public:
  static Ergebnis<Transaktion> beginnen(Verbindung& db, Beginn art = Beginn::aufgeschoben);

  Transaktion(Transaktion&& o) noexcept : db_(std::exchange(o.db_, nullptr)), innen_(o.innen_) {}
  Transaktion& operator=(Transaktion&&) = delete;
  Transaktion(const Transaktion&) = delete;
  Transaktion& operator=(const Transaktion&) = delete;
  ~Transaktion();

  // COMMIT. On failure the transaction is rolled back.
  Ergebnis<void> festschreiben();

 private:
  Transaktion(Verbindung* db, bool innen) noexcept : db_(db), innen_(innen) {}
  Verbindung* db_ = nullptr;
  bool innen_ = false;  // a savepoint inside an enclosing transaction
};

// ---- templates ----

template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, int64_t>) Ergebnis<void> Anweisung::binde(int index, I wert) {
  if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(int64_t)) {
    if (wert > static_cast<I>(INT64_MAX)) {
      return std::unexpected(Fehler{25 /* SQLITE_RANGE */, "integer too large for SQLite"});
    }
  }
  return binde(index, static_cast<int64_t>(wert));
}

template <class T>
Ergebnis<void> Anweisung::binde(int index, const std::optional<T>& wert) {
  if (!wert) return binde(index, std::nullopt);
  return binde(index, *wert);
}

template <class... Args>
Ergebnis<void> Anweisung::binde_ab(int erster, const Args&... args) {
  Ergebnis<void> r;
  int index = erster - 1;
  // Stops binding at the first failure.
  ((r ? (void)(r = binde(++index, args)) : (void)0), ...);
  return r;
}

template <class... Args>
Ergebnis<int64_t> Verbindung::ausfuehren(std::string_view sql, const Args&... args) {
  auto st = vorbereiten(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->binde_alle(args...); !b) return std::unexpected(std::move(b.error()));
  return st->ausfuehren();
}

template <class F, class... Args>
auto Verbindung::alle(std::string_view sql, F&& zeile, const Args&... args) {
  using R = std::invoke_result_t<F&, Anweisung&>;
  using T = typename R::value_type;
  using Aus = Ergebnis<std::vector<T>>;
  auto st = vorbereiten(sql);
  if (!st) return Aus(std::unexpect, std::move(st.error()));
  if (auto b = st->binde_alle(args...); !b) return Aus(std::unexpect, std::move(b.error()));
  std::vector<T> liste;
  const Sperre sperre(*this);
  for (;;) {
    auto s = st->schritt();
    if (!s) return Aus(std::unexpect, std::move(s.error()));
    if (!*s) break;
    R wert = zeile(*st);
    if (!wert) return Aus(std::unexpect, std::move(wert.error()));
    liste.push_back(std::move(*wert));
  }
  return Aus(std::move(liste));
}

template <class F, class... Args>
auto Verbindung::erste(std::string_view sql, F&& zeile, const Args&... args) {
  using R = std::invoke_result_t<F&, Anweisung&>;
  using T = typename R::value_type;
  using Aus = Ergebnis<std::optional<T>>;
  auto st = vorbereiten(sql);
  if (!st) return Aus(std::unexpect, std::move(st.error()));
  if (auto b = st->binde_alle(args...); !b) return Aus(std::unexpect, std::move(b.error()));
  auto s = st->schritt();
  if (!s) return Aus(std::unexpect, std::move(s.error()));
  if (!*s) return Aus(std::optional<T>{});
  R wert = zeile(*st);
  if (!wert) return Aus(std::unexpect, std::move(wert.error()));
  return Aus(std::optional<T>(std::move(*wert)));
}

}  // namespace korbel_store::sqlite
