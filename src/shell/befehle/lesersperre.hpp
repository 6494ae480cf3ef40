// The reader lock procedure every command that reads through the UI's `Leser` follows: note the time, lock,
// answer the poisoned-lock text when a holder failed, log a wait of 20 ms or more as "warten"/"leser".
#pragma once

#include <chrono>
#include <utility>

#include "shell/app_state.hpp"
#include "shell/befehl.hpp"
#include "shell/leistung.hpp"

namespace korbel::befehle {

/// Runs `arbeit(Leser&)` (answering an Ergebnis) under the UI reader's lock.
template <class F>
Ergebnis mit_leser(const Geteilt<Leser>& leser, F&& arbeit) {
  auto beginn = std::chrono::steady_clock::now();
  auto zugriff = leser->sperren();
  if (!zugriff) return std::unexpected(zugriff.error().text());
  auto ms = leistung::ms_seit(beginn);
  if (ms >= 20) leistung::schreiben("warten", static_cast<leistung::Millisekunden>(ms), "leser");
  return std::forward<F>(arbeit)(**zugriff);
}

template <class F>
Ergebnis mit_leser(Ruf& ruf, F&& arbeit) {
  return mit_leser(ruf.zustand().leser, std::forward<F>(arbeit));
}

/// A result of the read side as JSON through `schreiben(T) -> Ergebnis`, or its display text.
template <class T, class F>
Ergebnis antwort_aus(korbel_app::api::ApiErgebnis<T> r, F&& schreiben) {
  if (!r) return std::unexpected(fehlertext(r.error()));
  return std::forward<F>(schreiben)(std::move(*r));
}

}  // namespace korbel::befehle
