#include "shell/befehle/nachpruefung.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/api.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "store/store.hpp"

namespace korbel::befehle::mail {
namespace {

using Uhr = std::chrono::steady_clock;
using Stand = std::shared_ptr<std::atomic<std::uint64_t>>;

// The process's one plan and the thread that carries it out. Lock order: the core before `m`; the thread never
// holds `m` while it waits for the core.
struct Planer {
  std::mutex m;
  std::condition_variable cv;
  Nachpruefzeiten zeiten;
  std::weak_ptr<Kern> kern;
  std::weak_ptr<std::atomic<std::uint64_t>> stand;
  std::optional<Uhr::time_point> faellig;
  std::optional<Uhr::time_point> seit;  // since when the core has had jobs with an unknown outcome
  bool faden = false;
  bool laeuft = false;  // a look holds the core now
};

Planer& planer() {
  // Never destroyed: its thread may still wait while the process ends.
  static Planer* p = new Planer();
  return *p;
}

void ausfuehren(Planer& p);

void planen(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern, const Stand& stand) {
  const auto offen = api.store().outbox_ungewiss();
  if (!offen) return;
  auto& p = planer();
  std::lock_guard l(p.m);
  const auto geplant = p.kern.lock();
  if (*offen == 0) {
    // Nothing left to look for in this core; a plan for another core stays.
    if (!geplant || geplant == kern) {
      p.faellig.reset();
      p.seit.reset();
    }
    return;
  }
  const auto jetzt = Uhr::now();
  if (!p.seit || geplant != kern) p.seit = jetzt;
  p.faellig = jetzt + (jetzt - *p.seit < p.zeiten.eilig ? p.zeiten.takt : p.zeiten.ruhig);
  p.kern = kern;
  p.stand = stand;
  if (!p.faden) {
    p.faden = true;
    std::thread([&p] { ausfuehren(p); }).detach();
  }
  p.cv.notify_all();
}

// One look: the replay of every mailbox under the core, which marks done what the server turns out to have carried
// out, then the next plan.
void nachsehen(const std::shared_ptr<Kern>& kern, const Stand& stand) {
  try {
    auto k = kern->sperren();
    if (!k) return;
    std::atomic<std::uint64_t> ohne_zaehler{0};
    auto n = postausgang_leeren(**k, stand ? *stand : ohne_zaehler, false);
    if (n && *n > 0 && stand) stand->fetch_add(1);
    planen(**k, kern, stand);
  } catch (...) {
    // A look that broke down is not planned again; the next replay plans anew.
  }
}

void ausfuehren(Planer& p) {
  for (;;) {
    std::weak_ptr<Kern> kern;
    std::weak_ptr<std::atomic<std::uint64_t>> stand;
    {
      std::unique_lock l(p.m);
      while (!p.faellig || Uhr::now() < *p.faellig) {
        if (p.faellig)
          p.cv.wait_until(l, *p.faellig);
        else
          p.cv.wait(l);
      }
      p.faellig.reset();
      kern = p.kern;
      stand = p.stand;
      p.laeuft = true;
    }
    // The core is held only for the look: a core its owner has let go is not kept alive by a plan.
    if (auto k = kern.lock()) nachsehen(k, stand.lock());
    std::lock_guard l(p.m);
    p.laeuft = false;
  }
}

}  // namespace

void nachpruefzeiten_setzen(Nachpruefzeiten zeiten) {
  auto& p = planer();
  std::lock_guard l(p.m);
  p.zeiten = zeiten;
}

void nachpruefung_planen(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern, const Stand& stand) {
  planen(api, kern, stand);
}

bool nachpruefung_ruht() {
  auto& p = planer();
  std::lock_guard l(p.m);
  return !p.faellig && !p.laeuft;
}

}  // namespace korbel::befehle::mail
