// Fetching full items (GetItem) and turning them into records: messages with their bodies, attachments and
// embedded pictures; calendar items and contacts through their own mappings.
#include "ews/abrufen.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <span>
#include <utility>

#include "basis/warten.hpp"
#include "core/docs.hpp"
#include "core/zeit.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"
#include "ews/kontakt.hpp"
#include "ews/termin.hpp"
#include "ews/transport.hpp"

namespace korbel_ews::abrufen {

namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

constexpr std::string_view tag_flagge = "0x1090";
constexpr std::string_view tag_verb = "0x1081";

std::optional<km::Address> adresse_aus(const xml::Knoten& mailbox, bool ohne_adresse_weglassen) {
  xml::Wert email = mailbox.text_von("EmailAddress");
  if (email == nullptr && ohne_adresse_weglassen) return std::nullopt;
  km::Address a;
  a.email = email != nullptr ? *email : std::string();
  if (xml::Wert name = mailbox.text_von("Name"); name != nullptr && !name->empty()) a.name = *name;
  return a;
}

km::Address absender(const xml::Knoten& item) {
  const xml::Knoten* von = item.kind("From");
  if (von == nullptr) von = item.kind("Sender");
  const xml::Knoten* mailbox = von != nullptr ? von->erster("Mailbox") : nullptr;
  if (mailbox == nullptr) return km::Address{};
  return *adresse_aus(*mailbox, false);
}

std::vector<km::Address> empfaenger(const xml::Knoten& item, std::string_view liste) {
  std::vector<km::Address> adressen;
  const xml::Knoten* k = item.kind(liste);
  if (k == nullptr) return adressen;
  for (const xml::Knoten* mailbox : k->alle("Mailbox")) {
    if (auto a = adresse_aus(*mailbox, true)) adressen.push_back(std::move(*a));
  }
  return adressen;
}

// The first extended property with this tag.
const xml::Knoten* erweitert(const xml::Knoten& item, std::string_view tag) {
  for (const xml::Knoten* p : item.alle("ExtendedProperty")) {
    xml::Wert t = felder::kind_attr(*p, "ExtendedFieldURI", "PropertyTag");
    if (t != nullptr && *t == tag) return p;
  }
  return nullptr;
}

// The flag property, when the server sent one with a value, wins over the Flag element.
bool markiert(const xml::Knoten& item) {
  if (const xml::Knoten* p = erweitert(item, tag_flagge)) {
    if (xml::Wert wert = p->text_von("Value")) return *wert == "2";
  }
  const xml::Knoten* flagge = item.kind("Flag");
  xml::Wert stand = flagge != nullptr ? flagge->text_von("FlagStatus") : nullptr;
  return stand != nullptr && *stand == "Flagged";
}

km::Antwort beantwortet(const xml::Knoten& item) {
  const xml::Knoten* p = erweitert(item, tag_verb);
  xml::Wert wert = p != nullptr ? p->text_von("Value") : nullptr;
  if (wert == nullptr) return km::Antwort::keine;
  if (*wert == "102") return km::Antwort::geantwortet;
  if (*wert == "103") return km::Antwort::allen_geantwortet;
  if (*wert == "104") return km::Antwort::weitergeleitet;
  return km::Antwort::keine;
}

std::optional<std::int64_t> zeit_von(const xml::Knoten& item, std::string_view name) {
  xml::Wert t = item.text_von(name);
  return t != nullptr ? korbel_core::zeit::zeit_aus_iso(*t) : std::nullopt;
}

km::Zusage zusage_aus(const xml::Knoten& item) {
  const std::string t = felder::text_oder(item, "ResponseType");
  if (t == "Accept") return km::Zusage::zugesagt;
  if (t == "Tentative") return km::Zusage::vorbehalt;
  if (t == "Decline") return km::Zusage::abgesagt;
  if (t == "Organizer") return km::Zusage::organisator;
  return km::Zusage::offen;
}

std::optional<km::Anlass> anlass_aus(const xml::Knoten& item) {
  if (item.name().size() > 6 && item.name().starts_with("Meeting")) {
    const auto start = zeit_von(item, "Start");
    if (!start) return std::nullopt;
    km::AnlassTermin termin;
    termin.start = *start;
    termin.ende = zeit_von(item, "End");
    if (xml::Wert ort = item.text_von("Location"); ort != nullptr && !ort->empty()) termin.ort = *ort;
    if (item.name() == "MeetingResponse") {
      termin.einladung = km::Einladungsart::antwort;
    } else if (item.name() == "MeetingCancellation") {
      termin.einladung = km::Einladungsart::absage;
    } else if (felder::text_oder(item, "MeetingRequestType").find("Update") != std::string::npos) {
      termin.einladung = km::Einladungsart::aktualisierung;
    } else {
      termin.einladung = km::Einladungsart::anfrage;
    }
    termin.zusage = zusage_aus(item);
    return termin;
  }
  const std::string klasse = felder::text_oder(item, "ItemClass");
  if (klasse.size() >= 15 && klasse.starts_with("IPM.TaskRequest")) return km::AnlassAufgabe{};
  return std::nullopt;
}

std::string ohne_leerraum(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') s.push_back(c);
  }
  return s;
}

