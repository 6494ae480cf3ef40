// Folders of tasks and notes: the well-known folders, listing, creating and deleting folders of one kind, the ids
// of the items in a folder, and moving an item between folders.
#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "basis/unicode.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::backend {

namespace {

namespace unicode = korbel_basis::unicode;

constexpr std::size_t seitengroesse = 512;
constexpr std::size_t hoechster_versatz = 100'000;
constexpr std::size_t name_hoechstens = 256;

// The constants that make a task folder differ from a note folder.
struct Art {
  std::string_view standard;  // distinguished folder id
  std::string_view element;   // folder element in FindFolder answers
  std::string_view klasse;    // FolderClass
  std::string_view stueck;    // item element that counts as content
  std::string_view label_liste;
  std::string_view label_anlegen;
  std::string_view label_loeschen;
  std::string_view label_verschieben;
};

constexpr Art aufgaben{"tasks",
                       "TasksFolder",
                       "IPF.Task",
                       "Task",
                       "Aufgabenordner (FindFolder)",
                       "Aufgabenordner anlegen (CreateFolder)",
                       "Aufgabenordner loeschen (DeleteFolder)",
                       "Aufgabe verschieben (MoveItem)"};
constexpr Art notizen{"notes",
                      "Folder",
                      "IPF.StickyNote",
                      "Message",
                      "Notizordner (FindFolder)",
                      "Notizordner anlegen (CreateFolder)",
                      "Notizordner loeschen (DeleteFolder)",
                      "Notiz verschieben (MoveItem)"};

Error protokoll(std::string_view label, std::string_view was) {
  return Error::protocol(fmt::format("{}: {}", label, was));
}

bool ist_tag_10f4(std::string_view tag) { return tag.size() == 6 && unicode::klein(tag) == "0x10f4"; }

// The first ExtendedProperty naming the hidden flag decides.
bool ist_versteckt(const xml::Knoten& ordner) {
  for (const xml::Knoten* p : ordner.alle("ExtendedProperty")) {
    xml::Wert tag = felder::kind_attr(*p, "ExtendedFieldURI", "PropertyTag");
    if (tag == nullptr || !ist_tag_10f4(*tag)) continue;
    return felder::wahr(*p, "Value");
  }
  return false;
}

// A folder without class counts as a task folder only when the server already lists it as one.
bool gehoert_zur_art(const xml::Knoten& ordner, std::string_view element, std::string_view klasse) {
  xml::Wert k = ordner.text_von("FolderClass");
  if (k == nullptr || k->empty()) return element == "TasksFolder";
  return k->starts_with(klasse);
}

// Whether a paged listing is complete after a page of `anzahl` entries; otherwise advances `versatz`, failing
// once the server has kept paging for too long.
Ergebnis<bool> seite_abschliessen(const xml::Knoten& wurzel, std::size_t anzahl, std::size_t& versatz,
                                  std::string_view label) {
  xml::Wert letzte = wurzel.attr("IncludesLastItemInRange");
  if ((letzte != nullptr && *letzte == "true") || anzahl == 0) return true;
  versatz += anzahl;
  if (versatz > hoechster_versatz) {
    return std::unexpected(protokoll(label, "der Server nimmt 'IncludesLastItemInRange' nie zurueck"));
  }
  return false;
}

std::string nomen(std::string_view element, std::size_t n) {
  if (element == "Task") return n == 1 ? "Aufgabe" : "Aufgaben";
  return n == 1 ? "Notiz" : "Notizen";
}

}  // namespace

Ergebnis<std::string> EwsBackend::standardordner(std::string_view name, std::string_view label) const {
  auto wurzel = ruf(label, fmt::format("<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape>"
                                       "<m:FolderIds>{}</m:FolderIds></m:GetFolder>",
                                       bekannter_ordner_xml(name)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("GetFolderResponseMessage");
  if (meldung == nullptr) return std::unexpected(protokoll(label, "keine Antwortmeldung"));
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label));
  const xml::Knoten* id = meldung->erster("FolderId");
  xml::Wert wert = id != nullptr ? id->attr("Id") : nullptr;
  if (wert == nullptr) return std::unexpected(protokoll(label, "Der Ordner kam ohne Kennung zurueck."));
  return std::string(*wert);
}

