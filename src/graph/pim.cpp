// Calendar, contacts, tasks and notes of the Graph backend.
#include <fmt/format.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <deque>
#include <iterator>

#include "basis/unicode.hpp"
#include "core/zeit.hpp"
#include "graph/backend.hpp"

namespace korbel_graph::backend {

using korbel_core::error::Error;
using transport::Methode;
namespace kw = korbel_core::wiederholung;

namespace {

constexpr std::string_view termin_felder =
    "id,subject,start,end,isAllDay,location,organizer,attendees,type,seriesMasterId";

// The note an event whose entry was too large to take whole carries (`unvollstaendig_erweiterung`): how many of
// its attendees were kept. None when it came whole.
std::optional<std::string> termin_kuerzungshinweis(std::span<const transport::Kuerzung> gekuerzt) {
  if (gekuerzt.empty()) return std::nullopt;
  for (const auto& k : gekuerzt) {
    if (k.pfad == "attendees") {
      return fmt::format("Nur ein Teil der Teilnehmer ist gespeichert — {} von {}.", transport::zahl_text(k.behalten),
                         transport::zahl_text(k.gesamt));
    }
  }
  return "Der Termin war zu groß und ist nur gekürzt gespeichert.";
}

// Whether an entry came with a text cut short. A task, note or contact is never taken so: stored, and written back
// once edited, its cut text would stand for the whole.
bool text_gekuerzt(std::span<const transport::Kuerzung> gekuerzt) {
  return std::ranges::any_of(
      gekuerzt, [](const transport::Kuerzung& k) { return k.einheit == transport::Kuerzung::Einheit::Zeichen; });
}

// What an address book listing that could not read one of its contacts says of it.
constexpr std::string_view kontakt_unlesbar = "Kontakt unlesbar; Adressbuchabruf ist unvollständig";

// An entry too large to take whole, named (by its id where it has one) so that the caller keeps its stored copy.
kb::UnlesbaresStueck zu_gross_benannt(const json& e) {
  return kb::UnlesbaresStueck{.id = e.is_object() ? modell::text_feld(e, "id").value_or("") : "",
                              .grund = "Der Eintrag ist zu groß, um ihn vom Server zu holen."};
}

// A new entry's token, written where `mit_eintragsmarke_suchen` finds it; nothing for no token.
void mit_marke(json& rumpf, std::string_view marke) {
  if (marke.empty()) return;
  rumpf["singleValueExtendedProperties"] =
      json::array({json{{"id", eintragsmarke_eigenschaft}, {"value", std::string(marke)}}});
}

Ergebnis<ki::ItemId> kennung_aus(const json& antwort, const ki::ItemId& eigene, std::string_view fehlt) {
  if (auto id = modell::text_feld(antwort, "id"); id && !id->empty()) return ki::ItemId(*id);
  if (!eigene.leer()) return eigene;
  return std::unexpected(Error::protocol(std::string(fehlt)));
}

// The time zone a series is kept in: the event's own ("graph.zeitzone", an IANA or Windows name) or this
// machine's. Answers the name Graph understands and the offset at `zeitpunkt` in minutes east of UTC.
struct Serienzone {
  std::string name = "UTC";
  std::int32_t versatz = 0;
};

Serienzone serienzone(const km::CalendarEvent& e) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZone> zone;
  if (const auto it = e.extensions.find("graph.zeitzone"); it != e.extensions.end() && !it->second.empty()) {
    icu::UnicodeString iana;
    icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(it->second), nullptr, iana, status);
    if (U_FAILURE(status) || iana.isEmpty()) iana = icu::UnicodeString::fromUTF8(it->second);
    status = U_ZERO_ERROR;
    zone.reset(icu::TimeZone::createTimeZone(iana));
  } else {
    zone.reset(icu::TimeZone::createDefault());
  }
  Serienzone r;
  icu::UnicodeString id;
  zone->getID(id);
  if (*zone == icu::TimeZone::getUnknown()) return r;
  icu::UnicodeString windows;
  icu::TimeZone::getWindowsID(id, windows, status);
  std::string name;
  (U_SUCCESS(status) && !windows.isEmpty() ? windows : id).toUTF8String(name);
  std::int32_t roh = 0;
  std::int32_t sommer = 0;
  status = U_ZERO_ERROR;
  zone->getOffset(static_cast<UDate>(e.beginn_ms), false, roh, sommer, status);
  if (U_FAILURE(status)) return r;
  r.name = name;
  r.versatz = (roh + sommer) / 60'000;
  return r;
}

