// Fuzz target: the update signature reader. The input is a signature file checked against a fixed key over fixed
// data (the seeds are real signatures of these, plain and pre-hashed), and read as a public key too. A signature
// that passes answers its trusted comment, which is one line. With KORBEL_FUZZ_ZEIGEN set, every outcome is printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/dienste/minisign.hpp"

namespace {

constexpr std::string_view kSchluessel = "RWR3tMJj8i1lPbiSRvhbWEyzDZNFj84YCmoW0HRacOiunMm8WyUDLwOG";
constexpr std::string_view kDaten = "KORBEL-Programmdatei\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  static const auto schluessel = korbel::minisign::schluessel_lesen(kSchluessel);
  if (!schluessel) std::abort();
  const auto vermerk = korbel::minisign::pruefen(*schluessel, kDaten, text);
  if (vermerk && vermerk->find_first_of("\r\n") != std::string::npos) std::abort();
  if (std::getenv("KORBEL_FUZZ_ZEIGEN") != nullptr) {
    std::printf("%s\n", vermerk ? ("gültig: " + *vermerk).c_str() : vermerk.error().c_str());
  }
  (void)korbel::minisign::schluessel_lesen(text);
  return 0;
}
