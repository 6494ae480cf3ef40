#include "store/fehler.hpp"

#include <sqlite3.h>

namespace korbel_store {

Ursache StoreError::ursache() const {
  if (art == Art::Corrupt) return Ursache::beschaedigt;
  if (code == code_fremde_datei || code == code_keine_datei) return Ursache::fremd;
  if (code == code_fremdes_protokoll) return Ursache::protokoll;
  if (code == code_ordner_schreibgeschuetzt) return Ursache::ordner;
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return Ursache::beschaedigt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Ursache::gesperrt;
    case SQLITE_FULL: return Ursache::voll;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return Ursache::zugriff;
    case SQLITE_IOERR: return Ursache::datentraeger;
    case SQLITE_NOMEM: return Ursache::speicher;
    default: return Ursache::sonst;
  }
}

std::string StoreError::grund() const {
  if (art == Art::Corrupt) return "ein Eintrag darin ist beschädigt";
  if (code == code_fremde_datei) return "sie ist die Datenbank eines anderen Programms";
  if (code == code_keine_datei || code == code_fremdes_protokoll || code == code_ordner_schreibgeschuetzt) {
    return inhalt;
  }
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
    case SQLITE_IOERR: return "der Datenträger meldet einen Ein- oder Ausgabefehler";
    case SQLITE_NOMEM: return "der Arbeitsspeicher reicht nicht";
    default: return "die Datenbank meldet einen Fehler";
  }
}

}  // namespace korbel_store
