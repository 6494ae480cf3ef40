// Contacts of the mailbox: listing a contact folder, the contact folders, saving, moving and
// deleting a contact.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "basis/unicode.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"
#include "ews/kontakt.hpp"

namespace korbel_ews::backend {

namespace {

namespace unicode = korbel_basis::unicode;

constexpr std::size_t seitengroesse = 512;
constexpr std::size_t hoechster_versatz = 100'000;
constexpr std::size_t stapelgroesse = 20;

// The ids of the contacts in the folder element `ziel`; distribution lists and other items are passed over.
Ergebnis<std::vector<std::string>> kontaktkennungen(const EwsBackend& b, const std::string& ziel) {
  constexpr std::string_view label = "Kontakte (FindItem)";
  std::vector<std::string> ids;
  for (std::size_t versatz = 0;;) {
    auto ordner = b.blaettern(
        label, fmt::format("<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
                           "</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned=\"{}\" Offset=\"{}\" "
                           "BasePoint=\"Beginning\"/><m:ParentFolderIds>{}</m:ParentFolderIds></m:FindItem>",
                           seitengroesse, versatz, ziel));
    if (!ordner) return std::unexpected(std::move(ordner.error()));
    std::size_t seite = 0;
    if (const xml::Knoten* items = ordner->kind("Items")) {
      seite = items->kinder().size();
      for (const xml::Knoten* kontakt : items->alle("Contact")) {
        if (xml::Wert id = felder::kind_attr(*kontakt, "ItemId", "Id")) ids.emplace_back(*id);
      }
    }
    xml::Wert letzte = ordner->attr("IncludesLastItemInRange");
    if ((letzte != nullptr && *letzte == "true") || seite == 0) return ids;
    versatz += seite;
    if (versatz > hoechster_versatz) {
      return std::unexpected(
          Error::protocol(fmt::format("{}: der Server nimmt 'IncludesLastItemInRange' nie zurueck", label)));
    }
  }
}

// The outcome of a save, move or delete from its response message; `praefix` goes before a failure text.
Ergebnis<std::optional<std::string>> ergebnis(const kb::MutationResult& r, std::string_view praefix) {
  if (const auto* fehler = std::get_if<kb::MutationResult::Failed>(&r.wert)) {
    return std::unexpected(Error::protocol(fmt::format("{}{}", praefix, fehler->message)));
  }
  return std::get<kb::MutationResult::Applied>(r.wert).new_id;
}

bool ist_verborgen(const xml::Knoten& ordner) {
  for (const xml::Knoten* e : ordner.alle("ExtendedProperty")) {
    const xml::Knoten* uri = e->kind("ExtendedFieldURI");
    xml::Wert tag = uri != nullptr ? uri->attr("PropertyTag") : nullptr;
    if (tag != nullptr && tag->size() == 6 && unicode::klein(*tag) == "0x10f4" && felder::wahr(*e, "Value")) {
      return true;
    }
  }
  return false;
}

}  // namespace

Ergebnis<kb::Teilweise<km::Contact>> EwsBackend::kontakte(std::string_view ordner) const {
  auto ids = kontaktkennungen(*this, kontakt::kontaktziel(postfach_xml(), ordner));
  if (!ids) return std::unexpected(std::move(ids.error()));
  // A contact the server would not hand out readable is named, so that the caller keeps its copy of it: it deletes
  // only local copies the server no longer lists. Each says that the listing is incomplete.
  auto teil = stuecke_holen<km::Contact>(
      *ids, "Kontakte (GetItem)",
      "<t:AdditionalProperties><t:FieldURI FieldURI=\"item:ParentFolderId\"/></t:AdditionalProperties>", stapelgroesse,
      "Contact", [&](const xml::Knoten& k) { return kontakt::kontakt_aus(k, adresse_, ordner); });
  if (!teil) return teil;
  for (auto& u : teil->unlesbare_stuecke) u.grund = fmt::format("{}. {}", kontaktabruf_unvollstaendig, u.grund);
  return teil;
}

kb::Ergebnis<std::vector<km::Contact>> EwsBackend::contacts() { return contacts_in(ki::CollectionId("")); }

kb::Ergebnis<std::vector<km::Contact>> EwsBackend::contacts_in(const ki::CollectionId& collection) {
  auto teil = kontakte(collection.text());
  if (!teil) return std::unexpected(std::move(teil.error()));
  return std::move(teil->stuecke);
}

kb::Ergebnis<kb::Teilweise<km::Contact>> EwsBackend::contacts_teilweise(const ki::CollectionId& collection) {
  return kontakte(collection.text());
}

kb::Ergebnis<std::vector<km::Sammelordner>> EwsBackend::contact_folders() {
  constexpr std::string_view label = "Kontaktordner (FindFolder)";
  auto standard = standardordner("contacts", "Standardadressbuch (GetFolder)");
  if (!standard) return std::unexpected(std::move(standard.error()));
  std::vector<km::Sammelordner> liste;
  for (std::size_t versatz = 0;;) {
    auto wurzel =
        ruf(label, fmt::format("<m:FindFolder Traversal=\"Deep\"><m:FolderShape><t:BaseShape>Default</t:BaseShape>"
                               "<t:AdditionalProperties><t:FieldURI FieldURI=\"folder:FolderClass\"/>"
                               "<t:ExtendedFieldURI PropertyTag=\"0x10f4\" PropertyType=\"Boolean\"/>"
                               "</t:AdditionalProperties></m:FolderShape><m:IndexedPageFolderView "
                               "MaxEntriesReturned=\"512\" Offset=\"{}\" BasePoint=\"Beginning\"/><m:ParentFolderIds>"
                               "<t:DistinguishedFolderId Id=\"msgfolderroot\">{}</t:DistinguishedFolderId>"
                               "</m:ParentFolderIds></m:FindFolder>",
                               versatz, postfach_xml()));
    if (!wurzel) return std::unexpected(std::move(wurzel.error()));
    const xml::Knoten* meldung = wurzel->erster("FindFolderResponseMessage");
    if (meldung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label)));
    if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label));
    const xml::Knoten* ordner = meldung->kind("RootFolder");
    if (ordner == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: kein RootFolder", label)));
    std::size_t seite = 0;
    if (const xml::Knoten* ordnerliste = ordner->kind("Folders")) {
      seite = ordnerliste->kinder().size();
      for (const xml::Knoten* f : ordnerliste->alle("ContactsFolder")) {
        xml::Wert id = felder::kind_attr(*f, "FolderId", "Id");
        if (id == nullptr || ist_verborgen(*f)) continue;
        xml::Wert klasse = f->text_von("FolderClass");
        if (klasse != nullptr && !klasse->empty() && !klasse->starts_with("IPF.Contact")) continue;
        xml::Wert name = f->text_von("DisplayName");
        liste.push_back(km::Sammelordner{.id = std::string(*id),
                                         .account = ki::AccountId(adresse_),
                                         .name = std::string(name != nullptr ? *name : *id),
                                         .standard = *id == *standard});
      }
    }
    xml::Wert letzte = ordner->attr("IncludesLastItemInRange");
    if ((letzte != nullptr && *letzte == "true") || seite == 0) return liste;
    versatz += seite;
    if (versatz > hoechster_versatz) {
      return std::unexpected(
          Error::protocol(fmt::format("{}: der Server nimmt 'IncludesLastItemInRange' nie zurueck", label)));
    }
  }
}

