// Fuzz target: the Word and workbook readers over the same bytes.
#include <cstdint>
#include <string>

#include "dokument/docx.hpp"
#include "dokument/xlsx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  namespace dok = korbel_dokument;
  const std::string bytes(reinterpret_cast<const char*>(daten), groesse);
  dok::Grenzen grenzen;
  grenzen.entpackt_gesamt = 16u << 20;
  (void)dok::docx::lesen(bytes, grenzen);
  (void)dok::xlsx::lesen(bytes, grenzen);
  return 0;
}
