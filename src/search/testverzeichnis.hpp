#pragma once
// For tests: a fresh directory under the system's temporary directory, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace korbel_search::test {

class Testverzeichnis {
 public:
  Testverzeichnis() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-suche-XXXXXX").string();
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

}  // namespace korbel_search::test