Ergebnis<std::vector<km::Sammelordner>> EwsBackend::ablageordner(std::string_view standard, std::string_view element,
                                                                 std::string_view klasse,
                                                                 std::string_view label) const {
  auto standard_id = standardordner(standard, label);
  if (!standard_id) return std::unexpected(std::move(standard_id.error()));
  std::vector<km::Sammelordner> liste;
  std::size_t versatz = 0;
  while (true) {
    auto antwort =
        ruf(label,
            fmt::format("<m:FindFolder Traversal=\"Deep\"><m:FolderShape><t:BaseShape>Default</t:BaseShape>"
                        "<t:AdditionalProperties><t:FieldURI FieldURI=\"folder:FolderClass\"/>"
                        "<t:ExtendedFieldURI PropertyTag=\"0x10f4\" PropertyType=\"Boolean\"/></t:AdditionalProperties>"
                        "</m:FolderShape><m:IndexedPageFolderView MaxEntriesReturned=\"{}\" Offset=\"{}\" "
                        "BasePoint=\"Beginning\"/><m:ParentFolderIds>{}</m:ParentFolderIds></m:FindFolder>",
                        seitengroesse, versatz, bekannter_ordner_xml("msgfolderroot")));
    if (!antwort) return std::unexpected(std::move(antwort.error()));
    const xml::Knoten* meldung = antwort->erster("FindFolderResponseMessage");
    if (meldung == nullptr) return std::unexpected(protokoll(label, "keine Antwortmeldung"));
    if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label));
    const xml::Knoten* wurzel = meldung->kind("RootFolder");
    if (wurzel == nullptr) return std::unexpected(protokoll(label, "kein RootFolder"));
    const xml::Knoten* ordner = wurzel->kind("Folders");
    const std::size_t anzahl = ordner != nullptr ? ordner->kinder().size() : 0;
    for (const xml::Knoten* o : ordner != nullptr ? ordner->alle(element) : std::vector<const xml::Knoten*>{}) {
      xml::Wert id = felder::kind_attr(*o, "FolderId", "Id");
      if (id == nullptr || ist_versteckt(*o) || !gehoert_zur_art(*o, element, klasse)) continue;
      liste.push_back(km::Sammelordner{.id = std::string(*id),
                                       .account = ki::AccountId(adresse()),
                                       .name = felder::text_oder(*o, "DisplayName", *id),
                                       .standard = *id == *standard_id});
    }
    auto fertig = seite_abschliessen(*wurzel, anzahl, versatz, label);
    if (!fertig) return std::unexpected(std::move(fertig.error()));
    if (*fertig) break;
  }
  // The well-known folder belongs in the list even when the server keeps it hidden.
  if (std::none_of(liste.begin(), liste.end(), [](const km::Sammelordner& s) { return s.standard; })) {
    liste.push_back(km::Sammelordner{.id = std::move(*standard_id),
                                     .account = ki::AccountId(adresse()),
                                     .name = element == "TasksFolder" ? "Aufgaben" : "Notizen",
                                     .standard = true});
  }
  return liste;
}

Ergebnis<km::Sammelordner> EwsBackend::ablageordner_anlegen(std::string_view name, std::string_view klasse,
                                                            std::string_view label) const {
  const std::string getrimmt(unicode::trimmen(name));
  if (getrimmt.empty()) return std::unexpected(Error::other("Ein Ordner braucht einen Namen."));
  if (unicode::skalare_zaehlen(getrimmt) > name_hoechstens) {
    return std::unexpected(Error::other("Der Name ist zu lang — Exchange nimmt hoechstens 256 Zeichen."));
  }
  auto antwort = ruf(label, fmt::format("<m:CreateFolder><m:ParentFolderId>{}</m:ParentFolderId><m:Folders>"
                                        "<t:Folder><t:FolderClass>{}</t:FolderClass><t:DisplayName>{}</t:DisplayName>"
                                        "</t:Folder></m:Folders></m:CreateFolder>",
                                        bekannter_ordner_xml("msgfolderroot"), klasse, xml::geschuetzt(getrimmt)));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  const xml::Knoten* meldung = antwort->erster("CreateFolderResponseMessage");
  if (meldung == nullptr) return std::unexpected(protokoll(label, "keine Antwortmeldung"));
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label));
  const xml::Knoten* id_knoten = meldung->erster("FolderId");
  xml::Wert id = id_knoten != nullptr ? id_knoten->attr("Id") : nullptr;
  if (id == nullptr) return std::unexpected(protokoll(label, "der neue Ordner traegt keine Kennung"));

  // The server may have adjusted the name; a failed read-back keeps the name as given.
  std::string anzeigename = getrimmt;
  auto gelesen = ruf(label, fmt::format("<m:GetFolder><m:FolderShape><t:BaseShape>Default</t:BaseShape>"
                                        "</m:FolderShape><m:FolderIds><t:FolderId Id=\"{}\"/></m:FolderIds>"
                                        "</m:GetFolder>",
                                        xml::geschuetzt(*id)));
  if (gelesen) {
    const xml::Knoten* m = gelesen->erster("GetFolderResponseMessage");
    if (m != nullptr && !ist_fehlermeldung(*m)) {
      if (const xml::Knoten* n = m->erster("DisplayName")) anzeigename = n->text();
    }
  }
  return km::Sammelordner{
      .id = std::string(*id), .account = ki::AccountId(adresse()), .name = std::move(anzeigename), .standard = false};
}

