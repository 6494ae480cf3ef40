// One running program per data directory: an exclusive lock on `korbel.sperre` in the data directory (two
// processes replaying one outbox could send a mail twice), and a local channel through which a second start
// asks the running one to bring its window to the front.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace korbel {

class Einzelinstanz {
 public:
  enum class Lage { belegt, fehler };
  struct Verweigert {
    Lage lage;
    std::string text;  // the system's error text for `fehler`
  };

  /// Takes the lock (creating the directory 0700 and the file 0600 when missing); `belegt` while another
  /// process holds it.
  static std::expected<Einzelinstanz, Verweigert> sperren(const std::filesystem::path& datenverzeichnis);

  Einzelinstanz(Einzelinstanz&& o) noexcept;
  Einzelinstanz& operator=(Einzelinstanz&&) = delete;
  ~Einzelinstanz();

  /// Answers requests of later starts by calling `nach_vorne` on a thread of its own until destroyed.
  /// Only processes of the same user are heard.
  void zuhoeren(std::function<void()> nach_vorne);
  /// The program ends (its window is gone, it waits for the calls under way): a later start is told so instead of
  /// being told a window came to the front. The lock is held until this is destroyed.
  void enden();

 private:
  Einzelinstanz(int sperre, std::filesystem::path datenverzeichnis)
      : sperre_(sperre), verzeichnis_(std::move(datenverzeichnis)) {}
  int sperre_ = -1;
  int hoerer_ = -1;
  std::filesystem::path verzeichnis_;
  std::shared_ptr<std::atomic<bool>> endet_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread_;
};

/// What the program running for a data directory answered a later start.
enum class NachVorne { geholt, endet, niemand };

/// Asks the program running for this data directory to bring its window to the front.
NachVorne nach_vorne_bitten(const std::filesystem::path& datenverzeichnis);

}  // namespace korbel
