#include "testing/fake_ews_operationen.hpp"

#include "testing/fake_ews_kalender.hpp"
#include "testing/fake_ews_mime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

namespace korbel_testing::ews_intern {

namespace {

using ews_xml::attr;
using ews_xml::b64;
using ews_xml::esc;
using ews_xml::iso;
using ews_xml::kind;
using ews_xml::kinder;
using ews_xml::kindtext;
using ews_xml::name;
using ews_xml::text;

std::string_view standardtext(std::string_view code) {
  static const std::map<std::string_view, std::string_view> texte = {
      {"ErrorItemNotFound", "The specified object was not found in the store."},
      {"ErrorFolderNotFound", "The specified folder could not be found in the store."},
      {"ErrorServerBusy", "The server cannot service this request right now. Try again later."},
      {"ErrorInvalidSyncStateData", "Synchronization state data is corrupt or otherwise invalid."},
      {"ErrorAccessDenied", "Access is denied. Check credentials and try again."},
      {"ErrorNonExistentMailbox", "The SMTP address has no mailbox associated with it."},
      {"ErrorSubscriptionNotFound", "The specified subscription was not found."},
      {"ErrorInvalidSubscription", "The subscription is not valid for this operation."},
      {"ErrorInvalidWatermark", "The watermark is not valid."},
      {"ErrorFolderExists", "A folder with the specified name already exists."},
      {"ErrorMailboxStoreUnavailable", "The mailbox database is temporarily unavailable."},
      {"ErrorIrresolvableConflict",
       "The send or update operation could not be performed because the change key "
       "passed in the request does not match the current change key for the item."},
      {"ErrorMimeContentInvalidBase64String", "The MIME content is not a valid Base64 string."},
      {"ErrorInvalidPropertySet", "Set action is invalid for property."},
      {"ErrorItemCorrupt", "The item is corrupt."},
      {"ErrorMimeContentConversionFailed", "Content conversion failed."},
      {"ErrorUnsupportedPathForQuery", "The property path is not supported for this query."},
      {"ErrorUnsupportedQueryFilter", "The restriction contains a filter that is not supported."},
      {"ErrorInvalidOperation", "The operation is not valid."},
      {"ErrorDeleteDistinguishedFolder", "Distinguished folders cannot be deleted."},
  };
  const auto it = texte.find(code);
  return it == texte.end() ? code : it->second;
}

// Response messages of these operations must carry an Items element even when they fail.
bool traegt_items(std::string_view op) {
  return op == "GetItem" || op == "CreateItem" || op == "MoveItem" || op == "CopyItem" || op == "UpdateItem";
}

std::size_t zahl_oder(const std::optional<std::string>& text_wert, std::size_t standard) {
  if (!text_wert || text_wert->empty()) return standard;
  char* ende = nullptr;
  const unsigned long long n = std::strtoull(text_wert->c_str(), &ende, 10);
  return *ende == '\0' ? static_cast<std::size_t>(n) : standard;
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// --- shapes --------------------------------------------------------------------------------------------------

enum class Basis { nur_id, standard, alles };

struct Form {
  Basis basis = Basis::nur_id;
  std::string koerper = "Best";
  bool mime = false;
  std::set<std::string, std::less<>> felder;
  std::vector<xmlNode*> erweitert;

  bool will(std::string_view feld, Basis ab) const { return basis >= ab || felder.contains(feld); }
};

Form form_lesen(const xmlNode* shape) {
  Form f;
  if (shape == nullptr) return f;
  const std::string basis = kindtext(shape, "BaseShape");
  f.basis = basis == "AllProperties" ? Basis::alles : basis == "Default" ? Basis::standard : Basis::nur_id;
  if (const xmlNode* k = kind(shape, "BodyType")) f.koerper = text(k);
  f.mime = kindtext(shape, "IncludeMimeContent") == "true";
  for (xmlNode* p : kinder(kind(shape, "AdditionalProperties"))) {
    if (name(p) == "FieldURI") f.felder.insert(attr(p, "FieldURI").value_or(""));
    if (name(p) == "ExtendedFieldURI") f.erweitert.push_back(p);
  }
  return f;
}

// --- extended properties -------------------------------------------------------------------------------------

bool ist_benannte_menge(std::string_view menge) {
  static constexpr std::string_view mengen[] = {
      "Meeting",         "Appointment",       "Common",           "PublicStrings", "Address",
      "InternetHeaders", "CalendarAssistant", "UnifiedMessaging", "Task",          "Sharing"};
  return std::find(std::begin(mengen), std::end(mengen), menge) != std::end(mengen);
}

std::string erw_schluessel(const xmlNode* uri) {
  if (const auto tag = attr(uri, "PropertyTag")) {
    char puffer[24];
    std::snprintf(puffer, sizeof puffer, "0x%04lx", std::strtoul(tag->c_str(), nullptr, 0));
    return puffer;
  }
  std::string menge = attr(uri, "DistinguishedPropertySetId").value_or(attr(uri, "PropertySetId").value_or(""));
  if (const auto n = attr(uri, "PropertyName")) return menge + ":" + *n;
  if (const auto i = attr(uri, "PropertyId")) return menge + ":#" + *i;
  return menge;
}

std::string erw_uri_xml(std::string_view schluessel, std::string_view typ) {
  std::string s = "<t:ExtendedFieldURI ";
  if (schluessel.starts_with("0x")) {
    s += "PropertyTag=\"" + esc(schluessel) + "\"";
  } else {
    const auto doppel = schluessel.find(':');
    const std::string_view menge = schluessel.substr(0, doppel);
    const std::string_view rest = doppel == std::string_view::npos ? "" : schluessel.substr(doppel + 1);
    s += (ist_benannte_menge(menge) ? "DistinguishedPropertySetId=\"" : "PropertySetId=\"") + esc(menge) + "\"";
    s += rest.starts_with("#") ? " PropertyId=\"" + esc(rest.substr(1)) + "\"" : " PropertyName=\"" + esc(rest) + "\"";
  }
  return s + " PropertyType=\"" + esc(typ.empty() ? "String" : typ) + "\"/>";
}

std::string erw_xml(std::string_view schluessel, const FakeWert& w) {
  return "<t:ExtendedProperty>" + erw_uri_xml(schluessel, w.typ) + "<t:Value>" + esc(w.wert) +
         "</t:Value></t:ExtendedProperty>";
}

// --- folders -------------------------------------------------------------------------------------------------

std::string ordner_element(const FakeOrdner& o) {
  if (o.klasse.starts_with("IPF.Appointment")) return "CalendarFolder";
  if (o.klasse.starts_with("IPF.Contact")) return "ContactsFolder";
  if (o.klasse.starts_with("IPF.Task")) return "TasksFolder";
  return "Folder";
}

std::string ordner_id_xml(const FakeOrdner& o, std::string_view element = "FolderId") {
  return "<t:" + std::string(element) + " Id=\"" + esc(o.id) + "\" ChangeKey=\"" + esc(o.change_key) + "\"/>";
}

std::string ordner_xml(Zustand& z, OrdnerEintrag& e, const Form& f) {
  const FakeOrdner& o = e.o;
  const std::string element = ordner_element(o);
  std::string s = "<t:" + element + ">" + ordner_id_xml(o);
  if (f.will("folder:ParentFolderId", Basis::alles) && !o.eltern.empty()) {
    if (OrdnerEintrag* eltern = z.ordner(o.eltern)) s += ordner_id_xml(eltern->o, "ParentFolderId");
  }
  if (f.will("folder:FolderClass", Basis::alles) && !o.klasse.empty()) {
    s += "<t:FolderClass>" + esc(o.klasse) + "</t:FolderClass>";
  }
  if (f.will("folder:DisplayName", Basis::standard)) s += "<t:DisplayName>" + esc(o.name) + "</t:DisplayName>";
  const auto inhalt = z.im_ordner(o.id);
  if (f.will("folder:TotalCount", Basis::standard)) {
    s += "<t:TotalCount>" + std::to_string(inhalt.size()) + "</t:TotalCount>";
  }
  if (f.will("folder:ChildFolderCount", Basis::standard)) {
    s += "<t:ChildFolderCount>" + std::to_string(z.unterordner(o.id).size()) + "</t:ChildFolderCount>";
  }
  for (const xmlNode* uri : f.erweitert) {
    if (erw_schluessel(uri) == "0x10f4" && o.versteckt) {
      s += erw_xml("0x10f4", FakeWert{attr(uri, "PropertyType").value_or("Boolean"), "true"});
    }
  }
  if (element == "Folder" && f.will("folder:UnreadCount", Basis::standard)) {
    const auto ungelesen = std::count_if(inhalt.begin(), inhalt.end(), [](auto* i) { return !i->n.gelesen; });
    s += "<t:UnreadCount>" + std::to_string(ungelesen) + "</t:UnreadCount>";
  }
  return s + "</t:" + element + ">";
}

bool gesperrt(Zustand& z, std::string_view postfach) {
  const Postfach* p = z.postfach(postfach);
  return p != nullptr && p->gesperrt;
}

// A FolderId or DistinguishedFolderId element (with an optional Mailbox naming another mailbox).
Ordnerwahl ordner_aufloesen(Kontext& k, const xmlNode* el) {
  if (name(el) == "FolderId") {
    OrdnerEintrag* o = k.z.ordner(attr(el, "Id").value_or(""));
    if (o == nullptr) return {nullptr, "ErrorFolderNotFound"};
    if (gesperrt(k.z, o->o.postfach)) return {nullptr, "ErrorAccessDenied"};
    return {o, {}};
  }
  if (name(el) == "DistinguishedFolderId") return rollenordner(k, el);
  return {nullptr, "ErrorInvalidIdMalformed"};
}

Ordnerwahl erster_ordner(Kontext& k, const xmlNode* behaelter) {
  const auto liste = kinder(behaelter);
  if (liste.empty()) return {nullptr, "ErrorFolderNotFound"};
  return ordner_aufloesen(k, liste.front());
}

// --- items ---------------------------------------------------------------------------------------------------

struct Itemwahl {
  Eintrag* e = nullptr;
  std::string code;
};

Itemwahl item_aufloesen(Kontext& k, std::string_view id) {
  if (const auto it = k.element_fehler.find(id); it != k.element_fehler.end()) return {nullptr, it->second};
  Eintrag* e = k.z.eintrag(id);
  if (e == nullptr) return {nullptr, "ErrorItemNotFound"};
  if (const OrdnerEintrag* o = k.z.ordner(e->n.ordner); o != nullptr && gesperrt(k.z, o->o.postfach)) {
    return {nullptr, "ErrorAccessDenied"};
  }
  return {e, {}};
}

std::string item_id_xml(const FakeNachricht& n) {
  return "<t:ItemId Id=\"" + esc(n.id) + "\" ChangeKey=\"" + esc(n.change_key) + "\"/>";
}

std::string mailbox_xml(const FakeAdresse& a) {
  std::string s = "<t:Mailbox>";
  if (!a.name.empty()) s += "<t:Name>" + esc(a.name) + "</t:Name>";
  return s + "<t:EmailAddress>" + esc(a.email) +
         "</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType><t:MailboxType>OneOff</t:MailboxType></t:Mailbox>";
}

std::string anzeige(const std::vector<FakeAdresse>& liste) {
  std::string s;
  for (const auto& a : liste) s += (s.empty() ? "" : "; ") + (a.name.empty() ? a.email : a.name);
  return s;
}

std::string ohne_tags(std::string_view html) {
  std::string s;
  bool im_tag = false;
  for (char c : html) {
    if (c == '<')
      im_tag = true;
    else if (c == '>')
      im_tag = false;
    else if (!im_tag)
      s += c;
  }
  return s;
}

std::string koerper_xml(const FakeNachricht& n, std::string_view art) {
  const bool html_da = !n.html.empty();
  if (art == "HTML" || (art != "Text" && html_da)) {
    const std::string html = html_da ? n.html : "<html><body>" + esc(n.text) + "</body></html>";
    return "<t:Body BodyType=\"HTML\">" + esc(html) + "</t:Body>";
  }
  const std::string t = n.text.empty() && html_da ? ohne_tags(n.html) : n.text;
  return "<t:Body BodyType=\"Text\">" + esc(t) + "</t:Body>";
}

std::string anhang_xml(const FakeAnhang& a, bool mit_inhalt) {
  std::string s = "<t:FileAttachment><t:AttachmentId Id=\"" + esc(a.id) + "\"/><t:Name>" + esc(a.name) +
                  "</t:Name><t:ContentType>" + esc(a.content_type) + "</t:ContentType>";
  if (!a.content_id.empty()) s += "<t:ContentId>" + esc(a.content_id) + "</t:ContentId>";
  s += "<t:Size>" + std::to_string(a.inhalt.size()) + "</t:Size><t:IsInline>" + bool_text(a.eingebettet) +
       "</t:IsInline>";
  if (mit_inhalt) s += "<t:Content>" + b64(a.inhalt) + "</t:Content>";
  return s + "</t:FileAttachment>";
}

std::string mime_von(const FakeNachricht& n) { return n.mime.empty() ? ews_mime::bauen(n) : n.mime; }

// The item element in the order the schema gives its children (ItemType, then MessageType).
std::string item_xml(const FakeNachricht& n, const Form& f) {
  if (n.art == "Task") return aufgabe_xml(n, f.basis != Basis::nur_id);
  if (n.termin || n.kontakt) return kalender_item_xml(n, f.basis != Basis::nur_id, f.felder);
  const bool alles = f.basis == Basis::alles;
  std::string s = "<t:" + n.art + ">";
  if (f.mime) s += "<t:MimeContent CharacterSet=\"UTF-8\">" + b64(mime_von(n)) + "</t:MimeContent>";
  s += item_id_xml(n);
  if (f.will("item:ParentFolderId", Basis::standard)) {
    s += "<t:ParentFolderId Id=\"" + esc(n.ordner) + "\" ChangeKey=\"AQAAAA==\"/>";
  }
  if (f.will("item:ItemClass", Basis::standard)) s += "<t:ItemClass>" + esc(n.klasse) + "</t:ItemClass>";
  if (f.will("item:Subject", Basis::standard)) s += "<t:Subject>" + esc(n.betreff) + "</t:Subject>";
  if (f.will("item:Body", Basis::alles)) s += koerper_xml(n, f.koerper);
  if (f.will("item:Attachments", Basis::alles) && !n.anhaenge.empty()) {
    s += "<t:Attachments>";
    for (const auto& a : n.anhaenge) s += anhang_xml(a, false);
    s += "</t:Attachments>";
  }
  if (f.will("item:DateTimeReceived", Basis::standard)) {
    s += "<t:DateTimeReceived>" + iso(n.empfangen) + "</t:DateTimeReceived>";
  }
  if (f.will("item:Size", Basis::standard)) s += "<t:Size>" + std::to_string(mime_von(n).size()) + "</t:Size>";
  if (f.will("item:Categories", Basis::alles) && !n.kategorien.empty()) {
    s += "<t:Categories>";
    for (const auto& c : n.kategorien) s += "<t:String>" + esc(c) + "</t:String>";
    s += "</t:Categories>";
  }
  if (alles) {
    s += "<t:Importance>Normal</t:Importance><t:DateTimeSent>" + iso(n.empfangen) +
         "</t:DateTimeSent><t:DateTimeCreated>" + iso(n.empfangen) + "</t:DateTimeCreated>";
    s += "<t:DisplayCc>" + esc(anzeige(n.cc)) + "</t:DisplayCc><t:DisplayTo>" + esc(anzeige(n.an)) + "</t:DisplayTo>";
  }
  if (f.will("item:HasAttachments", Basis::standard)) {
    const bool sichtbar = std::any_of(n.anhaenge.begin(), n.anhaenge.end(), [](auto& a) { return !a.eingebettet; });
    s += "<t:HasAttachments>" + bool_text(sichtbar) + "</t:HasAttachments>";
  }
  for (const xmlNode* uri : f.erweitert) {
    const std::string schluessel = erw_schluessel(uri);
    if (const auto it = n.erweitert.find(schluessel); it != n.erweitert.end()) s += erw_xml(schluessel, it->second);
  }
  if (f.will("item:ConversationId", Basis::alles) && !n.konversation.empty()) {
    s += "<t:ConversationId Id=\"" + esc(n.konversation) + "\"/>";
  }
  if (alles && !n.von.email.empty()) s += "<t:Sender>" + mailbox_xml(n.von) + "</t:Sender>";
  if (f.will("message:ToRecipients", Basis::alles) && !n.an.empty()) {
    s += "<t:ToRecipients>";
    for (const auto& a : n.an) s += mailbox_xml(a);
    s += "</t:ToRecipients>";
  }
  if (f.will("message:CcRecipients", Basis::alles) && !n.cc.empty()) {
    s += "<t:CcRecipients>";
    for (const auto& a : n.cc) s += mailbox_xml(a);
    s += "</t:CcRecipients>";
  }
  if (f.will("message:From", Basis::standard) && !n.von.email.empty()) {
    s += "<t:From>" + mailbox_xml(n.von) + "</t:From>";
  }
  if (f.will("message:InternetMessageId", Basis::alles) && !n.internet_id.empty()) {
    s += "<t:InternetMessageId>" + esc(n.internet_id) + "</t:InternetMessageId>";
  }
  if (f.will("message:IsRead", Basis::standard)) s += "<t:IsRead>" + bool_text(n.gelesen) + "</t:IsRead>";
  if (f.will("message:References", Basis::alles) && !n.verweise.empty()) {
    s += "<t:References>" + esc(n.verweise) + "</t:References>";
  }
  if (f.will("meeting:AssociatedCalendarItemId", Basis::alles) && !n.kalender.empty()) {
    s += "<t:AssociatedCalendarItemId Id=\"" + esc(n.kalender) + "\"/>";
  }
  if (alles) {
    s += n.zusatz_xml;
  } else if (f.will("meeting:ResponseType", Basis::alles)) {
    // The user's answer as it stands on the request, asked for alone.
    constexpr std::string_view auf = "<t:ResponseType>", zu = "</t:ResponseType>";
    const auto a = n.zusatz_xml.find(auf);
    const auto e = a == std::string::npos ? std::string::npos : n.zusatz_xml.find(zu, a);
    if (e != std::string::npos) s += n.zusatz_xml.substr(a, e + zu.size() - a);
  }
  return s + "</t:" + n.art + ">";
}

std::string items_xml(std::string_view inhalt) {
  return inhalt.empty() ? "<m:Items/>" : "<m:Items>" + std::string(inhalt) + "</m:Items>";
}

// --- restrictions --------------------------------------------------------------------------------------------

struct Filter {
  std::string fehler;  // response code once something unsupported was met

  std::optional<std::string> feldwert(const xmlNode* pfad, const FakeNachricht& n) {
    if (name(pfad) == "ExtendedFieldURI") {
      const auto it = n.erweitert.find(erw_schluessel(pfad));
      if (it == n.erweitert.end()) return std::nullopt;
      return it->second.wert;
    }
    const std::string feld = name(pfad) == "FieldURI" ? attr(pfad, "FieldURI").value_or("") : "";
    if (feld == "item:DateTimeReceived") return iso(n.empfangen);
    if (feld == "item:Subject") return n.betreff;
    if (feld == "item:ItemClass") return n.klasse;
    if (feld == "message:IsRead") return bool_text(n.gelesen);
    if (feld == "message:InternetMessageId") return n.internet_id;
    if (feld == "item:HasAttachments") return bool_text(!n.anhaenge.empty());
    fehler = "ErrorUnsupportedPathForQuery";
    return std::nullopt;
  }

  // <0, 0, >0 like strcmp; times and whole numbers compare by value, texts ignoring ASCII case.
  static int vergleichen(const std::string& a, const std::string& b) {
    const auto ta = ews_xml::iso_lesen(a), tb = ews_xml::iso_lesen(b);
    if (ta && tb) return *ta < *tb ? -1 : *ta > *tb ? 1 : 0;
    char* ea = nullptr;
    char* eb = nullptr;
    const long long za = std::strtoll(a.c_str(), &ea, 10), zb = std::strtoll(b.c_str(), &eb, 10);
    if (!a.empty() && !b.empty() && *ea == '\0' && *eb == '\0') return za < zb ? -1 : za > zb ? 1 : 0;
    const std::string ka = ews_xml::klein(a), kb = ews_xml::klein(b);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
  }

  bool pruefen(const xmlNode* a, const FakeNachricht& n) {
    const std::string_view op = name(a);
    const auto teile = kinder(a);
    if (op == "And" || op == "Or") {
      bool ergebnis = op == "And";
      for (const xmlNode* t : teile) ergebnis = op == "And" ? (pruefen(t, n) && ergebnis) : (pruefen(t, n) || ergebnis);
      return ergebnis;
    }
    if (op == "Not") return !teile.empty() && !pruefen(teile.front(), n);
    if (op == "Exists") return !teile.empty() && feldwert(teile.front(), n).has_value();
    if (op == "Contains") {
      const auto wert = teile.empty() ? std::nullopt : feldwert(teile.front(), n);
      const std::string gesucht = ews_xml::klein(attr(kind(a, "Constant"), "Value").value_or(""));
      if (!wert) return false;
      const std::string w = ews_xml::klein(*wert);
      const std::string modus = attr(a, "ContainmentMode").value_or("Substring");
      if (modus == "FullString") return w == gesucht;
      if (modus == "Prefixed") return w.starts_with(gesucht);
      return w.find(gesucht) != std::string::npos;
    }
    static const std::map<std::string_view, std::function<bool(int)>> vergleiche = {
        {"IsEqualTo", [](int c) { return c == 0; }},    {"IsNotEqualTo", [](int c) { return c != 0; }},
        {"IsGreaterThan", [](int c) { return c > 0; }}, {"IsGreaterThanOrEqualTo", [](int c) { return c >= 0; }},
        {"IsLessThan", [](int c) { return c < 0; }},    {"IsLessThanOrEqualTo", [](int c) { return c <= 0; }},
    };
    const auto it = vergleiche.find(op);
    const xmlNode* konstante = teile.size() == 2 ? kind(teile[1], "Constant") : nullptr;
    if (it == vergleiche.end() || konstante == nullptr) {
      fehler = "ErrorUnsupportedQueryFilter";
      return false;
    }
    const auto wert = feldwert(teile[0], n);
    return wert && it->second(vergleichen(*wert, attr(konstante, "Value").value_or("")));
  }
};

// --- paging --------------------------------------------------------------------------------------------------

struct Seite {
  std::size_t von = 0, bis = 0;
  bool letzte = true;
  std::size_t naechster = 0;  // IndexedPagingOffset
};

Seite seite(std::size_t gesamt, const xmlNode* ansicht) {
  Seite s{0, gesamt, true, gesamt};
  if (ansicht == nullptr) return s;
  const std::size_t max = zahl_oder(attr(ansicht, "MaxEntriesReturned"), gesamt);
  const std::size_t versatz = zahl_oder(attr(ansicht, "Offset"), 0);
  if (attr(ansicht, "BasePoint").value_or("Beginning") == "End") {
    s.bis = gesamt > versatz ? gesamt - versatz : 0;
    s.von = s.bis > max ? s.bis - max : 0;
    s.letzte = s.von == 0;
    s.naechster = versatz + (s.bis - s.von);
  } else {
    s.von = std::min(versatz, gesamt);
    s.bis = std::min(gesamt, s.von + max);
    s.letzte = s.bis == gesamt;
    s.naechster = s.bis;
  }
  return s;
}

std::string wurzel_attribute(const Seite& s, std::size_t gesamt) {
  return " IndexedPagingOffset=\"" + std::to_string(s.naechster) + "\" TotalItemsInView=\"" + std::to_string(gesamt) +
         "\" IncludesLastItemInRange=\"" + bool_text(s.letzte) + "\"";
}

// --- operations ----------------------------------------------------------------------------------------------

std::string get_folder(Kontext& k, const xmlNode* a) {
  const Form f = form_lesen(kind(a, "FolderShape"));
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "FolderIds"))) {
    const Ordnerwahl w = ordner_aufloesen(k, id);
    m += w.o == nullptr ? meldung_fehler("GetFolder", w.code)
                        : meldung_ok("GetFolder", "<m:Folders>" + ordner_xml(k.z, *w.o, f) + "</m:Folders>");
  }
  return antwort("GetFolder", m);
}

