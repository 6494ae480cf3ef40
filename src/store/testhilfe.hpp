#pragma once
// For the store's tests only: a private temporary directory, an in-memory store with accounts, result checks.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "store/store.hpp"

namespace korbel_store::testhilfe {

class TempVerzeichnis {
 public:
  TempVerzeichnis() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-store-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  ~TempVerzeichnis() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  TempVerzeichnis(const TempVerzeichnis&) = delete;
  TempVerzeichnis& operator=(const TempVerzeichnis&) = delete;

  const std::filesystem::path& pfad() const { return pfad_; }
  std::string datei(const std::string& name) const { return (pfad_ / name).string(); }

 private:
  std::filesystem::path pfad_;
};

// KiB of the file `datei` that this process holds mapped in memory (its mappings' resident pages, /proc/self/smaps).
inline std::size_t abgebildet_kib(const std::string& datei) {
  std::ifstream smaps("/proc/self/smaps");
  std::string zeile;
  bool drin = false;
  std::size_t summe = 0;
  while (std::getline(smaps, zeile)) {
    // A mapping's first line begins with its address range in lower-case hexadecimal; its fields are capitalised.
    if (!zeile.empty() && ((zeile[0] >= '0' && zeile[0] <= '9') || (zeile[0] >= 'a' && zeile[0] <= 'f'))) {
      drin = zeile.ends_with(" " + datei);
    } else if (drin && zeile.starts_with("Rss:")) {
      summe += std::stoul(zeile.substr(4));
    }
  }
  return summe;
}

// An in-memory store with the given accounts.
inline Store speicher(std::initializer_list<const char*> konten = {"a"}) {
  auto s = Store::open_in_memory();
  EXPECT_TRUE(s.has_value());
  for (const char* k : konten) EXPECT_TRUE(s->ensure_account(k, k, std::string(k) + "@x.de", "ews").has_value());
  return std::move(*s);
}

// The value of a successful store call; a failure fails the test with its text.
template <class T>
T ok(Ergebnis<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error().text();
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

template <class T>
T ok(sqlite::Ergebnis<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error().meldung;
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

}  // namespace korbel_store::testhilfe