// Base64 of the standard alphabet with at most two padding characters at the end, nothing else.
bool reines_base64(std::string_view text) {
  std::size_t ende = text.size();
  while (ende > 0 && text.size() - ende < 2 && text[ende - 1] == '=') --ende;
  if (ende == 0) return false;
  for (std::size_t i = 0; i < ende; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool ist_namenszeichen(char c, bool erstes) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (erstes) return false;
  return c == '!' || c == '#' || c == '$' || c == '-' || c == '^' || c == '_' || c == '.' || c == '+';
}

bool ist_name(std::string_view s) {
  if (s.empty() || s.size() > 127) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!ist_namenszeichen(s[i], i == 0)) return false;
  }
  return true;
}

// Replaces every `alt` (not empty) by `neu` in one pass, so that many references cost no more than one copy of
// the result. Where a replacement would take the text above `hoechstens`, it and all later ones are left out.
void ersetzen(std::string& text, std::string_view alt, std::string_view neu, std::size_t hoechstens) {
  std::string aus;
  std::size_t groesse = text.size();
  std::size_t pos = 0;
  for (std::size_t treffer = text.find(alt); treffer != std::string::npos; treffer = text.find(alt, pos)) {
    if (neu.size() > alt.size() && groesse + (neu.size() - alt.size()) > hoechstens) break;
    aus.append(text, pos, treffer - pos);
    aus.append(neu);
    groesse = groesse - alt.size() + neu.size();
    pos = treffer + alt.size();
  }
  if (pos == 0) return;
  aus.append(text, pos);
  text = std::move(aus);
}

}  // namespace

std::optional<std::string> medientyp(std::string_view content_type) {
  std::string_view s = content_type.substr(0, content_type.find(';'));
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  const std::size_t strich = s.find('/');
  if (strich == std::string_view::npos) return std::nullopt;
  if (!ist_name(s.substr(0, strich)) || !ist_name(s.substr(strich + 1))) return std::nullopt;
  return std::string(s);
}

std::vector<km::Attachment> sichtbare_anhaenge(const xml::Knoten& anhaenge) {
  std::vector<km::Attachment> liste;
  for (const xml::Knoten& a : anhaenge.kinder()) {
    if (felder::wahr(a, "IsInline")) continue;
    xml::Wert id = felder::kind_attr(a, "AttachmentId", "Id");
    if (id == nullptr) continue;
    km::Attachment anhang;
    anhang.id = *id;
    anhang.filename = felder::text_oder(a, "Name", "Anhang");
    anhang.mime_type = felder::text_oder(a, "ContentType", "application/octet-stream");
    xml::Wert groesse = a.text_von("Size");
    anhang.size = groesse != nullptr ? felder::zahl<std::uint64_t>(*groesse).value_or(0) : 0;
    liste.push_back(std::move(anhang));
  }
  return liste;
}

