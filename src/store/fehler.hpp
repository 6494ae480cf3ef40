#pragma once
// StoreError: the error of every operation on the local store, with its German display text.
#include <string>
#include <utility>

#include "store/sqlite.hpp"

namespace korbel_store {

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
  static StoreError corrupt(std::string text) {
    StoreError e(sqlite::Fehler{});
    e.art = Art::Corrupt;
    e.inhalt = std::move(text);
    return e;
  }

  bool ist_db() const noexcept { return art == Art::Db; }
  bool ist_corrupt() const noexcept { return art == Art::Corrupt; }

  // "Datenbankfehler: …" or "Beschädigter Datensatz: …".
  std::string text() const {
    return (art == Art::Db ? std::string("Datenbankfehler: ") : std::string("Beschädigter Datensatz: ")) + inhalt;
  }
  // Why the database file cannot be used, in the user's words ("die Datei ist beschädigt", "der Datenträger ist
  // voll", …), chosen by the result code; the library's own text belongs to the details.
  std::string grund() const;
  // The variant and its content, for logs: Db("…") or Corrupt("…").
  std::string debug() const { return (art == Art::Db ? "Db(\"" : "Corrupt(\"") + inhalt + "\")"; }
};

template <class T>
using Ergebnis = std::expected<T, StoreError>;

}  // namespace korbel_store
