#include "testing/fake_ews_ablage.hpp"

#include "testing/fake_ews_operationen.hpp"

#include <algorithm>

namespace korbel_testing::ews_intern {

namespace {

using ews_xml::attr;
using ews_xml::esc;
using ews_xml::iso;
using ews_xml::kind;
using ews_xml::kinder;
using ews_xml::kindtext;
using ews_xml::name;
using ews_xml::text;

std::string bool_text(bool b) { return b ? "true" : "false"; }

std::string item_id_xml(const FakeNachricht& n) {
  return "<t:ItemId Id=\"" + esc(n.id) + "\" ChangeKey=\"" + esc(n.change_key) + "\"/>";
}

// Response elements that are response messages themselves (rules) or hold one ResponseMessage (out-of-office).
std::string fehlerteile(std::string_view code, std::string_view text_wert) {
  return "<m:MessageText>" + esc(text_wert) + "</m:MessageText><m:ResponseCode>" + esc(code) +
         "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>";
}

std::string regelantwort(std::string_view op, std::string_view inhalt) {
  return "<m:" + std::string(op) + "Response ResponseClass=\"Success\"" + xmlns_mt +
         "><m:ResponseCode>NoError</m:ResponseCode>" + std::string(inhalt) + "</m:" + std::string(op) + "Response>";
}

std::string regelfehler(std::string_view op, std::string_view code, std::string_view text_wert,
                        std::string_view zusatz = {}) {
  return "<m:" + std::string(op) + "Response ResponseClass=\"Error\"" + xmlns_mt + ">" + fehlerteile(code, text_wert) +
         std::string(zusatz) + "</m:" + std::string(op) + "Response>";
}

std::string oof_antwort(std::string_view op, std::string_view inhalt) {
  return "<m:" + std::string(op) + "Response" + xmlns_mt +
         "><m:ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
         "</m:ResponseMessage>" +
         std::string(inhalt) + "</m:" + std::string(op) + "Response>";
}

std::string oof_fehler(std::string_view op, std::string_view code, std::string_view text_wert) {
  return "<m:" + std::string(op) + "Response" + xmlns_mt + "><m:ResponseMessage ResponseClass=\"Error\">" +
         fehlerteile(code, text_wert) + "</m:ResponseMessage></m:" + std::string(op) + "Response>";
}

// Why a mailbox named in a request cannot be used; empty when it can.
struct Postfachwahl {
  std::string adresse;
  std::string code;
  std::string text;
};

Postfachwahl postfach_waehlen(Kontext& k, std::string adresse) {
  if (adresse.empty()) adresse = k.z.adresse();
  const Postfach* p = k.z.postfach(adresse);
  if (p == nullptr) return {adresse, "ErrorNonExistentMailbox", "The SMTP address has no mailbox associated with it."};
  if (p->gesperrt) return {adresse, "ErrorAccessDenied", "Access is denied. Check credentials and try again."};
  return {adresse, {}, {}};
}

// --- inbox rules ---------------------------------------------------------------------------------------------

std::string regel_xml(Zustand& z, const FakeRegel& r) {
  std::string s = "<t:Rule><t:RuleId>" + esc(r.id) + "</t:RuleId><t:DisplayName>" + esc(r.name) +
                  "</t:DisplayName><t:Priority>" + std::to_string(r.prioritaet) + "</t:Priority><t:IsEnabled>" +
                  bool_text(r.aktiv) + "</t:IsEnabled>";
  std::string bedingungen;
  if (!r.von.empty()) {
    bedingungen = "<t:FromAddresses>";
    for (const auto& a : r.von) {
      bedingungen += "<t:Address><t:EmailAddress>" + esc(a) +
                     "</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType><t:MailboxType>OneOff</t:MailboxType>"
                     "</t:Address>";
    }
    bedingungen += "</t:FromAddresses>";
  }
  bedingungen += r.weitere_bedingungen;
  if (!bedingungen.empty()) s += "<t:Conditions>" + bedingungen + "</t:Conditions>";
  s += "<t:Exceptions/>";
  std::string aktionen;
  if (!r.ziel.empty()) {
    const OrdnerEintrag* o = z.ordner(r.ziel);
    aktionen = "<t:MoveToFolder><t:FolderId Id=\"" + esc(r.ziel) + "\" ChangeKey=\"" +
               esc(o != nullptr ? o->o.change_key : "AQAAAA==") + "\"/></t:MoveToFolder>";
  }
  aktionen += r.weitere_aktionen;
  if (!aktionen.empty()) s += "<t:Actions>" + aktionen + "</t:Actions>";
  return s + "</t:Rule>";
}

// Keeps the rules in priority order, numbered from 1 as Exchange renumbers them.
void einordnen(std::vector<FakeRegel>& regeln, FakeRegel neu) {
  const auto stelle =
      std::find_if(regeln.begin(), regeln.end(), [&](const FakeRegel& r) { return r.prioritaet >= neu.prioritaet; });
  regeln.insert(stelle, std::move(neu));
  int p = 0;
  for (auto& r : regeln) r.prioritaet = ++p;
}

std::string neue_regel_id(Ablage& a) { return ews_xml::b64("korbel/regel?" + std::to_string(++a.naechste_regel)); }

struct Pruefung {
  std::string feld, code, text, wert;
};

std::string pruefung_xml(std::size_t index, const Pruefung& p) {
  return "<m:RuleOperationErrors><t:RuleOperationError><t:OperationIndex>" + std::to_string(index) +
         "</t:OperationIndex><t:ValidationErrors><t:Error><t:FieldURI>" + esc(p.feld) + "</t:FieldURI><t:ErrorCode>" +
         esc(p.code) + "</t:ErrorCode><t:ErrorMessage>" + esc(p.text) + "</t:ErrorMessage><t:FieldValue>" +
         esc(p.wert) + "</t:FieldValue></t:Error></t:ValidationErrors></t:RuleOperationError></m:RuleOperationErrors>";
}

// The rule of a CreateRuleOperation; unknown conditions and actions are reported as something the fake lacks.
FakeRegel regel_lesen(Kontext& k, const xmlNode* rule) {
  FakeRegel r;
  r.name = kindtext(rule, "DisplayName");
  r.prioritaet = std::atoi(kindtext(rule, "Priority").c_str());
  r.aktiv = kindtext(rule, "IsEnabled") == "true";
  for (const xmlNode* b : kinder(kind(rule, "Conditions"))) {
    if (name(b) != "FromAddresses") {
      k.verstoesse.push_back("UpdateInboxRules: Bedingung " + std::string(name(b)) + " bildet der Fake nicht nach");
      continue;
    }
    for (const xmlNode* adr : kinder(b, "Address")) r.von.push_back(kindtext(adr, "EmailAddress"));
  }
  if (!kinder(kind(rule, "Exceptions")).empty()) {
    k.verstoesse.push_back("UpdateInboxRules: Ausnahmen bildet der Fake nicht nach");
  }
  for (const xmlNode* t : kinder(kind(rule, "Actions"))) {
    if (name(t) != "MoveToFolder") {
      k.verstoesse.push_back("UpdateInboxRules: Aktion " + std::string(name(t)) + " bildet der Fake nicht nach");
      continue;
    }
    r.ziel = attr(kind(t, "FolderId"), "Id").value_or("");
  }
  return r;
}

// --- out-of-office -------------------------------------------------------------------------------------------

std::string oof_xml(const FakeAbwesenheit& a) {
  std::string s = "<t:OofSettings><t:OofState>" + esc(a.zustand) + "</t:OofState><t:ExternalAudience>" + esc(a.kreis) +
                  "</t:ExternalAudience>";
  if (a.beginn && a.ende) {
    s += "<t:Duration><t:StartTime>" + iso(*a.beginn) + "</t:StartTime><t:EndTime>" + iso(*a.ende) +
         "</t:EndTime></t:Duration>";
  }
  s += "<t:InternalReply><t:Message>" + esc(a.innen) + "</t:Message></t:InternalReply>";
  s += "<t:ExternalReply><t:Message>" + esc(a.aussen) + "</t:Message></t:ExternalReply>";
  return s + "</t:OofSettings><m:AllowExternalOof>All</m:AllowExternalOof>";
}

}  // namespace

Postfacheinstellungen& Ablage::von(std::string_view adresse) {
  const std::string schluessel = ews_xml::klein(adresse);
  auto it = postfaecher.find(schluessel);
  if (it == postfaecher.end()) it = postfaecher.emplace(schluessel, Postfacheinstellungen{}).first;
  return it->second;
}

std::string Ablage::regel_anlegen(std::string_view adresse, FakeRegel regel) {
  if (regel.id.empty()) regel.id = neue_regel_id(*this);
  const std::string id = regel.id;
  einordnen(von(adresse).regeln, std::move(regel));
  return id;
}

// --- folders -------------------------------------------------------------------------------------------------

std::string delete_folder(Kontext& k, const xmlNode* a) {
  const std::string op = "DeleteFolder";
  const std::string art = attr(a, "DeleteType").value_or("HardDelete");
  std::string m;
  for (const xmlNode* id : kinder(kind(a, "FolderIds"))) {
    OrdnerEintrag* o = nullptr;
    if (name(id) == "FolderId") {
      o = k.z.ordner(attr(id, "Id").value_or(""));
    } else if (name(id) == "DistinguishedFolderId") {
      std::string postfach = kindtext(kind(id, "Mailbox"), "EmailAddress");
      o = k.z.ordner(k.z.rollen_id(attr(id, "Id").value_or(""), postfach));
    }
    if (o == nullptr) {
      m += meldung_fehler(op, "ErrorFolderNotFound");
      continue;
    }
    if (const Postfach* p = k.z.postfach(o->o.postfach); p != nullptr && p->gesperrt) {
      m += meldung_fehler(op, "ErrorAccessDenied");
      continue;
    }
    if (!o->o.rolle.empty()) {
      m += meldung_fehler(op, "ErrorDeleteDistinguishedFolder");
      continue;
    }
    const std::string ordner_id = o->o.id;
    const std::string papierkorb = k.z.rollen_id("deleteditems", o->o.postfach);
    if (art == "MoveToDeletedItems" && !papierkorb.empty() && o->o.eltern != papierkorb) {
      o->o.eltern = papierkorb;  // with its items and subfolders
      k.z.ordner_geaendert(ordner_id);
    } else {
      k.z.ordner_loeschen(ordner_id);
    }
    m += meldung_ok(op);
  }
  return antwort(op, m);
}

// --- tasks and notes -----------------------------------------------------------------------------------------

std::string aufgabe_xml(const FakeNachricht& n, bool voll) {
  std::string s = "<t:Task>" + item_id_xml(n);
  if (voll) {
    s += "<t:ParentFolderId Id=\"" + esc(n.ordner) + "\" ChangeKey=\"AQAAAA==\"/><t:ItemClass>" + esc(n.klasse) +
         "</t:ItemClass><t:Subject>" + esc(n.betreff) + "</t:Subject>";
    if (!n.text.empty()) s += "<t:Body BodyType=\"Text\">" + esc(n.text) + "</t:Body>";
    s += "<t:DateTimeCreated>" + iso(n.empfangen) + "</t:DateTimeCreated>";
    if (n.faellig) s += "<t:DueDate>" + iso(*n.faellig) + "</t:DueDate>";
    s += "<t:IsComplete>" + bool_text(n.status == "Completed") + "</t:IsComplete><t:Status>" + esc(n.status) +
         "</t:Status>";
  }
  return s + "</t:Task>";
}

std::string aufgabe_anlegen(Kontext& k, std::string_view ordner, std::string_view code, const xmlNode* task) {
  if (ordner.empty()) return meldung_fehler("CreateItem", code.empty() ? "ErrorFolderNotFound" : code);
  FakeNachricht n;
  n.art = "Task";
  n.klasse = kind(task, "ItemClass") != nullptr ? kindtext(task, "ItemClass") : "IPM.Task";
  n.betreff = kindtext(task, "Subject");
  n.text = kindtext(task, "Body");
  n.gelesen = true;
  if (const xmlNode* f = kind(task, "DueDate")) {
    n.faellig = ews_xml::iso_lesen(text(f));
    if (!n.faellig) return meldung_fehler("CreateItem", "ErrorInvalidValueForProperty", "DueDate");
  }
  if (const xmlNode* s = kind(task, "Status")) n.status = text(s);
  erweitert_lesen(task, n);
  for (const xmlNode* c : kinder(task)) {
    static constexpr std::string_view bekannt[] = {"ItemClass",        "Subject", "Body",
                                                   "ExtendedProperty", "DueDate", "Status"};
    if (std::find(std::begin(bekannt), std::end(bekannt), name(c)) == std::end(bekannt)) {
      k.verstoesse.push_back("CreateItem: Task/" + std::string(name(c)) + " bildet der Fake nicht nach");
    }
  }
  const std::string id = k.z.ablegen(ordner, std::move(n), false);
  const Eintrag* e = k.z.eintrag(id);
  return meldung_ok("CreateItem", "<m:Items><t:Task>" + item_id_xml(e->n) + "</t:Task></m:Items>");
}

bool ablagefeld_setzen(std::string_view feld, const xmlNode* traeger, bool loeschen, FakeNachricht& n) {
  if (feld == "task:Status") {
    n.status = loeschen ? "NotStarted" : kindtext(traeger, "Status");
    return true;
  }
  if (feld == "task:DueDate") {
    if (loeschen) {
      n.faellig.reset();
      return true;
    }
    n.faellig = ews_xml::iso_lesen(kindtext(traeger, "DueDate"));
    return n.faellig.has_value();
  }
  if (feld == "item:Body") {
    n.text.clear();
    n.html.clear();
    if (loeschen) return true;
    const xmlNode* body = kind(traeger, "Body");
    (attr(body, "BodyType") == "HTML" ? n.html : n.text) = text(body);
    return true;
  }
  return false;
}

// --- inbox rules ---------------------------------------------------------------------------------------------

std::string get_inbox_rules(Kontext& k, const xmlNode* a) {
  const std::string op = "GetInboxRules";
  const Postfachwahl w = postfach_waehlen(k, kindtext(a, "MailboxSmtpAddress"));
  if (!w.code.empty()) return regelfehler(op, w.code, w.text);
  const Postfacheinstellungen& e = k.z.ablage.von(w.adresse);
  std::string regeln;
  for (const auto& r : e.regeln) regeln += regel_xml(k.z, r);
  return regelantwort(op, "<m:OutlookRuleBlobExists>" + bool_text(e.regel_blob) + "</m:OutlookRuleBlobExists>" +
                              (regeln.empty() ? "<m:InboxRules/>" : "<m:InboxRules>" + regeln + "</m:InboxRules>"));
}

std::string update_inbox_rules(Kontext& k, const xmlNode* a) {
  const std::string op = "UpdateInboxRules";
  const Postfachwahl w = postfach_waehlen(k, kindtext(a, "MailboxSmtpAddress"));
  if (!w.code.empty()) return regelfehler(op, w.code, w.text);
  Postfacheinstellungen& e = k.z.ablage.von(w.adresse);
  const bool blob_weg = kindtext(a, "RemoveOutlookRuleBlob") == "true";
  if (e.regel_blob && !blob_weg) {
    return regelfehler(op, "ErrorOutlookRuleBlobExists",
                       "The operation can't be performed because the Outlook rule blob exists in the mailbox.");
  }
  // All or nothing: the operations work on a copy that replaces the rules only when every one passed.
  std::vector<FakeRegel> regeln = e.regeln;
  std::size_t index = 0;
  for (const xmlNode* o : kinder(kind(a, "Operations"))) {
    if (name(o) == "CreateRuleOperation") {
      FakeRegel r = regel_lesen(k, kind(o, "Rule"));
      if (!r.ziel.empty() && k.z.ordner(r.ziel) == nullptr) {
        return regelfehler(op, "ErrorInboxRulesValidationError",
                           "A validation error occurred while executing the rule operation.",
                           pruefung_xml(index, {"Actions", "InvalidValue", "The folder does not exist.", r.ziel}));
      }
      r.id = neue_regel_id(k.z.ablage);
      einordnen(regeln, std::move(r));
    } else if (name(o) == "DeleteRuleOperation") {
      const std::string id = kindtext(o, "RuleId");
      const auto it = std::find_if(regeln.begin(), regeln.end(), [&](const FakeRegel& r) { return r.id == id; });
      if (it == regeln.end()) {
        return regelfehler(op, "ErrorInboxRulesValidationError",
                           "A validation error occurred while executing the rule operation.",
                           pruefung_xml(index, {"RuleId", "RuleNotFound", "The rule was not found.", id}));
      }
      regeln.erase(it);
    } else {
      k.verstoesse.push_back("UpdateInboxRules: " + std::string(name(o)) + " bildet der Fake nicht nach");
      return regelfehler(op, "ErrorInvalidOperation", "The operation is not valid.");
    }
    ++index;
  }
  if (blob_weg) e.regel_blob = false;
  e.regeln = std::move(regeln);
  return regelantwort(op, {});
}

// --- out-of-office -------------------------------------------------------------------------------------------

std::string get_user_oof_settings(Kontext& k, const xmlNode* a) {
  const std::string op = "GetUserOofSettings";
  const Postfachwahl w = postfach_waehlen(k, kindtext(kind(a, "Mailbox"), "Address"));
  if (!w.code.empty()) return oof_fehler(op, w.code, w.text);
  return oof_antwort(op, oof_xml(k.z.ablage.von(w.adresse).abwesenheit));
}

std::string set_user_oof_settings(Kontext& k, const xmlNode* a) {
  const std::string op = "SetUserOofSettings";
  const Postfachwahl w = postfach_waehlen(k, kindtext(kind(a, "Mailbox"), "Address"));
  if (!w.code.empty()) return oof_fehler(op, w.code, w.text);
  const xmlNode* s = kind(a, "UserOofSettings");
  FakeAbwesenheit neu = k.z.ablage.von(w.adresse).abwesenheit;
  neu.zustand = kindtext(s, "OofState");
  neu.kreis = kindtext(s, "ExternalAudience");
  // Like Exchange, a request without a window keeps the one set before.
  if (const xmlNode* d = kind(s, "Duration")) {
    neu.beginn = ews_xml::iso_lesen(kindtext(d, "StartTime"));
    neu.ende = ews_xml::iso_lesen(kindtext(d, "EndTime"));
  }
  if (neu.zustand == "Scheduled" && (!neu.beginn || !neu.ende || *neu.ende <= *neu.beginn)) {
    return oof_fehler(op, "ErrorInvalidScheduledOofDuration", "The scheduled out-of-office duration is invalid.");
  }
  if (const xmlNode* r = kind(s, "InternalReply")) neu.innen = kindtext(r, "Message");
  if (const xmlNode* r = kind(s, "ExternalReply")) neu.aussen = kindtext(r, "Message");
  k.z.ablage.von(w.adresse).abwesenheit = std::move(neu);
  return oof_antwort(op, {});
}

}  // namespace korbel_testing::ews_intern
