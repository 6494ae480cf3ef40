// Fuzz target: the face reader of the font catalogue (TrueType, OpenType and collections found in font folders).
#include <cstdint>
#include <string_view>

#include "app/schriftkatalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view bytes(reinterpret_cast<const char*>(daten), groesse);
  (void)korbel_app::schriftkatalog::schnitte_lesen(bytes, 0);
  return 0;
}
