#include "testing/fake_ews_kalender.hpp"

#include "core/zeit.hpp"
#include "testing/fake_ews_operationen.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace korbel_testing::ews_intern {

namespace {

using ews_xml::attr;
using ews_xml::b64;
using ews_xml::esc;
using ews_xml::iso;
using ews_xml::iso_lesen;
using ews_xml::kind;
using ews_xml::kinder;
using ews_xml::kindtext;
using ews_xml::name;
using ews_xml::text;
using Felder = std::set<std::string, std::less<>>;

constexpr int64_t tag_ms = 86'400'000;
constexpr int64_t hoechstes_fenster_ms = 2 * 366 * tag_ms;  // Exchange resolves at most two years at once
constexpr uint64_t hoechste_perioden = 200'000;
constexpr std::string_view vorkommen_kopf = "AAMkV";
constexpr std::string_view vorkommen_marke = "korbel/fake?vorkommen=";

constexpr std::array<std::string_view, 7> tagesnamen{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> monatsnamen{"January",   "February", "March",    "April",
                                                       "May",       "June",     "July",     "August",
                                                       "September", "October",  "November", "December"};

std::string bool_text(bool b) { return b ? "true" : "false"; }

uint32_t zahl(std::string_view t) { return static_cast<uint32_t>(std::strtoul(std::string(t).c_str(), nullptr, 10)); }

// Exchange's texts for the codes only this side answers; the others take the shared ones.
std::string fehler(std::string_view op, std::string_view code) {
  static const std::map<std::string_view, std::string_view> texte = {
      {"ErrorCalendarIsCancelledForAccept", "The meeting has been canceled and cannot be accepted."},
      {"ErrorCalendarIsCancelledForTentative", "The meeting has been canceled and cannot be tentatively accepted."},
      {"ErrorCalendarIsCancelledForDecline", "The meeting has been canceled and cannot be declined."},
      {"ErrorCalendarIsOrganizerForAccept", "The organizer cannot accept the meeting."},
      {"ErrorCalendarIsOrganizerForTentative", "The organizer cannot tentatively accept the meeting."},
      {"ErrorCalendarIsOrganizerForDecline", "The organizer cannot decline the meeting."},
      {"ErrorInvalidReferenceItem", "The reference item does not support the requested operation."},
      {"ErrorCalendarViewRangeTooBig", "The time span of the calendar view is too long."},
      {"ErrorCalendarEndDateIsEarlierThanStartDate", "EndDate is earlier than StartDate."},
      {"ErrorCalendarFolderIsInvalidForCalendarView", "A calendar view is only possible on a calendar folder."},
      {"ErrorCalendarOccurrenceIsDeletedFromRecurrence", "The occurrence was deleted from the recurrence."},
      {"ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange", "The occurrence index is out of the recurrence range."},
      {"ErrorSendMeetingInvitationsRequired", "SendMeetingInvitations is required for calendar items."},
      {"ErrorSendMeetingInvitationsOrCancellationsRequired",
       "SendMeetingInvitationsOrCancellations is required for calendar items."},
      {"ErrorSendMeetingCancellationsRequired", "SendMeetingCancellations is required for calendar items."},
      {"ErrorMessageDispositionRequired", "MessageDisposition is required for this operation."},
  };
  const auto it = texte.find(code);
  return meldung_fehler(op, code, it == texte.end() ? std::string_view() : it->second);
}

// --- days ----------------------------------------------------------------------------------------------------

int64_t tag_von(int64_t ms) { return ms / tag_ms - (ms % tag_ms < 0 ? 1 : 0); }

int wochentag(int64_t tag) {
  return static_cast<int>(((tag + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday; Sunday is 0
}

struct Datum {
  int64_t jahr = 1970;
  uint32_t monat = 1, tag = 1;
};

// The civil date of a day number (days since 1970-01-01).
Datum datum_von(int64_t tage) {
  const int64_t z = tage + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

int64_t tag_im(int64_t jahr, uint32_t monat, uint32_t tag) {
  const uint32_t letzter = korbel_core::zeit::tage_im_monat(jahr, monat);
  return korbel_core::zeit::tage_seit_epoche(jahr, monat, std::min(tag, letzter));
}

// --- series --------------------------------------------------------------------------------------------------

struct Regel {
  enum class Muster { einmal, taeglich, woechentlich, monatlich, jaehrlich } muster = Muster::einmal;
  uint32_t intervall = 1;
  std::vector<int> tage;      // weekdays, Sunday 0, sorted
  uint32_t tag_im_monat = 0;  // 0: that of the start
  uint32_t monat = 0;         // 0: that of the start
  enum class Ende { offen, anzahl, datum } ende = Ende::offen;
  uint32_t anzahl = 0;
  int64_t letzter_tag = 0;
};

Regel regel_lesen(const FakeSerie& serie) {
  Regel r;
  const auto doc = ews_xml::Dokument::lesen("<r xmlns:t=\"" + std::string(ews_xml::ns_t) + "\">" + serie.muster +
                                            serie.bereich + "</r>");
  if (!doc.ok()) return r;
  for (const xmlNode* teil : kinder(doc.wurzel())) {
    const std::string_view art = name(teil);
    const uint32_t intervall = std::max<uint32_t>(1, zahl(kindtext(teil, "Interval")));
    if (art == "DailyRecurrence") {
      r.muster = Regel::Muster::taeglich;
      r.intervall = intervall;
    } else if (art == "WeeklyRecurrence") {
      r.muster = Regel::Muster::woechentlich;
      r.intervall = intervall;
      const std::string tage = kindtext(teil, "DaysOfWeek");
      for (std::size_t i = 0; i < tagesnamen.size(); ++i) {
        if (tage.find(tagesnamen[i]) != std::string::npos) r.tage.push_back(static_cast<int>(i));
      }
    } else if (art == "AbsoluteMonthlyRecurrence") {
      r.muster = Regel::Muster::monatlich;
      r.intervall = intervall;
      r.tag_im_monat = zahl(kindtext(teil, "DayOfMonth"));
    } else if (art == "AbsoluteYearlyRecurrence") {
      r.muster = Regel::Muster::jaehrlich;
      r.tag_im_monat = zahl(kindtext(teil, "DayOfMonth"));
      const std::string monat = kindtext(teil, "Month");
      for (std::size_t i = 0; i < monatsnamen.size(); ++i) {
        if (monat == monatsnamen[i]) r.monat = static_cast<uint32_t>(i + 1);
      }
    } else if (art == "NumberedRecurrence") {
      r.ende = Regel::Ende::anzahl;
      r.anzahl = zahl(kindtext(teil, "NumberOfOccurrences"));
    } else if (art == "EndDateRecurrence") {
      // An xs:date, possibly with a zone; the day is what counts.
      const std::string datum = kindtext(teil, "EndDate").substr(0, 10);
      if (const auto ms = iso_lesen(datum + "T00:00:00Z")) {
        r.ende = Regel::Ende::datum;
        r.letzter_tag = tag_von(*ms);
      }
    }
  }
  return r;
}

// Hands every occurrence (index, nominal start) of the item to `weiter`, in order, until it answers false or the
// series ends. An item without series has one occurrence.
void durchlaufen(const FakeTermin& t, const std::function<bool(uint32_t, int64_t)>& weiter) {
  const Regel r = t.serie ? regel_lesen(*t.serie) : Regel{};
  const int64_t tag0 = tag_von(t.start);
  const int64_t uhr = t.start - tag0 * tag_ms;
  const Datum d0 = datum_von(tag0);
  uint32_t index = 0;
  const auto melden = [&](int64_t tag) {
    if (tag < tag0) return true;
    if (r.ende == Regel::Ende::anzahl && index >= r.anzahl) return false;
    if (r.ende == Regel::Ende::datum && tag > r.letzter_tag) return false;
    return weiter(index++, tag * tag_ms + uhr);
  };
  for (uint64_t p = 0; p < hoechste_perioden; ++p) {
    const auto schritt = static_cast<int64_t>(p * r.intervall);
    switch (r.muster) {
      case Regel::Muster::einmal: melden(tag0); return;
      case Regel::Muster::taeglich:
        if (!melden(tag0 + schritt)) return;
        break;
      case Regel::Muster::woechentlich: {
        const int64_t woche = tag0 - wochentag(tag0) + 7 * schritt;
        const std::vector<int> tage = r.tage.empty() ? std::vector<int>{wochentag(tag0)} : r.tage;
        for (int tag : tage) {
          if (!melden(woche + tag)) return;
        }
        break;
      }
      case Regel::Muster::monatlich: {
        const int64_t monate = static_cast<int64_t>(d0.monat) - 1 + schritt;
        const uint32_t tag = r.tag_im_monat != 0 ? r.tag_im_monat : d0.tag;
        if (!melden(tag_im(d0.jahr + monate / 12, static_cast<uint32_t>(monate % 12) + 1, tag))) return;
        break;
      }
      case Regel::Muster::jaehrlich: {
        const uint32_t monat = r.monat != 0 ? r.monat : d0.monat;
        const uint32_t tag = r.tag_im_monat != 0 ? r.tag_im_monat : d0.tag;
        if (!melden(tag_im(d0.jahr + static_cast<int64_t>(p), monat, tag))) return;
        break;
      }
    }
  }
}

// One occurrence as it stands: the series' values, or those of its exception.
struct Auftritt {
  uint32_t index = 0;
  FakeAusnahme werte;
  bool ausnahme = false;
};

Auftritt auftritt_bei(const FakeNachricht& serie, uint32_t index, int64_t start) {
  const FakeTermin& t = *serie.termin;
  if (const auto it = t.ausnahmen.find(index); it != t.ausnahmen.end()) return {index, it->second, true};
  return {index, FakeAusnahme{serie.betreff, serie.text, start, start + (t.ende - t.start), t.ganztaegig, t.ort},
          false};
}

std::optional<Auftritt> auftritt(const FakeNachricht& serie, uint32_t index) {
  std::optional<Auftritt> gefunden;
  durchlaufen(*serie.termin, [&](uint32_t i, int64_t start) {
    if (i == index) gefunden = auftritt_bei(serie, i, start);
    return i < index;
  });
  return gefunden;
}

std::optional<std::pair<std::string, uint32_t>> vorkommen_lesen(std::string_view id) {
  if (!id.starts_with(vorkommen_kopf)) return std::nullopt;
  const auto roh = ews_xml::b64_lesen(id.substr(vorkommen_kopf.size()));
  if (!roh || !roh->starts_with(vorkommen_marke)) return std::nullopt;
  const std::string rest = roh->substr(vorkommen_marke.size());
  const auto und = rest.find("&serie=");
  if (und == std::string::npos) return std::nullopt;
  return std::pair(rest.substr(und + 7), zahl(rest.substr(0, und)));
}

// --- folders and items ---------------------------------------------------------------------------------------

bool gesperrt(Kontext& k, std::string_view ordner) {
  const OrdnerEintrag* o = k.z.ordner(ordner);
  const Postfach* p = o != nullptr ? k.z.postfach(o->o.postfach) : nullptr;
  return p != nullptr && p->gesperrt;
}

// A FolderId or a DistinguishedFolderId (with an optional Mailbox naming another mailbox).
Ordnerwahl ordner_finden(Kontext& k, const xmlNode* el) {
  if (el == nullptr) return {nullptr, "ErrorFolderNotFound"};
  if (name(el) == "FolderId") {
    OrdnerEintrag* o = k.z.ordner(attr(el, "Id").value_or(""));
    if (o == nullptr) return {nullptr, "ErrorFolderNotFound"};
    if (gesperrt(k, o->o.id)) return {nullptr, "ErrorAccessDenied"};
    return {o, {}};
  }
  return rollenordner(k, el);
}

// An item named by id: an item of the state, or an occurrence of a series (then `index` is set).
struct Ziel {
  Eintrag* e = nullptr;
  std::optional<uint32_t> index;
  std::string code;
};

Ziel aufloesen(Kontext& k, std::string_view id) {
  if (const auto it = k.element_fehler.find(id); it != k.element_fehler.end()) return {nullptr, {}, it->second};
  if (const auto vorkommen = vorkommen_lesen(id)) {
    Eintrag* serie = k.z.eintrag(vorkommen->first);
    if (serie == nullptr || !serie->n.termin || !serie->n.termin->serie) return {nullptr, {}, "ErrorItemNotFound"};
    if (gesperrt(k, serie->n.ordner)) return {nullptr, {}, "ErrorAccessDenied"};
    if (serie->n.termin->geloescht.contains(vorkommen->second)) {
      return {nullptr, {}, "ErrorCalendarOccurrenceIsDeletedFromRecurrence"};
    }
    if (!auftritt(serie->n, vorkommen->second)) {
      return {nullptr, {}, "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange"};
    }
    return {serie, vorkommen->second, {}};
  }
  Eintrag* e = k.z.eintrag(id);
  if (e == nullptr) return {nullptr, {}, "ErrorItemNotFound"};
  if (gesperrt(k, e->n.ordner)) return {nullptr, {}, "ErrorAccessDenied"};
  return {e, {}, {}};
}

bool ist_pim(const FakeNachricht& n) { return n.termin.has_value() || n.kontakt.has_value(); }

// Whether the ids name calendar items, contacts or occurrences only (ids unknown to the state count as neither
// side's), and at least one of them.
bool alle_pim(Kontext& k, const std::vector<std::string>& ids, bool nur_termine = false) {
  bool eines = false;
  for (const std::string& id : ids) {
    if (vorkommen_lesen(id)) {
      eines = true;
      continue;
    }
    const Eintrag* e = k.z.eintrag(id);
    if (e == nullptr) continue;
    if (nur_termine ? !e->n.termin : !ist_pim(e->n)) return false;
    eines = true;
  }
  return eines;
}

std::string roh(const xmlNode* knoten) {
  xmlBufferPtr puffer = xmlBufferCreate();
  xmlNodeDump(puffer, knoten->doc, const_cast<xmlNode*>(knoten), 0, 0);
  std::string s(reinterpret_cast<const char*>(xmlBufferContent(puffer)),
                static_cast<std::size_t>(xmlBufferLength(puffer)));
  xmlBufferFree(puffer);
  return s;
}

std::string postfach_von(Kontext& k, std::string_view ordner) {
  const OrdnerEintrag* o = k.z.ordner(ordner);
  return o != nullptr ? o->o.postfach : k.z.adresse();
}

FakeAdresse besitzer(Kontext& k, std::string_view ordner) {
  const Postfach* p = k.z.postfach(postfach_von(k, ordner));
  return p != nullptr ? FakeAdresse{p->anzeigename, p->adresse} : FakeAdresse{};
}

// --- rendering -----------------------------------------------------------------------------------------------

struct Form {
  bool voll = false;
  Felder felder;
  bool will(std::string_view feld) const { return voll || felder.contains(feld); }
};

Form form_lesen(const xmlNode* shape) {
  Form f;
  f.voll = kindtext(shape, "BaseShape") != "IdOnly";
  for (const xmlNode* p : kinder(kind(shape, "AdditionalProperties"), "FieldURI")) {
    f.felder.insert(attr(p, "FieldURI").value_or(""));
  }
  return f;
}

std::string mailbox_xml(const FakeAdresse& a) {
  std::string s = "<t:Mailbox>";
  if (!a.name.empty()) s += "<t:Name>" + esc(a.name) + "</t:Name>";
  if (!a.email.empty()) s += "<t:EmailAddress>" + esc(a.email) + "</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType>";
  return s + "</t:Mailbox>";
}

std::string teilnehmer_xml(std::string_view element, const std::vector<FakeAdresse>& liste) {
  if (liste.empty()) return {};
  std::string s = "<t:" + std::string(element) + ">";
  for (const auto& a : liste)
    s += "<t:Attendee>" + mailbox_xml(a) + "<t:ResponseType>Unknown</t:ResponseType></t:Attendee>";
  return s + "</t:" + std::string(element) + ">";
}

std::string id_xml(std::string_view element, std::string_view id, std::string_view schluessel) {
  return "<t:" + std::string(element) + " Id=\"" + esc(id) + "\" ChangeKey=\"" + esc(schluessel) + "\"/>";
}

std::string termin_xml(const FakeNachricht& n, const Auftritt* a, const Form& f) {
  const FakeTermin& t = *n.termin;
  std::string s =
      "<t:CalendarItem>" + id_xml("ItemId", a != nullptr ? vorkommen_id(n.id, a->index) : n.id, n.change_key);
  if (f.will("item:ParentFolderId")) s += id_xml("ParentFolderId", n.ordner, "AQAAAA==");
  if (f.voll) s += "<t:ItemClass>" + esc(n.klasse) + "</t:ItemClass>";
  const std::string& betreff = a != nullptr ? a->werte.betreff : n.betreff;
  if (f.will("item:Subject")) s += "<t:Subject>" + esc(betreff) + "</t:Subject>";
  if (f.voll) {
    if (a == nullptr && !n.html.empty()) {
      s += "<t:Body BodyType=\"HTML\">" + esc(n.html) + "</t:Body>";
    } else {
      s += "<t:Body BodyType=\"Text\">" + esc(a != nullptr ? a->werte.text : n.text) + "</t:Body>";
    }
  }
  if (f.will("calendar:Start")) s += "<t:Start>" + iso(a != nullptr ? a->werte.start : t.start) + "</t:Start>";
  if (f.will("calendar:End")) s += "<t:End>" + iso(a != nullptr ? a->werte.ende : t.ende) + "</t:End>";
  if (f.will("calendar:MyResponseType") && !t.meine_antwort.empty()) {
    s += "<t:MyResponseType>" + esc(t.meine_antwort) + "</t:MyResponseType>";
  }
  if (!f.voll) return s + "</t:CalendarItem>";
  s += "<t:IsAllDayEvent>" + bool_text(a != nullptr ? a->werte.ganztaegig : t.ganztaegig) + "</t:IsAllDayEvent>";
  const std::string& ort = a != nullptr ? a->werte.ort : t.ort;
  if (!ort.empty()) s += "<t:Location>" + esc(ort) + "</t:Location>";
  const std::string art =
      a != nullptr ? (a->ausnahme ? "Exception" : "Occurrence") : (t.serie ? "RecurringMaster" : "Single");
  s += "<t:CalendarItemType>" + art + "</t:CalendarItemType>";
  if (a != nullptr) s += id_xml("RecurringMasterItemId", n.id, n.change_key);
  if (!t.organisator.name.empty() || !t.organisator.email.empty()) {
    s += "<t:Organizer>" + mailbox_xml(t.organisator) + "</t:Organizer>";
  }
  s += teilnehmer_xml("RequiredAttendees", t.pflicht) + teilnehmer_xml("OptionalAttendees", t.wahlweise);
  if (a == nullptr && t.serie) s += "<t:Recurrence>" + t.serie->muster + t.serie->bereich + "</t:Recurrence>";
  if (!t.zeitzone.empty()) {
    s += "<t:StartTimeZone Id=\"" + esc(t.zeitzone) + "\"/><t:EndTimeZone Id=\"" + esc(t.zeitzone) + "\"/>";
  }
  return s + "</t:CalendarItem>";
}

std::string eintraege_xml(std::string_view element, const std::vector<FakeEintrag>& liste) {
  if (liste.empty()) return {};
  std::string s = "<t:" + std::string(element) + ">";
  for (const auto& e : liste) {
    s += "<t:Entry Key=\"" + esc(e.key) + "\"";
    if (!e.routing.empty()) s += " RoutingType=\"" + esc(e.routing) + "\"";
    s += ">" + esc(e.wert) + "</t:Entry>";
  }
  return s + "</t:" + std::string(element) + ">";
}

// The fields of an address entry in the order of the schema, with the member each lives in.
std::array<std::pair<std::string_view, std::string FakeAnschrift::*>, 5> anschriftsfelder() {
  return {{{"Street", &FakeAnschrift::strasse},
           {"City", &FakeAnschrift::ort},
           {"State", &FakeAnschrift::region},
           {"CountryOrRegion", &FakeAnschrift::land},
           {"PostalCode", &FakeAnschrift::plz}}};
}

std::string kontakt_xml(const FakeNachricht& n, const Form& f) {
  const FakeKontakt& c = *n.kontakt;
  std::string s = "<t:Contact>" + id_xml("ItemId", n.id, n.change_key);
  if (f.will("item:ParentFolderId")) s += id_xml("ParentFolderId", n.ordner, "AQAAAA==");
  if (!f.voll) return s + "</t:Contact>";
  s += "<t:ItemClass>" + esc(n.klasse) + "</t:ItemClass><t:Subject>" + esc(c.anzeigename) + "</t:Subject>";
  if (!c.datei_als.empty()) s += "<t:FileAs>" + esc(c.datei_als) + "</t:FileAs>";
  if (!c.anzeigename.empty()) s += "<t:DisplayName>" + esc(c.anzeigename) + "</t:DisplayName>";
  if (!c.vollname.empty()) s += "<t:CompleteName><t:FullName>" + esc(c.vollname) + "</t:FullName></t:CompleteName>";
  if (!c.firma.empty()) s += "<t:CompanyName>" + esc(c.firma) + "</t:CompanyName>";
  s += eintraege_xml("EmailAddresses", c.mails);
  if (!c.anschriften.empty()) {
    s += "<t:PhysicalAddresses>";
    for (const auto& a : c.anschriften) {
      s += "<t:Entry Key=\"" + esc(a.key) + "\">";
      for (const auto& [feld, glied] : anschriftsfelder()) {
        const std::string& wert = a.*glied;
        if (!wert.empty()) s += "<t:" + std::string(feld) + ">" + esc(wert) + "</t:" + std::string(feld) + ">";
      }
      s += "</t:Entry>";
    }
    s += "</t:PhysicalAddresses>";
  }
  return s + eintraege_xml("PhoneNumbers", c.telefone) + "</t:Contact>";
}

std::string items_xml(std::string_view inhalt) { return "<m:Items>" + std::string(inhalt) + "</m:Items>"; }

// --- reading requests ----------------------------------------------------------------------------------------

std::vector<FakeAdresse> teilnehmer_lesen(const xmlNode* liste) {
  std::vector<FakeAdresse> aus;
  for (const xmlNode* a : kinder(liste, "Attendee")) {
    const xmlNode* mb = kind(a, "Mailbox");
    aus.push_back({kindtext(mb, "Name"), kindtext(mb, "EmailAddress")});
  }
  return aus;
}

std::optional<FakeSerie> serie_lesen(const xmlNode* recurrence) {
  const auto teile = kinder(recurrence);
  if (teile.size() != 2) return std::nullopt;
  return FakeSerie{roh(teile[0]), roh(teile[1])};
}

void eintrag_setzen(std::vector<FakeEintrag>& liste, FakeEintrag neu) {
  const auto it = std::find_if(liste.begin(), liste.end(), [&](const FakeEintrag& e) { return e.key == neu.key; });
  if (it != liste.end()) {
    *it = std::move(neu);
  } else {
    liste.push_back(std::move(neu));
  }
}

std::vector<FakeEintrag> eintraege_lesen(const xmlNode* buch) {
  std::vector<FakeEintrag> aus;
  for (const xmlNode* e : kinder(buch, "Entry")) {
    eintrag_setzen(aus, {attr(e, "Key").value_or(""), text(e), attr(e, "RoutingType").value_or("")});
  }
  return aus;
}

FakeAnschrift* anschrift_mit(std::vector<FakeAnschrift>& liste, std::string_view key, bool anlegen) {
  const auto it = std::find_if(liste.begin(), liste.end(), [&](const FakeAnschrift& a) { return a.key == key; });
  if (it != liste.end()) return &*it;
  if (!anlegen) return nullptr;
  liste.push_back(FakeAnschrift{std::string(key), {}, {}, {}, {}, {}});
  return &liste.back();
}

FakeKontakt kontakt_lesen(const xmlNode* el) {
  FakeKontakt c;
  c.datei_als = kindtext(el, "FileAs");
  c.anzeigename = kindtext(el, "DisplayName");
  c.vollname = kindtext(kind(el, "CompleteName"), "FullName");
  c.firma = kindtext(el, "CompanyName");
  c.mails = eintraege_lesen(kind(el, "EmailAddresses"));
  c.telefone = eintraege_lesen(kind(el, "PhoneNumbers"));
  for (const xmlNode* e : kinder(kind(el, "PhysicalAddresses"), "Entry")) {
    FakeAnschrift* a = anschrift_mit(c.anschriften, attr(e, "Key").value_or(""), true);
    for (const auto& [feld, glied] : anschriftsfelder()) a->*glied = kindtext(e, feld);
  }
  return c;
}

// --- operations ----------------------------------------------------------------------------------------------

bool ueberlappt(int64_t start, int64_t ende, int64_t von, int64_t bis) {
  return start < bis && (ende > von || (start == ende && start >= von));
}

std::string calendar_view(Kontext& k, const xmlNode* a) {
  const std::string op = "FindItem";
  const Form f = form_lesen(kind(a, "ItemShape"));
  const xmlNode* sicht = kind(a, "CalendarView");
  const auto von = iso_lesen(attr(sicht, "StartDate").value_or(""));
  const auto bis = iso_lesen(attr(sicht, "EndDate").value_or(""));
  if (!von || !bis) return antwort(op, fehler(op, "ErrorCalendarInvalidAttributeValue"));
  if (*bis < *von) return antwort(op, fehler(op, "ErrorCalendarEndDateIsEarlierThanStartDate"));
  if (*bis - *von > hoechstes_fenster_ms) return antwort(op, fehler(op, "ErrorCalendarViewRangeTooBig"));
  const std::size_t hoechstens =
      std::strtoull(attr(sicht, "MaxEntriesReturned").value_or("1000000").c_str(), nullptr, 10);
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "ParentFolderIds"))) {
    const Ordnerwahl w = ordner_finden(k, id);
    if (w.o == nullptr) {
      m += fehler(op, w.code);
      continue;
    }
    if (!w.o->o.klasse.starts_with("IPF.Appointment")) {
      m += fehler(op, "ErrorCalendarFolderIsInvalidForCalendarView");
      continue;
    }
    struct Treffer {
      int64_t start;
      uint64_t folge;
      uint32_t index;
      std::string xml;
    };
    std::vector<Treffer> treffer;
    for (Eintrag* e : k.z.im_ordner(w.o->o.id)) {
      if (!e->n.termin) continue;
      const FakeTermin& t = *e->n.termin;
      if (!t.serie) {
        if (ueberlappt(t.start, t.ende, *von, *bis))
          treffer.push_back({t.start, e->folge, 0, termin_xml(e->n, nullptr, f)});
        continue;
      }
      durchlaufen(t, [&](uint32_t i, int64_t start) {
        if (start >= *bis) return false;
        if (t.geloescht.contains(i)) return true;
        const Auftritt au = auftritt_bei(e->n, i, start);
        if (ueberlappt(au.werte.start, au.werte.ende, *von, *bis)) {
          treffer.push_back({au.werte.start, e->folge, i, termin_xml(e->n, &au, f)});
        }
        return true;
      });
    }
    std::sort(treffer.begin(), treffer.end(), [](const Treffer& x, const Treffer& y) {
      return std::tie(x.start, x.folge, x.index) < std::tie(y.start, y.folge, y.index);
    });
    const bool alle = treffer.size() <= hoechstens;
    std::string items;
    for (std::size_t i = 0; i < treffer.size() && i < hoechstens; ++i) items += treffer[i].xml;
    m += meldung_ok(op, "<m:RootFolder TotalItemsInView=\"" + std::to_string(treffer.size()) +
                            "\" IncludesLastItemInRange=\"" + bool_text(alle) + "\">" +
                            (items.empty() ? "<t:Items/>" : "<t:Items>" + items + "</t:Items>") + "</m:RootFolder>");
  }
  return antwort(op, m);
}

std::vector<std::string> kennungen(const xmlNode* behaelter, std::string_view element = {}) {
  std::vector<std::string> ids;
  for (const xmlNode* el : kinder(behaelter, element)) {
    const xmlNode* id = name(el) == "ItemId" ? el : kind(el, "ItemId");
    ids.push_back(attr(id, "Id").value_or(""));
  }
  return ids;
}

std::optional<std::string> get_item(Kontext& k, const xmlNode* a) {
  const std::vector<std::string> ids = kennungen(kind(a, "ItemIds"));
  if (std::none_of(ids.begin(), ids.end(), [](const std::string& id) { return vorkommen_lesen(id).has_value(); })) {
    return std::nullopt;
  }
  const std::string op = "GetItem";
  const Form f = form_lesen(kind(a, "ItemShape"));
  std::string m;
  for (const std::string& id : ids) {
    const Ziel z = aufloesen(k, id);
    if (z.e == nullptr) {
      m += fehler(op, z.code);
    } else if (z.index) {
      const auto au = auftritt(z.e->n, *z.index);
      m += meldung_ok(op, items_xml(termin_xml(z.e->n, &*au, f)));
    } else if (ist_pim(z.e->n)) {
      m += meldung_ok(op, items_xml(kalender_item_xml(z.e->n, f.voll, f.felder)));
    } else {
      k.verstoesse.push_back("GetItem: Vorkommen gemischt mit anderen Elementen bildet der Fake nicht nach");
      m += fehler(op, "ErrorInvalidOperation");
    }
  }
  return antwort(op, m);
}

// One calendar update applied to the values of an item or of one occurrence; false for a field not modelled.
bool terminfeld(const xmlNode* aenderung, FakeNachricht& n, FakeAusnahme* vorkommen) {
  const auto teile = kinder(aenderung);
  if (teile.empty()) return false;
  const bool loeschen = name(aenderung) == "DeleteItemField";
  const std::string feld = attr(teile[0], "FieldURI").value_or("");
  const xmlNode* wert = teile.size() > 1 ? teile[1] : nullptr;
  FakeTermin& t = *n.termin;
  if (feld == "item:Subject") {
    (vorkommen != nullptr ? vorkommen->betreff : n.betreff) = loeschen ? "" : kindtext(wert, "Subject");
  } else if (feld == "item:Body") {
    const xmlNode* body = kind(wert, "Body");
    if (vorkommen != nullptr) {
      vorkommen->text = loeschen ? "" : text(body);
    } else if (!loeschen && attr(body, "BodyType") == "HTML") {
      n.html = text(body);
      n.text.clear();
    } else {
      n.text = loeschen ? "" : text(body);
      n.html.clear();
    }
  } else if (feld == "calendar:Start" || feld == "calendar:End") {
    const auto zeit = iso_lesen(kindtext(wert, feld == "calendar:Start" ? "Start" : "End"));
    if (loeschen || !zeit) return false;
    if (feld == "calendar:Start") {
      (vorkommen != nullptr ? vorkommen->start : t.start) = *zeit;
    } else {
      (vorkommen != nullptr ? vorkommen->ende : t.ende) = *zeit;
    }
  } else if (feld == "calendar:IsAllDayEvent") {
    (vorkommen != nullptr ? vorkommen->ganztaegig : t.ganztaegig) =
        !loeschen && kindtext(wert, "IsAllDayEvent") == "true";
  } else if (feld == "calendar:StartTimeZone" || feld == "calendar:EndTimeZone") {
    // One zone for both ends; an occurrence keeps that of its series.
    const auto zonen = kinder(wert);
    if (vorkommen == nullptr) t.zeitzone = loeschen || zonen.empty() ? "" : attr(zonen.front(), "Id").value_or("");
  } else if (feld == "calendar:Location") {
    (vorkommen != nullptr ? vorkommen->ort : t.ort) = loeschen ? "" : kindtext(wert, "Location");
  } else if (feld == "calendar:Recurrence") {
    if (vorkommen != nullptr) return false;
    if (loeschen) {
      t.serie.reset();
    } else {
      t.serie = serie_lesen(kind(wert, "Recurrence"));
      if (!t.serie) return false;
    }
    // A new pattern gives new occurrences; what was changed on the old ones is gone.
    t.ausnahmen.clear();
    t.geloescht.clear();
  } else {
    return false;
  }
  return true;
}

// One contact update; false for a field not modelled.
bool kontaktfeld(const xmlNode* aenderung, FakeKontakt& c) {
  const auto teile = kinder(aenderung);
  if (teile.empty()) return false;
  const bool loeschen = name(aenderung) == "DeleteItemField";
  const std::string feld = attr(teile[0], "FieldURI").value_or("");
  const std::string index = attr(teile[0], "FieldIndex").value_or("");
  const xmlNode* wert = teile.size() > 1 ? teile[1] : nullptr;
  if (name(teile[0]) == "FieldURI") {
    std::string* ziel = feld == "contacts:DisplayName"   ? &c.anzeigename
                        : feld == "contacts:CompanyName" ? &c.firma
                        : feld == "contacts:FileAs"      ? &c.datei_als
                                                         : nullptr;
    if (ziel == nullptr) return false;
    *ziel = loeschen ? "" : kindtext(wert, feld.substr(feld.find(':') + 1));
    return true;
  }
  if (name(teile[0]) != "IndexedFieldURI") return false;
  if (feld == "contacts:EmailAddress" || feld == "contacts:PhoneNumber") {
    auto& liste = feld == "contacts:EmailAddress" ? c.mails : c.telefone;
    if (loeschen) {
      std::erase_if(liste, [&](const FakeEintrag& e) { return e.key == index; });
      return true;
    }
    const xmlNode* buch = kind(wert, feld == "contacts:EmailAddress" ? "EmailAddresses" : "PhoneNumbers");
    const xmlNode* e = kind(buch, "Entry");
    if (e == nullptr || attr(e, "Key") != index) return false;
    eintrag_setzen(liste, {index, text(e), attr(e, "RoutingType").value_or("")});
    return true;
  }
  constexpr std::string_view anschrift = "contacts:PhysicalAddress:";
  if (!feld.starts_with(anschrift)) return false;
  const std::string teil = feld.substr(anschrift.size());
  for (const auto& [element, glied] : anschriftsfelder()) {
    if (element != teil) continue;
    FakeAnschrift* a = anschrift_mit(c.anschriften, index, !loeschen);
    if (a == nullptr) return true;
    a->*glied = loeschen ? "" : kindtext(kind(kind(wert, "PhysicalAddresses"), "Entry"), element);
    // An entry without any field is gone.
    std::erase_if(c.anschriften, [](const FakeAnschrift& x) {
      return x.strasse.empty() && x.ort.empty() && x.region.empty() && x.land.empty() && x.plz.empty();
    });
    return true;
  }
  return false;
}

std::optional<std::string> update_item(Kontext& k, const xmlNode* a) {
  const auto aenderungen = kinder(kind(a, "ItemChanges"), "ItemChange");
  std::vector<std::string> ids;
  for (const xmlNode* c : aenderungen) ids.push_back(attr(kind(c, "ItemId"), "Id").value_or(""));
  if (!alle_pim(k, ids)) return std::nullopt;
  const std::string op = "UpdateItem";
  const std::string konflikt = attr(a, "ConflictResolution").value_or("AutoResolve");
  const auto einladungen = attr(a, "SendMeetingInvitationsOrCancellations");
  std::string m;
  for (std::size_t i = 0; i < aenderungen.size(); ++i) {
    const Ziel z = aufloesen(k, ids[i]);
    if (z.e == nullptr) {
      m += fehler(op, z.code);
      continue;
    }
    const auto schluessel = attr(kind(aenderungen[i], "ItemId"), "ChangeKey");
    if (konflikt == "NeverOverwrite" && schluessel && *schluessel != z.e->n.change_key) {
      m += fehler(op, "ErrorIrresolvableConflict");
      continue;
    }
    if (z.e->n.termin && !einladungen) {
      m += fehler(op, "ErrorSendMeetingInvitationsOrCancellationsRequired");
      continue;
    }
    FakeNachricht neu = z.e->n;
    std::optional<FakeAusnahme> vorkommen;
    if (z.index) vorkommen = auftritt(neu, *z.index)->werte;
    bool bekannt = true;
    for (const xmlNode* u : kinder(kind(aenderungen[i], "Updates"))) {
      const bool ok = neu.termin ? terminfeld(u, neu, vorkommen ? &*vorkommen : nullptr) : kontaktfeld(u, *neu.kontakt);
      if (!ok) {
        bekannt = false;
        const auto teile = kinder(u);
        k.verstoesse.push_back("UpdateItem: " + std::string(name(u)) + " auf " +
                               (teile.empty() ? std::string() : attr(teile[0], "FieldURI").value_or("")) +
                               " bildet der Fake nicht nach");
      }
    }
    if (!bekannt) {
      m += fehler(op, "ErrorInvalidPropertySet");
      continue;
    }
    if (vorkommen) {
      if (vorkommen->ende < vorkommen->start) {
        m += fehler(op, "ErrorCalendarEndDateIsEarlierThanStartDate");
        continue;
      }
      neu.termin->ausnahmen[*z.index] = *vorkommen;
    } else if (neu.termin && neu.termin->ende < neu.termin->start) {
      m += fehler(op, "ErrorCalendarEndDateIsEarlierThanStartDate");
      continue;
    }
    k.z.aendern(z.e->n.id, [&](FakeNachricht& n) { n = neu; });
    const FakeNachricht& jetzt = k.z.eintrag(z.e->n.id)->n;
    const std::string id = z.index ? vorkommen_id(jetzt.id, *z.index) : jetzt.id;
    m += meldung_ok(
        op, items_xml("<t:" + jetzt.art + ">" + id_xml("ItemId", id, jetzt.change_key) + "</t:" + jetzt.art + ">") +
                "<m:ConflictResults><t:Count>0</t:Count></m:ConflictResults>");
  }
  return antwort(op, m);
}

std::optional<std::string> delete_item(Kontext& k, const xmlNode* a) {
  const std::vector<std::string> ids = kennungen(kind(a, "ItemIds"));
  if (!alle_pim(k, ids, true)) return std::nullopt;
  const std::string op = "DeleteItem";
  const std::string art = attr(a, "DeleteType").value_or("HardDelete");
  const bool absagen_angegeben = attr(a, "SendMeetingCancellations").has_value();
  std::string m;
  for (const std::string& id : ids) {
    const Ziel z = aufloesen(k, id);
    if (z.e == nullptr) {
      m += fehler(op, z.code);
      continue;
    }
    if (!absagen_angegeben) {
      m += fehler(op, "ErrorSendMeetingCancellationsRequired");
      continue;
    }
    if (z.index) {
      k.z.aendern(z.e->n.id, [&](FakeNachricht& n) {
        n.termin->geloescht.insert(*z.index);
        n.termin->ausnahmen.erase(*z.index);
      });
    } else {
      const std::string papierkorb = k.z.rollen_id("deleteditems", postfach_von(k, z.e->n.ordner));
      if (art == "MoveToDeletedItems" && !papierkorb.empty() && papierkorb != z.e->n.ordner) {
        k.z.verschieben(std::string(z.e->n.id), papierkorb);
      } else {
        k.z.loeschen(std::string(z.e->n.id));
      }
    }
    m += meldung_ok(op);
  }
  return antwort(op, m);
}

std::string termin_anlegen(Kontext& k, const xmlNode* a, const xmlNode* el, const Ordnerwahl& ziel) {
  const std::string op = "CreateItem";
  if (!attr(a, "SendMeetingInvitations")) return fehler(op, "ErrorSendMeetingInvitationsRequired");
  if (ziel.o == nullptr) return fehler(op, ziel.code);
  FakeNachricht n;
  n.art = "CalendarItem";
  n.klasse = "IPM.Appointment";
  n.betreff = kindtext(el, "Subject");
  if (const xmlNode* body = kind(el, "Body")) (attr(body, "BodyType") == "HTML" ? n.html : n.text) = text(body);
  FakeTermin t;
  const auto start = iso_lesen(kindtext(el, "Start"));
  const auto ende = iso_lesen(kindtext(el, "End"));
  if (!start || !ende) return fehler(op, "ErrorCalendarInvalidPropertyValue");
  if (*ende < *start) return fehler(op, "ErrorCalendarEndDateIsEarlierThanStartDate");
  t.start = *start;
  t.ende = *ende;
  t.ganztaegig = kindtext(el, "IsAllDayEvent") == "true";
  t.ort = kindtext(el, "Location");
  t.zeitzone = attr(kind(el, "StartTimeZone"), "Id").value_or("");
  t.organisator = besitzer(k, ziel.o->o.id);
  t.pflicht = teilnehmer_lesen(kind(el, "RequiredAttendees"));
  t.wahlweise = teilnehmer_lesen(kind(el, "OptionalAttendees"));
  if (const xmlNode* r = kind(el, "Recurrence")) {
    t.serie = serie_lesen(r);
    if (!t.serie) return fehler(op, "ErrorCalendarInvalidRecurrence");
  }
  n.termin = std::move(t);
  erweitert_lesen(el, n);
  const std::string id = k.z.ablegen(ziel.o->o.id, std::move(n), false);
  const Eintrag* e = k.z.eintrag(id);
  return meldung_ok(op,
                    items_xml("<t:CalendarItem>" + id_xml("ItemId", e->n.id, e->n.change_key) + "</t:CalendarItem>"));
}

std::string kontakt_anlegen(Kontext& k, const xmlNode* el, const Ordnerwahl& ziel) {
  const std::string op = "CreateItem";
  if (ziel.o == nullptr) return fehler(op, ziel.code);
  FakeNachricht n;
  n.art = "Contact";
  n.klasse = "IPM.Contact";
  n.kontakt = kontakt_lesen(el);
  n.betreff = n.kontakt->anzeigename;
  erweitert_lesen(el, n);
  const std::string id = k.z.ablegen(ziel.o->o.id, std::move(n), false);
  const Eintrag* e = k.z.eintrag(id);
  return meldung_ok(op, items_xml("<t:Contact>" + id_xml("ItemId", e->n.id, e->n.change_key) + "</t:Contact>"));
}

// The user's answer on a meeting request's ResponseType ("Accept", …), replacing the one it had.
void antwort_vermerken(std::string& zusatz, std::string_view wort) {
  constexpr std::string_view auf = "<t:ResponseType>", zu = "</t:ResponseType>";
  const std::string neu = std::string(auf) + std::string(wort) + std::string(zu);
  const auto a = zusatz.find(auf);
  const auto e = a == std::string::npos ? std::string::npos : zusatz.find(zu, a);
  if (e == std::string::npos) {
    zusatz += neu;
  } else {
    zusatz.replace(a, e + zu.size() - a, neu);
  }
}

// AcceptItem, TentativelyAcceptItem, DeclineItem: the answer goes to the organiser (and into Sent Items) or,
// when it is only saved, into Drafts. A sent answer stands on the request from then on.
std::string beantworten(Kontext& k, const xmlNode* el, const std::optional<std::string>& verbleib) {
  const std::string op = "CreateItem";
  struct Art {
    std::string_view element, wort, klasse, praefix;
  };
  static constexpr std::array<Art, 3> arten{{
      {"AcceptItem", "Accept", "Pos", "Accepted: "},
      {"TentativelyAcceptItem", "Tentative", "Tent", "Tentative: "},
      {"DeclineItem", "Decline", "Neg", "Declined: "},
  }};
  const Art& art = *std::find_if(arten.begin(), arten.end(), [&](const Art& x) { return x.element == name(el); });
  if (!verbleib) return fehler(op, "ErrorMessageDispositionRequired");
  const Ziel z = aufloesen(k, attr(kind(el, "ReferenceItemId"), "Id").value_or(""));
  if (z.e == nullptr) return fehler(op, z.code);
  const FakeNachricht& anfrage = z.e->n;
  const std::string postfach = postfach_von(k, anfrage.ordner);
  FakeAdresse organisator = anfrage.von;
  if (anfrage.art == "MeetingCancellation") {
    return fehler(op, "ErrorCalendarIsCancelledFor" + std::string(art.wort));
  }
  if (anfrage.art == "CalendarItem" && anfrage.termin) {
    organisator = anfrage.termin->organisator;
    if (ews_xml::klein(organisator.email) == ews_xml::klein(postfach)) {
      return fehler(op, "ErrorCalendarIsOrganizerFor" + std::string(art.wort));
    }
  } else if (anfrage.art != "MeetingRequest") {
    return fehler(op, "ErrorInvalidReferenceItem");
  }
  // The request's entry in the calendar keeps the user's answer.
  if (anfrage.art == "MeetingRequest" && !anfrage.kalender.empty()) {
    if (Eintrag* eintrag = k.z.eintrag(anfrage.kalender); eintrag != nullptr && eintrag->n.termin) {
      eintrag->n.termin->meine_antwort = art.wort;
    }
  }
  FakeNachricht n;
  n.art = "MeetingResponse";
  n.klasse = "IPM.Schedule.Meeting.Resp." + std::string(art.klasse);
  n.betreff = std::string(art.praefix) + anfrage.betreff;
  n.von = besitzer(k, anfrage.ordner);
  n.an = {organisator};
  n.gelesen = true;
  if (const xmlNode* body = kind(el, "Body")) (attr(body, "BodyType") == "HTML" ? n.html : n.text) = text(body);
  if (*verbleib == "SaveOnly") {
    const std::string id = k.z.ablegen(k.z.rollen_id("drafts", postfach), std::move(n), false);
    const Eintrag* e = k.z.eintrag(id);
    return meldung_ok(op, e == nullptr ? "<m:Items/>"
                                       : items_xml("<t:MeetingResponse>" + id_xml("ItemId", e->n.id, e->n.change_key) +
                                                   "</t:MeetingResponse>"));
  }
  if (anfrage.art == "MeetingRequest") {
    const std::string anfrage_id = anfrage.id;
    k.z.aendern(anfrage_id, [&](FakeNachricht& m) { antwort_vermerken(m.zusatz_xml, art.wort); });
  }
  if (*verbleib == "SendAndSaveCopy") {
    const std::string id = k.z.ablegen(k.z.rollen_id("sentitems", postfach), n, false);
    if (const Eintrag* e = k.z.eintrag(id)) n = e->n;
  }
  k.z.gesendet.push_back(std::move(n));
  return meldung_ok(op, "<m:Items/>");
}

bool ist_antwort(std::string_view element) {
  return element == "AcceptItem" || element == "TentativelyAcceptItem" || element == "DeclineItem";
}

std::optional<std::string> create_item(Kontext& k, const xmlNode* a) {
  const auto items = kinder(kind(a, "Items"));
  const bool meines = std::any_of(items.begin(), items.end(), [](const xmlNode* el) {
    return name(el) == "CalendarItem" || name(el) == "Contact" || ist_antwort(name(el));
  });
  if (!meines) return std::nullopt;
  const std::string op = "CreateItem";
  const xmlNode* gespeichert = kind(a, "SavedItemFolderId");
  std::string m;
  for (const xmlNode* el : items) {
    const std::string_view art = name(el);
    if (art == "CalendarItem" || art == "Contact") {
      Ordnerwahl ziel;
      if (gespeichert != nullptr) {
        ziel = ordner_finden(k, kinder(gespeichert).empty() ? nullptr : kinder(gespeichert).front());
      } else {
        ziel.o = k.z.ordner(k.z.rollen_id(art == "Contact" ? "contacts" : "calendar", {}));
        if (ziel.o == nullptr) ziel.code = "ErrorFolderNotFound";
      }
      m += art == "CalendarItem" ? termin_anlegen(k, a, el, ziel) : kontakt_anlegen(k, el, ziel);
    } else if (ist_antwort(art)) {
      m += beantworten(k, el, attr(a, "MessageDisposition"));
    } else {
      k.verstoesse.push_back("CreateItem: " + std::string(art) +
                             " neben Terminen und Kontakten bildet der Fake nicht nach");
      m += fehler(op, "ErrorInvalidOperation");
    }
  }
  return antwort(op, m);
}

}  // namespace

std::string vorkommen_id(std::string_view serie, uint32_t index) {
  return std::string(vorkommen_kopf) +
         b64(std::string(vorkommen_marke) + std::to_string(index) + "&serie=" + std::string(serie));
}

std::string kalender_item_xml(const FakeNachricht& n, bool voll, const std::set<std::string, std::less<>>& felder) {
  const Form f{voll, felder};
  return n.termin ? termin_xml(n, nullptr, f) : kontakt_xml(n, f);
}

std::optional<std::string> kalender_ausfuehren(Kontext& k, const xmlNode* anfrage) {
  const std::string_view op = name(anfrage);
  if (op == "FindItem" && kind(anfrage, "CalendarView") != nullptr) return calendar_view(k, anfrage);
  if (op == "GetItem") return get_item(k, anfrage);
  if (op == "UpdateItem") return update_item(k, anfrage);
  if (op == "DeleteItem") return delete_item(k, anfrage);
  if (op == "CreateItem") return create_item(k, anfrage);
  return std::nullopt;
}

}  // namespace korbel_testing::ews_intern
