#pragma once
// StoreError: the error of every operation on the local store, with its German display text.
#include <string>
#include <utility>

#include "store/sqlite.hpp"

namespace korbel_store {

// What keeps a database file from being used, as far as the user can act on it.
enum class Ursache {
  beschaedigt,   // damaged or no database at all
  fremd,         // another program's database, or no plain file at all
  protokoll,     // missing or empty, beside what another database left (its log or shared-memory file)
  gesperrt,      // another program holds it locked
  voll,          // the disk is full
  zugriff,       // no access to the file or its folder, or it may not be written
  ordner,        // its folder cannot be written (a read-only disk)
  datentraeger,  // the disk reports an input or output error
  speicher,      // out of memory
  sonst,
};

// The result code of a Db error for a database file that belongs to another program: SQLITE_NOTADB with an
// extension SQLite itself never uses.
inline constexpr int code_fremde_datei = 26 /* SQLITE_NOTADB */ | (0x4b << 8);
// The file, or a file SQLite would open beside it, is no plain file (a folder, a named pipe, a socket, a device, a
// link to nothing): SQLite never opens it, since opening or reading a pipe waits for a writer for good.
inline constexpr int code_keine_datei = 14 /* SQLITE_CANTOPEN */ | (0x4b << 8);
// The file is missing or empty while another database's write-ahead log or shared-memory file lies beside it: SQLite
// would take it for a new database and delete or overwrite that log.
inline constexpr int code_fremdes_protokoll = 26 /* SQLITE_NOTADB */ | (0x4c << 8);
// The folder of the file cannot be written (a read-only disk): nothing could be kept there.
inline constexpr int code_ordner_schreibgeschuetzt = 8 /* SQLITE_READONLY */ | (0x4b << 8);

struct StoreError {
  enum class Art {
    Db,       // the database library failed (prepare, bind, step, constraint, type, missing row)
    Corrupt,  // a value could not be written (JSON) or an item to be stored has no id
  };

  Art art = Art::Db;
  std::string inhalt;  // the library's message, or the Corrupt text
  int code = 0;        // SQLite's extended result code for Db; 0 otherwise

  // A database failure; implicit so that results of the SQLite layer convert on return.
  StoreError(sqlite::Fehler f) : art(Art::Db), inhalt(std::move(f.meldung)), code(f.code) {}  // NOLINT

  static StoreError db(std::string meldung, int code = 1 /* SQLITE_ERROR */) {
    return StoreError(sqlite::Fehler{code, std::move(meldung)});
  }
  // The file at the path is a database of another program; `meldung` says what was found in it.
  static StoreError fremd(std::string meldung) { return db(std::move(meldung), code_fremde_datei); }
  // `meldung` is a German sentence naming the file and what it is (`code_keine_datei`, `code_fremdes_protokoll`).
  static StoreError keine_datei(std::string meldung) { return db(std::move(meldung), code_keine_datei); }
  static StoreError fremdes_protokoll(std::string meldung) { return db(std::move(meldung), code_fremdes_protokoll); }
  static StoreError corrupt(std::string text) {
    StoreError e(sqlite::Fehler{});
    e.art = Art::Corrupt;
    e.inhalt = std::move(text);
    return e;
  }

  bool ist_db() const noexcept { return art == Art::Db; }
  bool ist_corrupt() const noexcept { return art == Art::Corrupt; }

  // "Datenbankfehler: …" or "Beschädigter Datensatz: …". A damaged file, a file that is no database and a full disk
  // are said in German, not in SQLite's words (those stay in `debug`).
  std::string text() const {
    const int primaer = code & 0xff;
    if (art == Art::Db && code != code_fremde_datei && code != code_fremdes_protokoll &&
        (primaer == 11 /* SQLITE_CORRUPT */ || primaer == 26 /* SQLITE_NOTADB */ || primaer == 13 /* SQLITE_FULL */)) {
      return "Datenbankfehler: " + grund();
    }
    return (art == Art::Db ? std::string("Datenbankfehler: ") : std::string("Beschädigter Datensatz: ")) + inhalt;
  }
  // Why the database file cannot be used, in the user's words ("die Datei ist beschädigt", "der Datenträger ist
  // voll", …), chosen by the result code; the library's own text belongs to the details.
  std::string grund() const;
  Ursache ursache() const;
  // The variant and its content, for logs: Db("…") or Corrupt("…").
  std::string debug() const { return (art == Art::Db ? "Db(\"" : "Corrupt(\"") + inhalt + "\")"; }
};

template <class T>
using Ergebnis = std::expected<T, StoreError>;

}  // namespace korbel_store
