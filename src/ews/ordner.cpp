// The mail folders of the mailbox: listing with roles and counters, creating, emptying.
#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "basis/unicode.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::backend {

namespace {

using km::FolderRole;

constexpr std::string_view label_rollen = "Ordnerrollen (GetFolder)";
constexpr std::string_view label_liste = "Ordnerliste (FindFolder)";
constexpr std::string_view label_anlegen = "Ordner anlegen (CreateFolder)";
constexpr std::string_view label_nachlesen = "Neuer Ordner (GetFolder)";
constexpr std::string_view label_leeren = "Ordner leeren (EmptyFolder)";

constexpr std::size_t seitengroesse = 512;
constexpr std::size_t hoechstens_eintraege = 100'000;
constexpr std::size_t name_hoechstens = 256;

// The request and the answers of the role request keep this order; the root comes first and gives no role.
constexpr std::array<std::pair<std::string_view, FolderRole>, 5> rollen_ordner{{
    {"inbox", FolderRole::inbox},
    {"drafts", FolderRole::drafts},
    {"sentitems", FolderRole::sent},
    {"deleteditems", FolderRole::trash},
    {"junkemail", FolderRole::junk},
}};

struct Rollen {
  std::string wurzel;
  std::vector<std::pair<std::string, FolderRole>> ordner;

  FolderRole rolle_von(const std::string& id) const {
    for (const auto& [kennung, rolle] : ordner) {
      if (kennung == id) return rolle;
    }
    return FolderRole::other;
  }
};

bool ist_versteckt(const xml::Knoten& ordner) {
  for (const xml::Knoten* p : ordner.alle("ExtendedProperty")) {
    xml::Wert tag = felder::kind_attr(*p, "ExtendedFieldURI", "PropertyTag");
    if (tag == nullptr || korbel_basis::unicode::klein(*tag) != "0x10f4") continue;
    xml::Wert wert = p->text_von("Value");
    if (wert != nullptr && *wert == "true") return true;
  }
  return false;
}

// Mail folders only: the class IPF.Note and every class below it, or no class at all.
bool ist_postordner(const xml::Knoten& ordner) {
  xml::Wert klasse = ordner.text_von("FolderClass");
  if (klasse == nullptr || klasse->empty()) return true;
  return klasse->starts_with("IPF.Note");
}

std::uint32_t zaehler(const xml::Knoten& ordner, std::string_view name) {
  xml::Wert t = ordner.text_von(name);
  return t != nullptr ? felder::zahl<std::uint32_t>(*t).value_or(0) : 0;
}

std::optional<km::Folder> ordner_aus(const xml::Knoten& ordner, const Rollen& rollen, const std::string& adresse) {
  xml::Wert id = felder::kind_attr(ordner, "FolderId", "Id");
  if (id == nullptr || ist_versteckt(ordner) || !ist_postordner(ordner)) return std::nullopt;
  km::Folder f;
  f.id = ki::FolderId(*id);
  f.account = ki::AccountId(adresse);
  if (xml::Wert eltern = felder::kind_attr(ordner, "ParentFolderId", "Id");
      eltern != nullptr && *eltern != rollen.wurzel) {
    f.parent = ki::FolderId(*eltern);
  }
  xml::Wert name = ordner.text_von("DisplayName");
  f.name = name != nullptr && !name->empty() ? *name : *id;
  f.role = rollen.rolle_von(std::string(*id));
  f.total = zaehler(ordner, "TotalCount");
  f.unread = zaehler(ordner, "UnreadCount");
  return f;
}

}  // namespace

namespace {

Ergebnis<Rollen> rollen_lesen(const EwsBackend& b) {
  std::string ids = b.bekannter_ordner_xml("msgfolderroot");
  for (const auto& [name, rolle] : rollen_ordner) ids += b.bekannter_ordner_xml(name);
  auto wurzel = b.ruf(label_rollen, fmt::format("<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape>"
                                                "</m:FolderShape><m:FolderIds>{}</m:FolderIds></m:GetFolder>",
                                                ids));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  std::vector<const xml::Knoten*> meldungen;
  wurzel->suche_in("GetFolderResponseMessage", meldungen);
  if (meldungen.empty()) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_rollen)));
  }
  if (ist_fehlermeldung(*meldungen[0])) return std::unexpected(b.fehler_aus(*meldungen[0], "Ordnerliste (GetFolder)"));
  Rollen rollen;
  const xml::Knoten* wurzel_id = meldungen[0]->erster("FolderId");
  xml::Wert kennung = wurzel_id != nullptr ? wurzel_id->attr("Id") : nullptr;
  if (kennung == nullptr) return std::unexpected(Error::protocol("Ordnerrollen: die Wurzel traegt keine Kennung"));
  rollen.wurzel = *kennung;
  // A mailbox may lack a well-known folder (no junk folder, say); that role then stays unassigned.
  for (std::size_t i = 1; i < meldungen.size() && i <= rollen_ordner.size(); ++i) {
    if (ist_fehlermeldung(*meldungen[i])) continue;
    const xml::Knoten* fid = meldungen[i]->erster("FolderId");
    xml::Wert id = fid != nullptr ? fid->attr("Id") : nullptr;
    if (id != nullptr) rollen.ordner.emplace_back(*id, rollen_ordner[i - 1].second);
  }
  return rollen;
}

}  // namespace