void tief_sammeln(Zustand& z, std::string_view id, bool tief, std::vector<OrdnerEintrag*>& aus) {
  for (OrdnerEintrag* u : z.unterordner(id)) {
    aus.push_back(u);
    if (tief) tief_sammeln(z, u->o.id, true, aus);
  }
}

std::string find_folder(Kontext& k, const xmlNode* a) {
  const Form f = form_lesen(kind(a, "FolderShape"));
  const bool tief = attr(a, "Traversal").value_or("Shallow") == "Deep";
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "ParentFolderIds"))) {
    const Ordnerwahl w = ordner_aufloesen(k, id);
    if (w.o == nullptr) {
      m += meldung_fehler("FindFolder", w.code);
      continue;
    }
    std::vector<OrdnerEintrag*> liste;
    tief_sammeln(k.z, w.o->o.id, tief, liste);
    const Seite s = seite(liste.size(), kind(a, "IndexedPageFolderView"));
    std::string ordner;
    for (std::size_t i = s.von; i < s.bis; ++i) ordner += ordner_xml(k.z, *liste[i], f);
    m += meldung_ok("FindFolder", "<m:RootFolder" + wurzel_attribute(s, liste.size()) + "><t:Folders>" + ordner +
                                      "</t:Folders></m:RootFolder>");
  }
  return antwort("FindFolder", m);
}

