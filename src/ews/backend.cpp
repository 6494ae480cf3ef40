#include "ews/backend.hpp"

#include <fmt/format.h>

#include <utility>

namespace korbel_ews::backend {

std::shared_ptr<EwsBackend> EwsBackend::neu(std::shared_ptr<transport::Uebergang> uebergang, std::string_view adresse) {
  return std::make_shared<EwsBackend>(std::move(uebergang), std::string(adresse));
}

EwsBackend::EwsBackend(std::shared_ptr<transport::Uebergang> uebergang, std::string adresse)
    : adresse_(std::move(adresse)), uebergang_(std::move(uebergang)) {}

kb::Capabilities EwsBackend::capabilities() const {
  return kb::Capabilities{
      .mail = true,
      .calendar = true,
      .contacts = true,
      .tasks = true,
      .notes = true,
      .push = kb::PushKind::LongPoll,
      .writable = true,
      .rules = true,
      .ordner_anlegen = true,
      .ablage_anlegen = true,
      .abwesenheit = true,
      .einladungen = true,
  };
}

std::string EwsBackend::postfach_xml() const {
  return fmt::format("<t:Mailbox><t:EmailAddress>{}</t:EmailAddress></t:Mailbox>", xml::geschuetzt(adresse_));
}

std::string EwsBackend::bekannter_ordner_xml(std::string_view name) const {
  return fmt::format("<t:DistinguishedFolderId Id=\"{}\">{}</t:DistinguishedFolderId>", name, postfach_xml());
}

void EwsBackend::lauschzeiten_setzen(Lauschzeiten zeiten) {
  (void)lauschzeiten_.mit([&](Lauschzeiten& z) { z = zeiten; });
}

Ergebnis<xml::Baum> EwsBackend::ruf(std::string_view label, std::string rumpf) const {
  return backend::ruf(*uebergang_, label, std::move(rumpf));
}

kb::MutationResult EwsBackend::ergebnis_aus(const xml::Knoten& knoten, std::string_view meldungsname,
                                            std::string_view label) const {
  return backend::ergebnis_aus(knoten, meldungsname, label, adresse_);
}

Ergebnis<kb::MutationResult> EwsBackend::ergebnis_oder_warten(const xml::Knoten& knoten, std::string_view meldungsname,
                                                              std::string_view label) const {
  return backend::ergebnis_oder_warten(knoten, meldungsname, label, adresse_);
}

Ergebnis<Meldungsnahme> EwsBackend::meldung_nehmen(const xml::Knoten& meldung, std::string_view label) const {
  return backend::meldung_nehmen(meldung, label, adresse_);
}

Error EwsBackend::fehler_aus(const xml::Knoten& meldung, std::string_view label) const {
  return backend::fehler_aus(meldung, label, adresse_);
}

Ergebnis<kb::MutationResult> EwsBackend::aendern(std::string_view item_id, std::string_view updates) const {
  return backend::aendern(*uebergang_, adresse_, item_id, updates);
}

Ergebnis<xml::Baum> EwsBackend::blaettern(std::string_view label, std::string rumpf) const {
  return backend::blaettern(*uebergang_, adresse_, label, std::move(rumpf));
}

}  // namespace korbel_ews::backend
