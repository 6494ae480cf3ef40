#include "shell/befehle/nachpruefung.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/api.hpp"
#include "core/wartezeit.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "store/store.hpp"

namespace korbel::befehle::mail {
namespace {

using Stand = std::shared_ptr<std::atomic<std::uint64_t>>;

// The follow-up looks at one core.
struct Plan {
  std::weak_ptr<Kern> kern;
  std::weak_ptr<std::atomic<std::uint64_t>> stand;
  std::map<std::string, std::int64_t> seit;  // client token: since when its outcome has been open (planner clock)
  std::optional<std::int64_t> faellig;
  // While the outbox waits for an absent server: the pause before the current look, doubled with each look that
  // still finds it away.
  std::optional<std::int64_t> warteschritt;
};

// The process's plans and the thread that carries them out. Lock order: the core before `m`; the thread never holds
// `m` while it waits for a core.
struct Planer {
  std::mutex m;
  std::condition_variable cv;
  Nachpruefzeiten zeiten;
  // The tests' clocks; none: the steady clock and the wall clock. The plan runs on the steady clock, which a user
  // or time service setting the wall clock does not move; the wall clock only says how old the jobs found at start
  // are, since they were queued by an earlier run.
  std::optional<std::int64_t> uhr;
  std::optional<std::int64_t> wanduhr;
  std::vector<Plan> plaene;
  bool faden = false;
  bool laeuft = false;  // a look holds a core now