std::string create_folder(Kontext& k, const xmlNode* a) {
  const Ordnerwahl eltern = erster_ordner(k, kind(a, "ParentFolderId"));
  std::string m;
  for (const xmlNode* neu : kinder(kind(a, "Folders"))) {
    if (eltern.o == nullptr) {
      m += meldung_fehler("CreateFolder", eltern.code);
      continue;
    }
    const std::string anzeigename = kindtext(neu, "DisplayName");
    const auto geschwister = k.z.unterordner(eltern.o->o.id);
    const bool doppelt = std::any_of(geschwister.begin(), geschwister.end(),
                                     [&](auto* g) { return ews_xml::klein(g->o.name) == ews_xml::klein(anzeigename); });
    if (doppelt) {
      m += meldung_fehler("CreateFolder", "ErrorFolderExists");
      continue;
    }
    std::string klasse = kindtext(neu, "FolderClass");
    if (klasse.empty()) {
      klasse = name(neu) == "CalendarFolder"   ? "IPF.Appointment"
               : name(neu) == "ContactsFolder" ? "IPF.Contact"
               : name(neu) == "TasksFolder"    ? "IPF.Task"
                                               : "IPF.Note";
    }
    OrdnerEintrag* o = k.z.ordner(k.z.ordner_anlegen(eltern.o->o.id, anzeigename, klasse));
    m += meldung_ok("CreateFolder", "<m:Folders><t:" + ordner_element(o->o) + ">" + ordner_id_xml(o->o) +
                                        "</t:" + ordner_element(o->o) + "></m:Folders>");
  }
  return antwort("CreateFolder", m);
}

