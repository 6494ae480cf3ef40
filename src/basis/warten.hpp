#pragma once
// A wait that a stop ends at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace korbel_basis {

// Waits `dauer` unless `stopp` is requested first: whether the whole wait passed. Holds no lock meanwhile.
inline bool abwarten(std::stop_token stopp, std::chrono::milliseconds dauer) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  cv.wait_for(l, stopp, dauer, [] { return false; });
  return !stopp.stop_requested();
}

}  // namespace korbel_basis