json wanduhr_in(std::int64_t ms, const Serienzone& z) {
  std::string t = korbel_core::zeit::iso_aus_zeit(ms + static_cast<std::int64_t>(z.versatz) * 60'000);
  while (!t.empty() && t.back() == 'Z') t.pop_back();
  return json{{"dateTime", t}, {"timeZone", z.name}};
}

}  // namespace

// ---- calendar ----

Ergebnis<std::vector<modell::Kalender>> GraphBackend::kalender() {
  std::vector<modell::Kalender> r;
  auto liste = alle_seiten(wurzel() + "/calendars?$top=100", [&](json&& e) -> Ergebnis<void> {
    if (auto k = modell::kalender_aus_json(e)) r.push_back(std::move(*k));
    return {};
  });
  if (!liste) return std::unexpected(std::move(liste.error()));
  return r;
}

namespace {
std::optional<std::string> gewaehlt(const std::vector<modell::Kalender>& liste) {
  for (const auto& k : liste) {
    if (k.standard) return k.id;
  }
  if (liste.empty()) return std::nullopt;
  return liste.front().id;
}
}  // namespace

Ergebnis<kb::Termine> GraphBackend::events(std::int64_t von, std::int64_t bis) {
  auto liste = kalender();
  if (!liste) return std::unexpected(std::move(liste.error()));
  const auto kal = gewaehlt(*liste);
  if (!kal) return kb::Termine{};
  const std::string a = korbel_core::zeit::iso_aus_zeit(von);
  const std::string b = korbel_core::zeit::iso_aus_zeit(bis);
  if (von >= bis)
    return std::unexpected(Error::other(fmt::format("Kalenderfenster {} bis {} ist leer oder verdreht.", a, b)));
  kb::Termine r;
  auto termine = alle_seiten(
      fmt::format("{}/calendars/{}/calendarView?startDateTime={}&endDateTime={}&$select={}&$top=100", wurzel(),
                  segment(*kal), a, b, termin_felder),
      EintragszielMitKuerzung([&](json&& e, std::span<const transport::Kuerzung> gekuerzt) -> Ergebnis<void> {
        auto t = modell::termin_aus_json(e, adresse_, *kal);
        if (t) {
          // Too large to take whole (invited by the thousand): kept as far as it goes, and it says so.
          if (auto hinweis = termin_kuerzungshinweis(gekuerzt)) {
            t->extensions[std::string(km::unvollstaendig_erweiterung)] = std::move(*hinweis);
          }
          r.events.push_back(std::move(*t));
        } else {
          r.probleme.push_back(std::move(t.error()));
        }
        return {};
      }),
      utc_kopf, true, &r.unlesbar);
  if (!termine) return std::unexpected(std::move(termine.error()));
  return r;
}

Ergebnis<std::optional<km::CalendarEvent>> GraphBackend::event_by_id(const ki::ItemId& event) {
  // In UTC: a series written in its own zone would otherwise come back in that zone and not map.
  const std::string pfad =
      fmt::format("{}/events/{}?$select={},body,recurrence", wurzel(), segment(event.text()), termin_felder);
  auto a = transport_->anfrage_mit_koepfen(Methode::GET, pfad, std::nullopt, utc_kopf);
  if (!a) return std::unexpected(a.error().als_fehler());
  auto j = pruefen(std::move(*a), pfad);
  if (!j) {
    if (j.error().ist<korbel_core::error::NotFound>()) return std::optional<km::CalendarEvent>();
    return std::unexpected(std::move(j.error()));
  }
  auto liste = kalender();
  if (!liste) return std::unexpected(std::move(liste.error()));
  auto t = modell::termin_aus_json(*j, adresse_, gewaehlt(*liste).value_or(""));
  if (!t) return std::optional<km::CalendarEvent>();
  return std::optional<km::CalendarEvent>(std::move(*t));
}