std::optional<km::Message> nachricht_aus(const xml::Knoten& item, std::string_view account) {
  xml::Wert id = felder::kind_attr(item, "ItemId", "Id");
  if (id == nullptr) return std::nullopt;
  km::Message m;
  m.id = ki::ItemId(*id);
  m.account = ki::AccountId(account);
  xml::Wert ordner = felder::kind_attr(item, "ParentFolderId", "Id");
  m.folder = ki::FolderId(ordner != nullptr ? *ordner : std::string());
  xml::Wert gespraech = felder::kind_attr(item, "ConversationId", "Id");
  m.thread = gespraech != nullptr ? *gespraech : *id;
  m.from = absender(item);
  m.an = empfaenger(item, "ToRecipients");
  m.cc = empfaenger(item, "CcRecipients");
  m.subject = felder::text_oder(item, "Subject");
  m.received_at = zeit_von(item, "DateTimeReceived").value_or(0);
  m.is_read = felder::wahr(item, "IsRead");
  m.is_flagged = markiert(item);
  m.has_attachments = felder::wahr(item, "HasAttachments");
  m.antwort = beantwortet(item);
  if (const xml::Knoten* kategorien = item.kind("Categories")) {
    for (const xml::Knoten* k : kategorien->alle("String")) m.kategorien.emplace_back(k->text());
  }
  if (const xml::Knoten* anhaenge = item.kind("Attachments")) m.anhaenge = sichtbare_anhaenge(*anhaenge);
  if (const xml::Knoten* rumpf = item.kind("Body")) {
    xml::Wert art = rumpf->attr("BodyType");
    if (art != nullptr && *art == "HTML") {
      m.body_text = korbel_core::docs::text_aus_html(rumpf->text());
      m.body_html = rumpf->text();
    } else {
      m.body_text = rumpf->text();
    }
  }
  m.anlass = anlass_aus(item);
  m.internet_id = felder::text_oder(item, "InternetMessageId");
  m.verweise = felder::text_oder(item, "References");
  return m;
}

std::vector<InlineBild> inline_bilder(std::string_view html, const xml::Knoten& anhaenge) {
  std::vector<InlineBild> bilder;
  for (const xml::Knoten& a : anhaenge.kinder()) {
    xml::Wert id = felder::kind_attr(a, "AttachmentId", "Id");
    xml::Wert cid = a.text_von("ContentId");
    if (id == nullptr || cid == nullptr || cid->empty()) continue;
    if (html.find(fmt::format("cid:{}", *cid)) == std::string_view::npos) continue;
    if (xml::Wert groesse = a.text_von("Size")) {
      const auto bytes = felder::zahl<std::uint64_t>(*groesse);
      if (bytes && *bytes > bild_hoechstens) continue;
    }
    bilder.push_back(InlineBild{std::string(*id), std::string(*cid), felder::text_oder(a, "ContentType", "image/png")});
  }
  return bilder;
}

std::string bilder_anfrage(std::span<const InlineBild> bilder) {
  std::string ids;
  for (const InlineBild& b : bilder) ids += fmt::format("<t:AttachmentId Id=\"{}\"/>", xml::geschuetzt(b.anhang_id));
  return fmt::format("<m:GetAttachment><m:AttachmentIds>{}</m:AttachmentIds></m:GetAttachment>", ids);
}

std::optional<std::string> bilder_einsetzen(std::string& html, std::span<const InlineBild> bilder,
                                            const xml::Knoten& antwort) {
  std::vector<const xml::Knoten*> meldungen;
  antwort.suche_in("GetAttachmentResponseMessage", meldungen);
  std::optional<std::string> fehlt;
  if (meldungen.size() < bilder.size()) fehlt = "";
  for (std::size_t i = 0; i < meldungen.size() && i < bilder.size(); ++i) {
    const xml::Knoten& meldung = *meldungen[i];
    xml::Wert klasse = meldung.attr("ResponseClass");
    if (klasse != nullptr && *klasse == "Error") {
      if (!fehlt || fehlt->empty()) {
        xml::Wert code = meldung.text_von("ResponseCode");
        fehlt = code != nullptr ? std::string(*code) : std::string();
      }
      continue;
    }
    const xml::Knoten* inhalt = meldung.erster("Content");
    if (inhalt == nullptr) continue;
    const std::string daten = ohne_leerraum(inhalt->text());
    const auto typ = medientyp(bilder[i].content_type);
    if (daten.empty() || !typ || !reines_base64(daten)) continue;
    ersetzen(html, fmt::format("cid:{}", bilder[i].content_id), fmt::format("data:{};base64,{}", *typ, daten),
             html_hoechstens);
  }
  return fehlt;
}

}  // namespace korbel_ews::abrufen