kb::Ergebnis<ki::ItemId> EwsBackend::contact_save(const km::Contact& contact) {
  if (auto fehler = kontakt::grenzen_pruefen(contact)) return std::unexpected(std::move(*fehler));
  if (!contact.id.leer()) {
    auto r = aendern(contact.id.text(), kontakt::updates(contact));
    if (!r) return std::unexpected(std::move(r.error()));
    auto neu = ergebnis(*r, "Kontakt speichern: ");
    if (!neu) return std::unexpected(std::move(neu.error()));
    return *neu ? ki::ItemId(**neu) : contact.id;
  }
  constexpr std::string_view label = "Kontakt anlegen (CreateItem)";
  const auto inhalt = kontakt::inhalt_neu(contact);
  if (!inhalt) {
    return std::unexpected(
        Error::other("Ein Kontakt ohne Namen laesst sich nicht anlegen — trage einen Anzeigenamen ein."));
  }
  auto wurzel = ruf(label, fmt::format("<m:CreateItem><m:SavedItemFolderId>{}</m:SavedItemFolderId><m:Items>"
                                       "<t:Contact>{}{}</t:Contact></m:Items></m:CreateItem>",
                                       kontakt::kontaktziel(postfach_xml(), contact.collection.text()),
                                       marke_setzen(eintragsmarke, contact.marke), *inhalt));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  auto neu_antwort = ergebnis_oder_warten(*wurzel, "CreateItemResponseMessage", label);
  if (!neu_antwort) return std::unexpected(std::move(neu_antwort.error()));
  auto neu = ergebnis(std::move(*neu_antwort), "Kontakt speichern: ");
  if (!neu) return std::unexpected(std::move(neu.error()));
  if (!*neu) {
    return std::unexpected(
        Error::protocol(fmt::format("{}: Der Server hat den neuen Kontakt ohne Kennung bestaetigt.", label)));
  }
  return ki::ItemId(**neu);
}

