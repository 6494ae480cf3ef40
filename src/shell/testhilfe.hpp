// Test helpers of the shell: an application state over in-memory readers and a call that waits for its
// one answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/app_state.hpp"
#include "shell/befehle/nachpruefung.hpp"
#include "shell/befehle/plugins.hpp"
#include "shell/bruecke.hpp"
#include "shell/werkzeug.hpp"

namespace korbel::testhilfe {

/// Waits (up to 30 s) until the follow-up planner has made every look that is due; true when it has.
inline bool nachpruefung_abgewartet() {
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!befehle::mail::nachpruefung_ruht() && std::chrono::steady_clock::now() < ende) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return befehle::mail::nachpruefung_ruht();
}

/// A state whose readers live in memory; the core is left out (commands that need it are not under test).
inline std::unique_ptr<AppState> zustand() {
  auto s = std::make_unique<AppState>();
  auto leser = Leser::fluechtig();
  if (!leser) throw std::runtime_error(leser.error().text());
  s->leser = geteilt<Leser>(std::move(*leser));
  s->leser_hintergrund = s->leser;
  auto kern = korbel_app::api::Api::ohne_konto(std::nullopt);
  if (!kern) throw std::runtime_error(kern.error().text());
  s->kern = std::make_shared<Kern>(std::move(*kern));
  s->hinweis = geteilt<std::optional<std::string>>();
  s->stand = std::make_shared<std::atomic<std::uint64_t>>(0);
  s->vordergrund = std::make_shared<std::atomic<std::uint64_t>>(0);
  s->modell_gesetzt = geteilt<bool>(false);
  s->modell = geteilt<ModellSlot>();
  s->fortschritt = geteilt<korbel_app::dto::FortschrittDto>();
  s->letzter_status = geteilt<std::optional<korbel_app::dto::StatusDto>>();
  s->push_haupt = geteilt<std::optional<Hintergrundgriff>>();
  s->push_geteilt = geteilt<std::vector<Hintergrundgriff>>();
  s->entdeckung = geteilt<std::optional<Hintergrundgriff>>();
  s->plugin_hol_stand = geteilt<PluginHolStandDto>();
  s->offene = std::make_shared<werkzeug::Offene>();
  return s;
}

/// Poisons a shared lock the way a failing holder does.
template <class T>
void vergiften(korbel_basis::Geschuetzt<T>& g) {
  try {
    auto z = g.sperren();
    throw std::runtime_error("Abbruch im Halter");
  } catch (const std::runtime_error&) {}
}

/// Collects the answers of one call; `warten` gives the first and fails the test after 60 s (a loaded machine).
struct Empfang {
  std::shared_ptr<std::promise<Antwort>> versprechen = std::make_shared<std::promise<Antwort>>();
  std::shared_ptr<std::atomic<int>> anzahl = std::make_shared<std::atomic<int>>(0);
  std::future<Antwort> zukunft = versprechen->get_future();

  Antworten antworten() {
    return [v = versprechen, n = anzahl](Antwort a) {
      if (n->fetch_add(1) == 0) v->set_value(std::move(a));
    };
  }
  Antwort warten() {
    if (zukunft.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("keine Antwort");
    }
    return zukunft.get();
  }
};

}  // namespace korbel::testhilfe
