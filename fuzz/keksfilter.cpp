// Fuzz target: the cookie filter of the loopback servers, fed any request head. After every input:
//   - the head ends where the server library ends it: at the first empty CR LF line;
//   - fed in pieces of any size, the filter gives the same head as fed at once;
//   - every Cookie line that comes out is "Cookie: k=VALUE" with a value of 1 to 64 bytes, no separator in it and no
//     blank at its end;
//   - it grows the head by no more than the cookie lines' own "Cookie: " and line ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plattform/keksfilter.hpp"

namespace {

constexpr std::size_t kLaenge = 64;

std::string filtern(std::string_view roh, std::size_t stueck, std::size_t& genommen) {
  korbel_plattform::Keksfilter f("k", kLaenge);
  f.neu();
  std::string aus;
  genommen = 0;
  while (genommen < roh.size() && !f.fertig()) genommen += f.nehmen(roh.substr(genommen, stueck), aus);
  return aus;
}

bool ist_keks(std::string_view zeile) {
  if (zeile.size() < 7) return false;
  for (std::size_t i = 0; i < 7; ++i) {
    const char c = zeile[i] >= 'A' && zeile[i] <= 'Z' ? static_cast<char>(zeile[i] - 'A' + 'a') : zeile[i];
    if (c != "cookie:"[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view roh(reinterpret_cast<const char*>(daten), groesse);
  std::size_t genommen = 0;
  const std::string kopf = filtern(roh, roh.size() + 1, genommen);
  const auto ende = roh.find("\n\r\n");
  if (genommen != (ende == std::string_view::npos ? roh.size() : ende + 3)) std::abort();
  if ((ende != std::string_view::npos) != kopf.ends_with("\n\r\n")) std::abort();
  for (const std::size_t stueck : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    if (stueck < 4096 && roh.size() > 65536) continue;  // small pieces of a huge head: only slower, no different
    std::size_t anders = 0;
    if (filtern(roh, stueck, anders) != kopf || anders != genommen) std::abort();
  }
  // Line by line (the request line first, which always passes).
  std::size_t zeilen = 0;
  std::size_t kekse = 0;
  for (std::size_t anfang = 0; anfang < kopf.size(); ++zeilen) {
    const auto e = kopf.find('\n', anfang);
    const std::string_view zeile = std::string_view(kopf).substr(anfang, e == std::string::npos ? e : e - anfang + 1);
    anfang = e == std::string::npos ? kopf.size() : e + 1;
    if (zeilen == 0 || !ist_keks(zeile)) continue;
    ++kekse;
    if (!zeile.starts_with("Cookie: k=") || !zeile.ends_with("\r\n")) std::abort();
    const auto wert = zeile.substr(10, zeile.size() - 12);
    if (wert.empty() || wert.size() > kLaenge || wert.find_first_of(";\r\n") != std::string_view::npos) std::abort();
    if (wert.back() == ' ' || wert.back() == '\t') std::abort();
  }
  if (kopf.size() > genommen + kekse * 10) std::abort();
  return 0;
}
