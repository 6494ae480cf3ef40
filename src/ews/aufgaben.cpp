// Tasks: listing every task of every task folder, saving (create or update) and deleting one. Only subject,
// due date and completion are read; subject, status and due date are written, everything else on the server
// stays as it is.
#include <fmt/format.h>

#include <utility>

#include "basis/unicode.hpp"
#include "core/zeit.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::backend {

namespace {

constexpr std::string_view label_liste = "Aufgaben (FindItem)";
constexpr std::string_view label_holen = "Aufgaben (GetItem)";
constexpr std::string_view label_anlegen = "Aufgabe anlegen (CreateItem)";
constexpr std::string_view label_wiederfinden = "Angelegte Aufgabe suchen (FindItem)";
constexpr std::string_view label_loeschen = "Aufgabe loeschen (DeleteItem)";
constexpr std::size_t stapel = 20;

// An open task may be more than "not started". The record shows only whether it is complete, so the open status
// read is remembered in its extensions and written back, instead of resetting a task in progress whenever its
// title changes.
const std::string offener_status = "ews.status";

bool ist_offener_status(std::string_view s) { return s == "InProgress" || s == "WaitingOnOthers" || s == "Deferred"; }

std::optional<km::Task> aufgabe_aus(const xml::Knoten& item, const std::string& konto, const std::string& ordner) {
  if (item.name() != "Task") return std::nullopt;
  xml::Wert id = felder::kind_attr(item, "ItemId", "Id");
  if (id == nullptr) return std::nullopt;
  km::Task t;
  t.id = ki::TaskId(*id);
  t.account = ki::AccountId(konto);
  t.collection = ki::CollectionId(ordner);
  t.title = felder::text_oder(item, "Subject");
  if (xml::Wert faellig = item.text_von("DueDate")) t.due_at = korbel_core::zeit::zeit_aus_iso(*faellig);
  t.completed = felder::wahr(item, "IsComplete");
  if (xml::Wert s = item.text_von("Status"); !t.completed && s != nullptr && ist_offener_status(*s)) {
    t.extensions[offener_status] = *s;
  }
  return t;
}

std::string_view status(const km::Task& t) {
  if (t.completed) return "Completed";
  const auto gelesen = t.extensions.find(offener_status);
  return gelesen != t.extensions.end() && ist_offener_status(gelesen->second) ? std::string_view(gelesen->second)
                                                                              : "NotStarted";
}

std::string feld_setzen(std::string_view uri, std::string_view element, std::string_view wert) {
  return fmt::format("<t:SetItemField><t:FieldURI FieldURI=\"{}\"/><t:Task><t:{}>{}</t:{}></t:Task></t:SetItemField>",
                     uri, element, wert, element);
}

Error gescheitert(std::string_view schritt, std::string text) {
  return Error::protocol(fmt::format("{}: {}", schritt, text));
}

}  // namespace

kb::Ergebnis<std::vector<km::Task>> EwsBackend::tasks() { return vollstaendig(tasks_teilweise()); }

kb::Ergebnis<kb::Teilweise<km::Task>> EwsBackend::tasks_teilweise() {
  return ordnerweise<km::Task>(task_folders(), [&](const km::Sammelordner& o) -> Ergebnis<kb::Teilweise<km::Task>> {
    auto ids = kennungen_im_ordner(o.id, "Task", label_liste);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return stuecke_holen<km::Task>(*ids, label_holen, {}, stapel, "Task",
                                   [&](const xml::Knoten& k) { return aufgabe_aus(k, adresse(), o.id); });
  });
}

