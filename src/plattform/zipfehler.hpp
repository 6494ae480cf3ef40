#pragma once
// libzip's errors in user words: libzip's own texts are English, and an unknown code alone says nothing.
#include <string>

#include <zip.h>

namespace korbel_plattform::zipfehler {

/// German for the error: the common ones of libzip by name, those of the system with the system's reason in
/// brackets, any other as "Unbekannter Archivfehler (Nummer <nummer>)".
std::string text(const zip_error_t* fehler);
/// The same for a bare libzip code (as `zip_open` gives it).
std::string text(int code);

}  // namespace korbel_plattform::zipfehler