namespace korbel_ews::backend {

namespace {

constexpr std::string_view label_nachholen = "Nachholen (GetItem)";
constexpr std::string_view label_bilder = "Bilder (GetAttachment)";
constexpr std::size_t stapel = 20;

// The follow-up flag and the last verb, which every shape asks for.
constexpr std::string_view erweiterte_felder =
    "<t:ExtendedFieldURI PropertyTag=\"0x1090\" PropertyType=\"Integer\"/>"
    "<t:ExtendedFieldURI PropertyTag=\"0x1081\" PropertyType=\"Integer\"/>";

// What a message list shows of a message, without body, attachments or MIME content.
constexpr std::string_view kopffelder[] = {
    "item:ParentFolderId",       "item:ItemClass",      "item:Subject", "item:DateTimeReceived", "item:HasAttachments",
    "item:Categories",           "item:ConversationId", "message:From", "message:Sender",        "message:IsRead",
    "message:InternetMessageId", "message:References"};

std::string form(Umfang umfang) {
  if (umfang == Umfang::ganz) {
    return fmt::format(
        "<t:BaseShape>AllProperties</t:BaseShape><t:BodyType>Best</t:BodyType>"
        "<t:AdditionalProperties>{}</t:AdditionalProperties>",
        erweiterte_felder);
  }
  std::string felder;
  for (std::string_view f : kopffelder) felder += fmt::format("<t:FieldURI FieldURI=\"{}\"/>", f);
  if (umfang == Umfang::ohne_inhalt) {
    felder += "<t:FieldURI FieldURI=\"message:ToRecipients\"/><t:FieldURI FieldURI=\"message:CcRecipients\"/>";
  }
  return fmt::format("<t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>{}{}</t:AdditionalProperties>", felder,
                     erweiterte_felder);
}

// Whether a response message carries an item.
bool mit_element(const xml::Knoten& meldung) {
  const xml::Knoten* liste = meldung.kind("Items");
  return liste != nullptr && !liste->kinder().empty();
}

// Whether a response message failed: class Error, or a Warning with a code, which is how Exchange marks the items
// of a batch it stopped processing (ErrorBatchProcessingStopped). A warning that carries its item anyway is taken:
// its content is what was asked for.
bool misslungen(const xml::Knoten& meldung) {
  if (ist_fehlermeldung(meldung)) return true;
  xml::Wert klasse = meldung.attr("ResponseClass");
  if (klasse == nullptr || *klasse != "Warning") return false;
  const std::string code = antwortcode(meldung);
  return !code.empty() && code != "NoError" && !mit_element(meldung);
}

// Why an item came only in part, as the start of its note, in the user's words; the server's code goes into the
// note's details.
std::string anlass_text(Elementbefund befund) {
  if (befund == Elementbefund::verweigert) {
    return "Der Server gibt die Nachricht nicht heraus, weil der Zugriff auf sie fehlt, und sie ist nur gekürzt "
           "gespeichert";
  }
  if (befund == Elementbefund::inhalt_unlesbar) {
    return "Die Nachricht ließ sich am Server nicht ganz lesen und ist nur gekürzt gespeichert";
  }
  if (befund == Elementbefund::sonst) {
    return "Der Server gibt die Nachricht gerade nicht heraus und sie ist nur gekürzt gespeichert";
  }
  if (befund == Elementbefund::unbeantwortet) {
    return "Der Server hat auf die Frage nach der Nachricht nicht geantwortet und sie ist nur gekürzt gespeichert";
  }
  return "Die Nachricht war zu groß und ist nur gekürzt gespeichert";
}

std::string details(std::string_view code) {
  if (code.empty()) return {};
  return fmt::format("{}Antwort des Servers: {}", km::hinweis_details_trenner, code);
}

std::string hinweis_text(Elementbefund befund, std::string_view code, Umfang umfang) {
  const std::string_view fehlt =
      umfang == Umfang::ohne_inhalt ? "Inhalt und Anhänge fehlen" : "Inhalt, Anhänge und Empfänger fehlen";
  return fmt::format("{} — {}.{}", anlass_text(befund), fehlt, details(code));
}

// A message with nothing but `id` and the note `hinweis`; the sync files it under the folder that listed it and,
// since it lacks date, subject and sender, asks for it again.
km::Message nur_kennung(const ki::ItemId& id, std::string_view konto, std::string hinweis) {
  km::Message m;
  m.id = id;
  m.account = ki::AccountId(konto);
  m.thread = id.text();
  m.extensions[std::string(km::unvollstaendig_erweiterung)] = std::move(hinweis);
  return m;
}

// An item of which nothing but its id could be had stands in as a message with that id and the note.
km::Message platzhalter(const ki::ItemId& id, std::string_view konto, Elementbefund befund, std::string_view code) {
  return nur_kennung(id, konto,
                     fmt::format("{} — bekannt ist nur, dass es sie gibt. Jeder Abgleich fragt sie wieder an.{}",
                                 anlass_text(befund), details(code)));
}

// What stands in for an item whose answer named another item.
km::Message vertauscht(const ki::ItemId& id, std::string_view konto, std::string_view geliefert) {
  return nur_kennung(id, konto,
                     fmt::format("Der Server hat statt der Nachricht eine andere geliefert und sie ist nur gekürzt "
                                 "gespeichert — bekannt ist nur, dass es sie gibt. Jeder Abgleich fragt sie wieder "
                                 "an.{}Kennung der gelieferten Nachricht: {}",
                                 km::hinweis_details_trenner, geliefert));
}

// What stands in for an item whose answer said success but brought no item.
km::Message ohne_element(const ki::ItemId& id, std::string_view konto, std::string_view code) {
  return nur_kennung(id, konto,
                     fmt::format("Der Server hat auf die Frage nach der Nachricht eine Antwort ohne sie geliefert — "
                                 "bekannt ist nur, dass es sie gibt. Jeder Abgleich fragt sie wieder an.{}",
                                 details(fmt::format("{} ohne Element", code.empty() ? "Erfolg" : code))));
}

// What a message element asked for with all its properties lacks of what every message has: its body, subject and
// receive time, in the user's words and as the server names them.
struct Fehlend {
  std::vector<std::string_view> woerter;
  std::vector<std::string_view> namen;
};

Fehlend fehlende_angaben(const xml::Knoten& element) {
  Fehlend f;
  const auto pruefen = [&](std::string_view name, std::string_view wort) {
    if (element.kind(name) != nullptr) return;
    f.woerter.push_back(wort);
    f.namen.push_back(name);
  };
  pruefen("Body", "Inhalt");
  pruefen("Subject", "Betreff");
  pruefen("DateTimeReceived", "Empfangszeit");
  return f;
}

// A count as German text writes it: 8.388.608.
std::string tausender(std::size_t n) {
  std::string ziffern = std::to_string(n);
  for (std::size_t i = ziffern.size(); i > 3; i -= 3) ziffern.insert(i - 3, ".");
  return ziffern;
}

// The characters the body kept and had when the transport cut it as it streamed in; none when it came whole.
std::optional<std::pair<std::size_t, std::size_t>> rumpf_gekuerzt(const xml::Knoten& element) {
  const xml::Knoten* rumpf = element.kind("Body");
  if (rumpf == nullptr) return std::nullopt;
  xml::Wert behalten = rumpf->attr(transport::gekuerzt_behalten_attr);
  xml::Wert gesamt = rumpf->attr(transport::gekuerzt_gesamt_attr);
  if (behalten == nullptr || gesamt == nullptr) return std::nullopt;
  const auto b = felder::zahl<std::size_t>(*behalten);
  const auto g = felder::zahl<std::size_t>(*gesamt);
  if (!b || !g) return std::nullopt;
  return std::pair{*b, *g};
}

// "A", "A und B", "A, B und C".
std::string aufzaehlung(std::span<const std::string_view> woerter) {
  std::string s;
  for (std::size_t i = 0; i < woerter.size(); ++i) {
    if (i > 0) s += i + 1 == woerter.size() ? " und " : ", ";
    s += woerter[i];
  }
  return s;
}

}  // namespace

kb::Ergebnis<std::vector<kb::Item>> EwsBackend::fetch(std::span<const ki::ItemId> ids) {
  std::vector<kb::Item> items;
  items.reserve(ids.size());
  bool schon_gestockt = false;
  // What the server throttled is asked for once more, fewer at a time, after the wait it asked for, when that is
  // short; a longer wait ends the asking, and what is left stands in.
  std::vector<ki::ItemId> offen(ids.begin(), ids.end());
  Gedrosselt<ki::ItemId> uebrig;
  for (int runde = 0; runde < 2 && !offen.empty(); ++runde) {
    const std::size_t groesse = runde == 0 ? stapel : gedrosselt_stapel;
    const std::span<const ki::ItemId> alle(offen);
    Gedrosselt<ki::ItemId> gedrosselt;
    for (std::size_t anfang = 0; anfang < alle.size(); anfang += groesse) {
      const auto teil = alle.subspan(anfang, std::min(groesse, alle.size() - anfang));
      if (gedrosselt.zu_lang()) {
        for (const ki::ItemId& id : teil) gedrosselt.merken(id, 0);
        continue;
      }
      if (auto r = stapel_holen(teil, items, schon_gestockt, gedrosselt); !r)
        return std::unexpected(std::move(r.error()));
    }
    if (runde == 0 && !gedrosselt.ids.empty() && !gedrosselt.zu_lang()) {
      if (!korbel_basis::abwarten(uebergang_->stopp(), std::chrono::seconds(gedrosselt.warten_s))) {
        return std::unexpected(Error::network(std::string(abruf_abgebrochen)));
      }
      offen = std::move(gedrosselt.ids);
      continue;
    }
    uebrig = std::move(gedrosselt);
    break;
  }
  if (uebrig.ids.empty()) return items;
  // Nothing came: the call fails with the server's wait, and the sync keeps its place. Else what the server held
  // back stands in beside what came, marked with the wait, which the sync keeps before it asks the server again.
  if (items.empty()) return std::unexpected(Error::rate_limited(uebrig.warten_s));
  for (const ki::ItemId& id : uebrig.ids) {
    km::Message m = nur_kennung(
        id, adresse_,
        fmt::format("Der Server hat die Nachricht wegen zu vieler Anfragen noch nicht herausgegeben — bekannt ist "
                    "nur, dass es sie gibt. Jeder Abgleich fragt sie wieder an.{}",
                    details("ErrorServerBusy")));
    m.extensions[std::string(km::warten_erweiterung)] = std::to_string(uebrig.warten_s);
    items.emplace_back(std::move(m));
  }
  return items;
}

Ergebnis<EwsBackend::Getitem> EwsBackend::getitem(std::span<const ki::ItemId> ids, Umfang umfang) const {
  std::string kennungen;
  for (const ki::ItemId& id : ids) kennungen += fmt::format("<t:ItemId Id=\"{}\"/>", xml::geschuetzt(id.text()));
  std::string rumpf = fmt::format("<m:GetItem><m:ItemShape>{}</m:ItemShape><m:ItemIds>{}</m:ItemIds></m:GetItem>",
                                  form(umfang), kennungen);
  // Bodies are cut as they stream in: a mail of hundreds of megabytes must not lie in memory many times over.
  auto wurzel = umfang == Umfang::ganz ? ruf_gekuerzt(*uebergang_, label_nachholen, std::move(rumpf),
                                                      transport::Textgrenze{"Body", abrufen::rumpf_zeichen_hoechstens})
                                       : ruf(label_nachholen, std::move(rumpf));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  Getitem antwort{std::move(*wurzel), {}};
  antwort.wurzel.suche_in("GetItemResponseMessage", antwort.meldungen);
  if (auto zuviel = zu_viele_eintraege(antwort.meldungen, label_nachholen)) return std::unexpected(*zuviel);
  return antwort;
}

Ergebnis<void> EwsBackend::stapel_holen(std::span<const ki::ItemId> ids, std::vector<kb::Item>& items,
                                        bool& schon_gestockt, Gedrosselt<ki::ItemId>& gedrosselt) {
  // Exchange stops a batch at an item that fails and marks every later one as stopped; those are asked for again,
  // from the first one stopped on. Each request takes at least one item further, or the call fails.
  while (!ids.empty()) {
    auto antwort = getitem(ids, Umfang::ganz);
    if (!antwort) {
      // Throttled as a whole: the batch waits with the items throttled one by one.
      if (const auto* warten = antwort.error().als<korbel_core::error::RateLimited>()) {
        for (const ki::ItemId& id : ids) gedrosselt.merken(id, warten->retry_after_secs);
        return {};
      }
      // A few mails to tens of thousands of addresses reach the reader's limits together, or take the server too
      // long to put together; asked for in halves, each fits. An item too large on its own comes with fewer
      // properties; one that stalls on its own fails the call, as the server may have stopped answering at all, and
      // so does a second stall in one call, each of which costs its wait.
      if (!kleiner_erfragen(antwort.error())) return std::unexpected(std::move(antwort.error()));
      if (ids.size() == 1) {
        if (!zu_gross(antwort.error())) return std::unexpected(std::move(antwort.error()));
        return teilweise_holen(ids.front(), Elementbefund::zu_gross, {}, items);
      }
      if (gestockt(antwort.error())) {
        if (schon_gestockt) return std::unexpected(std::move(antwort.error()));
        schon_gestockt = true;
      }
      if (auto r = stapel_holen(ids.first(ids.size() / 2), items, schon_gestockt, gedrosselt); !r) return r;
      return stapel_holen(ids.subspan(ids.size() / 2), items, schon_gestockt, gedrosselt);
    }
    // Exchange answers one message per id, in the order of the ids; only then can a message name its item. An
    // answer with fewer or more keeps what it brought under the items' own ids; every id it did not bring (all,
    // when a message failed, which then names no item) is asked for alone, and one that still gets no answer
    // stands in.
    const bool gepaart = antwort->meldungen.size() == ids.size();
    // One message for a whole batch that throttles it: asking item by item would only add to it.
    const auto ausgelastet = std::ranges::find_if(
        antwort->meldungen, [](const xml::Knoten* m) { return antwortcode(*m) == "ErrorServerBusy"; });
    if (!gepaart && ausgelastet != antwort->meldungen.end()) {
      for (const ki::ItemId& id : ids) gedrosselt.merken(id, rueckzug_sekunden(**ausgelastet));
      return {};
    }
    if (!gepaart && ids.size() > 1) {
      std::vector<kb::Item> gebracht;
      if (std::ranges::none_of(antwort->meldungen, [](const xml::Knoten* m) { return misslungen(*m); })) {
        for (const xml::Knoten* meldung : antwort->meldungen) umwandeln(*meldung, std::nullopt, gebracht);
      }
      std::set<std::string, std::less<>> da;
      for (const kb::Item& item : gebracht) da.emplace(kb::item_id_text(item));
      std::ranges::move(gebracht, std::back_inserter(items));
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (da.contains(ids[i].text())) continue;
        if (auto r = stapel_holen(ids.subspan(i, 1), items, schon_gestockt, gedrosselt); !r) return r;
      }
      return {};
    }
    if (antwort->meldungen.empty()) {
      items.emplace_back(platzhalter(ids.front(), adresse_, Elementbefund::unbeantwortet, {}));
      return {};
    }
    std::size_t weiter = ids.size();
    for (std::size_t i = 0; i < antwort->meldungen.size(); ++i) {
      const xml::Knoten& meldung = *antwort->meldungen[i];
      if (!misslungen(meldung)) {
        umwandeln(meldung, std::nullopt, items, gepaart ? &ids[i] : nullptr);
        continue;
      }
      // Leaving out anything but an item that is gone would lose it for good: the caller moves on past it.
      const Elementbefund befund = elementbefund(meldung);
      if (befund == Elementbefund::weg) continue;
      if (befund == Elementbefund::angehalten && gepaart && i > 0) {
        weiter = i;
        break;
      }
      // The server asks to wait about this item: the others of the answer are taken.
      if (gepaart && antwortcode(meldung) == "ErrorServerBusy") {
        gedrosselt.merken(ids[i], rueckzug_sekunden(meldung));
        continue;
      }
      if (befund == Elementbefund::angehalten || befund == Elementbefund::voruebergehend || !gepaart) {
        return std::unexpected(fehler_aus(meldung, label_nachholen));
      }
      // A failure of its own the item may not have when asked for alone; if it has, it stands in as its id.
      if (befund == Elementbefund::sonst && ids.size() > 1) {
        if (auto r = stapel_holen(ids.subspan(i, 1), items, schon_gestockt, gedrosselt); !r) return r;
        continue;
      }
      if (auto r = teilweise_holen(ids[i], befund, antwortcode(meldung), items); !r) return r;
    }
    ids = ids.subspan(weiter);
  }
  return {};
}

