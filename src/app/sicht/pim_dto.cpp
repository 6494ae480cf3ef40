#include "app/sicht/pim_dto.hpp"

#include <algorithm>
#include <utility>

#include "basis/unicode.hpp"
#include "store/store.hpp"

namespace korbel_app::sicht {

namespace {

namespace unicode = korbel_basis::unicode;

std::string anzeige(korbel_core::model::Address adresse) {
  // A name that is present but empty is shown as such; only a missing name falls back to the address.
  return adresse.name ? std::move(*adresse.name) : std::move(adresse.email);
}

std::optional<std::string> erweiterung(const korbel_core::model::Extensions& ext, const char* schluessel) {
  const auto it = ext.find(schluessel);
  if (it == ext.end()) return std::nullopt;
  return it->second;
}

}  // namespace

dto::TerminDto termin_dto(korbel_core::model::CalendarEvent termin) {
  dto::TerminDto d;
  d.id = std::move(termin.id).text();
  d.konto = std::move(termin.account).text();
  d.titel = std::move(termin.titel);
  d.beginnMs = termin.beginn_ms;
  d.endeMs = termin.ende_ms;
  d.ganztaegig = termin.ganztaegig;
  d.ort = std::move(termin.ort);
  d.nachricht = std::move(termin.nachricht);
  if (termin.organisator) d.organisator = anzeige(std::move(*termin.organisator));
  d.teilnehmer.reserve(termin.teilnehmer.size());
  for (auto& t : termin.teilnehmer) d.teilnehmer.push_back(anzeige(std::move(t)));
  auto graph = erweiterung(termin.extensions, "graph.serientermin");
  auto ews = erweiterung(termin.extensions, "ews.serientermin");
  d.serie = termin.wiederholung.has_value() || graph.has_value() || ews.has_value();
  d.serienMaster = graph ? std::move(graph) : std::move(ews);
  d.wiederholung = std::move(termin.wiederholung);
  return d;
}

dto::KontaktDto kontakt_dto(korbel_core::model::Contact kontakt,
                            const std::map<std::string, korbel_store::AnredeEintrag>& anreden,
                            const std::set<std::string>& eigene) {
  dto::KontaktDto d;
  for (const auto& adresse : kontakt.emails) {
    const auto schluessel = korbel_store::Store::adresse_schluessel(adresse);
    if (!schluessel) continue;
    const auto it = anreden.find(*schluessel);
    if (it == anreden.end()) continue;
    d.anrede = std::string(korbel_store::anrede_text(it->second.anrede));
    d.anredeGesetzt = it->second.herkunft == korbel_store::AnredeHerkunft::gesetzt;
    break;
  }
  d.binIch = std::any_of(kontakt.emails.begin(), kontakt.emails.end(), [&](const std::string& adresse) {
    return eigene.contains(unicode::klein(unicode::trimmen(adresse)));
  });
  d.id = std::move(kontakt.id).text();
  d.konto = std::move(kontakt.account).text();
  d.ordner = std::move(kontakt.collection).text();
  d.name = std::move(kontakt.display_name);
  d.adressen = std::move(kontakt.emails);
  d.telefone = std::move(kontakt.phones);
  d.firma = std::move(kontakt.organization);
  d.anschrift = std::move(kontakt.address);
  return d;
}

}  // namespace korbel_app::sicht
