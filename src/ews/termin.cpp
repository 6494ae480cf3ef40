#include "ews/termin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "basis/unicode.hpp"
#include "core/docs.hpp"
#include "core/zeit.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::termin {

namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace kw = korbel_core::wiederholung;
namespace unicode = korbel_basis::unicode;

constexpr std::array<std::pair<std::string_view, kw::Frequenz>, 4> muster{{
    {"DailyRecurrence", kw::Frequenz::Taeglich},
    {"WeeklyRecurrence", kw::Frequenz::Woechentlich},
    {"AbsoluteMonthlyRecurrence", kw::Frequenz::Monatlich},
    {"AbsoluteYearlyRecurrence", kw::Frequenz::Jaehrlich},
}};

constexpr std::array<std::pair<std::string_view, kw::Wochentag>, 7> tagesnamen{{
    {"Sunday", kw::Wochentag::Sonntag},
    {"Monday", kw::Wochentag::Montag},
    {"Tuesday", kw::Wochentag::Dienstag},
    {"Wednesday", kw::Wochentag::Mittwoch},
    {"Thursday", kw::Wochentag::Donnerstag},
    {"Friday", kw::Wochentag::Freitag},
    {"Saturday", kw::Wochentag::Samstag},
}};

// The address rule of organiser and attendees: the Mailbox child with its EmailAddress, unchanged.
std::optional<km::Address> teilnehmer_aus(const xml::Knoten& element) {
  const xml::Knoten* mailbox = element.kind("Mailbox");
  if (mailbox == nullptr) return std::nullopt;
  xml::Wert email = mailbox->text_von("EmailAddress");
  if (email == nullptr) return std::nullopt;
  km::Address a;
  a.email = *email;
  if (xml::Wert name = mailbox->text_von("Name"); name != nullptr && !name->empty()) a.name = *name;
  return a;
}

void teilnehmer_von(const xml::Knoten& item, std::string_view liste, std::vector<km::Address>& ziel) {
  const xml::Knoten* k = item.kind(liste);
  if (k == nullptr) return;
  for (const xml::Knoten* t : k->alle("Attendee")) {
    if (auto a = teilnehmer_aus(*t)) ziel.push_back(std::move(*a));
  }
}

std::optional<std::uint32_t> zahl_getrimmt(const xml::Knoten& k, std::string_view name) {
  xml::Wert t = k.text_von(name);
  if (t == nullptr) return std::nullopt;
  return felder::zahl<std::uint32_t>(unicode::trimmen(*t));
}

// The end of a series from its EndDate, an xs:date that may carry a zone ("2025-06-30", "2025-06-30Z",
// "2025-06-30+02:00"): the last second of that calendar day in UTC. The zone is checked but not applied, so the
// day stays the one Exchange named and writing the series back names the same day again.
std::optional<std::int64_t> serienende(std::string_view datum) {
  constexpr std::size_t tageslaenge = 10;  // YYYY-MM-DD
  const std::string tag(datum.substr(0, tageslaenge));
  if (datum.size() > tageslaenge) {
    const std::string zone(datum.substr(tageslaenge));
    if (!korbel_core::zeit::zeit_aus_iso(tag + "T00:00:00" + zone)) return std::nullopt;
  }
  return korbel_core::zeit::zeit_aus_iso(tag + "T23:59:59Z");
}

bool ist_html(xml::Wert art) { return art != nullptr && art->size() == 4 && unicode::klein(*art) == "html"; }

}  // namespace

std::optional<kw::Wiederholung> wiederholung_aus(const xml::Knoten& recurrence) {
  kw::Wiederholung w;
  const xml::Knoten* m = nullptr;
  for (const auto& [name, frequenz] : muster) {
    if ((m = recurrence.kind(name)) != nullptr) {
      w.frequenz = frequenz;
      break;
    }
  }
  if (m == nullptr) return std::nullopt;
  const auto intervall = zahl_getrimmt(*m, "Interval");
  w.intervall = intervall && *intervall >= 2 ? *intervall : 1;
  if (xml::Wert tage = m->text_von("DaysOfWeek")) {
    for (std::string_view teil : unicode::an_leerraum_teilen(*tage)) {
      for (const auto& [name, tag] : tagesnamen) {
        if (teil == name) w.tage.push_back(tag);
      }
    }
    // "Weekdays" and the like name no single day this system could write.
    if (w.tage.empty() && !unicode::trimmen(*tage).empty()) return std::nullopt;
  }
  if (recurrence.kind("NoEndRecurrence") != nullptr) {
    w.ende = kw::Offen{};
  } else if (const xml::Knoten* gezaehlt = recurrence.kind("NumberedRecurrence")) {
    const auto anzahl = zahl_getrimmt(*gezaehlt, "NumberOfOccurrences");
    if (!anzahl) return std::nullopt;
    w.ende = kw::NachAnzahl{*anzahl};
  } else if (const xml::Knoten* bis = recurrence.kind("EndDateRecurrence")) {
    xml::Wert datum = bis->text_von("EndDate");
    if (datum == nullptr) return std::nullopt;
    const auto zeit = serienende(unicode::trimmen(*datum));
    if (!zeit) return std::nullopt;
    w.ende = kw::Bis{*zeit};
  } else {
    return std::nullopt;
  }
  return w;
}

