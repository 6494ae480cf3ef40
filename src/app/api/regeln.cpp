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

ApiErgebnis<dto::AbwesenheitDto> Api::abwesenheit(const std::optional<std::string>& konto) {
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  auto a = backend->get().abwesenheit();
  if (!a) return std::unexpected(ApiError::sync_backend(std::move(a.error())));
  return dto::AbwesenheitDto{
      std::string(be::abwesenheitsstand_text(a->stand)), a->von, a->bis, std::move(a->innen), std::move(a->aussen),
      std::string(be::aussenkreis_text(a->aussenkreis))};
}

ApiErgebnis<void> Api::abwesenheit_setzen(const std::optional<std::string>& konto, const dto::AbwesenheitDto& neu) {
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
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // One setting per mailbox waits here: a later one replaces it before it leaves, so that a setting kept earlier
  // never goes over it, also when the process ends before the server's answer is noted.
  auto sicherung = entwuerfe::Sicherung::lesen(*this, konto_oder_verbundenes(konto, hauptkonto()), abwesenheit_art,
                                               abwesenheit_art, korbel_basis::now_ms());
  if (!sicherung) return std::unexpected(std::move(sicherung.error()));
  const std::string inhalt = abwesenheit_inhalt(neu);
  if (auto r = sicherung->vor_dem_senden(inhalt); !r) return r;
  be::Abwesenheit a;
  a.stand = *stand;
  a.innen = neu.innen;
  a.aussen = neu.aussen;
  a.aussenkreis = *kreis;
  a.von = neu.vonMs;
  a.bis = neu.bisMs;
  if (auto r = backend->get().abwesenheit_setzen(a); !r) return sicherung->behalten("", inhalt, r.error(), false);
  return sicherung->gespeichert("");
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