Ergebnis<ki::ItemId> GraphBackend::event_save(const km::CalendarEvent& event) {
  json rumpf = modell::termin_nach_json(event);
  if (event.id.leer() && !event.teilnehmer.empty()) rumpf["attendees"] = modell::teilnehmer_nach_json(event.teilnehmer);
  if (event.wiederholung && !modell::leer_oder_blank(*event.wiederholung)) {
    const auto w = kw::Wiederholung::aus_rrule(*event.wiederholung);
    if (!w) {
      return std::unexpected(Error::unsupported(
          fmt::format("Diese Wiederholung kann Vexo Pavon nicht schreiben: {}", *event.wiederholung)));
    }
    if (event.ganztaegig) {
      rumpf["recurrence"] = modell::wiederholung_nach_json(*w, event.beginn_ms);
    } else {
      // A timed series is written in its own zone, so that its day, month and weekday are the local ones.
      const Serienzone z = serienzone(event);
      rumpf["start"] = wanduhr_in(event.beginn_ms, z);
      rumpf["end"] = wanduhr_in(event.ende_ms, z);
      rumpf["recurrence"] = modell::wiederholung_nach_json(*w, event.beginn_ms, z.versatz);
      rumpf["recurrence"]["range"]["recurrenceTimeZone"] = z.name;
    }
  }
  mit_marke(rumpf, event.id.leer() ? event.marke : std::string_view());
  auto antwort = event.id.leer() ? schreiben(Methode::POST, wurzel() + "/events", rumpf)
                                 : schreiben(Methode::PATCH,
                                             fmt::format("{}/events/{}", wurzel(), segment(event.id.text())), rumpf);
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  return kennung_aus(*antwort, event.id, "Graph hat den neuen Termin ohne Kennung bestaetigt.");
}

