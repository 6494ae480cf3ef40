#include "plattform/zipfehler.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace korbel_plattform::zipfehler {
namespace {

// libzip's errors reach the user in German: the common ones by name, those of the system with the system's reason,
// any other by its number without libzip's English.
TEST(Zipfehler, AufDeutsch) {
  const auto mit_system = [](int code, int system) {
    zip_error_t e;
    zip_error_init(&e);
    zip_error_set(&e, code, system);
    auto t = text(&e);
    zip_error_fini(&e);
    return t;
  };
  const struct {
    std::string text, erwartet;
  } faelle[] = {
      {text(ZIP_ER_NOZIP), "Die Datei ist kein ZIP-Archiv"},
      {text(ZIP_ER_CRC), "Die Prüfsumme stimmt nicht, die Daten sind beschädigt"},
      {text(ZIP_ER_WRONGPASSWD), "Verschlüsselte Archive werden nicht unterstützt"},
      {text(ZIP_ER_RDONLY), "Das Archiv lässt sich nur lesen"},
      {text(ZIP_ER_CANCELLED), "Der Vorgang wurde abgebrochen"},
      {mit_system(ZIP_ER_WRITE, ENOSPC), "Schreibfehler (Kein Platz mehr auf dem Datenträger)"},
      {mit_system(ZIP_ER_OPEN, EACCES), "Das Archiv lässt sich nicht öffnen (Zugriff verweigert)"},
      {mit_system(ZIP_ER_READ, 0), "Lesefehler"},
      {mit_system(ZIP_ER_TMPOPEN, ECHRNG),
       "Die vorläufige Datei ließ sich nicht anlegen (Unbekannter Systemfehler (Nummer " + std::to_string(ECHRNG) +
           "))"},
      {mit_system(ZIP_ER_ZLIB, -3), "Die Daten lassen sich nicht entpacken, sie sind beschädigt"},
      {text(4711), "Unbekannter Archivfehler (Nummer 4711)"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.text, f.erwartet);
}

}  // namespace
}  // namespace korbel_plattform::zipfehler
