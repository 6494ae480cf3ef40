// Calendar writes and invitation answers. Events live at the server; the local table is a copy that is changed
// only after the server accepted a change.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <variant>

#include "app/api.hpp"
#include "app/api/entwuerfe.hpp"
#include "app/api/intern.hpp"
#include "app/api/nachholen.hpp"
#include "app/api/pim_intern.hpp"
#include "app/sicht/pim_dto.hpp"
#include "basis/uhr.hpp"
#include "core/wiederholung.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace wh = korbel_core::wiederholung;
using korbel_core::backend::Einladungsantwort;

namespace {

constexpr std::int64_t tag_ms = 86'400'000;

// The local rows of series `master`: the master's own row and the rows of its dates.
ApiErgebnis<std::vector<km::CalendarEvent>> serienzeilen(Api& api, const std::string& konto, std::string_view master) {
  auto alle = api.store().termine_zwischen(konto, std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max());
  if (!alle) return pim::speicher(std::move(alle.error()));
  std::vector<km::CalendarEvent> reihe;
  for (auto& t : *alle) {
    if (t.id.text() == master || sicht::serienmaster(t) == master) reihe.push_back(std::move(t));
  }
  return reihe;
}

// A start no date of the rule lies after: its UNTIL, or for a COUNT a generous bound (four periods per date, since
// a period may hold no date of the series); none for a rule without end or one that cannot be read.
std::optional<std::int64_t> letzter_beginn(std::string_view regel, std::int64_t beginn) {
  const auto w = wh::Wiederholung::aus_rrule(regel);
  if (!w) return std::nullopt;
  if (const auto* bis = std::get_if<wh::Bis>(&w->ende)) return bis->zeit_ms;
  const auto* anzahl = std::get_if<wh::NachAnzahl>(&w->ende);
  if (anzahl == nullptr) return std::nullopt;
  std::int64_t periode = tag_ms;
  switch (w->frequenz) {
    case wh::Frequenz::Taeglich: periode = tag_ms; break;
    case wh::Frequenz::Woechentlich: periode = 7 * tag_ms; break;
    case wh::Frequenz::Monatlich: periode = 31 * tag_ms; break;
    case wh::Frequenz::Jaehrlich: periode = 366 * tag_ms; break;
  }
  const std::int64_t perioden =
      4 * (static_cast<std::int64_t>(anzahl->anzahl) + 1) * std::max<std::int64_t>(1, w->intervall);
  if (perioden > (std::numeric_limits<std::int64_t>::max() - std::max<std::int64_t>(beginn, 0)) / periode) {
    return std::nullopt;
  }
  return beginn + perioden * periode;
}

// After a series was saved, the dates the server now expands it to replace its local rows (inside the window the
// local copy holds), so that the calendar shows every date of a new or changed series, and none it dropped, at once
// instead of after the next mirror. Best effort: the save has succeeded; a failed read leaves the rows as they are
// and the mirror sets them right later.
void serie_nachziehen(Api& api, const std::optional<std::string>& konto, const std::string& schluessel,
                      const km::CalendarEvent& master) {
  auto lokal = serienzeilen(api, schluessel, master.id.text());
  if (!lokal) return;
  const bool termine_da = std::ranges::any_of(*lokal, [&](const auto& t) { return t.id != master.id; });
  if (!master.wiederholung && !termine_da) return;

  const std::int64_t jetzt = korbel_basis::now_ms();
  const std::int64_t dauer = std::max<std::int64_t>(0, master.ende_ms - master.beginn_ms);
  std::int64_t von = master.beginn_ms;
  std::int64_t bis = jetzt + pim::kalender_voraus;
  if (const auto letzter =
          master.wiederholung ? letzter_beginn(*master.wiederholung, master.beginn_ms) : std::nullopt) {
    bis = std::min(bis, *letzter + dauer + tag_ms);
  }
  std::int64_t bis_lokal = bis;
  for (const auto& t : *lokal) {
    von = std::min(von, t.beginn_ms);
    bis_lokal = std::max(bis_lokal, std::max(t.beginn_ms, t.ende_ms));
  }
  von = std::max(von, jetzt - pim::kalender_zurueck);
  bis = std::min(bis_lokal, jetzt + pim::kalender_voraus);
  if (von >= bis) return;

  auto backend = api.backend_von(konto);
  if (!backend) return;
  auto antwort = backend->get().events(von, bis);
  if (!antwort) return;
  bool alle_gemerkt = true;
  std::unordered_set<std::string> gelistet;
  for (auto t : antwort->events) {
    if (t.id != master.id && sicht::serienmaster(t) != master.id.text()) continue;
    t.account = ki::AccountId(schluessel);
    if (!api.store().termin_merken(t)) {
      alle_gemerkt = false;
      continue;
    }
    gelistet.insert(t.id.text());
  }
  // As the mirror does: a row goes only when the window was read without a gap and lies wholly inside it.
  if (!alle_gemerkt || !antwort->probleme.empty()) return;
  for (const auto& t : *lokal) {
    if (t.beginn_ms < von || std::max(t.beginn_ms, t.ende_ms) > bis || gelistet.contains(t.id.text())) continue;
    if (!api.store().termin_loeschen(schluessel, t.id.text())) return;
  }
}

}  // namespace

