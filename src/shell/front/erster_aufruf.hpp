// The page's calls across the bridge that the commands answered: the first told once to whoever waits for it, and
// each one to whoever asked to hear of every answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace korbel::front {

class ErsterAufruf {
 public:
  /// `erst` runs once the first call has been answered, at once when it has already.
  void warten(std::function<void()> erst) {
    std::unique_lock lock(sperre_);
    if (!gekommen_.load()) {
      erst_ = std::move(erst);
      return;
    }
    lock.unlock();
    if (erst) erst();
  }

  /// `jede` runs after every answered call from now on (after `erst` for the first).
  void jedes_mal(std::function<void()> jede) {
    std::lock_guard lock(sperre_);
    jede_ = jede ? std::make_shared<const std::function<void()>>(std::move(jede)) : nullptr;
  }

  /// A call of the page has been answered (from any thread).
  void gekommen() {
    std::unique_lock lock(sperre_);
    std::function<void()> erst;
    if (!gekommen_.exchange(true)) erst = std::move(erst_);
    const auto jede = jede_;
    lock.unlock();
    if (erst) erst();
    if (jede) (*jede)();
  }

 private:
  std::mutex sperre_;
  std::atomic<bool> gekommen_{false};
  std::function<void()> erst_;
  std::shared_ptr<const std::function<void()>> jede_;
};

}  // namespace korbel::front