kb::Ergebnis<ki::TaskId> EwsBackend::task_save(const km::Task& task) {
  const std::string titel(korbel_basis::unicode::trimmen(task.title));
  if (titel.empty()) return std::unexpected(Error::other("Eine Aufgabe ohne Titel laesst sich nicht anlegen."));
  const std::optional<std::string> faellig =
      task.due_at ? std::optional(korbel_core::zeit::iso_aus_zeit(*task.due_at)) : std::nullopt;

  if (!task.id.leer()) {
    std::string aenderungen = feld_setzen("item:Subject", "Subject", xml::geschuetzt(titel)) +
                              feld_setzen("task:Status", "Status", status(task));
    aenderungen += faellig ? feld_setzen("task:DueDate", "DueDate", *faellig)
                           : "<t:DeleteItemField><t:FieldURI FieldURI=\"task:DueDate\"/></t:DeleteItemField>";
    auto ergebnis = aendern(task.id.text(), aenderungen);
    if (!ergebnis) return std::unexpected(std::move(ergebnis.error()));
    if (auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis->wert)) {
      return std::unexpected(gescheitert("Aufgabe speichern", std::move(f->message)));
    }
    auto& neu = std::get<kb::MutationResult::Applied>(ergebnis->wert).new_id;
    return neu ? ki::TaskId(std::move(*neu)) : task.id;
  }

  // The schema orders the item's fields (Subject, then the token's ExtendedProperty) before the task's, and DueDate
  // before Status; a request in any other order is refused as a whole.
  std::string felder =
      fmt::format("<t:Subject>{}</t:Subject>{}", xml::geschuetzt(titel), marke_setzen(eintragsmarke, task.marke));
  if (faellig) felder += fmt::format("<t:DueDate>{}</t:DueDate>", *faellig);
  felder += fmt::format("<t:Status>{}</t:Status>", status(task));
  auto antwort = ruf(label_anlegen, fmt::format("<m:CreateItem MessageDisposition=\"SaveOnly\"><m:SavedItemFolderId>{}"
                                                "</m:SavedItemFolderId><m:Items><t:Task>{}</t:Task></m:Items>"
                                                "</m:CreateItem>",
                                                zielordner(task.collection.text(), "tasks"), felder));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto ergebnis_roh = ergebnis_oder_warten(*antwort, "CreateItemResponseMessage", label_anlegen);
  if (!ergebnis_roh) return std::unexpected(std::move(ergebnis_roh.error()));
  kb::MutationResult ergebnis = std::move(*ergebnis_roh);
  if (auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis.wert)) {
    return std::unexpected(gescheitert("Aufgabe speichern", std::move(f->message)));
  }
  auto& neu = std::get<kb::MutationResult::Applied>(ergebnis.wert).new_id;
  if (!neu) return std::unexpected(Error::protocol("Exchange hat die neue Aufgabe ohne Kennung bestaetigt."));
  return ki::TaskId(std::move(*neu));
}

kb::Ergebnis<std::optional<ki::TaskId>> EwsBackend::task_created(const km::Task& task) {
  if (task.marke.empty()) return kb::Backend::task_created(task);
  auto id =
      mit_marke_finden(label_wiederfinden, eintragsmarke, task.marke, zielordner(task.collection.text(), "tasks"));
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::optional<ki::TaskId>();
  return std::optional<ki::TaskId>(ki::TaskId((*id)->text()));
}

kb::Ergebnis<void> EwsBackend::task_delete(const km::Task& task) {
  auto antwort = ruf(label_loeschen, fmt::format("<m:DeleteItem DeleteType=\"MoveToDeletedItems\" "
                                                 "AffectedTaskOccurrences=\"AllOccurrences\"><m:ItemIds>"
                                                 "<t:ItemId Id=\"{}\"/></m:ItemIds></m:DeleteItem>",
                                                 xml::geschuetzt(task.id.text())));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto ergebnis_roh = ergebnis_oder_warten(*antwort, "DeleteItemResponseMessage", label_loeschen);
  if (!ergebnis_roh) return std::unexpected(std::move(ergebnis_roh.error()));
  kb::MutationResult ergebnis = std::move(*ergebnis_roh);
  if (auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis.wert)) {
    return std::unexpected(gescheitert("Aufgabe loeschen", std::move(f->message)));
  }
  return {};
}

}  // namespace korbel_ews::backend