Ergebnis<void> EwsBackend::ablageordner_loeschen(std::string_view ordner, std::string_view element,
                                                 std::string_view label) const {
  auto inhalt = kennungen_im_ordner(ordner, element, label);
  if (!inhalt) return std::unexpected(std::move(inhalt.error()));
  if (const std::size_t n = inhalt->size(); n != 0) {
    return std::unexpected(
        Error::other(fmt::format("Der Ordner ist nicht leer — es {} noch {} {} darin. Raeume ihn erst leer.",
                                 n == 1 ? "liegt" : "liegen", n, nomen(element, n))));
  }
  auto antwort = ruf(label, fmt::format("<m:DeleteFolder DeleteType=\"MoveToDeletedItems\"><m:FolderIds>"
                                        "<t:FolderId Id=\"{}\"/></m:FolderIds></m:DeleteFolder>",
                                        xml::geschuetzt(ordner)));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  const kb::MutationResult ergebnis = ergebnis_aus(*antwort, "DeleteFolderResponseMessage", label);
  if (const auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis.wert)) {
    return std::unexpected(Error::protocol(f->message));
  }
  return {};
}

Ergebnis<std::vector<std::string>> EwsBackend::kennungen_im_ordner(std::string_view ordner, std::string_view element,
                                                                   std::string_view label) const {
  return kennungen_unter(fmt::format("<t:FolderId Id=\"{}\"/>", xml::geschuetzt(ordner)), element, label);
}

Ergebnis<std::vector<std::string>> EwsBackend::kennungen_unter(std::string_view eltern_xml, std::string_view element,
                                                               std::string_view label) const {
  std::vector<std::string> ids;
  std::size_t versatz = 0;
  while (true) {
    auto wurzel =
        blaettern(label, fmt::format("<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
                                     "</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned=\"{}\" Offset=\"{}\" "
                                     "BasePoint=\"Beginning\"/><m:ParentFolderIds>{}</m:ParentFolderIds></m:FindItem>",
                                     seitengroesse, versatz, eltern_xml));
    if (!wurzel) return std::unexpected(std::move(wurzel.error()));
    const xml::Knoten* items = wurzel->kind("Items");
    const std::size_t anzahl = items != nullptr ? items->kinder().size() : 0;
    for (const xml::Knoten* i : items != nullptr ? items->alle(element) : std::vector<const xml::Knoten*>{}) {
      if (xml::Wert id = felder::kind_attr(*i, "ItemId", "Id")) ids.emplace_back(*id);
    }
    auto fertig = seite_abschliessen(*wurzel, anzahl, versatz, label);
    if (!fertig) return std::unexpected(std::move(fertig.error()));
    if (*fertig) return ids;
  }
}

Ergebnis<std::string> EwsBackend::stueck_verschieben(std::string_view item, std::string_view ziel,
                                                     std::string_view label) const {
  if (ziel.empty()) return std::unexpected(Error::other("Ohne Zielordner laesst sich nichts verschieben."));
  auto antwort = ruf(label, fmt::format("<m:MoveItem><m:ToFolderId><t:FolderId Id=\"{}\"/></m:ToFolderId>"
                                        "<m:ItemIds><t:ItemId Id=\"{}\"/></m:ItemIds></m:MoveItem>",
                                        xml::geschuetzt(ziel), xml::geschuetzt(item)));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  kb::MutationResult ergebnis = ergebnis_aus(*antwort, "MoveItemResponseMessage", label);
  if (auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis.wert)) {
    return std::unexpected(Error::protocol(std::move(f->message)));
  }
  auto& neu = std::get<kb::MutationResult::Applied>(ergebnis.wert).new_id;
  if (!neu)
    return std::unexpected(protokoll(label, "Der Server hat den Zug bestaetigt, aber keine neue Kennung genannt."));
  return std::move(*neu);
}

