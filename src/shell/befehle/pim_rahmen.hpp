// The frame the calendar, contact, task, note and reminder commands share: a job that works on the core (or,
// for the calendar colours, on the UI reader) under its lock, the text a job answers when a fault breaks it off,
// the change counter, and the optional arguments as the read side takes them.
#pragma once

#include <exception>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/dto/pim.hpp"
#include "app/sicht/kennung.hpp"
#include "basis/unicode.hpp"
#include "plattform/datei.hpp"
#include "shell/app_state.hpp"
#include "shell/befehl.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/nachpruefung.hpp"

namespace korbel::befehle {

/// How a job answers a broken-off run: `abbruch` holds one {} for the fault's description; the reminder
/// commands answer the description alone and describe a poisoned lock in the runtime's own words.
struct Jobtexte {
  std::string_view abbruch = "{}";
  bool kurz_vergiftet = false;
};

/// The runtime's own description of a poisoned lock, which the reminder commands answer.
inline constexpr std::string_view vergiftet_kurz = "poisoned lock: another task failed inside";

inline Jobtexte jobtexte(std::string_view abbruch) { return Jobtexte{abbruch, false}; }

/// Runs `arbeit(T&) -> Ergebnis` under the lock of `geschuetzt` (waiting as long as it takes, unmeasured). A fault
/// escaping from the work poisons the lock and is answered with the job-failure text.
template <class T, class F>
Ergebnis im_job(korbel_basis::Geschuetzt<T>& geschuetzt, const Jobtexte& texte, F&& arbeit) {
  try {
    auto zugriff = geschuetzt.sperren();
    if (!zugriff) {
      if (texte.kurz_vergiftet) return std::unexpected(std::string(vergiftet_kurz));
      return std::unexpected(zugriff.error().text());
    }
    return std::forward<F>(arbeit)(**zugriff);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(texte.abbruch), korbel_plattform::datei::fehlertext(e)));
  } catch (...) {
    return std::unexpected(fmt::format(fmt::runtime(texte.abbruch), "unbekannter Fehler"));
  }
}

/// The core job of a command: `arbeit(Api&) -> Ergebnis` under the core lock.
template <class F>
Ergebnis im_kern(Ruf& ruf, const Jobtexte& texte, F&& arbeit) {
  auto kern = ruf.zustand().kern;
  if (!kern) return std::unexpected(std::string("Kein Kern vorhanden."));
  return im_job(*kern, texte, std::forward<F>(arbeit));
}

/// As im_kern; a success raises the change counter by one afterwards, outside the lock.
template <class F>
Ergebnis im_kern_gezaehlt(Ruf& ruf, const Jobtexte& texte, F&& arbeit) {
  auto stand = ruf.zustand().stand;
  auto ergebnis = im_kern(ruf, texte, std::forward<F>(arbeit));
  if (ergebnis && stand) stand->fetch_add(1, std::memory_order_seq_cst);
  return ergebnis;
}

/// The work of a command whose change the core may keep on this computer while its server cannot take it: after it,
/// still under the core's lock, the replay of what is kept is planned, so that it reaches the server as soon as the
/// server answers again.
template <class F>
auto aufbewahrend(Ruf& ruf, F&& arbeit) {
  return [&ruf, arbeit = std::forward<F>(arbeit)](korbel_app::api::Api& api) mutable -> Ergebnis {
    Ergebnis r = arbeit(api);
    mail::nachtrag_vormerken(api, ruf.zustand().kern, ruf.zustand().stand);
    return r;
  };
}

/// An optional text argument as the read side takes it.
inline std::optional<std::string_view> sicht(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

/// The answer when the server took a change and only the local copy failed: the user learns that it is saved
/// (a retry would create a second item) and that the lists catch up at the next synchronisation.
inline std::string nur_kopie_fehlt(std::string_view was, const korbel_app::api::ApiError& fehler) {
  return fmt::format(
      "{}, nur die Kopie auf diesem Rechner ließ sich nicht schreiben ({}). Die Listen zeigen den neuen Stand nach "
      "dem nächsten Abgleich.",
      was, fehler.text());
}

/// Whether a failure of the core is one of its store.
inline bool speicherfehler(const korbel_app::api::ApiError& fehler) {
  return fehler.ist<korbel_app::api::api_fehler::Store>();
}

/// The answer of a write the server takes first: when `nach_dem_server` (everything the core reads before it asks
/// the server worked) and the core then failed in its store, the server holds the change and the user is told so;
/// otherwise the result as JSON through `schreiben`, or the core's display text.
template <class T, class F>
Ergebnis server_antwort(korbel_app::api::ApiErgebnis<T> r, bool nach_dem_server, std::string_view was, F&& schreiben) {
  if (!r && nach_dem_server && speicherfehler(r.error())) return std::unexpected(nur_kopie_fehlt(was, r.error()));
  if constexpr (std::is_void_v<T>) {
    return leer_oder_fehler(r);
  } else {
    return antwort_aus(std::move(r), std::forward<F>(schreiben));
  }
}

/// What a task or note command may do with an item before the core keeps it only on this machine.
struct Sammelart {
  std::string_view vorsilbe;  // of local-only ids
  bool korbel_core::backend::Capabilities::*faehigkeit;
  std::string_view mehrzahl;  // "Aufgaben", "Notizen"
  std::string_view ding;      // "Die Aufgabe", "Die Notiz"
};
inline constexpr Sammelart aufgaben_art{"a", &korbel_core::backend::Capabilities::tasks, "Aufgaben", "Die Aufgabe"};
inline constexpr Sammelart notizen_art{"n", &korbel_core::backend::Capabilities::notes, "Notizen", "Die Notiz"};

/// Whether a change of item `id` (empty for a new one) goes to the server (true) or stays here (false). Only a
/// local-only id or a mailbox that does not keep the kind stays here; an account that is not attached is refused,
/// and so is an item of the server whose mailbox cannot take the change (the next sync would overwrite it).
inline std::expected<bool, std::string> sammelweg(korbel_app::api::Api& api, const std::optional<std::string>& konto,
                                                  std::string_view id, const Sammelart& art) {
  const auto kennung = korbel_basis::unicode::trimmen(id);
  if (!kennung.empty() && korbel_app::sicht::ist_eigene_kennung(art.vorsilbe, kennung)) return false;
  auto backend = api.backend_von(konto);
  if (!backend) return std::unexpected(fehlertext(backend.error()));
  if (backend->get().capabilities().*art.faehigkeit) return true;
  if (kennung.empty()) return false;
  return std::unexpected(fmt::format(
      "{} {} liegt beim Anbieter, doch dieses Postfach nimmt dort keine {} an. Eine nur hier gespeicherte Änderung "
      "würde beim nächsten Abgleich überschrieben.",
      art.ding, kennung, art.mehrzahl));
}

/// A data object (or list of them) as its JSON text.
inline constexpr auto als_pim_json = [](const auto& d) -> Ergebnis { return korbel_app::dto::pim_json(d); };
/// A text result (an identifier) as a JSON string.
inline constexpr auto als_text = [](const std::string& t) -> Ergebnis { return json_antwort(t); };

}  // namespace korbel::befehle