kb::Ergebnis<std::vector<km::Folder>> EwsBackend::folders() {
  auto rollen = rollen_lesen(*this);
  if (!rollen) return std::unexpected(std::move(rollen.error()));

  std::vector<km::Folder> liste;
  std::size_t versatz = 0;
  for (;;) {
    auto wurzel = ruf(label_liste,
                      fmt::format("<m:FindFolder Traversal=\"Deep\"><m:FolderShape><t:BaseShape>Default</t:BaseShape>"
                                  "<t:AdditionalProperties><t:FieldURI FieldURI=\"folder:ParentFolderId\"/>"
                                  "<t:FieldURI FieldURI=\"folder:FolderClass\"/>"
                                  "<t:ExtendedFieldURI PropertyTag=\"0x10f4\" PropertyType=\"Boolean\"/>"
                                  "</t:AdditionalProperties></m:FolderShape>"
                                  "<m:IndexedPageFolderView MaxEntriesReturned=\"{}\" Offset=\"{}\" "
                                  "BasePoint=\"Beginning\"/><m:ParentFolderIds>{}</m:ParentFolderIds></m:FindFolder>",
                                  seitengroesse, versatz, bekannter_ordner_xml("msgfolderroot")));
    if (!wurzel) return std::unexpected(std::move(wurzel.error()));
    const xml::Knoten* meldung = wurzel->erster("FindFolderResponseMessage");
    if (meldung == nullptr) {
      return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_liste)));
    }
    if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label_liste));
    const xml::Knoten* root = meldung->kind("RootFolder");
    if (root == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: kein RootFolder", label_liste)));
    const xml::Knoten* eintraege = root->kind("Folders");
    const std::size_t anzahl = eintraege != nullptr ? eintraege->kinder().size() : 0;
    if (eintraege != nullptr) {
      // Calendar, contact, task and search folders come as elements of their own kind and are passed over.
      for (const xml::Knoten* ordner : eintraege->alle("Folder")) {
        if (auto f = ordner_aus(*ordner, *rollen, adresse_)) liste.push_back(std::move(*f));
      }
    }
    xml::Wert letzte = root->attr("IncludesLastItemInRange");
    if ((letzte != nullptr && *letzte == "true") || anzahl == 0) return liste;
    versatz += anzahl;
    if (versatz > hoechstens_eintraege) {
      return std::unexpected(
          Error::protocol(fmt::format("{}: der Server nimmt 'IncludesLastItemInRange' nie zurueck", label_liste)));
    }
  }
}

kb::Ergebnis<km::Folder> EwsBackend::folder_create(std::string_view name, const std::optional<ki::FolderId>& parent) {
  const std::string_view getrimmt = korbel_basis::unicode::trimmen(name);
  if (getrimmt.empty()) return std::unexpected(Error::other("Ein Ordner braucht einen Namen."));
  if (korbel_basis::unicode::skalare_zaehlen(getrimmt) > name_hoechstens) {
    return std::unexpected(Error::other("Der Name ist zu lang — Exchange nimmt hoechstens 256 Zeichen."));
  }
  const std::string eltern = parent ? fmt::format("<t:FolderId Id=\"{}\"/>", xml::geschuetzt(parent->text()))
                                    : bekannter_ordner_xml("msgfolderroot");
  auto wurzel =
      ruf(label_anlegen, fmt::format("<m:CreateFolder><m:ParentFolderId>{}</m:ParentFolderId><m:Folders><t:Folder>"
                                     "<t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>{}</t:DisplayName>"
                                     "</t:Folder></m:Folders></m:CreateFolder>",
                                     eltern, xml::geschuetzt(getrimmt)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("CreateFolderResponseMessage");
  if (meldung == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_anlegen)));
  }
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label_anlegen));
  const xml::Knoten* fid = meldung->erster("FolderId");
  xml::Wert id = fid != nullptr ? fid->attr("Id") : nullptr;
  if (id == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: der neue Ordner traegt keine Kennung", label_anlegen)));
  }

  km::Folder f;
  f.id = ki::FolderId(*id);
  f.account = ki::AccountId(adresse_);
  f.parent = parent;
  f.name = std::string(getrimmt);
  f.role = km::FolderRole::other;
  // The server may have adjusted the name; a failed read-back keeps the requested one.
  auto gelesen =
      ruf(label_nachlesen, fmt::format("<m:GetFolder><m:FolderShape><t:BaseShape>Default</t:BaseShape></m:FolderShape>"
                                       "<m:FolderIds><t:FolderId Id=\"{}\"/></m:FolderIds></m:GetFolder>",
                                       xml::geschuetzt(*id)));
  if (gelesen) {
    const xml::Knoten* antwort = gelesen->erster("GetFolderResponseMessage");
    if (antwort != nullptr && !ist_fehlermeldung(*antwort)) {
      if (const xml::Knoten* anzeige = antwort->erster("DisplayName")) f.name = anzeige->text();
    }
  }
  return f;
}

kb::Ergebnis<void> EwsBackend::folder_empty(const ki::FolderId& folder) {
  auto wurzel =
      ruf(label_leeren, fmt::format("<m:EmptyFolder DeleteType=\"HardDelete\" DeleteSubFolders=\"true\"><m:FolderIds>"
                                    "<t:FolderId Id=\"{}\"/></m:FolderIds></m:EmptyFolder>",
                                    xml::geschuetzt(folder.text())));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const kb::MutationResult ergebnis = ergebnis_aus(*wurzel, "EmptyFolderResponseMessage", label_leeren);
  if (const auto* fehlschlag = std::get_if<kb::MutationResult::Failed>(&ergebnis.wert)) {
    return std::unexpected(Error::protocol(fehlschlag->message));
  }
  return {};
}

}  // namespace korbel_ews::backend