std::optional<km::CalendarEvent> termin_aus(const xml::Knoten& item, std::string_view account) {
  xml::Wert id = felder::kind_attr(item, "ItemId", "Id");
  if (id == nullptr) return std::nullopt;
  xml::Wert start_text = item.text_von("Start");
  const auto start = start_text != nullptr ? korbel_core::zeit::zeit_aus_iso(*start_text) : std::nullopt;
  if (!start) return std::nullopt;

  km::CalendarEvent e;
  e.id = ki::ItemId(*id);
  e.account = ki::AccountId(account);
  e.beginn_ms = *start;
  xml::Wert ende_text = item.text_von("End");
  e.ende_ms = (ende_text != nullptr ? korbel_core::zeit::zeit_aus_iso(*ende_text) : std::nullopt).value_or(*start);
  teilnehmer_von(item, "RequiredAttendees", e.teilnehmer);
  teilnehmer_von(item, "OptionalAttendees", e.teilnehmer);
  if (xml::Wert art = item.text_von("CalendarItemType")) e.extensions["ews.terminart"] = *art;
  if (xml::Wert serie = felder::kind_attr(item, "RecurringMasterItemId", "Id")) {
    e.extensions["ews.serientermin"] = *serie;
  }
  xml::Wert ordner = felder::kind_attr(item, "ParentFolderId", "Id");
  e.collection = ki::CollectionId(ordner != nullptr ? *ordner : std::string());
  const std::string titel(unicode::trimmen(felder::text_oder(item, "Subject")));
  e.titel = titel.empty() ? "(ohne Betreff)" : titel;
  e.ganztaegig = felder::wahr(item, "IsAllDayEvent");
  if (xml::Wert ort = item.text_von("Location")) {
    const std::string_view o = unicode::trimmen(*ort);
    if (!o.empty()) e.ort = std::string(o);
  }
  if (const xml::Knoten* rumpf = item.kind("Body")) {
    e.nachricht = ist_html(rumpf->attr("BodyType")) ? korbel_core::docs::text_aus_html(rumpf->text())
                                                    : std::string(rumpf->text());
  }
  if (const xml::Knoten* organisator = item.kind("Organizer")) e.organisator = teilnehmer_aus(*organisator);
  if (const xml::Knoten* serie = item.kind("Recurrence")) {
    if (auto w = wiederholung_aus(*serie)) e.wiederholung = w->rrule();
  }
  return e;
}

