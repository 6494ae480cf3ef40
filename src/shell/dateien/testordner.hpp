// For the file tests: a fresh temporary folder that is removed with everything in it, reading a file whole, and
// contents whose every byte follows from their first eight, for the crash tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace korbel {

class Testordner {
 public:
  Testordner() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-dateien-XXXXXX").string();
    if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    pfad_ = muster;
  }
  ~Testordner() {
    std::error_code ec;
    std::filesystem::permissions(pfad_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(pfad_, ec);
  }
  Testordner(const Testordner&) = delete;
  Testordner& operator=(const Testordner&) = delete;
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

inline std::string lesen(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

/// Content number `n`: its number in eight digits, then about a megabyte that follows from it.
inline std::string kenninhalt(unsigned n) {
  std::string s = std::to_string(100'000'000 + n % 100'000'000).substr(1);
  s.resize(700'000 + (n % 7) * 100'000);
  for (std::size_t i = 8; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 31 + n) % 26);
  return s;
}
/// Whether a file's content is one of `kenninhalt` whole.
inline bool ganzer_kenninhalt(const std::string& s) {
  if (s.size() < 8 || s.substr(0, 8).find_first_not_of("0123456789") != std::string::npos) return false;
  return s == kenninhalt(static_cast<unsigned>(std::stoul(s.substr(0, 8))));
}

}  // namespace korbel