Ergebnis<void> EwsBackend::teilweise_holen(const ki::ItemId& id, Elementbefund befund, std::string code,
                                           std::vector<kb::Item>& items) {
  // What the server withholds from this user it withholds whatever is asked for; an item failing for a reason of
  // its own stands in as its id, which the sync asks for again every round (a copy in part it would keep).
  if (befund == Elementbefund::inhalt_unlesbar || befund == Elementbefund::zu_gross) {
    for (const Umfang umfang : {Umfang::ohne_inhalt, Umfang::nur_kopf}) {
      auto antwort = getitem(std::span(&id, 1), umfang);
      if (!antwort) {
        if (zu_gross(antwort.error())) continue;
        return std::unexpected(std::move(antwort.error()));
      }
      if (antwort->meldungen.size() != 1) break;
      const xml::Knoten& meldung = *antwort->meldungen.front();
      if (!misslungen(meldung)) {
        // Too large stays too large; an unreadable content may read another time.
        umwandeln(meldung, hinweis_text(befund, code, umfang), items, &id, befund == Elementbefund::zu_gross);
        return {};
      }
      const Elementbefund weniger = elementbefund(meldung);
      if (weniger == Elementbefund::weg) return {};
      if (weniger == Elementbefund::angehalten || weniger == Elementbefund::voruebergehend) {
        return std::unexpected(fehler_aus(meldung, label_nachholen));
      }
      if (weniger == Elementbefund::verweigert || weniger == Elementbefund::sonst) {
        befund = weniger;
        code = antwortcode(meldung);
        break;
      }
    }
  }
  items.emplace_back(platzhalter(id, adresse_, befund, code));
  return {};
}

