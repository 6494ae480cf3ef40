#pragma once
// For tests and benchmarks of the font catalogue: collections built from one font file.
#include <cstdint>
#include <string>

namespace korbel_app::schriftkatalog::testhilfe {

/// A collection of `n` faces whose offsets all point at the one font file given (its table offsets moved behind the
/// collection header).
inline std::string sammlung(const std::string& ttf, std::uint32_t n) {
  const std::uint32_t kopf = 12 + 4 * n;
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
  };
  std::string s = "ttcf" + be32(0x00010000) + be32(n);
  for (std::uint32_t i = 0; i < n; ++i) s += be32(kopf);
  std::string font = ttf;
  const auto tabellen = (static_cast<unsigned char>(font[4]) << 8) | static_cast<unsigned char>(font[5]);
  for (int t = 0; t < tabellen; ++t) {
    const std::size_t o = 12 + 16 * static_cast<std::size_t>(t) + 8;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(font[o + i]);
    font.replace(o, 4, be32(v + kopf));
  }
  return s + font;
}

}  // namespace korbel_app::schriftkatalog::testhilfe
