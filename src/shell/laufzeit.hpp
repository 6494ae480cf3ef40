// The shell's runtime: a small pool for tasks (short command work) and a growable pool for blocking
// jobs (store, network, locks). Both run closures on threads of their own; nothing here blocks the
// caller. One process-wide instance serves the program; tests make their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <future>
#include <string>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "plattform/datei.hpp"

namespace korbel {

/// Threads that run queued closures; a new thread is started whenever all are busy, up to `hoechstens`.
/// A thread that has worked gives the free top of its heap back to the system once it has found no work for `ruhe`,
/// and when it goes idle `ruhe` after it last did.
/// The destructor lets the queued work finish and joins every thread.
class Pool {
 public:
  explicit Pool(std::size_t hoechstens, std::chrono::milliseconds ruhe = std::chrono::seconds(30));
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Queues the closure; it runs on one of the pool's threads. An exception leaving it is swallowed.
  void starten(std::function<void()> arbeit);
  /// Waits until nothing is queued or running; answers whether anything was.
  bool abwarten();

 private:
  void arbeiten(std::stop_token halt);

  std::mutex mutex_;
  std::condition_variable_any bereit_;
  std::condition_variable_any leer_;
  std::deque<std::function<void()>> warteschlange_;
  std::vector<std::jthread> threads_;
  std::size_t frei_ = 0;
  std::size_t hoechstens_;
  std::chrono::milliseconds ruhe_;
  bool ende_ = false;
};

/// Tasks and blocking jobs, as the commands and background work use them.
class Laufzeit {
 public:
  Laufzeit(std::size_t aufgaben = 4, std::size_t blockierend = 64);
  /// Waits until tasks and jobs have all ended (they may start each other).
  void abwarten();
  ~Laufzeit() { abwarten(); }
  Laufzeit(const Laufzeit&) = delete;
  Laufzeit& operator=(const Laufzeit&) = delete;

  /// Short work that must not wait long for anything (a command of class task).
  void aufgabe(std::function<void()> arbeit) { aufgaben_.starten(std::move(arbeit)); }
  /// Work that may block on the store, the network or a lock (jobs and background jobs).
  void blockierend(std::function<void()> arbeit) { blockierend_.starten(std::move(arbeit)); }

  /// The process-wide runtime; lives until the process ends.
  static Laufzeit& gemeinsam();

 private:
  // Destroyed in reverse order: blocking jobs may still queue tasks while they finish.
  Pool aufgaben_;
  Pool blockierend_;
};

/// Runs `arbeit` on the blocking pool and waits for its result (from a task or a job). A job that ends
/// with an exception gives its description as the error text, which the caller puts into its own message.
template <class F>
auto blockierend_abwarten(Laufzeit& laufzeit, F arbeit) -> std::expected<decltype(arbeit()), std::string> {
  using T = decltype(arbeit());
  auto versprechen = std::make_shared<std::promise<T>>();
  auto zukunft = versprechen->get_future();
  laufzeit.blockierend([versprechen, arbeit = std::move(arbeit)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        arbeit();
        versprechen->set_value();
      } else {
        versprechen->set_value(arbeit());
      }
    } catch (...) {
      versprechen->set_exception(std::current_exception());
    }
  });
  try {
    if constexpr (std::is_void_v<T>) {
      zukunft.get();
      return {};
    } else {
      return zukunft.get();
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Die Arbeit im Hintergrund brach ab: ") +
                           korbel_plattform::datei::fehlertext(e));
  } catch (...) {
    return std::unexpected(std::string("Die Arbeit im Hintergrund brach ab."));
  }
}

}  // namespace korbel
