#include "shell/befehle/sync.hpp"

#include "shell/befehle/zustand.hpp"

#include <fmt/format.h>

#include <chrono>

#include "app/dto/mail.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/nachpruefung.hpp"
#include "shell/konten/zubehoerlauf.hpp"
#include "shell/leistung.hpp"

namespace korbel::befehle {

namespace {

template <class T>
std::string als_json(const T& wert) {
  korbel_basis::json::Schreiber s;
  korbel_app::dto::json_schreiben(s, wert);
  return std::move(s).ergebnis();
}

// Marks the progress record as finished when the run ends, also when it breaks down.
struct LaufEnde {
  Geteilt<korbel_app::dto::FortschrittDto> fortschritt;
  ~LaufEnde() {
    if (auto f = fortschritt->sperren()) (*f)->laeuft = false;
  }
};

}  // namespace

// A core job (the row's class): waits for the core, holds it for the whole run and publishes each progress
// record under the progress lock only.
Ergebnis sync_now(Ruf& ruf) {
  return mail::abgefangen("Der Abgleich brach ab: {}", [&]() -> Ergebnis {
    auto& z = ruf.zustand();
    auto fortschritt = z.fortschritt;
    auto beginn = std::chrono::steady_clock::now();
    auto k = z.kern->sperren();
    if (!k) return std::unexpected(k.error().text());
    if (auto ms = leistung::ms_seit(beginn); ms >= 20) {
      leistung::schreiben("warten", static_cast<leistung::Millisekunden>(ms), "kern (Abgleich)");
    }
    auto lauf = std::chrono::steady_clock::now();
    auto ergebnis = [&] {
      LaufEnde ende{fortschritt};
      return (*k)->sync_now_mit_meldung(
          [&fortschritt](const korbel_app::dto::FortschrittDto& d) {
            if (auto f = fortschritt->sperren()) **f = d;
          },
          mail::jetzt_ms());
    }();
    // The run replayed the outbox: a mail whose outcome it could not learn is looked for again soon.
    mail::nachpruefung_planen(**k, z.kern, z.stand);
    // The status bar's poll reads this while a later pass holds the core.
    status_merken(z, **k);
    // Mail the run stored or took away shows in every open window, whoever asked for the run: a mailbox without a
    // watcher (Microsoft 365) learns of new mail only from such runs.
    if (ergebnis && ergebnis->upserted + ergebnis->deleted + ergebnis->restored > 0 && z.stand) {
      z.stand->fetch_add(1, std::memory_order_seq_cst);
    }
    auto dauer = leistung::ms_seit(lauf);
    if (dauer >= 50) {
      leistung::schreiben(
          "abgleich", static_cast<leistung::Millisekunden>(dauer),
          ergebnis ? fmt::format("{} neu, {} weg", ergebnis->upserted, ergebnis->deleted) : std::string("gescheitert"));
    }
    if (!ergebnis) return std::unexpected(fehlertext(ergebnis.error()));
    return als_json(*ergebnis);
  });
}

Ergebnis sync_fortschritt(Ruf& ruf) {
  auto f = ruf.zustand().fortschritt->sperren();
  if (!f) return std::unexpected(std::string("Der Fortschritt ist in einem unklaren Zustand."));
  return als_json(**f);
}

Ergebnis sync_zubehoer(Ruf& ruf) {
  return mail::abgefangen("Der Abruf brach ab: {}", [&]() -> Ergebnis {
    auto k = ruf.zustand().kern->sperren();
    if (!k) return std::unexpected(k.error().text());
    const auto konto = ruf.text_opt("konto");
    auto ergebnis = (*k)->sync_zubehoer(konto, mail::jetzt_ms());
    // Still under the core lock: the background mirror, waiting for it, then finds this account fresh.
    if (auto name = konto ? std::optional(*konto) : (*k)->konto().value_or(std::nullopt)) {
      zubehoer::stand().gespiegelt(*name, std::chrono::steady_clock::now());
    }
    status_merken(ruf.zustand(), **k);
    if (!ergebnis) return std::unexpected(fehlertext(ergebnis.error()));
    return als_json(*ergebnis);
  });
}

}  // namespace korbel::befehle
