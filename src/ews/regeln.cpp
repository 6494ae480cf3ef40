// Inbox rules: every rule of the mailbox is read, but only its sender addresses and move target are understood;
// rules of this system's own kind (mail from one sender moves into one folder) are created, whole rules deleted.
#include <fmt/format.h>

#include <utility>

#include "ews/backend.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::backend {

namespace {

constexpr std::string_view label_lesen = "Regeln (GetInboxRules)";
constexpr std::string_view label_schreiben = "Regeln (UpdateInboxRules)";

const xml::Knoten* pfad(const xml::Knoten& k, std::initializer_list<std::string_view> namen) {
  const xml::Knoten* aktuell = &k;
  for (std::string_view n : namen) {
    aktuell = aktuell->kind(n);
    if (aktuell == nullptr) return nullptr;
  }
  return aktuell;
}

kb::Regel regel_aus(const xml::Knoten& rule) {
  kb::Regel r;
  r.id = felder::text_oder(rule, "RuleId");
  r.name = felder::text_oder(rule, "DisplayName", "(ohne Namen)");
  r.aktiv = felder::wahr(rule, "IsEnabled");
  if (const xml::Knoten* absender = pfad(rule, {"Conditions", "FromAddresses"})) {
    for (const xml::Knoten* a : absender->alle("Address")) {
      if (xml::Wert mail = a->text_von("EmailAddress")) r.von.emplace_back(*mail);
    }
  }
  if (const xml::Knoten* ziel = pfad(rule, {"Actions", "MoveToFolder", "FolderId"})) {
    if (xml::Wert id = ziel->attr("Id")) r.ziel = ki::FolderId(*id);
  }
  return r;
}

}  // namespace

kb::Ergebnis<std::vector<kb::Regel>> EwsBackend::rules() {
  auto wurzel = ruf(label_lesen, fmt::format("<m:GetInboxRules><m:MailboxSmtpAddress>{}</m:MailboxSmtpAddress>"
                                             "</m:GetInboxRules>",
                                             xml::geschuetzt(adresse())));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* antwort = wurzel->erster("GetInboxRulesResponse");
  if (antwort == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwort", label_lesen)));
  if (ist_fehlermeldung(*antwort)) return std::unexpected(fehler_aus(*antwort, label_lesen));
  std::vector<kb::Regel> regeln;
  if (const xml::Knoten* liste = antwort->erster("InboxRules")) {
    for (const xml::Knoten* rule : liste->alle("Rule")) regeln.push_back(regel_aus(*rule));
  }
  return regeln;
}

kb::Ergebnis<void> EwsBackend::rule_create(kb::NeueRegel regel) {
  return regeln_schreiben(fmt::format(
      "<m:UpdateInboxRules><m:MailboxSmtpAddress>{}</m:MailboxSmtpAddress><m:Operations><t:CreateRuleOperation>"
      "<t:Rule><t:DisplayName>{}</t:DisplayName><t:Priority>1</t:Priority><t:IsEnabled>true</t:IsEnabled>"
      "<t:Conditions><t:FromAddresses><t:Address><t:EmailAddress>{}</t:EmailAddress></t:Address></t:FromAddresses>"
      "</t:Conditions><t:Exceptions/><t:Actions><t:MoveToFolder><t:FolderId Id=\"{}\"/></t:MoveToFolder>"
      "</t:Actions></t:Rule></t:CreateRuleOperation></m:Operations></m:UpdateInboxRules>",
      xml::geschuetzt(adresse()), xml::geschuetzt(regel.name), xml::geschuetzt(regel.von),
      xml::geschuetzt(regel.ziel)));
}

kb::Ergebnis<void> EwsBackend::rule_delete(std::string_view rule_id) {
  return regeln_schreiben(fmt::format(
      "<m:UpdateInboxRules><m:MailboxSmtpAddress>{}</m:MailboxSmtpAddress><m:Operations><t:DeleteRuleOperation>"
      "<t:RuleId>{}</t:RuleId></t:DeleteRuleOperation></m:Operations></m:UpdateInboxRules>",
      xml::geschuetzt(adresse()), xml::geschuetzt(rule_id)));
}

Ergebnis<void> EwsBackend::regeln_schreiben(std::string rumpf) const {
  auto wurzel = ruf(label_schreiben, std::move(rumpf));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* antwort = wurzel->erster("UpdateInboxRulesResponse");
  if (antwort == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwort", label_schreiben)));
  if (!ist_fehlermeldung(*antwort)) return {};
  // The requests leave Outlook's own rule data alone; the user resolves this state in Outlook.
  if (felder::text_oder(*antwort, "ResponseCode") == "ErrorOutlookRuleBlobExists") {
    return std::unexpected(Error::protocol(
        "Outlook hält die Regeln dieses Postfachs noch im alten Nur-Outlook-Format. Öffne die Regeln einmal in "
        "Outlook (Datei → Regeln und Benachrichtigungen) und speichere sie neu — danach kann Vexo Pavon eigene "
        "anlegen."));
  }
  return std::unexpected(fehler_aus(*antwort, label_schreiben));
}

}  // namespace korbel_ews::backend