namespace {

// Whether the rule `getippt` of a series beginning at `beginn_ms` is the rule `am_server`, as a server writes it
// back: a weekly rule without days takes its begin's weekday (the server names it), every period is interval 1.
bool gleiche_regel(const std::string& getippt, const std::string& am_server, std::int64_t beginn_ms) {
  if (getippt == am_server) return true;
  auto a = wh::Wiederholung::aus_rrule(getippt);
  auto b = wh::Wiederholung::aus_rrule(am_server);
  if (!a || !b) return false;
  a->intervall = std::max<std::uint32_t>(a->intervall, 1);
  b->intervall = std::max<std::uint32_t>(b->intervall, 1);
  if (a->frequenz != wh::Frequenz::Woechentlich || !a->tage.empty() || b->tage.size() != 1) return *a == *b;
  // Its weekday in UTC or, a day either side, in the zone it was typed in.
  const std::int64_t tag = beginn_ms >= 0 ? beginn_ms / tag_ms : (beginn_ms - tag_ms + 1) / tag_ms;
  for (const std::int64_t versatz : {0, -1, 1}) {
    a->tage = {static_cast<wh::Wochentag>(((tag + versatz + 4) % 7 + 7) % 7)};  // 1 January 1970 was a Thursday
    if (*a == *b) return true;
  }
  return false;
}

// Whether the event `t` at the server already reads as the save `e` would write it (fields `e` leaves open keep
// the server's value).
bool schon_am_server(const TerminEingabe& e, const km::CalendarEvent& t) {
  const auto text = [](const std::optional<std::string>& s) {
    return s && !intern::leer(*s) ? std::optional<std::string>(std::string(intern::getrimmt(*s))) : std::nullopt;
  };
  const bool titel = intern::leer(e.titel) || std::string(intern::getrimmt(e.titel)) == t.titel;
  const bool serie =
      !text(e.serie) || (text(t.wiederholung) && gleiche_regel(*text(e.serie), *text(t.wiederholung), e.beginnMs));
  const bool nachricht = !e.nachricht || e.nachricht == t.nachricht;
  return titel && e.beginnMs == t.beginn_ms && e.endeMs == t.ende_ms && e.ganztaegig == t.ganztaegig &&
         text(e.ort) == text(t.ort) && nachricht && serie;
}

}  // namespace

