#pragma once
// For the core's tests only: a private temporary directory and cores over scriptable fake backends that the test
// keeps a handle on.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/api.hpp"
#include "testing/fake_backend.hpp"

namespace korbel_app::api::testhilfe {

class Verzeichnis {
 public:
  Verzeichnis() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-api-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  ~Verzeichnis() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  Verzeichnis(const Verzeichnis&) = delete;
  Verzeichnis& operator=(const Verzeichnis&) = delete;
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

// A fake the test keeps scripting after the core took it over.
inline std::unique_ptr<korbel_core::backend::Backend> geteilt(const std::shared_ptr<korbel_testing::FakeBackend>& f) {
  return std::make_unique<korbel_core::backend::Geteilt>(f);
}

// A core for `konto` over `fake`, in memory or in `ablage`.
inline Api kern(const std::shared_ptr<korbel_testing::FakeBackend>& fake, std::string_view konto = "ich@firma.de",
                const std::optional<std::filesystem::path>& ablage = std::nullopt) {
  auto api = Api::mit_backend(ablage, geteilt(fake), konto, konto);
  if (!api) {
    ADD_FAILURE() << api.error().text();
    std::abort();
  }
  return std::move(*api);
}

// The display text of a failed result, or "ok".
template <class T>
std::string fehlertext(const ApiErgebnis<T>& e) {
  return e ? std::string("ok") : e.error().text();
}

}  // namespace korbel_app::api::testhilfe
