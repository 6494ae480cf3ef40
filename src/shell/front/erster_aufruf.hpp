// The page's first call across the bridge, told once to whoever waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace korbel::front {

class ErsterAufruf {
 public:
  /// `erst` runs once the first call has come, at once when it has already.
  void warten(std::function<void()> erst) {
    std::unique_lock lock(sperre_);
    if (!gekommen_.load()) {
      erst_ = std::move(erst);
      return;
    }
    lock.unlock();
    if (erst) erst();
  }

  /// A call of the page has come (from any thread).
  void gekommen() {
    if (gekommen_.load()) return;
    std::unique_lock lock(sperre_);
    if (gekommen_.exchange(true)) return;
    auto erst = std::move(erst_);
    lock.unlock();
    if (erst) erst();
  }

 private:
  std::mutex sperre_;
  std::atomic<bool> gekommen_{false};
  std::function<void()> erst_;
};

}  // namespace korbel::front
