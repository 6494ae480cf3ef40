#pragma once
// StoreError: the error of every operation on the local store, with its German display text.
#include <string>
#include <utility>

#include "store/sqlite.hpp"

namespace korbel_store {

// What keeps a database file from being used, as far as the user can act on it.
enum class Ursache {
  beschaedigt,   // damaged or no database at all
  fremd,         // another program's database
  gesperrt,      // another program holds it locked
  voll,          // the disk is full
  zugriff,       // no access to the file or its folder, or it may not be written
  datentraeger,  // the disk reports an input or output error
  speicher,      // out of memory
  sonst,
};

// The result code of a Db error for a database file that belongs to another program: SQLITE_NOTADB with an
// extension SQLite itself never uses.
inline constexpr int code_fremde_datei = 26 /* SQLITE_NOTADB */ | (0x4b << 8);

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
  static StoreError corrupt(std::string text) {
    StoreError e(sqlite::Fehler{});
    e.art = Art::Corrupt;
    e.inhalt = std::move(text);
    return e;
  }

  bool ist_db() const noexcept { return art == Art::Db; }
  bool ist_corrupt() const noexcept { return art == Art::Corrupt; }

  // "Datenbankfehler: …" or "Beschädigter Datensatz: …". A damaged file is said in German, not in SQLite's words
  // (those stay in `debug`).
  std::string text() const {
    if (art == Art::Db && code != code_fremde_datei && ((code & 0xff) == 11 /* SQLITE_CORRUPT */)) {
      return "Datenbankfehler: die Datei ist beschädigt";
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