void entfernen(Kontext& k, Eintrag& e, std::string_view art) {
  const std::string id = e.n.id;
  if (art == "MoveToDeletedItems") {
    const OrdnerEintrag* o = k.z.ordner(e.n.ordner);
    const std::string papierkorb = k.z.rollen_id("deleteditems", o != nullptr ? o->o.postfach : k.z.adresse());
    if (!papierkorb.empty() && papierkorb != e.n.ordner) {
      k.z.verschieben(id, papierkorb);
      return;
    }
  }
  k.z.loeschen(id);
}

std::string empty_folder(Kontext& k, const xmlNode* a) {
  const std::string art = attr(a, "DeleteType").value_or("HardDelete");
  const bool unterordner = attr(a, "DeleteSubFolders").value_or("false") == "true";
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "FolderIds"))) {
    const Ordnerwahl w = ordner_aufloesen(k, id);
    if (w.o == nullptr) {
      m += meldung_fehler("EmptyFolder", w.code);
      continue;
    }
    const std::string ordner_id = w.o->o.id;
    for (Eintrag* e : k.z.im_ordner(ordner_id)) entfernen(k, *e, art);
    if (unterordner) {
      for (OrdnerEintrag* u : k.z.unterordner(ordner_id)) k.z.ordner_loeschen(std::string(u->o.id));
    }
    m += meldung_ok("EmptyFolder");
  }
  return antwort("EmptyFolder", m);
}

