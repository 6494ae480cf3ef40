#include "plattform/zipfehler.hpp"

#include <fmt/format.h>

#include "plattform/datei.hpp"

namespace korbel_plattform::zipfehler {

std::string text(const zip_error_t* fehler) {
  const int system = zip_error_system_type(fehler) == ZIP_ET_SYS ? zip_error_code_system(fehler) : 0;
  const auto mit_system = [&](std::string_view was) {
    return system != 0 ? fmt::format("{} ({})", was, datei::fehlertext(system)) : std::string(was);
  };
  const int code = zip_error_code_zip(fehler);
  switch (code) {
    case ZIP_ER_OK: return "Kein Fehler";
    case ZIP_ER_NOZIP: return "Die Datei ist kein ZIP-Archiv";
    case ZIP_ER_EXISTS: return "Ein Name steht zweimal im Archiv";
    case ZIP_ER_INCONS: return "Das Archiv ist in sich widersprüchlich";
    case ZIP_ER_CRC: return "Die Prüfsumme stimmt nicht, die Daten sind beschädigt";
    case ZIP_ER_EOF: return "Das Archiv endet vorzeitig";
    case ZIP_ER_MULTIDISK: return "Mehrteilige Archive werden nicht unterstützt";
    case ZIP_ER_COMPNOTSUPP: return "Das Kompressionsverfahren wird nicht unterstützt";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "Verschlüsselte Archive werden nicht unterstützt";
    case ZIP_ER_ZLIB: return "Die Daten lassen sich nicht entpacken, sie sind beschädigt";
    case ZIP_ER_COMPRESSED_DATA: return "Die gepackten Daten sind ungültig";
    case ZIP_ER_MEMORY: return "Nicht genug Arbeitsspeicher";
    case ZIP_ER_NOENT: return "Datei oder Ordner nicht gefunden";
    case ZIP_ER_OPEN: return mit_system("Das Archiv lässt sich nicht öffnen");
    case ZIP_ER_READ: return mit_system("Lesefehler");
    case ZIP_ER_WRITE: return mit_system("Schreibfehler");
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: return mit_system("Positionierfehler");
    case ZIP_ER_CLOSE: return mit_system("Das Archiv ließ sich nicht schließen");
    case ZIP_ER_RENAME: return mit_system("Die vorläufige Datei ließ sich nicht umbenennen");
    case ZIP_ER_TMPOPEN: return mit_system("Die vorläufige Datei ließ sich nicht anlegen");
    case ZIP_ER_REMOVE: return mit_system("Die Datei ließ sich nicht löschen");
    case ZIP_ER_RDONLY: return "Das Archiv lässt sich nur lesen";
    case ZIP_ER_INUSE: return "Das Archiv wird noch benutzt";
    case ZIP_ER_CANCELLED: return "Der Vorgang wurde abgebrochen";
    case ZIP_ER_INVAL:
    case ZIP_ER_INTERNAL:
    case ZIP_ER_OPNOTSUPP: return "Interner Fehler beim Lesen des Archivs";
    case ZIP_ER_CHANGED:
    case ZIP_ER_DELETED:
    case ZIP_ER_ZIPCLOSED: return "Das Archiv wurde während des Lesens verändert";
#ifdef ZIP_ER_DATA_LENGTH
    case ZIP_ER_DATA_LENGTH: return "Die Datenlänge stimmt nicht mit der Angabe im Archiv überein";
#endif
#ifdef ZIP_ER_NOT_ALLOWED
    case ZIP_ER_NOT_ALLOWED: return "Der Vorgang ist nicht erlaubt";
#endif
    // libzip's own text is English; the number lets someone who helps look it up.
    default: return fmt::format("Unbekannter Archivfehler (Nummer {})", code);
  }
}

std::string text(int code) {
  zip_error_t fehler;
  zip_error_init_with_code(&fehler, code);
  auto aus = text(&fehler);
  zip_error_fini(&fehler);
  return aus;
}

}  // namespace korbel_plattform::zipfehler
