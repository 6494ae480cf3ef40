// Calendar writes and invitation answers. Events live at the server; the local table is a copy that is changed
// only after the server accepted a change.
#include <fmt/format.h>

#include "app/api.hpp"
#include "app/api/intern.hpp"
#include "app/api/pim_intern.hpp"
#include "app/sicht/pim_dto.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_core::backend::Einladungsantwort;

ApiErgebnis<std::string> Api::termin_speichern(const std::optional<std::string>& konto, const TerminEingabe& eingabe) {
  const auto titel = intern::getrimmt(eingabe.titel);
  if (titel.empty()) return pim::ungueltig("Ein Termin braucht einen Titel.");
  if (eingabe.endeMs < eingabe.beginnMs) return pim::ungueltig("Der Termin endet vor seinem Beginn.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());

  std::optional<km::CalendarEvent> bisher;
  if (eingabe.id && !intern::leer(*eingabe.id)) {
    auto gelesen = store().termin(schluessel, *eingabe.id);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    bisher = std::move(*gelesen);
  }

  km::CalendarEvent termin;
  termin.id = ki::ItemId(eingabe.id.value_or(std::string()));
  termin.account = ki::AccountId(schluessel);
  termin.titel = std::string(titel);
  termin.beginn_ms = eingabe.beginnMs;
  termin.ende_ms = eingabe.endeMs;
  termin.ganztaegig = eingabe.ganztaegig;
  if (eingabe.ort && !intern::leer(*eingabe.ort)) termin.ort = std::string(intern::getrimmt(*eingabe.ort));
  if (eingabe.serie && !intern::leer(*eingabe.serie)) {
    termin.wiederholung = std::string(intern::getrimmt(*eingabe.serie));
  }
  termin.nachricht = eingabe.nachricht;
  if (bisher) {
    // The attendee list of a known event is the server's business (invitations went out); an edit keeps it.
    termin.collection = bisher->collection;
    termin.organisator = bisher->organisator;
    termin.teilnehmer = bisher->teilnehmer;
    termin.extensions = bisher->extensions;
    if (!termin.nachricht) termin.nachricht = bisher->nachricht;
    if (!termin.wiederholung) termin.wiederholung = bisher->wiederholung;
  } else {
    for (const auto& adresse : eingabe.teilnehmer) {
      const auto g = intern::getrimmt(adresse);
      if (!g.empty()) termin.teilnehmer.push_back(km::Address{.name = std::nullopt, .email = std::string(g)});
    }
  }

  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  auto id = backend->get().event_save(termin);
  if (!id) return pim::anbieter(std::move(id.error()));
  termin.id = *id;
  if (auto r = store().termin_merken(termin); !r) return pim::speicher(std::move(r.error()));
  return std::move(*id).text();
}

ApiErgebnis<void> Api::termin_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  if (intern::leer(id)) return pim::ungueltig("Kein Termin genannt.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // Also an id the server no longer knows is reported: the local copy stays until the mirror drops it.
  if (auto r = backend->get().event_delete(ki::ItemId(id)); !r) return pim::anbieter(std::move(r.error()));
  if (auto r = store().termin_loeschen(schluessel, id); !r) return pim::speicher(std::move(r.error()));
  return {};
}

ApiErgebnis<std::optional<dto::TerminDto>> Api::termin_holen(const std::optional<std::string>& konto,
                                                             std::string_view id) {
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  auto termin = backend->get().event_by_id(ki::ItemId(id));
  if (!termin) return pim::anbieter(std::move(termin.error()));
  if (!*termin) return std::optional<dto::TerminDto>();
  return std::optional<dto::TerminDto>(sicht::termin_dto(std::move(**termin)));
}

ApiErgebnis<void> Api::einladung_beantworten(const std::optional<std::string>& konto, std::string_view id,
                                             Einladungsantwort antwort, const std::optional<std::string>& kommentar,
                                             bool senden) {
  if (intern::leer(id)) return pim::ungueltig("Keine Nachricht genannt.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (!backend->get().capabilities().einladungen) {
    return pim::ungueltig(
        fmt::format("{} kann Besprechungsanfragen nicht beantworten — das Postfach ist über einen "
                    "Anbieter angebunden, der dafür keinen Weg hat.",
                    schluessel));
  }
  if (auto r = backend->get().einladung_beantworten(ki::ItemId(id), antwort, kommentar, senden); !r) {
    return pim::anbieter(std::move(r.error()));
  }
  km::Zusage zusage = km::Zusage::zugesagt;
  switch (antwort) {
    case Einladungsantwort::zusagen: zusage = km::Zusage::zugesagt; break;
    case Einladungsantwort::vorbehalt: zusage = km::Zusage::vorbehalt; break;
    case Einladungsantwort::absagen: zusage = km::Zusage::abgesagt; break;
  }
  if (auto r = store().set_zusage(schluessel, id, zusage); !r) return pim::speicher(std::move(r.error()));
  return {};
}

}  // namespace korbel_app::api