std::string sync_folder_items(Kontext& k, const xmlNode* a) {
  const std::string op = "SyncFolderItems";
  const Form f = form_lesen(kind(a, "ItemShape"));
  const Ordnerwahl w = erster_ordner(k, kind(a, "SyncFolderId"));
  if (w.o == nullptr) return antwort(op, meldung_fehler(op, w.code));
  const std::string ordner_id = w.o->o.id;
  uint64_t stand = 0;
  if (const xmlNode* s = kind(a, "SyncState"); s != nullptr && !text(s).empty()) {
    const auto gelesen = k.z.sync_lesen(text(s), ordner_id);
    if (!gelesen) return antwort(op, meldung_fehler(op, "ErrorInvalidSyncStateData"));
    stand = *gelesen;
  }
  std::set<std::string, std::less<>> ignorieren;
  for (const xmlNode* i : kinder(kind(a, "Ignore"))) ignorieren.insert(attr(i, "Id").value_or(""));
  const std::size_t max =
      std::clamp<std::size_t>(zahl_oder(std::optional(kindtext(a, "MaxChangesReturned")), 512), 1, 512);

  // Only the changes of the page are read and written out: a page costs the page, whatever the folder holds.
  struct Aenderung {
    uint64_t takt;
    const Eintrag* e;  // none for a removal
    const Grabstein* g;
  };
  // One more than a page tells whether the page holds the last change.
  std::vector<Aenderung> liste;
  for (Eintrag* e :
       k.z.geaendert_seit(ordner_id, stand, max + 1, [&](const Eintrag& x) { return ignorieren.contains(x.n.id); })) {
    liste.push_back({e->letzter(), e, nullptr});
  }
  for (const Grabstein& g : w.o->grabsteine) {
    if (g.takt <= stand || g.erstellt > stand) continue;
    liste.push_back({g.takt, nullptr, &g});
  }
  const auto frueher = [](const Aenderung& x, const Aenderung& y) { return x.takt < y.takt; };
  const bool alle = liste.size() <= max;
  if (!alle) {
    std::nth_element(liste.begin(), liste.begin() + static_cast<std::ptrdiff_t>(max - 1), liste.end(), frueher);
    liste.resize(max);
  }
  std::sort(liste.begin(), liste.end(), frueher);
  const uint64_t neu = alle ? k.z.takt() : liste.back().takt;
  std::string changes;
  for (const auto& c : liste) {
    if (c.g != nullptr) {
      changes +=
          "<t:Delete><t:ItemId Id=\"" + esc(c.g->id) + "\" ChangeKey=\"" + esc(c.g->change_key) + "\"/></t:Delete>";
    } else if (c.e->erstellt > stand) {
      changes += "<t:Create>" + item_xml(c.e->n, f) + "</t:Create>";
    } else if (c.e->inhalt > stand) {
      changes += "<t:Update>" + item_xml(c.e->n, f) + "</t:Update>";
    } else {
      changes += "<t:ReadFlagChange>" + item_id_xml(c.e->n) + "<t:IsRead>" + bool_text(c.e->n.gelesen) +
                 "</t:IsRead></t:ReadFlagChange>";
    }
  }
  return antwort(op, meldung_ok(op, "<m:SyncState>" + esc(k.z.sync_zustand(ordner_id, neu)) +
                                        "</m:SyncState><m:IncludesLastItemInRange>" + bool_text(alle) +
                                        "</m:IncludesLastItemInRange>" +
                                        (changes.empty() ? "<m:Changes/>" : "<m:Changes>" + changes + "</m:Changes>")));
}

std::string find_item(Kontext& k, const xmlNode* a) {
  const std::string op = "FindItem";
  const Form f = form_lesen(kind(a, "ItemShape"));
  const xmlNode* einschraenkung = kind(a, "Restriction");
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "ParentFolderIds"))) {
    const Ordnerwahl w = ordner_aufloesen(k, id);
    if (w.o == nullptr) {
      m += meldung_fehler(op, w.code);
      continue;
    }
    Filter filter;
    std::vector<Eintrag*> treffer;
    for (Eintrag* e : k.z.im_ordner(w.o->o.id)) {
      const auto bedingung = kinder(einschraenkung);
      if (bedingung.empty() || filter.pruefen(bedingung.front(), e->n)) treffer.push_back(e);
    }
    if (!filter.fehler.empty()) {
      m += meldung_fehler(op, filter.fehler);
      continue;
    }
    // Newest first, as an Exchange folder view sorts by default.
    std::stable_sort(treffer.begin(), treffer.end(), [](auto* x, auto* y) {
      return x->n.empfangen != y->n.empfangen ? x->n.empfangen > y->n.empfangen : x->folge > y->folge;
    });
    const Seite s = seite(treffer.size(), kind(a, "IndexedPageItemView"));
    std::string items;
    for (std::size_t i = s.von; i < s.bis; ++i) items += item_xml(treffer[i]->n, f);
    m += meldung_ok(op, "<m:RootFolder" + wurzel_attribute(s, treffer.size()) + ">" +
                            (items.empty() ? "<t:Items/>" : "<t:Items>" + items + "</t:Items>") + "</m:RootFolder>");
  }
  return antwort(op, m);
}

