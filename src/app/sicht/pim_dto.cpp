#include "app/sicht/pim_dto.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "app/sicht/kennung.hpp"
#include "basis/unicode.hpp"
#include "store/store.hpp"

namespace korbel_app::sicht {

namespace {

namespace unicode = korbel_basis::unicode;

std::string anzeige(korbel_core::model::Address adresse) {
  // A name that is present but empty is shown as such; only a missing name falls back to the address.
  return adresse.name ? std::move(*adresse.name) : std::move(adresse.email);
}

std::optional<std::string> erweiterung(const korbel_core::model::Extensions& ext, std::string_view schluessel) {
  const auto it = ext.find(std::string(schluessel));
  if (it == ext.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> serienmaster(const korbel_core::model::CalendarEvent& termin) {
  if (auto graph = erweiterung(termin.extensions, "graph.serientermin")) return graph;
  return erweiterung(termin.extensions, "ews.serientermin");
}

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
  d.serienMaster = serienmaster(termin);
  d.serie = termin.wiederholung.has_value() || d.serienMaster.has_value();
  d.wiederholung = std::move(termin.wiederholung);
  d.hinweis = erweiterung(termin.extensions, korbel_core::model::unvollstaendig_erweiterung);
  return d;
}

dto::KontaktDto kontakt_dto(korbel_core::model::Contact kontakt,
                            const std::map<std::string, korbel_store::AnredeEintrag>& anreden,
                            const std::set<std::string>& eigene) {
  dto::KontaktDto d;
  // Without salutations or own addresses there is nothing to look up; the keys are not built then.
  for (const auto& adresse : anreden.empty() ? std::span<const std::string>() : std::span(kontakt.emails)) {
    const auto schluessel = korbel_store::Store::adresse_schluessel(adresse);
    if (!schluessel) continue;
    const auto it = anreden.find(*schluessel);
    if (it == anreden.end()) continue;
    d.anrede = std::string(korbel_store::anrede_text(it->second.anrede));
    d.anredeGesetzt = it->second.herkunft == korbel_store::AnredeHerkunft::gesetzt;
    break;
  }
  d.binIch =
      !eigene.empty() && std::any_of(kontakt.emails.begin(), kontakt.emails.end(), [&](const std::string& adresse) {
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

dto::AufgabeDto aufgabe_dto(korbel_core::model::Task aufgabe) {
  dto::AufgabeDto d;
  d.nurHier = ist_eigene_kennung("a", aufgabe.id.text());
  d.id = std::move(aufgabe.id).text();
  d.titel = std::move(aufgabe.title);
  d.faelligMs = aufgabe.due_at;
  d.erledigt = aufgabe.completed;
  if (aufgabe.source_message) d.quelle = std::move(*aufgabe.source_message).text();
  d.ordner = std::move(aufgabe.collection).text();
  return d;
}

dto::NotizDto notiz_dto(korbel_core::model::Note notiz) {
  dto::NotizDto d;
  d.nurHier = ist_eigene_kennung("n", notiz.id.text());
  d.id = std::move(notiz.id).text();
  d.titel = std::move(notiz.title);
  d.text = std::move(notiz.body);
  d.html = std::move(notiz.html);
  d.erstelltMs = notiz.created_at;
  d.geaendertMs = notiz.updated_at;
  d.ordner = std::move(notiz.collection).text();
  return d;
}

dto::KontaktordnerDto kontaktordner_dto(korbel_core::model::Sammelordner ordner) {
  return {std::move(ordner.id), std::move(ordner.account).text(), std::move(ordner.name), ordner.standard};
}

std::vector<dto::SammelordnerDto> sammelordner_dtos(std::vector<korbel_core::model::Sammelordner> ordner,
                                                    std::span<const korbel_store::OrdnerAnzahl> zaehler,
                                                    std::uint64_t ohne_ordner) {
  std::vector<dto::SammelordnerDto> liste;
  liste.reserve(ordner.size());
  for (auto& o : ordner) {
    std::uint64_t anzahl = 0;
    const auto it = std::find_if(zaehler.begin(), zaehler.end(),
                                 [&](const korbel_store::OrdnerAnzahl& z) { return z.ordner == o.id; });
    if (it != zaehler.end() && it->anzahl > 0) anzahl = static_cast<std::uint64_t>(it->anzahl);
    if (o.standard) anzahl += ohne_ordner;
    liste.push_back({std::move(o.id), std::move(o.account).text(), std::move(o.name), o.standard, anzahl});
  }
  return liste;
}

}  // namespace korbel_app::sicht
