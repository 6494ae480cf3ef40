// Calendar, recurrence, contact, task and note side of the Graph mapping.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "basis/unicode.hpp"
#include "core/docs.hpp"
#include "core/zeit.hpp"
#include "graph/modell.hpp"

namespace korbel_graph::modell {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace kw = korbel_core::wiederholung;

namespace {

constexpr std::array<std::string_view, 7> tagesnamen{"sunday",   "monday", "tuesday", "wednesday",
                                                     "thursday", "friday", "saturday"};

std::string getrimmt(std::string_view t) { return std::string(korbel_basis::unicode::trimmen(t)); }

std::optional<std::uint64_t> ganzzahl(const json* w) {
  if (w == nullptr || !w->is_number_integer()) return std::nullopt;
  if (w->is_number_unsigned()) return w->get<std::uint64_t>();
  const auto v = w->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

int zahl_aus(std::string_view t, std::size_t pos, std::size_t n) {
  int r = 0;
  if (pos + n > t.size()) return 1;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return 1;
    r = r * 10 + (t[i] - '0');
  }
  return r == 0 ? 1 : r;
}

}  // namespace

// ---- recurrence ----

std::optional<kw::Wiederholung> wiederholung_aus_json(const json& ereignis) {
  const json* wiederholung = feld(ereignis, "recurrence");
  if (wiederholung == nullptr) return std::nullopt;
  const json* muster = feld(*wiederholung, "pattern");
  const json* bereich = feld(*wiederholung, "range");
  if (muster == nullptr || bereich == nullptr) return std::nullopt;
  kw::Wiederholung w;
  const auto intervall = ganzzahl(feld(*muster, "interval"));
  w.intervall = intervall ? static_cast<std::uint32_t>(std::max<std::uint64_t>(*intervall, 1)) : 1;
  if (const json* tage = feld(*muster, "daysOfWeek"); tage != nullptr && tage->is_array()) {
    for (const json& t : *tage) {
      if (!t.is_string()) continue;
      const auto it = std::find(tagesnamen.begin(), tagesnamen.end(), t.get<std::string>());
      if (it != tagesnamen.end()) w.tage.push_back(static_cast<kw::Wochentag>(it - tagesnamen.begin()));
    }
  }
  const auto typ = text_feld(*muster, "type");
  if (typ == "daily") {
    w.frequenz = kw::Frequenz::Taeglich;
  } else if (typ == "weekly") {
    w.frequenz = kw::Frequenz::Woechentlich;
  } else if (typ == "absoluteMonthly") {
    w.frequenz = kw::Frequenz::Monatlich;
  } else if (typ == "absoluteYearly") {
    w.frequenz = kw::Frequenz::Jaehrlich;
  } else {
    return std::nullopt;
  }
  const auto ende = text_feld(*bereich, "type");
  if (ende == "noEnd") {
    w.ende = kw::Offen{};
  } else if (ende == "numbered") {
    const auto anzahl = ganzzahl(feld(*bereich, "numberOfOccurrences"));
    if (!anzahl) return std::nullopt;
    w.ende = kw::NachAnzahl{static_cast<std::uint32_t>(*anzahl)};
  } else if (ende == "endDate") {
    const auto datum = text_feld(*bereich, "endDate");
    const auto ms = datum ? korbel_core::zeit::zeit_aus_iso(*datum + "T23:59:59Z") : std::nullopt;
    if (!ms) return std::nullopt;
    w.ende = kw::Bis{*ms};
  } else {
    return std::nullopt;
  }
  return w;
}

json wiederholung_nach_json(const kw::Wiederholung& w, std::int64_t start, std::int32_t zeitzone_minuten) {
  // Day, month and weekday of the series are those of its start in the series' own zone.
  const std::int64_t lokal = start + static_cast<std::int64_t>(zeitzone_minuten) * 60'000;
  const std::string t = korbel_core::zeit::iso_aus_zeit(lokal);
  const std::string datum = t.substr(0, 10);
  const int tag = zahl_aus(t, 8, 2);
  const int monat = zahl_aus(t, 5, 2);
  std::vector<kw::Wochentag> tage = kw::tage_geordnet(w.tage);
  if (tage.empty()) {
    std::int64_t q = lokal / 86'400'000;
    if (lokal % 86'400'000 != 0 && lokal < 0) --q;
    tage.push_back(static_cast<kw::Wochentag>(((q + 4) % 7 + 7) % 7));
  }
  json muster;
  switch (w.frequenz) {
    case kw::Frequenz::Taeglich: muster = {{"type", "daily"}, {"interval", w.intervall}}; break;
    case kw::Frequenz::Woechentlich: {
      json namen = json::array();
      for (const auto d : tage) namen.push_back(tagesnamen[static_cast<std::size_t>(d)]);
      muster = {{"type", "weekly"}, {"interval", w.intervall}, {"daysOfWeek", std::move(namen)}};
      break;
    }
    case kw::Frequenz::Monatlich:
      muster = {{"type", "absoluteMonthly"}, {"interval", w.intervall}, {"dayOfMonth", tag}};
      break;
    case kw::Frequenz::Jaehrlich:
      muster = {{"type", "absoluteYearly"}, {"interval", w.intervall}, {"dayOfMonth", tag}, {"month", monat}};
      break;
  }
  json bereich{{"startDate", datum}, {"recurrenceTimeZone", "UTC"}};
  if (const auto* n = std::get_if<kw::NachAnzahl>(&w.ende)) {
    bereich["type"] = "numbered";
    bereich["numberOfOccurrences"] = n->anzahl;
  } else if (const auto* b = std::get_if<kw::Bis>(&w.ende)) {
    bereich["type"] = "endDate";
    bereich["endDate"] =
        korbel_core::zeit::iso_aus_zeit(b->zeit_ms + static_cast<std::int64_t>(zeitzone_minuten) * 60'000)
            .substr(0, 10);
  } else {
    bereich["type"] = "noEnd";
  }
  return json{{"pattern", std::move(muster)}, {"range", std::move(bereich)}};
}

// ---- calendar ----

std::optional<Kalender> kalender_aus_json(const json& j) {
  auto id = text_feld(j, "id");
  if (!id) return std::nullopt;
  const json* standard = feld(j, "isDefaultCalendar");
  return Kalender{std::move(*id), standard != nullptr && standard->is_boolean() && standard->get<bool>()};
}

std::expected<km::CalendarEvent, std::string> termin_aus_json(const json& j, std::string_view konto,
                                                              const std::string& kalender) {
  auto id = text_feld(j, "id");
  if (!id) return std::unexpected(std::string("Termin ohne id"));
  km::CalendarEvent e;
  e.id = ki::ItemId(*id);
  e.account = ki::AccountId(konto);
  e.collection = ki::CollectionId(kalender);
  e.titel = text_feld(j, "subject").value_or("");
  if (const json* g = feld(j, "isAllDay"); g != nullptr && g->is_boolean()) e.ganztaegig = g->get<bool>();
  if (auto typ = text_feld(j, "type")) e.extensions["graph.terminart"] = *typ;
  if (auto serie = text_feld(j, "seriesMasterId")) e.extensions["graph.serientermin"] = *serie;
  for (const auto& [schluessel, ziel] : {std::pair{"start", &e.beginn_ms}, {"end", &e.ende_ms}}) {
    const json* w = feld(j, schluessel);
    if (w == nullptr) return std::unexpected(fmt::format("Termin „{}“ ohne {}", e.titel, schluessel));
    auto ms = e.ganztaegig ? tag_aus_graph(*w) : zeit_aus_graph(*w);
    if (!ms) return std::unexpected(fmt::format("Termin „{}“, {}: {}", e.titel, schluessel, ms.error()));
    *ziel = *ms;
  }
  if (const json* ort = zeiger(j, "/location/displayName");
      ort != nullptr && ort->is_string() && !ort->get<std::string>().empty()) {
    e.ort = ort->get<std::string>();
  }
  if (const json* koerper = feld(j, "body")) {
    if (auto inhalt = text_feld(*koerper, "content")) {
      const json* typ = feld(*koerper, "contentType");
      e.nachricht = typ != nullptr && ist_html(*typ) ? korbel_core::docs::text_aus_html(*inhalt) : *inhalt;
    }
  }
  if (const json* org = feld(j, "organizer")) e.organisator = adresse_aus_json(*org);
  if (const json* t = feld(j, "attendees"); t != nullptr && t->is_array()) {
    for (const json& a : *t) {
      if (auto adr = adresse_aus_json(a)) e.teilnehmer.push_back(std::move(*adr));
    }
  }
  if (auto w = wiederholung_aus_json(j)) e.wiederholung = w->rrule();
  return e;
}

json termin_nach_json(const km::CalendarEvent& e) {
  json j{{"subject", e.titel},
         {"isAllDay", e.ganztaegig},
         {"start", zeit_nach_graph(e.beginn_ms)},
         {"end", zeit_nach_graph(e.ende_ms)},
         {"location", {{"displayName", e.ort.value_or("")}}}};
  if (e.nachricht) j["body"] = {{"contentType", "text"}, {"content", *e.nachricht}};
  return j;
}

json teilnehmer_nach_json(const std::vector<km::Address>& teilnehmer) {
  json r = json::array();
  for (const auto& a : teilnehmer) {
    const std::string adresse = getrimmt(a.email);
    if (adresse.empty()) continue;
    json mail{{"address", adresse}};
    if (a.name && !leer_oder_blank(*a.name)) mail["name"] = getrimmt(*a.name);
    r.push_back({{"emailAddress", std::move(mail)}, {"type", "required"}});
  }
  return r;
}

// ---- contacts ----

namespace {

std::vector<std::string> nummernliste(const json& j, std::string_view name) {
  std::vector<std::string> r;
  const json* liste = feld(j, name);
  if (liste == nullptr || !liste->is_array()) return r;
  for (const json& e : *liste) {
    if (e.is_string() && !leer_oder_blank(e.get_ref<const std::string&>())) r.push_back(e.get<std::string>());
  }
  return r;
}

std::string verbunden(const std::vector<std::string>& teile) {
  std::string r;
  for (const auto& t : teile) r += (r.empty() ? "" : ";") + t;
  return r;
}

std::vector<std::string> geteilt(const km::Extensions& x, const std::string& schluessel) {
  std::vector<std::string> r;
  const auto it = x.find(schluessel);
  if (it == x.end()) return r;
  std::string_view rest = it->second;
  while (true) {
    const auto p = rest.find(';');
    r.emplace_back(rest.substr(0, p));
    if (p == std::string_view::npos) break;
    rest.remove_prefix(p + 1);
  }
  return r;
}

constexpr std::array<std::pair<std::string_view, km::Anschriftsart>, 3> faecher{
    {{"businessAddress", km::Anschriftsart::geschaeftlich},
     {"homeAddress", km::Anschriftsart::privat},
     {"otherAddress", km::Anschriftsart::sonstige}}};

}  // namespace

std::optional<km::Contact> kontakt_aus_json(const json& j, std::string_view konto, std::string_view ordner) {
  auto id = text_feld(j, "id");
  if (!id) return std::nullopt;
  km::Contact c;
  c.id = ki::ItemId(*id);
  c.account = ki::AccountId(konto);
  c.collection = ki::CollectionId(ordner);
  if (const json* mails = feld(j, "emailAddresses"); mails != nullptr && mails->is_array()) {
    for (const json& m : *mails) {
      if (auto a = text_feld(m, "address"); a && !leer_oder_blank(*a)) c.emails.push_back(std::move(*a));
    }
  }
  const auto geschaeftlich = nummernliste(j, "businessPhones");
  const auto privat = nummernliste(j, "homePhones");
  const auto mobil = text_feld(j, "mobilePhone");
  const auto nehmen = [&](const std::string& n) {
    if (!leer_oder_blank(n) && std::find(c.phones.begin(), c.phones.end(), n) == c.phones.end()) c.phones.push_back(n);
  };
  for (const auto& n : geschaeftlich) nehmen(n);
  if (mobil) nehmen(*mobil);
  for (const auto& n : privat) nehmen(n);
  if (!geschaeftlich.empty()) c.extensions["graph.rufnummern.geschaeftlich"] = verbunden(geschaeftlich);
  if (mobil && !leer_oder_blank(*mobil)) c.extensions["graph.rufnummer.mobil"] = *mobil;
  if (!privat.empty()) c.extensions["graph.rufnummern.privat"] = verbunden(privat);
  if (auto firma = text_feld(j, "companyName"); firma && !leer_oder_blank(*firma)) c.organization = std::move(*firma);

  if (auto name = text_feld(j, "displayName"); name && !leer_oder_blank(*name)) {
    c.display_name = std::move(*name);
  } else {
    std::string behelf;
    for (const char* teil : {"givenName", "surname"}) {
      if (auto t = text_feld(j, teil); t && !leer_oder_blank(*t)) behelf += (behelf.empty() ? "" : " ") + *t;
    }
    if (behelf.empty() && !c.emails.empty()) behelf = c.emails.front();
    if (!behelf.empty()) {
      c.display_name = behelf;
      c.extensions["graph.anzeigename.behelf"] = behelf;
    }
  }
  for (const auto& [fach, art] : faecher) {
    const json* a = feld(j, fach);
    if (a == nullptr || !a->is_object()) continue;
    km::Anschrift s;
    s.art = art;
    s.strasse = getrimmt(text_feld(*a, "street").value_or(""));
    s.plz = getrimmt(text_feld(*a, "postalCode").value_or(""));
    s.ort = getrimmt(text_feld(*a, "city").value_or(""));
    s.region = getrimmt(text_feld(*a, "state").value_or(""));
    s.land = getrimmt(text_feld(*a, "countryOrRegion").value_or(""));
    if (s.ist_leer()) continue;
    c.address = std::move(s);
    c.extensions["graph.anschrift.fach"] = std::string(fach);
    break;
  }
  return c;
}

json kontakt_nach_json(const km::Contact& c) {
  json j;
  const std::string name = getrimmt(c.display_name);
  const auto behelf = c.extensions.find("graph.anzeigename.behelf");
  const bool name_schreiben = !name.empty() && (behelf == c.extensions.end() || getrimmt(behelf->second) != name);
  if (name_schreiben) j["displayName"] = name;
  j["emailAddresses"] = json::array();
  for (const auto& m : c.emails) {
    json e{{"address", m}};
    if (name_schreiben) e["name"] = name;
    j["emailAddresses"].push_back(std::move(e));
  }
  // Every number back to where it came from; a new one is a business number.
  std::optional<std::string> mobil;
  if (const auto it = c.extensions.find("graph.rufnummer.mobil");
      it != c.extensions.end() && std::find(c.phones.begin(), c.phones.end(), it->second) != c.phones.end()) {
    mobil = it->second;
  }
  const auto privat_alt = geteilt(c.extensions, "graph.rufnummern.privat");
  const auto geschaeftlich_alt = geteilt(c.extensions, "graph.rufnummern.geschaeftlich");
  const auto enthaelt = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  json privat = json::array();
  json geschaeftlich = json::array();
  for (const auto& n : c.phones) {
    const bool ist_privat = enthaelt(privat_alt, n);
    if (ist_privat) privat.push_back(n);
    if (enthaelt(geschaeftlich_alt, n) || (n != mobil && !ist_privat)) geschaeftlich.push_back(n);
  }
  j["businessPhones"] = std::move(geschaeftlich);
  j["mobilePhone"] = mobil ? json(*mobil) : json(nullptr);
  j["homePhones"] = std::move(privat);
  j["companyName"] = c.organization.value_or("");
  if (c.address && !c.address->ist_leer()) {
    const auto& a = *c.address;
    const std::string_view fach = a.art == km::Anschriftsart::privat     ? "homeAddress"
                                  : a.art == km::Anschriftsart::sonstige ? "otherAddress"
                                                                         : "businessAddress";
    j[std::string(fach)] = {{"street", getrimmt(a.strasse)},
                            {"postalCode", getrimmt(a.plz)},
                            {"city", getrimmt(a.ort)},
                            {"state", getrimmt(a.region)},
                            {"countryOrRegion", getrimmt(a.land)}};
  } else {
    const auto it = c.extensions.find("graph.anschrift.fach");
    const std::string fach = it != c.extensions.end() && (it->second == "otherAddress" || it->second == "homeAddress")
                                 ? it->second
                                 : "businessAddress";
    j[fach] = nullptr;
  }
  return j;
}

std::optional<km::Sammelordner> kontaktordner_aus_json(const json& j, std::string_view konto) {
  auto id = text_feld(j, "id");
  if (!id) return std::nullopt;
  return km::Sammelordner{std::move(*id), ki::AccountId(konto), text_feld(j, "displayName").value_or(""), false};
}

// ---- tasks ----

std::optional<Aufgabenliste> aufgabenliste_aus_json(const json& j) {
  auto id = text_feld(j, "id");
  if (!id) return std::nullopt;
  const auto bekannt = text_feld(j, "wellknownListName");
  return Aufgabenliste{std::move(*id), text_feld(j, "displayName").value_or(""), bekannt == "defaultList",
                       bekannt == "flaggedEmails"};
}

std::expected<km::Task, std::string> aufgabe_aus_json(const json& j, std::string_view konto, const std::string& liste) {
  auto id = text_feld(j, "id");
  if (!id) return std::unexpected(std::string("Aufgabe ohne id"));
  km::Task t;
  t.id = ki::TaskId(*id);
  t.account = ki::AccountId(konto);
  t.collection = ki::CollectionId(liste);
  t.title = text_feld(j, "title").value_or("");
  if (const json* faellig = feld(j, "dueDateTime"); faellig != nullptr && !faellig->is_null()) {
    auto tag = tag_aus_graph(*faellig);
    if (!tag) return std::unexpected(fmt::format("Aufgabe „{}“: {}", t.title, tag.error()));
    t.due_at = *tag;
  }
  t.completed = text_feld(j, "status") == "completed";
  t.extensions["graph.aufgabenliste"] = liste;
  return t;
}

json aufgabe_nach_json(const km::Task& t) {
  json j{{"title", t.title}, {"status", t.completed ? "completed" : "notStarted"}};
  if (t.due_at) {
    const std::string iso = korbel_core::zeit::iso_aus_zeit(*t.due_at);
    j["dueDateTime"] = {{"dateTime", iso.substr(0, iso.find('T')) + "T00:00:00.0000000"}, {"timeZone", "UTC"}};
  } else {
    j["dueDateTime"] = nullptr;
  }
  return j;
}

// ---- notes ----

std::optional<km::Note> notiz_aus_json(const json& j, std::string_view konto) {
  auto id = text_feld(j, "id");
  if (!id) return std::nullopt;
  km::Note n;
  n.id = ki::ItemId(*id);
  n.account = ki::AccountId(konto);
  n.title = text_feld(j, "subject").value_or("");
  if (const json* inhalt = zeiger(j, "/body/content"); inhalt != nullptr && inhalt->is_string()) {
    const json* typ = zeiger(j, "/body/contentType");
    if (typ != nullptr && ist_html(*typ)) {
      n.html = inhalt->get<std::string>();
      n.body = korbel_core::docs::text_aus_html(n.html);
    } else {
      n.body = inhalt->get<std::string>();
    }
  }
  for (const auto& [name, ziel] :
       {std::pair{"createdDateTime", &n.created_at}, {"lastModifiedDateTime", &n.updated_at}}) {
    if (auto t = text_feld(j, name)) *ziel = korbel_core::zeit::zeit_aus_iso(*t).value_or(0);
  }
  return n;
}

json notiz_nach_json(const km::Note& n) {
  return json{{"subject", n.title},
              {"body", n.html.empty() ? json{{"contentType", "text"}, {"content", n.body}}
                                      : json{{"contentType", "html"}, {"content", n.html}}}};
}

}  // namespace korbel_graph::modell