std::string get_item(Kontext& k, const xmlNode* a) {
  const Form f = form_lesen(kind(a, "ItemShape"));
  const bool mit_inhalt = f.mime || f.will("item:Body", Basis::alles);
  std::string m;
  bool angehalten = false;  // Exchange stopped the batch: every later item is a warning
  for (const xmlNode* id : kinder(kind(a, "ItemIds"))) {
    const std::string kennung = attr(id, "Id").value_or("");
    Itemwahl w = item_aufloesen(k, kennung);
    if (const auto it = k.inhalt_fehler.find(kennung); w.e != nullptr && mit_inhalt && it != k.inhalt_fehler.end()) {
      w = {nullptr, it->second};
    }
    if (angehalten || w.code == "ErrorBatchProcessingStopped") {
      angehalten = true;
      m += "<m:GetItemResponseMessage ResponseClass=\"Warning\"><m:MessageText>Processing of this item was "
           "stopped.</m:MessageText><m:ResponseCode>ErrorBatchProcessingStopped</m:ResponseCode>"
           "<m:DescriptiveLinkKey>0</m:DescriptiveLinkKey><m:Items/></m:GetItemResponseMessage>";
      continue;
    }
    m += w.e == nullptr ? meldung_fehler("GetItem", w.code) : meldung_ok("GetItem", items_xml(item_xml(w.e->n, f)));
    // The item that stopped the batch carries its own code; only the ones after it are marked stopped.
    angehalten = w.e == nullptr && k.stapel_anhalter.contains(kennung);
  }
  return antwort("GetItem", m);
}

// One SetItemField or DeleteItemField applied to `n`; false when the field is not one the fake models.
bool feld_setzen(const xmlNode* aenderung, FakeNachricht& n) {
  const auto teile = kinder(aenderung);
  if (teile.empty()) return false;
  const xmlNode* pfad = teile[0];
  const bool loeschen = name(aenderung) == "DeleteItemField";
  if (name(aenderung) != "SetItemField" && !loeschen) return false;
  const xmlNode* traeger = teile.size() > 1 ? teile[1] : nullptr;
  if (ablagefeld_setzen(attr(pfad, "FieldURI").value_or(""), traeger, loeschen, n)) return true;
  if (name(pfad) == "ExtendedFieldURI") {
    const std::string schluessel = erw_schluessel(pfad);
    if (loeschen) {
      n.erweitert.erase(schluessel);
    } else {
      const xmlNode* wert = kind(kind(traeger, "ExtendedProperty"), "Value");
      if (wert == nullptr) return false;
      n.erweitert[schluessel] = FakeWert{attr(pfad, "PropertyType").value_or("String"), text(wert)};
    }
    return true;
  }
  const std::string feld = attr(pfad, "FieldURI").value_or("");
  if (feld == "message:IsRead" && !loeschen) {
    n.gelesen = kindtext(traeger, "IsRead") == "true";
    return true;
  }
  if (feld == "item:Categories") {
    n.kategorien.clear();
    if (!loeschen) {
      for (const xmlNode* s : kinder(kind(traeger, "Categories"), "String")) n.kategorien.push_back(text(s));
    }
    return true;
  }
  if (feld == "item:Subject") {
    n.betreff = loeschen ? "" : kindtext(traeger, "Subject");
    return true;
  }
  return false;
}

std::string update_item(Kontext& k, const xmlNode* a) {
  const std::string op = "UpdateItem";
  const std::string konflikt = attr(a, "ConflictResolution").value_or("AutoResolve");
  std::string m;
  for (const xmlNode* c : kinder(kind(a, "ItemChanges"), "ItemChange")) {
    const xmlNode* id = kind(c, "ItemId");
    const Itemwahl w = item_aufloesen(k, attr(id, "Id").value_or(""));
    if (w.e == nullptr) {
      m += meldung_fehler(op, w.code);
      continue;
    }
    const auto schluessel = attr(id, "ChangeKey");
    if (konflikt == "NeverOverwrite" && schluessel && *schluessel != w.e->n.change_key) {
      m += meldung_fehler(op, "ErrorIrresolvableConflict");
      continue;
    }
    FakeNachricht neu = w.e->n;
    bool bekannt = true;
    for (const xmlNode* u : kinder(kind(c, "Updates"))) {
      if (!feld_setzen(u, neu)) {
        bekannt = false;
        const xmlNode* pfad = kinder(u).empty() ? nullptr : kinder(u).front();
        k.verstoesse.push_back("UpdateItem: " + std::string(name(u)) + " auf " +
                               attr(pfad, "FieldURI").value_or(std::string(name(pfad))) +
                               " bildet der Fake nicht nach");
      }
    }
    if (!bekannt) {
      m += meldung_fehler(op, "ErrorInvalidPropertySet");
      continue;
    }
    k.z.aendern(w.e->n.id, [&](FakeNachricht& n) { n = neu; });
    m += meldung_ok(op, items_xml("<t:" + w.e->n.art + ">" + item_id_xml(w.e->n) + "</t:" + w.e->n.art + ">") +
                            "<m:ConflictResults><t:Count>0</t:Count></m:ConflictResults>");
  }
  return antwort(op, m);
}

std::string move_item(Kontext& k, const xmlNode* a) {
  const Ordnerwahl ziel = erster_ordner(k, kind(a, "ToFolderId"));
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "ItemIds"))) {
    const Itemwahl w = item_aufloesen(k, attr(id, "Id").value_or(""));
    if (w.e == nullptr || ziel.o == nullptr) {
      m += meldung_fehler("MoveItem", w.e == nullptr ? w.code : ziel.code);
      continue;
    }
    const std::string art = w.e->n.art;
    Eintrag* neu = k.z.eintrag(k.z.verschieben(std::string(w.e->n.id), ziel.o->o.id));
    m += meldung_ok("MoveItem", items_xml("<t:" + art + ">" + item_id_xml(neu->n) + "</t:" + art + ">"));
  }
  return antwort("MoveItem", m);
}

std::string delete_item(Kontext& k, const xmlNode* a) {
  const std::string art = attr(a, "DeleteType").value_or("HardDelete");
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "ItemIds"))) {
    const Itemwahl w = item_aufloesen(k, attr(id, "Id").value_or(""));
    if (w.e == nullptr) {
      m += meldung_fehler("DeleteItem", w.code);
      continue;
    }
    entfernen(k, *w.e, art);
    m += meldung_ok("DeleteItem");
  }
  return antwort("DeleteItem", m);
}