void EwsBackend::umwandeln(const xml::Knoten& meldung, const std::optional<std::string>& hinweis,
                           std::vector<kb::Item>& items, const ki::ItemId* fuer, bool endgueltig) {
  const xml::Knoten* liste = meldung.kind("Items");
  if (liste == nullptr || liste->kinder().empty()) {
    // A success that brings no item says nothing about the one asked for, which is not gone for it: it stands in.
    if (fuer != nullptr) items.emplace_back(ohne_element(*fuer, adresse_, antwortcode(meldung)));
    return;
  }
  for (const xml::Knoten& element : liste->kinder()) {
    if (element.name() == "CalendarItem") {
      if (auto t = termin::termin_aus(element, adresse_)) items.emplace_back(std::move(*t));
    } else if (element.name() == "Contact") {
      if (auto k = kontakt::kontakt_aus(element, adresse_, "")) items.emplace_back(std::move(*k));
    } else if (element.name() != "DistributionList") {
      auto m = abrufen::nachricht_aus(element, adresse_);
      if (!m) {
        // Without an id of its own the message is the one asked for, if the answer says which that was.
        if (fuer != nullptr) items.emplace_back(platzhalter(*fuer, adresse_, Elementbefund::unbeantwortet, {}));
        continue;
      }
      std::optional<std::string> bilder_fehlen;
      if (m->body_html) {
        if (const xml::Knoten* anhaenge = element.kind("Attachments")) {
          bilder_fehlen = bilder_einbetten(*m->body_html, *anhaenge);
        }
      }
      const Fehlend fehlt = hinweis ? Fehlend{} : fehlende_angaben(element);
      const auto kuerzung = hinweis ? std::nullopt : rumpf_gekuerzt(element);
      if (hinweis) {
        m->extensions[std::string(km::unvollstaendig_erweiterung)] = *hinweis;
      } else if (kuerzung) {
        // Too large stays too large: the rest of the body is not asked for again.
        m->extensions[std::string(km::unvollstaendig_erweiterung)] =
            fmt::format("Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt: {} von {} Zeichen.",
                        tausender(kuerzung->first), tausender(kuerzung->second));
        m->extensions[std::string(km::endgueltig_erweiterung)] = "1";
      } else if (!fehlt.woerter.empty() && !(fehlt.namen.size() == 1 && fehlt.namen.front() == "Subject")) {
        // Never stored over a whole copy, and asked for again. A subject alone is no gap: Exchange leaves the element
        // out of a message that has none (a scanner's mail), which is whole as it is.
        m->extensions[std::string(km::unvollstaendig_erweiterung)] =
            fmt::format("Der Server hat die Nachricht ohne {} geliefert und sie ist nur gekürzt gespeichert.{}",
                        aufzaehlung(fehlt.woerter), details(fmt::format("fehlend: {}", fmt::join(fehlt.namen, ", "))));
      } else if (bilder_fehlen) {
        // The text reads without them, but the copy is not whole: the sync asks for it again.
        m->extensions[std::string(km::unvollstaendig_erweiterung)] = fmt::format(
            "Die Bilder im Text gab der Server nicht heraus; sie fehlen noch. Jeder Abgleich fragt sie wieder an.{}",
            details(*bilder_fehlen));
      }
      if (hinweis && endgueltig) m->extensions[std::string(km::endgueltig_erweiterung)] = "1";
      // An answer naming another item is not the item asked for (its change key aside, which the id leaves out):
      // another mail's content must never be stored under the id asked for, which stands in with a note instead.
      if (fuer != nullptr && m->id != *fuer) {
        items.emplace_back(vertauscht(*fuer, adresse_, m->id.text()));
        continue;
      }
      items.emplace_back(std::move(*m));
    }
  }
}

std::optional<std::string> EwsBackend::bilder_einbetten(std::string& html, const xml::Knoten& anhaenge) const {
  const auto bilder = abrufen::inline_bilder(html, anhaenge);
  if (bilder.empty()) return std::nullopt;
  // Without the pictures the message still reads; the references simply stay.
  auto antwort = ruf(label_bilder, abrufen::bilder_anfrage(bilder));
  if (!antwort) return std::string();
  return abrufen::bilder_einsetzen(html, bilder, *antwort);
}

}  // namespace korbel_ews::backend
