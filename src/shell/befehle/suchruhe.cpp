#include "shell/befehle/suchruhe.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korbel::befehle::mail {
namespace {

using Uhr = std::chrono::steady_clock;
using Griff = std::weak_ptr<korbel_basis::Geschuetzt<Leser>>;

// The process's one plan and the thread that carries it out. The thread never holds `m` while it waits for a
// reader.
struct Planer {
  std::mutex m;
  std::condition_variable cv;
  std::chrono::milliseconds pause{30'000};
  std::vector<Griff> leser;  // those searched since the last hand-back
  std::optional<Uhr::time_point> faellig;
  bool faden = false;
  bool laeuft = false;
};

Planer& planer() {
  // Never destroyed: its thread may still wait while the process ends.
  static Planer* p = new Planer();
  return *p;
}

void ausfuehren(Planer& p) {
  for (;;) {
    std::vector<Griff> leser;
    {
      std::unique_lock l(p.m);
      while (!p.faellig || Uhr::now() < *p.faellig) {
        if (p.faellig)
          p.cv.wait_until(l, *p.faellig);
        else
          p.cv.wait(l);
      }
      p.faellig.reset();
      leser = std::exchange(p.leser, {});
      p.laeuft = true;
    }
    for (const auto& griff : leser) {
      const auto l = griff.lock();
      if (!l) continue;
      auto gesperrt = l->sperren();
      // A failure leaves the pages where they are; the next search plans again.
      if (gesperrt) (void)(*gesperrt)->suchspeicher_abgeben();
    }
    std::lock_guard l(p.m);
    p.laeuft = false;
  }
}

}  // namespace

void suchruhe_setzen(std::chrono::milliseconds pause) {
  auto& p = planer();
  std::lock_guard l(p.m);
  p.pause = pause;
}

void nach_suche(const Geteilt<Leser>& leser) {
  if (!leser) return;
  auto& p = planer();
  std::lock_guard l(p.m);
  const bool bekannt = std::any_of(p.leser.begin(), p.leser.end(),
                                   [&](const Griff& g) { return !g.owner_before(leser) && !leser.owner_before(g); });
  if (!bekannt) p.leser.emplace_back(leser);
  p.faellig = Uhr::now() + p.pause;
  if (!p.faden) {
    p.faden = true;
    std::thread([&p] { ausfuehren(p); }).detach();
  }
  p.cv.notify_all();
}

bool suchruhe_ruht() {
  auto& p = planer();
  std::lock_guard l(p.m);
  return !p.faellig && !p.laeuft;
}

}  // namespace korbel::befehle::mail