ApiErgebnis<std::string> Api::termin_speichern(const std::optional<std::string>& konto, const TerminEingabe& gegeben,
                                               std::string_view marke) {
  const auto titel = intern::getrimmt(gegeben.titel);
  if (titel.empty()) return pim::ungueltig("Ein Termin braucht einen Titel.");
  if (gegeben.endeMs < gegeben.beginnMs) return pim::ungueltig("Der Termin endet vor seinem Beginn.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());

  // An event an earlier try under the editor's token created is changed, not made a second time.
  auto sicherung = entwuerfe::Sicherung::lesen(*this, schluessel, "termin", marke, korbel_basis::now_ms());
  if (!sicherung) return std::unexpected(std::move(sicherung.error()));
  TerminEingabe eingabe = gegeben;
  if ((!eingabe.id || intern::leer(*eingabe.id)) && !sicherung->id().empty()) eingabe.id = sicherung->id();

  std::optional<km::CalendarEvent> bisher;
  if (eingabe.id && !intern::leer(*eingabe.id)) {
    auto gelesen = store().termin(schluessel, *eingabe.id);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    bisher = std::move(*gelesen);
  }
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // A kept change goes out with what its user changed; the rest stays as the server has it now. Kept with a
  // change, as typed, is the event as its editor found it.
  // Changes other editors kept of the event go along, so that this save, which replaces them, loses none.
  TerminEingabe getippt = eingabe;
  const bool bekannt = eingabe.id && !intern::leer(*eingabe.id);
  std::optional<TerminEingabe> basis = termin_aus_inhalt(sicherung->basis());
  bool angleichen = basis.has_value();
  if (!basis && bisher) basis = entwuerfe::termin_basis(*bisher);
  if (bekannt && basis) {
    // Kept is only what this editor typed, from where it started: a version another editor kept goes along while it
    // is kept, and not once its user has discarded it.
    sicherung->basis_merken(termin_inhalt(*basis));
    auto genommen = entwuerfe::andere_uebernehmen(*sicherung, *eingabe.id, eingabe, *basis,
                                                  [](std::string_view t) { return termin_aus_inhalt(t); });
    if (!genommen) return std::unexpected(std::move(genommen.error()));
    angleichen = angleichen || *genommen;
  }
  // A kept change of an event the store holds no copy of (a series as a whole: the store holds its dates) has no
  // start to measure against and goes as typed; but it too may have reached the server already.
  const bool nachsehen = basis ? angleichen : !sicherung->inhalt().empty();
  if (bekannt && nachsehen) {
    auto jetzt = backend->get().event_by_id(ki::ItemId(*eingabe.id));
    if (!jetzt) return sicherung->behalten(*eingabe.id, termin_inhalt(getippt), std::move(jetzt.error()), false);
    if (!*jetzt) {
      return sicherung->behalten(*eingabe.id, termin_inhalt(getippt), entwuerfe::vermisst(), false);
    }
    if (basis) entwuerfe::angleichen(eingabe, *basis, entwuerfe::termin_basis(**jetzt));
    // An earlier try got through and only its answer was lost (a 500 after the server made the change): the server
    // holds every field this save would send. Written again, every attendee would get the update twice.
    if (schon_am_server(eingabe, **jetzt)) {
      if (auto r = sicherung->vor_dem_aendern(termin_inhalt(getippt)); !r) return std::unexpected(std::move(r.error()));
      km::CalendarEvent am_server = **jetzt;
      am_server.account = ki::AccountId(schluessel);
      if (bisher && am_server.collection.leer()) am_server.collection = bisher->collection;
      if (auto r = store().termin_merken(am_server); !r) return pim::speicher(std::move(r.error()));
      if (auto r = sicherung->gespeichert(*eingabe.id); !r) return std::unexpected(std::move(r.error()));
      return *eingabe.id;
    }
  }

  km::CalendarEvent termin;
  termin.id = ki::ItemId(eingabe.id.value_or(std::string()));
  termin.account = ki::AccountId(schluessel);
  // The title too may come from another editor's kept change or from the server (see above).
  termin.titel = intern::leer(eingabe.titel) ? std::string(titel) : std::string(intern::getrimmt(eingabe.titel));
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

  // What the server does not take is kept on this computer as the editor sent it.
  auto gesendet = sicherung->senden(
      termin, [&](const km::CalendarEvent& t) { return backend->get().event_created(t); },
      [&](const km::CalendarEvent& t) { return backend->get().event_save(t); }, [&] { return termin_inhalt(getippt); });
  if (!gesendet) return std::unexpected(std::move(gesendet.error()));
  if (auto r = store().termin_merken(termin); !r) return pim::speicher(std::move(r.error()));
  if (auto r = sicherung->gespeichert(termin.id.text()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // A series, or a known event the store did not hold (a series' master is not among the mirrored dates).
  if (termin.wiederholung || (!bisher && eingabe.id && !intern::leer(*eingabe.id))) {
    serie_nachziehen(*this, konto, schluessel, termin);
  }
  return termin.id.text();
}

ApiErgebnis<void> Api::termin_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  if (intern::leer(id)) return pim::ungueltig("Kein Termin genannt.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // Also an id the server no longer knows is reported: the local copy stays until the mirror drops it. A delete
  // the server cannot take now is kept and done here at once.
  if (auto r = backend->get().event_delete(ki::ItemId(id)); !r) {
    auto gelesen = store().termin(schluessel, id);
    const std::string titel = gelesen && *gelesen ? (*gelesen)->titel : std::string();
    if (auto k = nachholen::loeschung_behalten(*this, schluessel, "termin", id, "", titel, std::move(r.error())); !k) {
      return k;
    }
  }
  if (auto r = store().termin_loeschen(schluessel, id); !r) return pim::speicher(std::move(r.error()));
  if (auto r = store().entwuerfe_des_eintrags_verwerfen(schluessel, "termin", id); !r) {
    return pim::speicher(std::move(r.error()));
  }
  // A deleted series takes all its dates with it at the server; here too, at once.
  auto reihe = serienzeilen(*this, schluessel, id);
  if (!reihe) return std::unexpected(std::move(reihe.error()));
  for (const auto& t : *reihe) {
    if (auto r = store().termin_loeschen(schluessel, t.id.text()); !r) return pim::speicher(std::move(r.error()));
  }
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
  // What the server does not take now is kept on this computer and goes once it answers.
  if (auto r = nachholen::einladung_senden(*this, backend->get(), schluessel, id, antwort, kommentar, senden); !r) {
    return r;
  }
  if (auto r = store().set_zusage(schluessel, id, nachholen::zusage_von(antwort)); !r) {
    return pim::speicher(std::move(r.error()));
  }
  return {};
}

}  // namespace korbel_app::api
