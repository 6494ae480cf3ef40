#pragma once
// Geschuetzt<T>: a value behind a mutex that remembers when a holder left it half-changed.
// A guard released while an exception unwinds marks the lock poisoned; a poisoned lock stays
// poisoned, and every later taker gets `Vergiftet` instead of the value.
#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace korbel_basis {

// The answer of a poisoned lock.
struct Vergiftet {
  static constexpr const char* meldung = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";
  std::string text() const { return meldung; }
};

template <class T>
class Geschuetzt {
 public:
  // Exclusive access to the value for as long as the guard lives.
  class Zugriff {
   public:
    Zugriff(Zugriff&& o) noexcept
        : besitzer_(std::exchange(o.besitzer_, nullptr)), sperre_(std::move(o.sperre_)), ausnahmen_(o.ausnahmen_) {}
    Zugriff& operator=(Zugriff&&) = delete;
    Zugriff(const Zugriff&) = delete;
    Zugriff& operator=(const Zugriff&) = delete;

    ~Zugriff() {
      if (besitzer_ && std::uncaught_exceptions() > ausnahmen_) {
        besitzer_->vergiftet_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return besitzer_->wert_; }
    T* operator->() const { return &besitzer_->wert_; }

   private:
    friend class Geschuetzt;
    Zugriff(Geschuetzt* besitzer, std::unique_lock<std::mutex> sperre)
        : besitzer_(besitzer), sperre_(std::move(sperre)), ausnahmen_(std::uncaught_exceptions()) {}

    Geschuetzt* besitzer_;
    std::unique_lock<std::mutex> sperre_;
    int ausnahmen_;
  };

  Geschuetzt() = default;
  explicit Geschuetzt(T wert) : wert_(std::move(wert)) {}
  Geschuetzt(const Geschuetzt&) = delete;
  Geschuetzt& operator=(const Geschuetzt&) = delete;

  // Waits for the lock. Fails when a former holder poisoned it.
  std::expected<Zugriff, Vergiftet> sperren() {
    std::unique_lock<std::mutex> sperre(mutex_);
    return freigeben(std::move(sperre));
  }

  // Takes the lock only when it is free now; nothing when another thread holds it.
  std::optional<std::expected<Zugriff, Vergiftet>> versuchen() {
    std::unique_lock<std::mutex> sperre(mutex_, std::try_to_lock);
    if (!sperre.owns_lock()) return std::nullopt;
    return freigeben(std::move(sperre));
  }

  // Runs f(T&) under the lock and returns its result, or Vergiftet.
  template <class F>
  auto mit(F&& f) -> std::expected<std::invoke_result_t<F, T&>, Vergiftet> {
    auto z = sperren();
    if (!z) return std::unexpected(z.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::forward<F>(f)(**z);
      return {};
    } else {
      return std::forward<F>(f)(**z);
    }
  }

  bool vergiftet() const { return vergiftet_.load(std::memory_order_acquire); }

 private:
  std::expected<Zugriff, Vergiftet> freigeben(std::unique_lock<std::mutex> sperre) {
    if (vergiftet()) return std::unexpected(Vergiftet{});
    return Zugriff(this, std::move(sperre));
  }

  std::mutex mutex_;
  std::atomic<bool> vergiftet_{false};
  T wert_{};
};

}  // namespace korbel_basis