std::vector<FakeAdresse> empfaenger(const xmlNode* liste) {
  std::vector<FakeAdresse> aus;
  for (const xmlNode* mb : kinder(liste, "Mailbox"))
    aus.push_back({kindtext(mb, "Name"), kindtext(mb, "EmailAddress")});
  return aus;
}

// A message of a CreateItem request as the store would hold it; the code names a refusal.
FakeNachricht nachricht_lesen(const xmlNode* el, std::string& code) {
  FakeNachricht n;
  n.art = std::string(name(el));
  if (const xmlNode* mc = kind(el, "MimeContent")) {
    const auto roh = ews_xml::b64_lesen(text(mc));
    if (!roh) {
      code = "ErrorMimeContentInvalidBase64String";
      return n;
    }
    ews_mime::lesen(*roh, n);
    n.mime = *roh;
  }
  if (const xmlNode* k = kind(el, "ItemClass")) n.klasse = text(k);
  if (const xmlNode* k = kind(el, "Subject")) n.betreff = text(k);
  if (const xmlNode* k = kind(el, "Body")) (attr(k, "BodyType") == "HTML" ? n.html : n.text) = text(k);
  if (const xmlNode* k = kind(el, "Categories")) {
    for (const xmlNode* s : kinder(k, "String")) n.kategorien.push_back(text(s));
  }
  erweitert_lesen(el, n);
  if (const xmlNode* k = kind(el, "ToRecipients")) n.an = empfaenger(k);
  if (const xmlNode* k = kind(el, "CcRecipients")) n.cc = empfaenger(k);
  if (const xmlNode* k = kind(el, "From")) {
    if (const auto l = empfaenger(k); !l.empty()) n.von = l.front();
  }
  if (const xmlNode* k = kind(el, "IsRead")) n.gelesen = text(k) == "true";
  return n;
}

std::string create_item(Kontext& k, const xmlNode* a) {
  const std::string op = "CreateItem";
  const std::string art = attr(a, "MessageDisposition").value_or("SaveOnly");
  const bool senden = art != "SaveOnly";
  Ordnerwahl ziel;
  if (const xmlNode* s = kind(a, "SavedItemFolderId")) {
    ziel = erster_ordner(k, s);
  } else {
    ziel.o = k.z.ordner(k.z.rollen_id(senden ? "sentitems" : "drafts", {}));
    if (ziel.o == nullptr) ziel.code = "ErrorFolderNotFound";
  }
  std::string m;
  for (const xmlNode* el : kinder(kind(a, "Items"))) {
    if (name(el) == "Task") {
      m += aufgabe_anlegen(k, ziel.o != nullptr ? ziel.o->o.id : "", ziel.code, el);
      continue;
    }
    if (name(el) != "Message") {
      k.verstoesse.push_back("CreateItem: " + std::string(name(el)) + " bildet der Fake nicht nach");
      m += meldung_fehler(op, "ErrorInvalidOperation", "", "");
      continue;
    }
    std::string code;
    FakeNachricht n = nachricht_lesen(el, code);
    if (code.empty() && ziel.o == nullptr && art != "SendOnly") code = ziel.code;
    if (!code.empty()) {
      m += meldung_fehler(op, code);
      continue;
    }
    if (n.von.email.empty()) {
      const Postfach* p = k.z.postfach(ziel.o != nullptr ? ziel.o->o.postfach : k.z.adresse());
      if (p != nullptr) n.von = FakeAdresse{p->anzeigename, p->adresse};
    }
    std::string id;
    if (art != "SendOnly") {
      n.gelesen = true;
      id = k.z.ablegen(ziel.o->o.id, n, false);
    }
    if (senden) {
      const Eintrag* gespeichert = k.z.eintrag(id);
      k.z.gesendet.push_back(gespeichert != nullptr ? gespeichert->n : n);
      m += meldung_ok(op, items_xml({}));
    } else {
      const Eintrag* e = k.z.eintrag(id);
      m += meldung_ok(op, items_xml("<t:Message>" + item_id_xml(e->n) + "</t:Message>"));
    }
  }
  return antwort(op, m);
}

std::string get_attachment(Kontext& k, const xmlNode* a) {
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "AttachmentIds"))) {
    const std::string kennung = attr(id, "Id").value_or("");
    const auto fehler = k.element_fehler.find(kennung);
    const FakeAnhang* anhang = k.z.anhang(kennung);
    if (fehler != k.element_fehler.end() || anhang == nullptr) {
      m += meldung_fehler("GetAttachment", fehler != k.element_fehler.end() ? fehler->second : "ErrorItemNotFound");
      continue;
    }
    m += meldung_ok("GetAttachment", "<m:Attachments>" + anhang_xml(*anhang, true) + "</m:Attachments>");
  }
  return antwort("GetAttachment", m);
}

std::string subscribe(Kontext& k, const xmlNode* a) {
  const std::string op = "Subscribe";
  const xmlNode* anfrage = kind(a, "PullSubscriptionRequest");
  const bool strom = anfrage == nullptr;
  if (strom) anfrage = kind(a, "StreamingSubscriptionRequest");
  if (anfrage == nullptr) {
    k.verstoesse.push_back("Subscribe: nur Pull- und Streaming-Abos bildet der Fake nach");
    return antwort(op, meldung_fehler(op, "ErrorInvalidOperation"));
  }
  std::set<std::string, std::less<>> ordner, arten;
  for (const xmlNode* id : kinder(kind(anfrage, "FolderIds"))) {
    const Ordnerwahl w = ordner_aufloesen(k, id);
    if (w.o == nullptr) return antwort(op, meldung_fehler(op, w.code));
    ordner.insert(w.o->o.id);
  }
  for (const xmlNode* t : kinder(kind(anfrage, "EventTypes"), "EventType")) arten.insert(text(t));
  const bool alle = attr(anfrage, "SubscribeToAllFolders").value_or("false") == "true";
  const std::string id = k.z.abonnieren(strom, alle, std::move(ordner), std::move(arten));
  std::string inhalt = "<m:SubscriptionId>" + esc(id) + "</m:SubscriptionId>";
  if (!strom) inhalt += "<m:Watermark>" + esc(k.z.wasserzeichen(*k.z.abo(id), 0)) + "</m:Watermark>";
  return antwort(op, meldung_ok(op, inhalt));
}

