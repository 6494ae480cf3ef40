// Fetching full items (GetItem) and turning them into records: messages with their bodies, attachments and
// embedded pictures; calendar items and contacts through their own mappings.
#include "ews/abrufen.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/docs.hpp"
#include "core/zeit.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"
#include "ews/kontakt.hpp"
#include "ews/termin.hpp"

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

void bilder_einsetzen(std::string& html, std::span<const InlineBild> bilder, const xml::Knoten& antwort) {
  std::vector<const xml::Knoten*> meldungen;
  antwort.suche_in("GetAttachmentResponseMessage", meldungen);
  for (std::size_t i = 0; i < meldungen.size() && i < bilder.size(); ++i) {
    const xml::Knoten& meldung = *meldungen[i];
    xml::Wert klasse = meldung.attr("ResponseClass");
    if (klasse != nullptr && *klasse == "Error") continue;
    const xml::Knoten* inhalt = meldung.erster("Content");
    if (inhalt == nullptr) continue;
    const std::string daten = ohne_leerraum(inhalt->text());
    const auto typ = medientyp(bilder[i].content_type);
    if (daten.empty() || !typ || !reines_base64(daten)) continue;
    ersetzen(html, fmt::format("cid:{}", bilder[i].content_id), fmt::format("data:{};base64,{}", *typ, daten),
             html_hoechstens);
  }
}

}  // namespace korbel_ews::abrufen

namespace korbel_ews::backend {

namespace {

constexpr std::string_view label_nachholen = "Nachholen (GetItem)";
constexpr std::string_view label_bilder = "Bilder (GetAttachment)";
constexpr std::size_t stapel = 20;

}  // namespace

kb::Ergebnis<std::vector<kb::Item>> EwsBackend::fetch(std::span<const ki::ItemId> ids) {
  std::vector<kb::Item> items;
  items.reserve(ids.size());
  for (std::size_t anfang = 0; anfang < ids.size(); anfang += stapel) {
    if (auto r = stapel_holen(ids.subspan(anfang, std::min(stapel, ids.size() - anfang)), items); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return items;
}

Ergebnis<void> EwsBackend::stapel_holen(std::span<const ki::ItemId> ids, std::vector<kb::Item>& items) {
  std::string kennungen;
  for (const ki::ItemId& id : ids) kennungen += fmt::format("<t:ItemId Id=\"{}\"/>", xml::geschuetzt(id.text()));
  auto wurzel =
      ruf(label_nachholen, fmt::format("<m:GetItem><m:ItemShape><t:BaseShape>AllProperties</t:BaseShape>"
                                       "<t:BodyType>Best</t:BodyType><t:AdditionalProperties>"
                                       "<t:ExtendedFieldURI PropertyTag=\"0x1090\" PropertyType=\"Integer\"/>"
                                       "<t:ExtendedFieldURI PropertyTag=\"0x1081\" PropertyType=\"Integer\"/>"
                                       "</t:AdditionalProperties></m:ItemShape><m:ItemIds>{}</m:ItemIds></m:GetItem>",
                                       kennungen));
  std::vector<const xml::Knoten*> meldungen;
  if (wurzel) wurzel->suche_in("GetItemResponseMessage", meldungen);
  std::optional<Error> fehler;
  if (!wurzel) {
    fehler = std::move(wurzel.error());
  } else if (meldungen.empty()) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_nachholen)));
  } else {
    fehler = zu_viele_eintraege(meldungen, label_nachholen);
  }
  if (fehler) {
    // A few mails to tens of thousands of addresses reach the reader's limits together; asked for in halves,
    // each fits. An item too large on its own cannot be read at all and must not hold up the folder.
    if (!zu_gross(*fehler)) return std::unexpected(std::move(*fehler));
    if (ids.size() == 1) return {};
    if (auto r = stapel_holen(ids.first(ids.size() / 2), items); !r) return r;
    return stapel_holen(ids.subspan(ids.size() / 2), items);
  }
  for (const xml::Knoten* meldung : meldungen) {
    auto nehmen = meldung_nehmen(*meldung, label_nachholen);
    if (!nehmen) {
      // An item the server will not hand out (private in a shared mailbox, damaged) would hold up every later
      // mail of the folder for good; only a failure that may pass fails the call, so that the page is asked again.
      if (nehmen.error().ist_voruebergehend() || nehmen.error().ist<korbel_core::error::Auth>()) {
        return std::unexpected(std::move(nehmen.error()));
      }
      continue;
    }
    if (!*nehmen) continue;
    const xml::Knoten* liste = meldung->kind("Items");
    if (liste == nullptr) continue;
    for (const xml::Knoten& element : liste->kinder()) {
      if (element.name() == "CalendarItem") {
        if (auto t = termin::termin_aus(element, adresse_)) items.emplace_back(std::move(*t));
      } else if (element.name() == "Contact") {
        if (auto k = kontakt::kontakt_aus(element, adresse_, "")) items.emplace_back(std::move(*k));
      } else if (element.name() != "DistributionList") {
        auto m = abrufen::nachricht_aus(element, adresse_);
        if (!m) continue;
        if (m->body_html) {
          if (const xml::Knoten* anhaenge = element.kind("Attachments")) bilder_einbetten(*m->body_html, *anhaenge);
        }
        items.emplace_back(std::move(*m));
      }
    }
  }
  return {};
}

void EwsBackend::bilder_einbetten(std::string& html, const xml::Knoten& anhaenge) const {
  const auto bilder = abrufen::inline_bilder(html, anhaenge);
  if (bilder.empty()) return;
  // Without the pictures the message still reads; the references simply stay.
  auto antwort = ruf(label_bilder, abrufen::bilder_anfrage(bilder));
  if (antwort) abrufen::bilder_einsetzen(html, bilder, *antwort);
}

}  // namespace korbel_ews::backend
