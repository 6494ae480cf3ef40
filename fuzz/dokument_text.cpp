// Fuzz target: the text decoder (byte order marks, UTF-8, UTF-16, Windows-1252, control characters) and the
// first-byte tests of the image, video and PDF readers.
#include <cstdint>
#include <string>

#include "dokument/bild.hpp"
#include "dokument/klartext.hpp"
#include "dokument/pdf.hpp"
#include "dokument/video.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  namespace dok = korbel_dokument;
  const std::string bytes(reinterpret_cast<const char*>(daten), groesse);
  dok::Grenzen grenzen;
  grenzen.text = 4'096;  // small enough that inputs reach the text limit
  (void)dok::klartext::lesen(bytes, grenzen);
  (void)dok::klartext::lesen(bytes, dok::Grenzen{});
  (void)dok::bild::lesen(bytes);
  (void)dok::video::lesen(bytes);
  (void)dok::pdf::lesen(bytes);
  return 0;
}