Ergebnis<void> GraphBackend::event_delete(const ki::ItemId& event) {
  auto r = schreiben(Methode::DELETE, fmt::format("{}/events/{}", wurzel(), segment(event.text())), std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<void> GraphBackend::einladung_beantworten(const ki::ItemId& message, kb::Einladungsantwort antwort,
                                                   const std::optional<std::string>& kommentar, bool senden) {
  auto j = ereignis_nachricht(message);
  if (!j) return std::unexpected(std::move(j.error()));
  if (modell::text_feld(*j, "meetingMessageType") != "meetingRequest") {
    return std::unexpected(Error::other("Diese Nachricht ist keine beantwortbare Besprechungsanfrage."));
  }
  const json* id = modell::zeiger(*j, "/event/id");
  if (id == nullptr || !id->is_string()) {
    return std::unexpected(Error::protocol("Die Besprechungsanfrage enthält keinen Kalendereintrag."));
  }
  const std::string_view aktion = antwort == kb::Einladungsantwort::zusagen     ? "accept"
                                  : antwort == kb::Einladungsantwort::vorbehalt ? "tentativelyAccept"
                                                                                : "decline";
  json rumpf{{"comment", senden ? kommentar.value_or("") : ""}, {"sendResponse", senden}};
  auto r = schreiben(Methode::POST, fmt::format("{}/events/{}/{}", wurzel(), segment(id->get<std::string>()), aktion),
                     rumpf);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<std::optional<km::Zusage>> GraphBackend::einladung_stand(const ki::ItemId& message) {
  auto j = ereignis_nachricht(message);
  if (!j) {
    if (j.error().ist<korbel_core::error::NotFound>()) return std::optional<km::Zusage>();
    return std::unexpected(std::move(j.error()));
  }
  const json* ereignis = modell::feld(*j, "event");
  if (ereignis == nullptr || !ereignis->is_object()) return std::optional<km::Zusage>(km::Zusage::offen);
  return std::optional<km::Zusage>(modell::zusage_aus(*ereignis));
}

// ---- contacts ----

std::string GraphBackend::kontakte_pfad(std::string_view ordner) const {
  return ordner.empty() ? wurzel() + "/contacts"
                        : fmt::format("{}/contactFolders/{}/contacts", wurzel(), segment(ordner));
}

std::string GraphBackend::kontakt_pfad(std::string_view ordner, std::string_view id) const {
  return kontakte_pfad(ordner) + "/" + segment(id);
}

Ergebnis<kb::Teilweise<km::Contact>> GraphBackend::kontakte(std::string_view ordner) {
  kb::Teilweise<km::Contact> r;
  auto liste = alle_seiten(
      kontakte_pfad(ordner) +
          "?$select=id,displayName,givenName,surname,companyName,emailAddresses,businessPhones,"
          "homePhones,mobilePhone,parentFolderId,businessAddress,homeAddress,otherAddress&$top=100",
      EintragszielMitKuerzung([&](json&& e, std::span<const transport::Kuerzung> gekuerzt) -> Ergebnis<void> {
        if (text_gekuerzt(gekuerzt)) {
          r.unlesbare_stuecke.push_back(zu_gross_benannt(e));
          return {};
        }
        const std::string ort =
            !ordner.empty() ? std::string(ordner) : modell::text_feld(e, "parentFolderId").value_or("");
        auto c = modell::kontakt_aus_json(e, adresse_, ort);
        // One entry that makes no sense costs that entry, not the address book; it is named (by its
        // id where it has one) so that the caller keeps what it has stored.
        if (!c) {
          r.unlesbare_stuecke.push_back(kb::UnlesbaresStueck{
              .id = e.is_object() ? modell::text_feld(e, "id").value_or("") : "",
              .grund = fmt::format(
                  "{}. {}", kontakt_unlesbar,
                  kb::unlesbar_grund(e.is_object() ? modell::text_feld(e, "displayName").value_or("") : ""))});
          return {};
        }
        r.stuecke.push_back(std::move(*c));
        return {};
      }),
      {}, true, &r.unlesbare_stuecke);
  if (!liste) return std::unexpected(std::move(liste.error()));
  // An entry passed over says so in the words an unreadable contact does, its cause behind them.
  for (auto& u : r.unlesbare_stuecke) {
    if (!u.grund.starts_with(kontakt_unlesbar) && u.id.empty())
      u.grund = fmt::format("{}. {}", kontakt_unlesbar, u.grund);
  }
  return r;
}

Ergebnis<std::vector<km::Contact>> GraphBackend::contacts() { return contacts_in(ki::CollectionId("")); }

Ergebnis<std::vector<km::Contact>> GraphBackend::contacts_in(const ki::CollectionId& collection) {
  auto teil = kontakte(collection.text());
  if (!teil) return std::unexpected(std::move(teil.error()));
  return std::move(teil->stuecke);
}

Ergebnis<kb::Teilweise<km::Contact>> GraphBackend::contacts_teilweise(const ki::CollectionId& collection) {
  return kontakte(collection.text());
}

Ergebnis<std::vector<km::Sammelordner>> GraphBackend::contact_folders() {
  constexpr std::size_t grenze = 200;
  auto probe = hole(wurzel() + "/contacts?$top=1");
  if (!probe) return std::unexpected(std::move(probe.error()));
  std::vector<km::Sammelordner> r;
  if (const json* std_ordner = modell::zeiger(*probe, "/value/0/parentFolderId");
      std_ordner != nullptr && std_ordner->is_string() && !modell::leer_oder_blank(std_ordner->get<std::string>())) {
    r.push_back(km::Sammelordner{std_ordner->get<std::string>(), ki::AccountId(adresse_), "Kontakte", true});
  }
  std::deque<std::string> schlange{wurzel() + "/contactFolders?$top=100"};
  while (!schlange.empty()) {
    const std::string pfad = std::move(schlange.front());
    schlange.pop_front();
    auto liste = alle_seiten(pfad, [&](json&& e) -> Ergebnis<void> {
      auto f = modell::kontaktordner_aus_json(e, adresse_);
      if (!f) return {};
      if (r.size() >= grenze) {
        return std::unexpected(
            Error::protocol(fmt::format("Mehr als {} Kontaktordner — der Anbieter verweist im Kreis.", grenze)));
      }
      schlange.push_back(fmt::format("{}/contactFolders/{}/childFolders?$top=100", wurzel(), segment(f->id)));
      r.push_back(std::move(*f));
      return {};
    });
    if (!liste) return std::unexpected(std::move(liste.error()));
  }
  return r;
}

Ergebnis<std::optional<ki::ItemId>> GraphBackend::event_created(const km::CalendarEvent& event) {
  if (event.marke.empty()) return kb::Backend::event_created(event);
  return mit_eintragsmarke_suchen(wurzel() + "/events", event.marke);
}

Ergebnis<std::optional<ki::ItemId>> GraphBackend::contact_created(const km::Contact& contact) {
  if (contact.marke.empty()) return kb::Backend::contact_created(contact);
  return mit_eintragsmarke_suchen(kontakte_pfad(contact.collection.text()), contact.marke);
}

Ergebnis<ki::ItemId> GraphBackend::contact_save(const km::Contact& contact) {
  json rumpf = modell::kontakt_nach_json(contact);
  mit_marke(rumpf, contact.id.leer() ? contact.marke : std::string_view());
  auto antwort = contact.id.leer()
                     ? schreiben(Methode::POST, kontakte_pfad(contact.collection.text()), rumpf)
                     : schreiben(Methode::PATCH, kontakt_pfad(contact.collection.text(), contact.id.text()), rumpf);
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  return kennung_aus(*antwort, contact.id, "Graph hat den neuen Kontakt ohne Kennung bestaetigt.");
}

Ergebnis<void> GraphBackend::contact_delete(const ki::ItemId& contact, const ki::CollectionId& folder) {
  auto r = schreiben(Methode::DELETE, kontakt_pfad(folder.text(), contact.text()), std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<ki::ItemId> GraphBackend::contact_move(const ki::ItemId& contact, const ki::CollectionId& von,
                                                const ki::CollectionId& ziel) {
  if (von == ziel) return contact;
  const std::string quelle = kontakt_pfad(von.text(), contact.text());
  if (auto bild = hole(quelle + "/photo"); bild) {
    return std::unexpected(Error::unsupported(fmt::format(
        "Der Kontakt {} hat ein Bild. Microsoft Graph kann Kontakte nicht verschieben; der Ersatzweg — im Zielordner "
        "anlegen, im Ursprung loeschen — wuerde das Bild verlieren. Vexo Pavon verschiebt ihn deshalb nicht.",
        contact.text())));
  } else if (!bild.error().ist<korbel_core::error::NotFound>()) {
    return std::unexpected(std::move(bild.error()));
  }
  auto j = hole(quelle);
  if (!j) return std::unexpected(std::move(j.error()));
  if (!j->is_object()) {
    return std::unexpected(Error::protocol("Der Kontakt kam nicht als Objekt zurueck; es gibt nichts zu kopieren."));
  }
  auto kopie = schreiben(Methode::POST, kontakte_pfad(ziel.text()), kopierrumpf(*j));
  if (!kopie) return std::unexpected(std::move(kopie.error()));
  const auto neu = modell::text_feld(*kopie, "id");
  if (!neu || neu->empty()) {
    return std::unexpected(
        Error::protocol("Graph hat die Kopie ohne Kennung bestaetigt; der Kontakt bleibt, wo er war."));
  }
  if (auto weg = schreiben(Methode::DELETE, quelle, std::nullopt); !weg) {
    return std::unexpected(Error::other(fmt::format(
        "Der Kontakt steht jetzt zweimal da: im Zielordner als {}, und im Ursprung, weil das Loeschen dort scheiterte "
        "({}). Bitte im Ursprungsordner von Hand loeschen.",
        *neu, weg.error().text())));
  }
  return ki::ItemId(*neu);
}

// ---- tasks ----

Ergebnis<std::vector<modell::Aufgabenliste>> GraphBackend::aufgabenlisten() {
  std::vector<modell::Aufgabenliste> r;
  auto liste = alle_seiten(wurzel() + "/todo/lists?$top=100", [&](json&& e) -> Ergebnis<void> {
    if (auto l = modell::aufgabenliste_aus_json(e)) r.push_back(std::move(*l));
    return {};
  });
  if (!liste) return std::unexpected(std::move(liste.error()));
  return r;
}

Ergebnis<kb::Teilweise<km::Task>> GraphBackend::aufgaben(const modell::Aufgabenliste& liste) {
  kb::Teilweise<km::Task> r;
  auto roh = alle_seiten(
      fmt::format("{}/todo/lists/{}/tasks?$top=100", wurzel(), segment(liste.id)),
      EintragszielMitKuerzung([&](json&& e, std::span<const transport::Kuerzung> gekuerzt) -> Ergebnis<void> {
        if (text_gekuerzt(gekuerzt)) {
          r.unlesbare_stuecke.push_back(zu_gross_benannt(e));
          return {};
        }
        auto t = modell::aufgabe_aus_json(e, adresse_, liste.id);
        // One entry that makes no sense costs that entry, not the list; it is named (by its id where it has one)
        // so that the caller keeps what it has stored.
        if (!t) {
          r.unlesbare_stuecke.push_back(
              kb::UnlesbaresStueck{.id = e.is_object() ? modell::text_feld(e, "id").value_or("") : "",
                                   .grund = fmt::format("Aufgabenabruf: {}", t.error())});
          return {};
        }
        r.stuecke.push_back(std::move(*t));
        return {};
      }),
      {}, true, &r.unlesbare_stuecke);
  if (!roh) return std::unexpected(std::move(roh.error()));
  return r;
}

Ergebnis<std::vector<km::Task>> GraphBackend::tasks() {
  auto teil = tasks_teilweise();
  if (!teil) return std::unexpected(std::move(teil.error()));
  return std::move(teil->stuecke);
}

Ergebnis<kb::Teilweise<km::Task>> GraphBackend::tasks_teilweise() {
  auto listen = aufgabenlisten();
  if (!listen) return std::unexpected(std::move(listen.error()));
  kb::Teilweise<km::Task> r;
  for (const auto& l : *listen) {
    if (l.markierte_mails) continue;
    auto a = aufgaben(l);
    if (!a) return std::unexpected(std::move(a.error()));
    std::ranges::move(a->stuecke, std::back_inserter(r.stuecke));
    std::ranges::move(a->unlesbare_stuecke, std::back_inserter(r.unlesbare_stuecke));
  }
  return r;
}

namespace {
std::string aufgabe_pfad(const std::string& wurzel, const std::string& liste, std::string_view id = {}) {
  std::string p = fmt::format("{}/todo/lists/{}/tasks", wurzel, segment(liste));
  if (!id.empty()) p += "/" + segment(id);
  return p;
}
}  // namespace

Ergebnis<ki::TaskId> GraphBackend::task_save(const km::Task& task) {
  auto liste = liste_von(task);
  if (!liste) return std::unexpected(std::move(liste.error()));
  json rumpf = modell::aufgabe_nach_json(task);
  if (task.id.leer() && !task.marke.empty()) {
    rumpf["linkedResources"] = json::array({json{{"applicationName", aufgabenmarke_anwendung},
                                                 {"displayName", "Angelegt in Vexo Pavon"},
                                                 {"externalId", task.marke}}});
  }
  auto antwort = task.id.leer() ? schreiben(Methode::POST, aufgabe_pfad(wurzel(), *liste), rumpf)
                                : schreiben(Methode::PATCH, aufgabe_pfad(wurzel(), *liste, task.id.text()), rumpf);
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto id = kennung_aus(*antwort, ki::ItemId(task.id.text()), "Graph hat die neue Aufgabe ohne Kennung bestaetigt.");
  if (!id) return std::unexpected(std::move(id.error()));
  return ki::TaskId(id->text());
}

Ergebnis<std::optional<ki::TaskId>> GraphBackend::task_created(const km::Task& task) {
  if (task.marke.empty()) return kb::Backend::task_created(task);
  auto liste = liste_von(task);
  if (!liste) return std::unexpected(std::move(liste.error()));
  std::optional<ki::TaskId> gefunden;
  auto r = alle_seiten(aufgabe_pfad(wurzel(), *liste) + "?$expand=linkedResources&$top=100",
                       [&](json&& e) -> Ergebnis<void> {
                         const json* verweise = e.is_object() ? modell::feld(e, "linkedResources") : nullptr;
                         if (gefunden || verweise == nullptr || !verweise->is_array()) return {};
                         for (const auto& v : *verweise) {
                           if (v.is_object() && modell::text_feld(v, "applicationName") == aufgabenmarke_anwendung &&
                               modell::text_feld(v, "externalId") == task.marke) {
                             if (auto id = modell::text_feld(e, "id"); id && !id->empty()) gefunden = ki::TaskId(*id);
                           }
                         }
                         return {};
                       });
  if (!r) return std::unexpected(std::move(r.error()));
  return gefunden;
}

Ergebnis<void> GraphBackend::task_delete(const km::Task& task) {
  auto liste = liste_von(task);
  if (!liste) return std::unexpected(std::move(liste.error()));
  auto r = schreiben(Methode::DELETE, aufgabe_pfad(wurzel(), *liste, task.id.text()), std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<std::vector<km::Sammelordner>> GraphBackend::task_folders() {
  auto listen = aufgabenlisten();
  if (!listen) return std::unexpected(std::move(listen.error()));
  std::vector<km::Sammelordner> r;
  for (const auto& l : *listen) {
    if (!l.markierte_mails) r.push_back(km::Sammelordner{l.id, ki::AccountId(adresse_), l.name, l.standard});
  }
  return r;
}

Ergebnis<km::Sammelordner> GraphBackend::task_folder_create(std::string_view name) {
  const std::string getrimmt(korbel_basis::unicode::trimmen(name));
  if (getrimmt.empty()) return std::unexpected(Error::other("Ein Ordner braucht einen Namen."));
  auto antwort = schreiben(Methode::POST, wurzel() + "/todo/lists", json{{"displayName", getrimmt}});
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  const auto id = modell::text_feld(*antwort, "id");
  if (!id || id->empty()) {
    return std::unexpected(Error::protocol("Graph hat die neue Aufgabenliste ohne Kennung bestaetigt."));
  }
  return km::Sammelordner{*id, ki::AccountId(adresse_), modell::text_feld(*antwort, "displayName").value_or(getrimmt),
                          false};
}

Ergebnis<void> GraphBackend::task_folder_delete(const ki::CollectionId& folder) {
  auto inhalt = aufgaben(modell::Aufgabenliste{folder.text(), {}, false, false});
  if (!inhalt) return std::unexpected(std::move(inhalt.error()));
  if (const std::size_t anzahl = inhalt->stuecke.size() + inhalt->unlesbare_stuecke.size(); anzahl > 0) {
    const bool eine = anzahl == 1;
    return std::unexpected(
        Error::other(fmt::format("Der Ordner ist nicht leer — es {} noch {} {} darin. Raeume ihn "
                                 "erst leer.",
                                 eine ? "liegt" : "liegen", anzahl, eine ? "Aufgabe" : "Aufgaben")));
  }
  auto r = schreiben(Methode::DELETE, fmt::format("{}/todo/lists/{}", wurzel(), segment(folder.text())), std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<ki::TaskId> GraphBackend::task_move(const km::Task& task, const ki::CollectionId& ziel) {
  if (ziel.leer()) return std::unexpected(Error::other("Ohne Zielordner laesst sich nichts verschieben."));
  auto liste = liste_von(task);
  if (!liste) return std::unexpected(std::move(liste.error()));
  // The whole server item is copied (body, importance, reminder and the rest), with the fields the user edits
  // taken from the task itself.
  auto original = hole(aufgabe_pfad(wurzel(), *liste, task.id.text()));
  if (!original) return std::unexpected(std::move(original.error()));
  json rumpf = kopierrumpf(*original);
  const json felder = modell::aufgabe_nach_json(task);
  for (const auto& [k, v] : felder.items()) rumpf[k] = v;
  auto kopie = schreiben(Methode::POST, aufgabe_pfad(wurzel(), ziel.text()), rumpf);
  if (!kopie) return std::unexpected(std::move(kopie.error()));
  const auto neu = modell::text_feld(*kopie, "id");
  if (!neu || neu->empty()) {
    return std::unexpected(Error::protocol("Graph hat die neue Aufgabe ohne Kennung bestaetigt."));
  }
  km::Task alt = task;
  alt.collection = ki::CollectionId(*liste);
  if (auto weg = task_delete(alt); !weg) return std::unexpected(std::move(weg.error()));
  return ki::TaskId(*neu);
}

// ---- notes ----

Ergebnis<std::vector<km::Note>> GraphBackend::notes() {
  auto teil = notes_teilweise();
  if (!teil) return std::unexpected(std::move(teil.error()));
  return std::move(teil->stuecke);
}

Ergebnis<kb::Teilweise<km::Note>> GraphBackend::notes_teilweise() {
  kb::Teilweise<km::Note> r;
  auto liste = alle_seiten(
      wurzel() + "/notes?$select=id,subject,body,createdDateTime,lastModifiedDateTime&$top=100",
      EintragszielMitKuerzung([&](json&& e, std::span<const transport::Kuerzung> gekuerzt) -> Ergebnis<void> {
        if (text_gekuerzt(gekuerzt)) {
          r.unlesbare_stuecke.push_back(zu_gross_benannt(e));
          return {};
        }
        if (auto n = modell::notiz_aus_json(e, adresse_)) r.stuecke.push_back(std::move(*n));
        return {};
      }),
      {}, true, &r.unlesbare_stuecke);
  if (!liste) return std::unexpected(std::move(liste.error()));
  return r;
}

Ergebnis<ki::ItemId> GraphBackend::note_save(const km::Note& note) {
  if (!note.collection.leer()) {
    return std::unexpected(Error::unsupported("Microsoft Graph speichert Notizen nur im Standardordner."));
  }
  json rumpf = modell::notiz_nach_json(note);
  if (note.id.leer() && !note.marke.empty()) {
    rumpf["singleValueExtendedProperties"] = json::array({{{"id", notizmarke_eigenschaft}, {"value", note.marke}}});
  }
  auto antwort = note.id.leer()
                     ? schreiben(Methode::POST, wurzel() + "/notes", rumpf)
                     : schreiben(Methode::PATCH, fmt::format("{}/notes/{}", wurzel(), segment(note.id.text())), rumpf);
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  if (auto id = modell::text_feld(*antwort, "id")) return ki::ItemId(*id);
  // The server accepted the change of an existing note; its id stays what it was.
  if (!note.id.leer()) return note.id;
  return std::unexpected(Error::protocol("Graph hat die gespeicherte Notiz ohne Kennung bestätigt."));
}

Ergebnis<std::optional<ki::ItemId>> GraphBackend::note_created(const km::Note& note) {
  if (note.marke.empty()) return kb::Backend::note_created(note);
  const std::string filter = fmt::format("singleValueExtendedProperties/any(ep:ep/id eq '{}' and ep/value eq '{}')",
                                         notizmarke_eigenschaft, odata_text(note.marke));
  auto id = erste_id(fmt::format("{}/notes?$filter={}&$select=id&$top=1", wurzel(), segment(filter)));
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id && !(*id)->empty()) return std::optional<ki::ItemId>(ki::ItemId(std::move(**id)));
  // Created before notes carried the token: found by the words it was sent with.
  return kb::Backend::note_created(note);
}

Ergebnis<void> GraphBackend::note_delete(const ki::ItemId& note) {
  auto r = schreiben(Methode::DELETE, fmt::format("{}/notes/{}", wurzel(), segment(note.text())), std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<std::vector<km::Sammelordner>> GraphBackend::note_folders() { return std::vector<km::Sammelordner>{}; }

Ergebnis<km::Sammelordner> GraphBackend::note_folder_create(std::string_view) {
  return std::unexpected(Error::unsupported("Dieses Postfach kann keine Notizordner anlegen."));
}

Ergebnis<void> GraphBackend::note_folder_delete(const ki::CollectionId&) {
  return std::unexpected(Error::unsupported("Dieses Postfach kann keine Notizordner loeschen."));
}

Ergebnis<ki::ItemId> GraphBackend::note_move(const km::Note&, const ki::CollectionId&) {
  return std::unexpected(Error::unsupported("Dieses Postfach kann Notizen nicht verschieben."));
}

}  // namespace korbel_graph::backend
