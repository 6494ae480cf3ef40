// What every mail command shares: the clock, the reading of `konto`, the core job with its own text for a
// job that broke down, and the detached outbox replay that follows a local change.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "plattform/datei.hpp"
#include "shell/app_state.hpp"
#include "shell/befehl.hpp"

namespace korbel::befehle::mail {

/// Wall-clock time in epoch milliseconds; 0 when the clock stands before 1970.
std::int64_t jetzt_ms();

/// The account trimmed; none when absent or blank.
std::optional<std::string> getrimmt(const std::optional<std::string>& konto);

/// An optional argument as a view for the read side.
inline std::optional<std::string_view> sicht(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

/// `vorlage` with the description of a job that broke down in place of its "{}".
std::string abbruchtext(std::string_view vorlage, std::string_view beschreibung);

/// Runs `arbeit` (answering an Ergebnis); an exception that escapes it is answered with `vorlage`. A lock the
/// work held while it broke down is left poisoned.
template <class F>
Ergebnis abgefangen(std::string_view vorlage, F&& arbeit) {
  try {
    return std::forward<F>(arbeit)();
  } catch (const std::exception& e) {
    return std::unexpected(abbruchtext(vorlage, korbel_plattform::datei::fehlertext(e)));
  } catch (...) {
    return std::unexpected(abbruchtext(vorlage, "unbekannter Fehler"));
  }
}

/// Runs `arbeit(Leser&)` under a reader's lock as a reader job does: waiting, without logging the wait.
template <class F>
Ergebnis im_leser(const Geteilt<Leser>& leser, F&& arbeit) {
  auto z = leser->sperren();
  if (!z) return std::unexpected(z.error().text());
  return std::forward<F>(arbeit)(**z);
}

/// Runs `arbeit(Api&)` under the core's lock, waiting for it; a poisoned core answers the poisoned-lock text.
template <class F>
Ergebnis mit_kern(AppState& s, F&& arbeit) {
  auto k = s.kern->sperren();
  if (!k) return std::unexpected(k.error().text());
  return std::forward<F>(arbeit)(**k);
}

/// How a replay after a local change reports back.
enum class Nachzug {
  still,    // the result is not looked at
  zaehlen,  // the change counter rises once when anything went out; refused moves and deletions come back
  melden,   // the counter as `zaehlen`, and a failing replay becomes the background notice
};

/// Starts the detached outbox replay (waits for the core, replays every mailbox) after a local change.
void postausgang_nachziehen(Ruf& ruf, Nachzug art);
/// The same for a change made without a command call (the tool calls of the agent, MCP clients and plug-in pages),
/// on the blocking pool of `laufzeit`, over the core, the change counter and the background notice given. Nothing
/// starts without a core; without a counter or a notice nothing is counted or reported.
void postausgang_nachziehen(Laufzeit& laufzeit, std::shared_ptr<Kern> kern,
                            std::shared_ptr<std::atomic<std::uint64_t>> stand,
                            Geteilt<std::optional<std::string>> hinweis, Nachzug art);

/// One replay under a held core; answers the entries carried out, or the error. With `zurueckholen`, messages
/// whose move or deletion the replay gave up on are fetched back (the server still holds them, so they must not
/// vanish from view) and the counter rises when any came back. Only moves, deletions and the explicit replays
/// look: the check reads every open entry.
korbel_app::api::ApiErgebnis<std::uint64_t> postausgang_leeren(korbel_app::api::Api& api,
                                                               std::atomic<std::uint64_t>& stand, bool zurueckholen);

}  // namespace korbel::befehle::mail
