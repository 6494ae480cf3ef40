#pragma once
// Where a synchronisation spends its time, summed over the whole process: backend calls, store writes, the
// full-text index and the embedding queue. Benchmarks read and reset it; the cost is two clock reads per measure.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace korbel_sync::phasen {

enum class Phase { backend, speichern, volltext, einbettung };
inline constexpr std::size_t phasen_anzahl = 4;

// Nanoseconds spent in each phase since the last reset. Phases that run on different threads overlap in time.
std::array<std::int64_t, phasen_anzahl> stand();
void zuruecksetzen();
void buchen(Phase p, std::chrono::steady_clock::duration d);

// Books the time from its construction to its end to one phase.
class Messung {
 public:
  explicit Messung(Phase p) : phase_(p) {}
  Messung(const Messung&) = delete;
  Messung& operator=(const Messung&) = delete;
  ~Messung() { buchen(phase_, std::chrono::steady_clock::now() - anfang_); }

 private:
  Phase phase_;
  std::chrono::steady_clock::time_point anfang_ = std::chrono::steady_clock::now();
};

}  // namespace korbel_sync::phasen