std::string get_events(Kontext& k, const xmlNode* a) {
  const std::string op = "GetEvents";
  const std::string kennung = kindtext(a, "SubscriptionId");
  const std::string zeichen = kindtext(a, "Watermark");
  Abo* abo = k.z.abo(kennung);
  if (abo == nullptr) return antwort(op, meldung_fehler(op, "ErrorSubscriptionNotFound"));
  if (abo->strom) return antwort(op, meldung_fehler(op, "ErrorInvalidSubscription"));
  const auto stand = k.z.wasserzeichen_lesen(*abo, zeichen);
  if (!stand) return antwort(op, meldung_fehler(op, "ErrorInvalidWatermark"));
  constexpr std::size_t seite_max = 50;
  const std::size_t bis = std::min(abo->verlauf.size(), *stand + seite_max);
  std::string ereignisse;
  for (std::size_t i = *stand; i < bis; ++i) {
    const std::string w = k.z.wasserzeichen(*abo, i + 1);
    ereignisse += ereignis_xml(abo->verlauf[i], &w);
  }
  if (ereignisse.empty()) ereignisse = "<t:StatusEvent><t:Watermark>" + esc(zeichen) + "</t:Watermark></t:StatusEvent>";
  return antwort(op, meldung_ok(op, "<m:Notification><t:SubscriptionId>" + esc(kennung) +
                                        "</t:SubscriptionId><t:PreviousWatermark>" + esc(zeichen) +
                                        "</t:PreviousWatermark><t:MoreEvents>" + bool_text(bis < abo->verlauf.size()) +
                                        "</t:MoreEvents>" + ereignisse + "</m:Notification>"));
}

}  // namespace

void erweitert_lesen(const xmlNode* el, FakeNachricht& n) {
  for (const xmlNode* p : kinder(el, "ExtendedProperty")) {
    const xmlNode* uri = kind(p, "ExtendedFieldURI");
    n.erweitert[erw_schluessel(uri)] = FakeWert{attr(uri, "PropertyType").value_or("String"), kindtext(p, "Value")};
  }
}

std::string antwort(std::string_view op, std::string_view meldungen) {
  return "<m:" + std::string(op) + "Response" + xmlns_mt + "><m:ResponseMessages>" + std::string(meldungen) +
         "</m:ResponseMessages></m:" + std::string(op) + "Response>";
}

std::string meldung_ok(std::string_view op, std::string_view inhalt) {
  return "<m:" + std::string(op) +
         "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" + std::string(inhalt) +
         "</m:" + std::string(op) + "ResponseMessage>";
}

std::string meldung_fehler(std::string_view op, std::string_view code, std::string_view text_wert,
                           std::string_view message_xml) {
  std::string s = "<m:" + std::string(op) + "ResponseMessage ResponseClass=\"Error\"><m:MessageText>" +
                  esc(text_wert.empty() ? standardtext(code) : text_wert) + "</m:MessageText><m:ResponseCode>" +
                  esc(code) + "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>";
  if (!message_xml.empty()) s += "<m:MessageXml>" + std::string(message_xml) + "</m:MessageXml>";
  if (traegt_items(op)) s += "<m:Items/>";
  if (op == "GetAttachment") s += "<m:Attachments/>";
  return s + "</m:" + std::string(op) + "ResponseMessage>";
}

std::string ereignis_xml(const Ereignis& e, const std::string* wasserzeichen) {
  const std::string el = e.ordner ? "Folder" : "Item";
  std::string s = "<t:" + e.art + ">";
  if (wasserzeichen != nullptr) s += "<t:Watermark>" + esc(*wasserzeichen) + "</t:Watermark>";
  s += "<t:TimeStamp>" + iso(e.zeit) + "</t:TimeStamp>";
  s += "<t:" + el + "Id Id=\"" + esc(e.id) + "\" ChangeKey=\"" + esc(e.change_key) + "\"/>";
  s += "<t:ParentFolderId Id=\"" + esc(e.eltern) + "\" ChangeKey=\"AQAAAA==\"/>";
  if (!e.alte_id.empty()) {
    s += "<t:Old" + el + "Id Id=\"" + esc(e.alte_id) + "\" ChangeKey=\"AQAAAA==\"/>";
    s += "<t:OldParentFolderId Id=\"" + esc(e.alte_eltern) + "\" ChangeKey=\"AQAAAA==\"/>";
  }
  return s + "</t:" + e.art + ">";
}

std::string umschlag(std::string_view rumpf, bool deklaration) {
  const std::string xsi =
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
  return std::string(deklaration ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>" : "") + "<s:Envelope xmlns:s=\"" +
         std::string(ews_xml::ns_soap) +
         "\"><s:Header><h:ServerVersionInfo MajorVersion=\"14\" MinorVersion=\"2\" MajorBuildNumber=\"247\" "
         "MinorBuildNumber=\"5\" Version=\"Exchange2010_SP2\" xmlns:h=\"" +
         std::string(ews_xml::ns_t) + "\" xmlns=\"" + std::string(ews_xml::ns_t) + "\"" + xsi + "/></s:Header><s:Body" +
         xsi + ">" + std::string(rumpf) + "</s:Body></s:Envelope>";
}

Ordnerwahl rollenordner(Kontext& k, const xmlNode* el) {
  std::string postfach = k.z.adresse();
  if (const xmlNode* mb = ews_xml::kind(el, "Mailbox")) {
    if (std::string a = ews_xml::kindtext(mb, "EmailAddress"); !a.empty()) postfach = a;
  }
  const Postfach* p = k.z.postfach(postfach);
  if (p == nullptr) return {nullptr, "ErrorNonExistentMailbox"};
  if (p->gesperrt) return {nullptr, "ErrorAccessDenied"};
  OrdnerEintrag* o = k.z.ordner(k.z.rollen_id(ews_xml::attr(el, "Id").value_or(""), postfach));
  if (o == nullptr) return {nullptr, "ErrorFolderNotFound"};
  return {o, {}};
}

std::optional<std::string> ausfuehren(Kontext& k, xmlNode* anfrage) {
  if (auto kalender = kalender_ausfuehren(k, anfrage)) return kalender;
  using Operation = std::string (*)(Kontext&, const xmlNode*);
  static const std::map<std::string_view, Operation> operationen = {
      {"GetFolder", get_folder},
      {"FindFolder", find_folder},
      {"CreateFolder", create_folder},
      {"EmptyFolder", empty_folder},
      {"SyncFolderItems", sync_folder_items},
      {"FindItem", find_item},
      {"GetItem", get_item},
      {"UpdateItem", update_item},
      {"MoveItem", move_item},
      {"DeleteItem", delete_item},
      {"CreateItem", create_item},
      {"GetAttachment", get_attachment},
      {"Subscribe", subscribe},
      {"GetEvents", get_events},
      {"DeleteFolder", delete_folder},
      {"GetInboxRules", get_inbox_rules},
      {"UpdateInboxRules", update_inbox_rules},
      {"GetUserOofSettingsRequest", get_user_oof_settings},
      {"SetUserOofSettingsRequest", set_user_oof_settings},
  };
  const auto it = operationen.find(name(anfrage));
  if (it == operationen.end()) return std::nullopt;
  return it->second(k, anfrage);
}

}  // namespace korbel_testing::ews_intern
