#pragma once
// For tests: a fresh temporary directory, and a small byte mutator for hostile-input tests.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace korbel_hoeren::test {

class Testverzeichnis {
 public:
  Testverzeichnis() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-hoeren-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  Testverzeichnis(const Testverzeichnis&) = delete;
  Testverzeichnis& operator=(const Testverzeichnis&) = delete;
  ~Testverzeichnis() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

// Deterministic variants of `original`: each flips a few bytes to values that parsers find awkward (0, 0xff,
// 0x7f, digits, brackets, quotes).
inline std::vector<std::vector<std::uint8_t>> verdorbene(const std::vector<std::uint8_t>& original, int anzahl) {
  std::vector<std::vector<std::uint8_t>> ergebnis;
  std::uint64_t zustand = 0x2545f4914f6cdd1dULL;
  auto naechste = [&] {
    zustand ^= zustand << 13;
    zustand ^= zustand >> 7;
    zustand ^= zustand << 17;
    return zustand;
  };
  const std::uint8_t werte[] = {0x00, 0xff, 0x7f, 0x80, '9', '[', '{', '"', ',', ']'};
  for (int i = 0; i < anzahl && !original.empty(); ++i) {
    auto kopie = original;
    const int stellen = 1 + static_cast<int>(naechste() % 4);
    for (int s = 0; s < stellen; ++s) {
      kopie[naechste() % kopie.size()] = werte[naechste() % sizeof(werte)];
    }
    ergebnis.push_back(std::move(kopie));
  }
  return ergebnis;
}

}  // namespace korbel_hoeren::test
