// Inbox rules, the out-of-office assistant and attachment download: passed between the callers and the
// mailbox's server. A server failure reaches the caller as a synchronisation error around the backend's text; only
// an out-of-office setting the server did not take is kept on this computer and set once it answers.
#include <fmt/format.h>

#include "app/api.hpp"
#include "app/api/entwuerfe.hpp"
#include "app/api/intern.hpp"
#include "app/api/pim.hpp"
#include "basis/uhr.hpp"

namespace korbel_app::api {

namespace be = korbel_core::backend;

ApiErgebnis<std::vector<be::Regel>> Api::regeln(const std::optional<std::string>& konto) {
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  auto liste = backend->get().rules();
  if (!liste) return std::unexpected(ApiError::sync_backend(std::move(liste.error())));
  return std::move(*liste);
}

ApiErgebnis<void> Api::regel_anlegen(const std::optional<std::string>& konto, be::NeueRegel regel) {
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (auto r = backend->get().rule_create(std::move(regel)); !r) {
    return std::unexpected(ApiError::sync_backend(std::move(r.error())));
  }
  return {};
}

ApiErgebnis<void> Api::regel_loeschen(const std::optional<std::string>& konto, std::string_view id) {
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (auto r = backend->get().rule_delete(id); !r) return std::unexpected(ApiError::sync_backend(std::move(r.error())));
  return {};
}

namespace {

dto::AbwesenheitDto als_dto(be::Abwesenheit a) {
  return dto::AbwesenheitDto{
      std::string(be::abwesenheitsstand_text(a.stand)), a.von, a.bis, std::move(a.innen), std::move(a.aussen),
      std::string(be::aussenkreis_text(a.aussenkreis))};
}

}  // namespace

ApiErgebnis<dto::AbwesenheitDto> Api::abwesenheit(const std::optional<std::string>& konto) {
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  auto a = backend->get().abwesenheit();
  if (!a) return std::unexpected(ApiError::sync_backend(std::move(a.error())));
  return als_dto(std::move(*a));
}

ApiErgebnis<void> Api::abwesenheit_setzen(const std::optional<std::string>& konto, const dto::AbwesenheitDto& neu,
                                          const std::optional<dto::AbwesenheitDto>& basis) {
  const auto stand = be::abwesenheitsstand_aus_text(neu.stand);
  if (!stand) {
    return std::unexpected(
        ApiError::ungueltig(fmt::format("„{}“ ist kein Stand des Abwesenheits-Assistenten.", neu.stand)));
  }
  const auto kreis = be::aussenkreis_aus_text(neu.aussenkreis);
  if (!kreis) {
    return std::unexpected(
        ApiError::ungueltig(fmt::format("„{}“ ist kein Kreis fuer die Antwort nach draussen.", neu.aussenkreis)));
  }
  if (*stand != be::Abwesenheitsstand::aus && intern::leer(neu.innen)) {
    return std::unexpected(
        ApiError::ungueltig("Ohne Text verschickt der Assistent leere Antworten. Schreib wenigstens einen Satz."));
  }
  // What this computer can tell by itself is said at once, never kept as if the server had refused it.
  if (*stand == be::Abwesenheitsstand::geplant && (!neu.vonMs || !neu.bisMs)) {
    return std::unexpected(ApiError::ungueltig("Eine geplante Abwesenheit braucht Beginn und Ende."));
  }
  if (*stand == be::Abwesenheitsstand::geplant && *neu.bisMs <= *neu.vonMs) {
    return std::unexpected(ApiError::ungueltig("Das Ende der Abwesenheit liegt vor ihrem Beginn."));
  }
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (!backend->get().capabilities().abwesenheit) {
    return std::unexpected(
        ApiError::ungueltig("Dieses Postfach führt keinen Abwesenheits-Assistenten, der sich einstellen ließe."));
  }
  be::Abwesenheit a;
  const auto fuellen = [&](const dto::AbwesenheitDto& d) {
    // Read back from texts this function has checked (its own, or a kept setting it checked when it was saved).
    a.stand = be::abwesenheitsstand_aus_text(d.stand).value_or(*stand);
    a.innen = d.innen;
    a.aussen = d.aussen;
    a.aussenkreis = be::aussenkreis_aus_text(d.aussenkreis).value_or(*kreis);
    a.von = d.vonMs;
    a.bis = d.bisMs;
  };
  fuellen(neu);
  const auto setzen = [&]() -> ApiErgebnis<void> {
    if (auto r = backend->get().abwesenheit_setzen(a); !r) {
      return std::unexpected(ApiError::sync_backend(std::move(r.error())));
    }
    return {};
  };
  // One setting per mailbox waits here; a store that cannot tell what waits keeps nothing and costs no write.
  auto sicherung = entwuerfe::Sicherung::lesen(*this, konto_oder_verbundenes(konto, hauptkonto()), abwesenheit_art,
                                               abwesenheit_art, korbel_basis::now_ms());
  if (!sicherung) return setzen();
  // What the user started from goes with what is kept: the server's state the settings showed, or the state kept
  // with an earlier try of the setting shown from there.
  dto::AbwesenheitDto gesandt = neu;
  if (basis) {
    // A setting kept meanwhile from another window, which this one did not show: what it changed and this one left
    // as it read it goes along, so that the one setting per mailbox loses neither change. One that waits for its
    // user (set elsewhere meanwhile) is the user's to decide, not this window's to carry.
    dto::AbwesenheitDto start = *basis;
    const auto kept = abwesenheit_aus_inhalt(sicherung->inhalt());
    const auto kept_von = abwesenheit_aus_inhalt(sicherung->basis());
    if (kept && kept_von && !sicherung->wartet_auf_nutzer()) entwuerfe::uebernehmen(gesandt, start, *kept, *kept_von);
    sicherung->basis_merken(abwesenheit_inhalt(start));
  } else if (auto frueher = sicherung->basis(); !frueher.empty()) {
    sicherung->basis_merken(std::move(frueher));
  }
  fuellen(gesandt);
  // A later setting replaces a kept one before it leaves, so that the kept one never goes over it, also when the
  // process ends before the server's answer is noted.
  const std::string inhalt = abwesenheit_inhalt(gesandt);
  if (auto r = sicherung->vor_dem_aendern(inhalt); !r) return r;
  if (auto r = backend->get().abwesenheit_setzen(a); !r) return sicherung->behalten("", inhalt, r.error(), false);
  return sicherung->gespeichert("");
}

ApiErgebnis<void> Api::abwesenheit_nachtragen(const korbel_store::Entwurf& e) {
  auto neu = abwesenheit_aus_inhalt(e.inhalt);
  if (!neu) return {};
  auto sicherung = entwuerfe::Sicherung::lesen(*this, e.account, abwesenheit_art, abwesenheit_art, e.geaendert_ms);
  if (!sicherung) return std::unexpected(std::move(sicherung.error()));
  // Set only over the state its user started from: a setting changed meanwhile elsewhere (the web, another program)
  // is not overwritten, the kept one waits for its user.
  if (const auto basis = abwesenheit_aus_inhalt(sicherung->basis())) {
    auto backend = backend_von(e.account);
    if (!backend) return std::unexpected(std::move(backend.error()));
    auto jetzt = backend->get().abwesenheit();
    if (!jetzt) return sicherung->behalten("", e.inhalt, std::move(jetzt.error()), false);
    const auto am_server = als_dto(std::move(*jetzt));
    // An earlier try got through, only its answer was lost: nothing is left to do.
    if (am_server == *neu) {
      if (auto r = sicherung->vor_dem_aendern(e.inhalt); !r) return r;
      return sicherung->gespeichert("");
    }
    if (am_server != *basis) {
      // What the server holds now is the new start: saved again by its user, the kept setting goes over it.
      sicherung->basis_merken(abwesenheit_inhalt(am_server));
      return sicherung->behalten("", e.inhalt, korbel_core::error::Error::other(std::string(abwesenheit_anderswo)),
                                 false);
    }
  }
  return abwesenheit_setzen(e.account, *neu);
}

bool Api::kann_abwesenheit(const std::optional<std::string>& konto) {
  auto backend = backend_von(konto);
  return backend && backend->get().capabilities().abwesenheit;
}

ApiErgebnis<be::Anhanginhalt> Api::anhang_holen(const std::optional<std::string>& konto, std::string_view id,
                                                std::string_view anhang) {
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  return api::anhang_holen(backend->get(), id, anhang);
}

ApiErgebnis<be::Anhanginhalt> anhang_holen(be::Backend& postfach, std::string_view id, std::string_view anhang) {
  auto inhalt = postfach.attachment(korbel_core::ids::ItemId{id}, anhang);
  if (!inhalt) return std::unexpected(ApiError::sync_backend(std::move(inhalt.error())));
  return std::move(*inhalt);
}

ApiErgebnis<be::Anhanginhalt> anhang_holen(Kern& kern, const std::optional<std::string>& konto, std::string_view id,
                                           std::string_view anhang) {
  auto griff = kern.mit([&](Api& api) { return api.postfach_griff(konto); });
  if (!griff) return std::unexpected(ApiError::ungueltig(korbel_basis::Vergiftet::meldung));
  if (!*griff) return std::unexpected(std::move(griff->error()));
  return anhang_holen(***griff, id, anhang);
}

}  // namespace korbel_app::api