  std::int64_t jetzt() const {
    if (uhr) return *uhr;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t wand() const { return wanduhr ? *wanduhr : uhr ? *uhr : jetzt_ms(); }
  // The plan of `kern`; plans of cores their owners let go are dropped on the way.
  std::vector<Plan>::iterator plan_von(const std::shared_ptr<Kern>& kern) {
    std::erase_if(plaene, [](const Plan& p) { return p.kern.expired(); });
    return std::find_if(plaene.begin(), plaene.end(),
                        [&](const Plan& p) { return !p.kern.owner_before(kern) && !kern.owner_before(p.kern); });
  }
};

// For the end-to-end tests, which cut the server off for minutes in a few seconds: KORBEL_TEST_WARTEN_MS
// "ERST,HOECHSTENS" shortens the pauses of changes waiting for the server.
void testzeiten_lesen(Nachpruefzeiten& zeiten) {
  const char* text = std::getenv("KORBEL_TEST_WARTEN_MS");
  if (text == nullptr) return;
  long long erst = 0;
  long long hoechstens = 0;
  if (std::sscanf(text, "%lld,%lld", &erst, &hoechstens) != 2 || erst <= 0 || hoechstens < erst) return;
  zeiten.warten_erst = std::chrono::milliseconds(erst);
  zeiten.warten_hoechstens = std::chrono::milliseconds(hoechstens);
}

Planer& planer() {
  // Never destroyed: its thread may still wait while the process ends.
  static Planer* p = [] {
    auto* neu = new Planer();
    testzeiten_lesen(neu->zeiten);
    return neu;
  }();
  return *p;
}

void ausfuehren(Planer& p);

// The jobs with an unknown outcome of every mailbox of the core.
std::optional<std::vector<korbel_store::OutboxUngewiss>> ungewisse(korbel_app::api::Api& api) {
  std::vector<korbel_store::OutboxUngewiss> alle;
  std::vector<std::string> konten;
  if (!api.hauptkonto().empty()) konten.push_back(api.hauptkonto());
  for (const auto& teil : api.teilkonten()) konten.push_back(teil.name);
  for (const auto& konto : konten) {
    auto offen = api.store().outbox_ungewiss(konto);
    if (!offen) return std::nullopt;
    alle.insert(alle.end(), offen->begin(), offen->end());
  }
  return alle;
}

// The pause (seconds) the server asked for when changes of a mailbox of the core, or entries its editors kept on this
// computer, wait for it; none when none does.
std::optional<std::uint64_t> wartende(korbel_app::api::Api& api) {
  std::optional<std::uint64_t> warten = api.entwuerfe_warten();
  if (const auto pause = api.postausgang_wartet()) {
    std::vector<std::string> konten;
    if (!api.hauptkonto().empty()) konten.push_back(api.hauptkonto());
    for (const auto& teil : api.teilkonten()) konten.push_back(teil.name);
    for (const auto& konto : konten) {
      auto zeilen = api.store().pending(konto, 1);
      if (zeilen && !zeilen->empty()) return std::max(*pause, warten.value_or(0));
    }
  }
  return warten;
}

// `nach_blick`: called by a look that found the server still away, which doubles the pause before the next; any
// other call keeps the pause and plans the next look no later than it was.
void planen(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern, const Stand& stand, bool nach_blick) {
  const auto offen = ungewisse(api);
  if (!offen) return;
  const auto warten = wartende(api);
  auto& p = planer();
  std::lock_guard l(p.m);
  auto plan = p.plan_von(kern);
  if (offen->empty() && !warten) {
    if (plan != p.plaene.end()) p.plaene.erase(plan);
    p.cv.notify_all();
    return;
  }
  const std::int64_t jetzt = p.jetzt();
  // A core planned for the first time (at start) finds jobs left from before: each has been open at least since it
  // was queued, so a job that waited long before the program ended is not looked for for another hour. Later jobs
  // are open from the moment the planner sees them. A job queued "in the future" of a wall clock set back since is
  // as young as one queued now.
  const bool erstmals = plan == p.plaene.end();
  if (erstmals) plan = p.plaene.insert(p.plaene.end(), Plan{kern, stand, {}, std::nullopt, std::nullopt});
  const std::int64_t wand = p.wand();
  std::map<std::string, std::int64_t> seit;
  for (const auto& u : *offen) {
    const auto alt = plan->seit.find(u.client_token);
    seit[u.client_token] = alt != plan->seit.end() ? alt->second
                           : erstmals              ? jetzt - std::max<std::int64_t>(0, wand - u.created_at)
                                                   : jetzt;
  }
  plan->seit = std::move(seit);
  plan->stand = stand;
  const auto bisher = plan->faellig;
  plan->faellig.reset();  // without a look due the plan stays, remembering since when each job is open
  if (!plan->seit.empty()) {
    std::int64_t juengstes = std::numeric_limits<std::int64_t>::min();
    for (const auto& [token, wann] : plan->seit) juengstes = std::max(juengstes, wann);
    const auto alter = std::chrono::milliseconds(std::max<std::int64_t>(0, jetzt - juengstes));
    if (alter < p.zeiten.eilig) {
      plan->faellig = jetzt + p.zeiten.takt.count();
    } else if (alter < p.zeiten.hoechstens) {
      plan->faellig = jetzt + p.zeiten.ruhig.count();
    }
  }
  // Changes waiting for an absent server are replayed again after a pause that grows with each look that still
  // finds it away, and never less than the pause it asked for; they are never given up for waiting. Meanwhile the
  // looks for unknown outcomes keep that pace too: they would only meet the same absent server. A user's action
  // in between (which tried the server itself) neither lengthens the pause nor puts the next look off.
  if (warten) {
    if (!plan->warteschritt) {
      plan->warteschritt = p.zeiten.warten_erst.count();
    } else if (nach_blick) {
      plan->warteschritt = std::min<std::int64_t>(*plan->warteschritt * 2, p.zeiten.warten_hoechstens.count());
    }
    const std::int64_t pause = std::max<std::int64_t>(
        *plan->warteschritt, static_cast<std::int64_t>(korbel_core::error::wartezeit_begrenzt(*warten)) * 1000);
    plan->faellig = !nach_blick && bisher ? std::min(*bisher, jetzt + pause) : jetzt + pause;
  } else {
    plan->warteschritt.reset();
  }
  if (!p.faden) {
    std::thread([&p] { ausfuehren(p); }).detach();
    p.faden = true;
  }
  p.cv.notify_all();
}

// One look: the replay of every mailbox under the core, which marks done what the server turns out to have carried
// out, then what the editors kept waiting for the server, then the core's next plan.
void nachsehen(const std::shared_ptr<Kern>& kern, const Stand& stand) {
  try {
    auto k = kern->sperren();
    if (!k) return;
    std::atomic<std::uint64_t> ohne_zaehler{0};
    auto n = postausgang_leeren(**k, stand ? *stand : ohne_zaehler, false);
    if (n && *n > 0 && stand) stand->fetch_add(1);
    if ((**k).entwuerfe_warten()) {
      // Saved or refused now: the lists and the editors' notes change.
      auto nachtrag = (**k).entwuerfe_nachtragen(jetzt_ms());
      if (nachtrag && nachtrag->gespeichert + nachtrag->abgewiesen > 0 && stand) stand->fetch_add(1);
    }
    planen(**k, kern, stand, true);
  } catch (...) {
    // A look that broke down is not planned again; the next replay plans anew.
  }
}

void ausfuehren(Planer& p) {
  for (;;) {
    std::shared_ptr<Kern> kern;
    Stand stand;
    {
      std::unique_lock l(p.m);
      for (;;) {
        std::erase_if(p.plaene, [](const Plan& x) { return x.kern.expired(); });
        auto naechster = p.plaene.end();
        for (auto it = p.plaene.begin(); it != p.plaene.end(); ++it) {
          if (it->faellig && (naechster == p.plaene.end() || *it->faellig < *naechster->faellig)) naechster = it;
        }
        if (naechster == p.plaene.end()) {
          p.cv.wait(l);
          continue;
        }
        const std::int64_t jetzt = p.jetzt();
        if (*naechster->faellig <= jetzt) {
          naechster->faellig.reset();
          kern = naechster->kern.lock();
          stand = naechster->stand.lock();
          p.laeuft = true;
          break;
        }
        p.cv.wait_for(l, std::chrono::milliseconds(*naechster->faellig - jetzt));
      }
    }
    // The core is held only for the look: a core its owner has let go is not kept alive by a plan.
    if (kern) nachsehen(kern, stand);
    kern.reset();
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

void nachpruefuhr_stellen(std::optional<std::int64_t> zeit, std::optional<std::int64_t> wand) {
  auto& p = planer();
  std::lock_guard l(p.m);
  p.uhr = zeit;
  p.wanduhr = wand;
  p.cv.notify_all();
}

void nachpruefung_planen(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern, const Stand& stand) {
  planen(api, kern, stand, false);
}

void nachtrag_vormerken(korbel_app::api::Api& api, const std::shared_ptr<Kern>& kern, const Stand& stand) noexcept {
  // The caller's own answer stands: a plan that cannot be made leaves the replay to the next synchronisation.
  try {
    {
      auto& p = planer();
      std::lock_guard l(p.m);
      // A look planned or under way makes the replay, at the pace the server set so far.
      if (auto plan = p.plan_von(kern); p.laeuft || (plan != p.plaene.end() && plan->faellig)) return;
    }
    planen(api, kern, stand, false);
  } catch (...) {}
}

std::optional<std::int64_t> nachpruefung_faellig(const std::shared_ptr<Kern>& kern) {
  auto& p = planer();
  std::lock_guard l(p.m);
  auto plan = p.plan_von(kern);
  return plan == p.plaene.end() ? std::nullopt : plan->faellig;
}

bool nachpruefung_ruht() {
  auto& p = planer();
  std::lock_guard l(p.m);
  const std::int64_t jetzt = p.jetzt();
  return !p.laeuft && std::none_of(p.plaene.begin(), p.plaene.end(), [&](const Plan& x) {
    return x.faellig && *x.faellig <= jetzt && !x.kern.expired();
  });
}

}  // namespace korbel::befehle::mail