namespace {

using korbel_core::error::Error;

constexpr std::array<std::string_view, 12> monatsnamen{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

constexpr std::int64_t tag_ms = 86'400'000;

std::string_view tagesname(kw::Wochentag tag) {
  for (const auto& [name, t] : tagesnamen) {
    if (t == tag) return name;
  }
  return {};
}

// Two characters of the start's ISO text read as a number within [1, hoechstens]; 1 when unreadable.
std::uint32_t datumsteil(const std::string& iso, std::size_t pos, std::uint32_t hoechstens) {
  if (iso.size() < pos + 2) return 1;
  const auto zahl = felder::zahl<std::uint32_t>(std::string_view(iso).substr(pos, 2));
  if (!zahl) return 1;
  return std::clamp<std::uint32_t>(*zahl, 1, hoechstens);
}

// The weekday of the start's date in UTC; 1970-01-01 was a Thursday.
kw::Wochentag wochentag_von(std::int64_t ms) {
  std::int64_t tag = ms / tag_ms;
  if (ms % tag_ms < 0) --tag;
  return static_cast<kw::Wochentag>(((tag + 4) % 7 + 7) % 7);
}

// Invitations go out only when there is someone to invite.
std::string_view einladungen(const km::CalendarEvent& e) {
  return e.teilnehmer.empty() ? "SendToNone" : "SendToAllAndSaveCopy";
}

std::string setzen(std::string_view feld, std::string_view wert) {
  return fmt::format(
      "<t:SetItemField><t:FieldURI FieldURI=\"{}\"/><t:CalendarItem>{}</t:CalendarItem></t:SetItemField>", feld, wert);
}

std::string teilnehmer_xml(const std::vector<km::Address>& liste) {
  if (liste.empty()) return {};
  std::string s = "<t:RequiredAttendees>";
  for (const km::Address& a : liste) {
    s += "<t:Attendee><t:Mailbox>";
    if (a.name && !unicode::trimmen(*a.name).empty()) s += fmt::format("<t:Name>{}</t:Name>", xml::geschuetzt(*a.name));
    s += fmt::format("<t:EmailAddress>{}</t:EmailAddress></t:Mailbox></t:Attendee>", xml::geschuetzt(a.email));
  }
  return s + "</t:RequiredAttendees>";
}

// The rule of an event, when it has one this system can read.
std::optional<kw::Wiederholung> regel_von(const km::CalendarEvent& e) {
  if (!e.wiederholung || unicode::trimmen(*e.wiederholung).empty()) return std::nullopt;
  return kw::Wiederholung::aus_rrule(*e.wiederholung);
}

}  // namespace

std::expected<std::string, Error> rumpf_wiederholung(const kw::Wiederholung& regel, std::int64_t start_ms) {
  if (regel.frequenz == kw::Frequenz::Jaehrlich && regel.intervall >= 2) {
    return std::unexpected(Error::unsupported(
        "Exchange kann keine jaehrliche Reihe mit Abstand: „jedes Jahr\" geht, „alle zwei Jahre\" nicht."));
  }
  const std::string iso = korbel_core::zeit::iso_aus_zeit(start_ms);
  const std::uint32_t monat = datumsteil(iso, 5, 12);
  const std::uint32_t tag = datumsteil(iso, 8, 31);
  std::string muster;
  switch (regel.frequenz) {
    case kw::Frequenz::Taeglich:
      muster = fmt::format("<t:DailyRecurrence><t:Interval>{}</t:Interval></t:DailyRecurrence>", regel.intervall);
      break;
    case kw::Frequenz::Woechentlich: {
      std::vector<kw::Wochentag> tage = kw::tage_geordnet(regel.tage);
      if (tage.empty()) tage.push_back(wochentag_von(start_ms));
      std::vector<std::string_view> namen;
      for (kw::Wochentag t : tage) namen.push_back(tagesname(t));
      muster = fmt::format(
          "<t:WeeklyRecurrence><t:Interval>{}</t:Interval><t:DaysOfWeek>{}</t:DaysOfWeek></t:WeeklyRecurrence>",
          regel.intervall, fmt::join(namen, " "));
      break;
    }
    case kw::Frequenz::Monatlich:
      muster = fmt::format(
          "<t:AbsoluteMonthlyRecurrence><t:Interval>{}</t:Interval><t:DayOfMonth>{}</t:DayOfMonth>"
          "</t:AbsoluteMonthlyRecurrence>",
          regel.intervall, tag);
      break;
    case kw::Frequenz::Jaehrlich:
      muster = fmt::format(
          "<t:AbsoluteYearlyRecurrence><t:DayOfMonth>{}</t:DayOfMonth><t:Month>{}</t:Month>"
          "</t:AbsoluteYearlyRecurrence>",
          tag, monatsnamen[monat - 1]);
      break;
  }
  const std::string_view beginn = std::string_view(iso).substr(0, 10);
  std::string bereich;
  if (const auto* anzahl = std::get_if<kw::NachAnzahl>(&regel.ende)) {
    bereich = fmt::format(
        "<t:NumberedRecurrence><t:StartDate>{}</t:StartDate><t:NumberOfOccurrences>{}</t:NumberOfOccurrences>"
        "</t:NumberedRecurrence>",
        beginn, anzahl->anzahl);
  } else if (const auto* bis = std::get_if<kw::Bis>(&regel.ende)) {
    const std::string ende = korbel_core::zeit::iso_aus_zeit(bis->zeit_ms);
    bereich =
        fmt::format("<t:EndDateRecurrence><t:StartDate>{}</t:StartDate><t:EndDate>{}</t:EndDate></t:EndDateRecurrence>",
                    beginn, std::string_view(ende).substr(0, 10));
  } else {
    bereich = fmt::format("<t:NoEndRecurrence><t:StartDate>{}</t:StartDate></t:NoEndRecurrence>", beginn);
  }
  return fmt::format("<t:Recurrence>{}{}</t:Recurrence>", muster, bereich);
}

std::expected<std::string, Error> rumpf_termin_anlegen(std::string_view postfach, const km::CalendarEvent& e,
                                                       std::string_view marke) {
  std::string serie;
  if (e.wiederholung && !unicode::trimmen(*e.wiederholung).empty()) {
    const auto regel = kw::Wiederholung::aus_rrule(*e.wiederholung);
    if (!regel) {
      return std::unexpected(
          Error::unsupported(fmt::format("Diese Wiederholung kann Vexo Pavon nicht schreiben: {}", *e.wiederholung)));
    }
    auto element = rumpf_wiederholung(*regel, e.beginn_ms);
    if (!element) return std::unexpected(std::move(element.error()));
    serie = std::move(*element);
  }
  const std::string rumpf =
      e.nachricht ? fmt::format("<t:Body BodyType=\"Text\">{}</t:Body>", xml::geschuetzt(*e.nachricht)) : "";
  const std::string_view zonen = e.ganztaegig ? "<t:StartTimeZone Id=\"UTC\"/><t:EndTimeZone Id=\"UTC\"/>" : "";
  return fmt::format(
      "<m:CreateItem SendMeetingInvitations=\"{}\"><m:SavedItemFolderId><t:DistinguishedFolderId Id=\"calendar\">{}"
      "</t:DistinguishedFolderId></m:SavedItemFolderId><m:Items><t:CalendarItem><t:Subject>{}</t:Subject>{}{}"
      "<t:Start>{}</t:Start><t:End>{}</t:End><t:IsAllDayEvent>{}</t:IsAllDayEvent><t:Location>{}</t:Location>{}{}{}"
      "</t:CalendarItem></m:Items></m:CreateItem>",
      einladungen(e), postfach, xml::geschuetzt(e.titel), rumpf, marke, korbel_core::zeit::iso_aus_zeit(e.beginn_ms),
      korbel_core::zeit::iso_aus_zeit(e.ende_ms), e.ganztaegig ? "true" : "false", xml::geschuetzt(e.ort.value_or("")),
      teilnehmer_xml(e.teilnehmer), serie, zonen);
}

std::string rumpf_termin_updates(const km::CalendarEvent& e) { return rumpf_termin_updates(e, std::nullopt); }

std::string rumpf_termin_updates(const km::CalendarEvent& e, const std::optional<km::CalendarEvent>& jetzt) {
  std::string s = setzen("item:Subject", fmt::format("<t:Subject>{}</t:Subject>", xml::geschuetzt(e.titel)));
  s += setzen("calendar:Start", fmt::format("<t:Start>{}</t:Start>", korbel_core::zeit::iso_aus_zeit(e.beginn_ms)));
  s += setzen("calendar:End", fmt::format("<t:End>{}</t:End>", korbel_core::zeit::iso_aus_zeit(e.ende_ms)));
  s += setzen("calendar:IsAllDayEvent",
              fmt::format("<t:IsAllDayEvent>{}</t:IsAllDayEvent>", e.ganztaegig ? "true" : "false"));
  if (e.ganztaegig) {
    s += setzen("calendar:StartTimeZone", "<t:StartTimeZone Id=\"UTC\"/>");
    s += setzen("calendar:EndTimeZone", "<t:EndTimeZone Id=\"UTC\"/>");
  }
  // A description that still reads as the server's does is not sent: an HTML body saved back as its plain
  // text would lose its links and formatting.
  if (e.nachricht && !(jetzt && jetzt->nachricht == e.nachricht)) {
    s += setzen("item:Body", fmt::format("<t:Body BodyType=\"Text\">{}</t:Body>", xml::geschuetzt(*e.nachricht)));
  }
  const std::string_view ort = e.ort ? unicode::trimmen(*e.ort) : std::string_view();
  if (!ort.empty()) {
    s += setzen("calendar:Location", fmt::format("<t:Location>{}</t:Location>", xml::geschuetzt(ort)));
  } else {
    s += "<t:DeleteItemField><t:FieldURI FieldURI=\"calendar:Location\"/></t:DeleteItemField>";
  }
  // A series this system cannot write stays as the server has it; the other fields still change. Nor is an
  // unchanged series with an unchanged start written again: Exchange drops every changed or deleted occurrence of
  // a series whose pattern is set.
  if (const auto regel = regel_von(e)) {
    const bool unveraendert = jetzt && jetzt->beginn_ms == e.beginn_ms && jetzt->wiederholung == regel->rrule();
    auto element = rumpf_wiederholung(*regel, e.beginn_ms);
    if (element && !unveraendert) s += setzen("calendar:Recurrence", *element);
  }
  return s;
}

}  // namespace korbel_ews::termin
