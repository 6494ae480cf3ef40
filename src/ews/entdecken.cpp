#include "ews/entdecken.hpp"

#include "basis/unicode.hpp"
#include "ews/xml.hpp"

namespace korbel_ews::entdecken {

std::vector<Entdeckt> alternative_postfaecher(std::string_view antwort) {
  std::vector<Entdeckt> gefunden;
  auto wurzel = xml::lesen(antwort);
  if (!wurzel) return gefunden;

  std::vector<const xml::Knoten*> eintraege;
  wurzel->suche_in("AlternativeMailbox", eintraege);
  for (const xml::Knoten* eintrag : eintraege) {
    // Archives and other kinds of alternative mailbox are not somebody else's mailbox to attach.
    xml::Wert typ = eintrag->text_von("Type");
    if (typ == nullptr || *typ != "Delegate") continue;
    xml::Wert smtp = eintrag->text_von("SmtpAddress");
    if (smtp == nullptr) continue;
    std::string adresse = korbel_basis::unicode::klein(korbel_basis::unicode::trimmen(*smtp));
    if (adresse.empty()) continue;
    xml::Wert name = eintrag->text_von("DisplayName");
    gefunden.push_back(Entdeckt{std::move(adresse), name != nullptr ? std::string(*name) : std::string()});
  }
  return gefunden;
}

}  // namespace korbel_ews::entdecken
