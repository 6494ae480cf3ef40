#pragma once
// The live preview of a chat answer while the model writes it.
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <string>

#include "basis/uhr.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"

namespace korbel::mitarbeiter {

// The live preview of a chat answer, written through its own store connection at most every 400 ms.
class Vorschau {
 public:
  Vorschau(std::filesystem::path verzeichnis, int64_t arbeit, int64_t gespraech, bool aktiv, korbel_basis::Uhr uhr)
      : verzeichnis_(std::move(verzeichnis)),
        arbeit_(arbeit),
        gespraech_(gespraech),
        aktiv_(aktiv),
        uhr_(std::move(uhr)),
        zuletzt_(uhr_()) {}

  void operator()(const std::string& text) {
    if (!aktiv_ || text.empty()) return;
    {
      std::lock_guard lock(mutex_);
      const int64_t jetzt = uhr_();
      if (jetzt - zuletzt_ < 400 || text == letzter_) return;
      zuletzt_ = jetzt;
      letzter_ = text;
    }
    auto s = Speicher::oeffnen(verzeichnis_);
    if (!s) return;
    auto ab = s->abgebrochen(arbeit_);
    if (!ab || *ab) return;
    (void)s->setzen(fmt::format("live:{}", gespraech_),
                    speicher::intern::kompakt(Json{{"arbeit", arbeit_}, {"text", text}}));
  }

 private:
  std::filesystem::path verzeichnis_;
  int64_t arbeit_;
  int64_t gespraech_;
  bool aktiv_;
  korbel_basis::Uhr uhr_;
  std::mutex mutex_;
  int64_t zuletzt_;
  std::string letzter_;
};

}  // namespace korbel::mitarbeiter