kb::Ergebnis<std::optional<ki::ItemId>> EwsBackend::contact_created(const km::Contact& contact) {
  if (contact.marke.empty()) return kb::Backend::contact_created(contact);
  return mit_marke_finden("Angelegten Kontakt suchen (FindItem)", eintragsmarke, contact.marke,
                          kontakt::kontaktziel(postfach_xml(), contact.collection.text()));
}

kb::Ergebnis<ki::ItemId> EwsBackend::contact_move(const ki::ItemId& contact, const ki::CollectionId& /*von*/,
                                                  const ki::CollectionId& ziel) {
  constexpr std::string_view label = "Kontakt verschieben (MoveItem)";
  auto wurzel =
      ruf(label, fmt::format("<m:MoveItem><m:ToFolderId>{}</m:ToFolderId><m:ItemIds><t:ItemId Id=\"{}\"/>"
                             "</m:ItemIds></m:MoveItem>",
                             kontakt::kontaktziel(postfach_xml(), ziel.text()), xml::geschuetzt(contact.text())));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  auto neu_antwort = ergebnis_oder_warten(*wurzel, "MoveItemResponseMessage", label);
  if (!neu_antwort) return std::unexpected(std::move(neu_antwort.error()));
  auto neu = ergebnis(std::move(*neu_antwort), "");
  if (!neu) return std::unexpected(std::move(neu.error()));
  if (!*neu) {
    return std::unexpected(Error::protocol(fmt::format(
        "{}: Der Server hat den Zug bestaetigt, aber keine neue Kennung genannt — das tut er beim Zug ueber "
        "Postfachgrenzen. Die alte Kennung gilt nicht mehr; hole das Zieladressbuch neu ab.",
        label)));
  }
  return ki::ItemId(**neu);
}

kb::Ergebnis<void> EwsBackend::contact_delete(const ki::ItemId& contact, const ki::CollectionId& /*folder*/) {
  constexpr std::string_view label = "Kontakt loeschen (DeleteItem)";
  auto wurzel = ruf(label, fmt::format("<m:DeleteItem DeleteType=\"MoveToDeletedItems\"><m:ItemIds>"
                                       "<t:ItemId Id=\"{}\"/></m:ItemIds></m:DeleteItem>",
                                       xml::geschuetzt(contact.text())));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  auto r_antwort = ergebnis_oder_warten(*wurzel, "DeleteItemResponseMessage", label);
  if (!r_antwort) return std::unexpected(std::move(r_antwort.error()));
  auto r = ergebnis(std::move(*r_antwort), "");
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace korbel_ews::backend
