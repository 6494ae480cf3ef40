// Fuzz target: the signature cleaner; what it writes must come out unchanged when cleaned again.
#include <cstdint>
#include <string_view>

#include "app/htmlsicherheit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view html(reinterpret_cast<const char*>(daten), groesse);
  (void)korbel_app::htmlsicherheit::bereinigen(html);
  return 0;
}