std::string EwsBackend::zielordner(std::string_view ordner, std::string_view standard) const {
  if (!ordner.empty()) return fmt::format("<t:FolderId Id=\"{}\"/>", xml::geschuetzt(ordner));
  return bekannter_ordner_xml(standard);
}

namespace {
std::string marke_feld(std::string_view name) {
  return fmt::format(R"(<t:ExtendedFieldURI DistinguishedPropertySetId="PublicStrings" PropertyName="{}" )"
                     R"(PropertyType="String"/>)",
                     name);
}
}  // namespace

std::string EwsBackend::marke_setzen(std::string_view name, std::string_view marke) {
  if (marke.empty()) return {};
  return fmt::format("<t:ExtendedProperty>{}<t:Value>{}</t:Value></t:ExtendedProperty>", marke_feld(name),
                     xml::geschuetzt(marke));
}

std::string EwsBackend::marke_suche(std::string_view feld, std::string_view wert, std::string_view ordner_xml) {
  return fmt::format(
      "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
      "<m:IndexedPageItemView MaxEntriesReturned=\"1\" Offset=\"0\" BasePoint=\"Beginning\"/><m:Restriction>"
      "<t:IsEqualTo>{}<t:FieldURIOrConstant><t:Constant Value=\"{}\"/></t:FieldURIOrConstant></t:IsEqualTo>"
      "</m:Restriction><m:ParentFolderIds>{}</m:ParentFolderIds></m:FindItem>",
      feld, xml::geschuetzt(wert), ordner_xml);
}

kb::Ergebnis<std::optional<ki::ItemId>> EwsBackend::mit_marke_finden(std::string_view label, std::string_view name,
                                                                     std::string_view marke,
                                                                     std::string_view ordner_xml) const {
  auto wurzel = ruf(label, marke_suche(marke_feld(name), marke, ordner_xml));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("FindItemResponseMessage");
  if (meldung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label)));
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label));
  const xml::Knoten* id = meldung->erster("ItemId");
  if (id == nullptr || id->attr("Id") == nullptr || id->attr("Id")->empty()) return std::optional<ki::ItemId>();
  return std::optional<ki::ItemId>(ki::ItemId(*id->attr("Id")));
}

// ---- the Backend operations: each one routine with the constants of its kind ----

kb::Ergebnis<std::vector<km::Sammelordner>> EwsBackend::task_folders() {
  return ablageordner(aufgaben.standard, aufgaben.element, aufgaben.klasse, aufgaben.label_liste);
}

kb::Ergebnis<std::vector<km::Sammelordner>> EwsBackend::note_folders() {
  return ablageordner(notizen.standard, notizen.element, notizen.klasse, notizen.label_liste);
}

kb::Ergebnis<km::Sammelordner> EwsBackend::task_folder_create(std::string_view name) {
  return ablageordner_anlegen(name, aufgaben.klasse, aufgaben.label_anlegen);
}

kb::Ergebnis<km::Sammelordner> EwsBackend::note_folder_create(std::string_view name) {
  return ablageordner_anlegen(name, notizen.klasse, notizen.label_anlegen);
}

kb::Ergebnis<void> EwsBackend::task_folder_delete(const ki::CollectionId& folder) {
  return ablageordner_loeschen(folder.text(), aufgaben.stueck, aufgaben.label_loeschen);
}

kb::Ergebnis<void> EwsBackend::note_folder_delete(const ki::CollectionId& folder) {
  return ablageordner_loeschen(folder.text(), notizen.stueck, notizen.label_loeschen);
}

kb::Ergebnis<ki::TaskId> EwsBackend::task_move(const km::Task& task, const ki::CollectionId& ziel) {
  auto neu = stueck_verschieben(task.id.text(), ziel.text(), aufgaben.label_verschieben);
  if (!neu) return std::unexpected(std::move(neu.error()));
  return ki::TaskId(std::move(*neu));
}

kb::Ergebnis<ki::ItemId> EwsBackend::note_move(const km::Note& note, const ki::CollectionId& ziel) {
  auto neu = stueck_verschieben(note.id.text(), ziel.text(), notizen.label_verschieben);
  if (!neu) return std::unexpected(std::move(neu.error()));
  return ki::ItemId(std::move(*neu));
}

}  // namespace korbel_ews::backend
