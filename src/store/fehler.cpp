#include "store/fehler.hpp"

#include <sqlite3.h>

namespace korbel_store {

std::string StoreError::grund() const {
  if (art == Art::Corrupt) return "ein Eintrag darin ist beschädigt";
  switch (code & 0xff) {
    case SQLITE_NOTADB: return "die Datei ist beschädigt oder keine Datenbank";
    case SQLITE_CORRUPT: return "die Datei ist beschädigt";
    case SQLITE_CANTOPEN: return "die Datei oder ihr Ordner ist nicht zugänglich";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "ein anderes Programm hält die Datei gesperrt";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return "die Datei darf nicht beschrieben werden";
    case SQLITE_FULL: return "der Datenträger ist voll";
    case SQLITE_IOERR: return "der Datenträger meldet einen Lesefehler";
    case SQLITE_NOMEM: return "der Arbeitsspeicher reicht nicht";
    default: return "die Datenbank meldet einen Fehler";
  }
}

}  // namespace korbel_store
