#include "sync/phasen.hpp"

namespace korbel_sync::phasen {

namespace {
std::array<std::atomic<std::int64_t>, phasen_anzahl> zeiten{};
}

std::array<std::int64_t, phasen_anzahl> stand() {
  std::array<std::int64_t, phasen_anzahl> r{};
  for (std::size_t i = 0; i < phasen_anzahl; ++i) r[i] = zeiten[i].load(std::memory_order_relaxed);
  return r;
}

void zuruecksetzen() {
  for (auto& z : zeiten) z.store(0, std::memory_order_relaxed);
}

void buchen(Phase p, std::chrono::steady_clock::duration d) {
  zeiten[static_cast<std::size_t>(p)].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(),
                                                std::memory_order_relaxed);
}

}  // namespace korbel_sync::phasen
