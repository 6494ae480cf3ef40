#include "testing/fake_backend.hpp"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <utility>

#include <fmt/core.h>

namespace korbel_testing {

namespace ids = korbel_core::ids;
namespace model = korbel_core::model;
namespace kb = korbel_core::backend;

namespace {

std::string opt_text(const std::optional<std::string>& s) { return s ? *s : "-"; }
std::string opt_zahl(const std::optional<std::int64_t>& z) { return z ? fmt::format("{}", *z) : "-"; }

template <class T, class F>
void ersetzen_oder_anhaengen(std::vector<T>& liste, T wert, F gleich) {
  const auto it = std::find_if(liste.begin(), liste.end(), gleich);
  if (it != liste.end()) {
    *it = std::move(wert);
  } else {
    liste.push_back(std::move(wert));
  }
}

template <class T, class F>
bool entfernen(std::vector<T>& liste, F gleich) {
  const auto vorher = liste.size();
  std::erase_if(liste, gleich);
  return liste.size() != vorher;
}

std::string_view antwort_name(kb::Einladungsantwort a) {
  switch (a) {
    case kb::Einladungsantwort::zusagen: return "zusagen";
    case kb::Einladungsantwort::vorbehalt: return "vorbehalt";
    case kb::Einladungsantwort::absagen: return "absagen";
  }
  return "?";
}

}  // namespace

FakeBackend::FakeBackend() {
  z_.capabilities = Capabilities{.mail = true,
                                 .calendar = true,
                                 .contacts = true,
                                 .tasks = true,
                                 .notes = true,
                                 .push = kb::PushKind::Poll,
                                 .writable = true,
                                 .rules = true,
                                 .ordner_anlegen = true,
                                 .ablage_anlegen = true,
                                 .abwesenheit = true,
                                 .einladungen = true};
}

// ---- script ----

void FakeBackend::capabilities_setzen(const Capabilities& c) {
  std::lock_guard g(mutex_);
  z_.capabilities = c;
}
void FakeBackend::folders_setzen(std::vector<model::Folder> folders) {
  std::lock_guard g(mutex_);
  z_.folders = std::move(folders);
}
void FakeBackend::seite_setzen(const ids::CollectionId& collection, std::optional<std::string> state,
                               ChangeBatch seite) {
  std::lock_guard g(mutex_);
  z_.seiten[{collection.text(), std::move(state)}] = std::move(seite);
}
void FakeBackend::estimate_setzen(std::optional<std::uint64_t> anzahl) {
  std::lock_guard g(mutex_);
  z_.estimate = anzahl;
}
void FakeBackend::item_setzen(Item item) {
  std::lock_guard g(mutex_);
  std::string id = kb::item_id_text(item);
  z_.items.insert_or_assign(std::move(id), std::move(item));
}
void FakeBackend::item_entfernen(const ids::ItemId& id) {
  std::lock_guard g(mutex_);
  z_.items.erase(id.text());
}
void FakeBackend::apply_einreihen(std::vector<MutationResult> ergebnisse) {
  std::lock_guard g(mutex_);
  z_.apply_ergebnisse.push_back(std::move(ergebnisse));
}
void FakeBackend::fehler_einreihen(std::string operation, Error fehler) {
  std::lock_guard g(mutex_);
  z_.fehler[std::move(operation)].push_back(std::move(fehler));
}
void FakeBackend::watch_einreihen(std::vector<Notification> notices) {
  std::lock_guard g(mutex_);
  z_.notices.push_back(std::move(notices));
}
void FakeBackend::id_einreihen(std::string operation, std::string id) {
  std::lock_guard g(mutex_);
  z_.ids[std::move(operation)].push_back(std::move(id));
}
void FakeBackend::anhang_setzen(const ids::ItemId& nachricht, std::string anhang_id, kb::Anhanginhalt inhalt) {
  std::lock_guard g(mutex_);
  z_.anhaenge[{nachricht.text(), std::move(anhang_id)}] = std::move(inhalt);
}

void FakeBackend::anhang_vorher(std::function<void()> haken) {
  std::lock_guard g(mutex_);
  z_.anhang_vorher = std::move(haken);
}

FakeBackend::Halt FakeBackend::anhang_anhalten() {
  struct Stand {
    std::mutex m;
    std::condition_variable cv;
    bool erreicht = false, frei = false;
  };
  auto stand = std::make_shared<Stand>();
  anhang_vorher([stand] {
    std::unique_lock l(stand->m);
    stand->erreicht = true;
    stand->cv.notify_all();
    stand->cv.wait(l, [&] { return stand->frei; });
  });
  return Halt{[stand](std::chrono::milliseconds frist) {
                std::unique_lock l(stand->m);
                return stand->cv.wait_for(l, frist, [&] { return stand->erreicht; });
              },
              [stand] {
                std::lock_guard l(stand->m);
                stand->frei = true;
                stand->cv.notify_all();
              }};
}
void FakeBackend::rules_setzen(std::vector<kb::Regel> regeln) {
  std::lock_guard g(mutex_);
  z_.regeln = std::move(regeln);
}
void FakeBackend::abwesenheit_vorgeben(kb::Abwesenheit a) {
  std::lock_guard g(mutex_);
  z_.abwesenheit = std::move(a);
}
void FakeBackend::contacts_setzen(std::vector<model::Contact> kontakte) {
  std::lock_guard g(mutex_);
  z_.kontakte = std::move(kontakte);
}
void FakeBackend::events_setzen(std::vector<model::CalendarEvent> termine, std::vector<std::string> probleme) {
  std::lock_guard g(mutex_);
  z_.termine = std::move(termine);
  z_.probleme = std::move(probleme);
}
void FakeBackend::tasks_setzen(std::vector<model::Task> aufgaben) {
  std::lock_guard g(mutex_);
  z_.aufgaben = std::move(aufgaben);
}
void FakeBackend::notes_setzen(std::vector<model::Note> notizen) {
  std::lock_guard g(mutex_);
  z_.notizen = std::move(notizen);
}
void FakeBackend::unlesbar_setzen(std::string ordner, Error fehler) {
  std::lock_guard g(mutex_);
  z_.unlesbar.insert_or_assign(std::move(ordner), std::move(fehler));
}
void FakeBackend::unlesbare_stuecke_setzen(std::vector<kb::UnlesbaresStueck> stuecke) {
  std::lock_guard g(mutex_);
  z_.unlesbare_stuecke = std::move(stuecke);
}
void FakeBackend::task_folders_setzen(std::vector<model::Sammelordner> ordner) {
  std::lock_guard g(mutex_);
  z_.aufgabenordner = std::move(ordner);
}
void FakeBackend::note_folders_setzen(std::vector<model::Sammelordner> ordner) {
  std::lock_guard g(mutex_);
  z_.notizordner = std::move(ordner);
}
void FakeBackend::contact_folders_setzen(std::vector<model::Sammelordner> ordner) {
  std::lock_guard g(mutex_);
  z_.kontaktordner = std::move(ordner);
}

// ---- observation ----

std::vector<std::string> FakeBackend::aufrufe() const {
  std::lock_guard g(mutex_);
  return z_.aufrufe;
}
std::size_t FakeBackend::anzahl(std::string_view operation) const {
  std::lock_guard g(mutex_);
  return static_cast<std::size_t>(std::count_if(z_.aufrufe.begin(), z_.aufrufe.end(), [&](const std::string& a) {
    return a.size() > operation.size() && a.compare(0, operation.size(), operation) == 0 && a[operation.size()] == '(';
  }));
}
std::vector<FakeBackend::Mutation> FakeBackend::angewandt() const {
  std::lock_guard g(mutex_);
  return z_.angewandt;
}
std::vector<model::Contact> FakeBackend::kontakte() const {
  std::lock_guard g(mutex_);
  return z_.kontakte;
}
std::vector<model::Task> FakeBackend::aufgaben() const {
  std::lock_guard g(mutex_);
  return z_.aufgaben;
}
std::vector<model::Note> FakeBackend::notizen() const {
  std::lock_guard g(mutex_);
  return z_.notizen;
}
std::vector<model::CalendarEvent> FakeBackend::termine() const {
  std::lock_guard g(mutex_);
  return z_.termine;
}
std::optional<kb::Abwesenheit> FakeBackend::abwesenheit_stand() const {
  std::lock_guard g(mutex_);
  return z_.abwesenheit;
}
std::vector<kb::NeueRegel> FakeBackend::neue_regeln() const {
  std::lock_guard g(mutex_);
  return z_.neue_regeln;
}

// ---- helpers ----

std::optional<FakeBackend::Error> FakeBackend::aufruf(std::string_view operation, std::string argumente) {
  z_.aufrufe.push_back(fmt::format("{}({})", operation, argumente));
  const auto it = z_.fehler.find(operation);
  if (it == z_.fehler.end() || it->second.empty()) return std::nullopt;
  Error e = std::move(it->second.front());
  it->second.pop_front();
  return e;
}

std::string FakeBackend::naechste_id(std::string_view operation, const std::string& bisher, std::string_view vorsilbe) {
  const auto it = z_.ids.find(operation);
  if (it != z_.ids.end() && !it->second.empty()) {
    std::string id = std::move(it->second.front());
    it->second.pop_front();
    return id;
  }
  if (!bisher.empty()) return bisher;
  return fmt::format("{}-{}", vorsilbe, ++z_.zaehler);
}

#define KORBEL_FAKE_FEHLER(op, args) \
  if (auto fehler_ = aufruf(op, args)) return std::unexpected(std::move(*fehler_))

// ---- Backend ----

FakeBackend::Capabilities FakeBackend::capabilities() const {
  std::lock_guard g(mutex_);
  return z_.capabilities;
}

FakeBackend::Ergebnis<std::vector<model::Folder>> FakeBackend::folders() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("folders", "");
  return z_.folders;
}

FakeBackend::Ergebnis<FakeBackend::ChangeBatch> FakeBackend::sync(const ids::CollectionId& collection,
                                                                  const kb::SyncOptions& options) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("sync", fmt::format("{}, state={}, since={}", collection.text(), opt_text(options.state),
                                         opt_zahl(options.since)));
  const auto it = z_.seiten.find({collection.text(), options.state});
  if (it != z_.seiten.end()) return it->second;
  return ChangeBatch{.state = options.state.value_or(""), .more = false, .full = !options.state};
}

std::optional<std::uint64_t> FakeBackend::estimate(const ids::CollectionId& collection,
                                                   const kb::SyncOptions& options) {
  std::lock_guard g(mutex_);
  if (aufruf("estimate", fmt::format("{}, state={}, since={}", collection.text(), opt_text(options.state),
                                     opt_zahl(options.since)))) {
    return std::nullopt;
  }
  return z_.estimate;
}

FakeBackend::Ergebnis<std::vector<FakeBackend::Item>> FakeBackend::fetch(std::span<const ids::ItemId> ids_) {
  std::lock_guard g(mutex_);
  std::string liste;
  for (const auto& id : ids_) liste += (liste.empty() ? "" : ", ") + id.text();
  KORBEL_FAKE_FEHLER("fetch", liste);
  std::vector<Item> items;
  for (const auto& id : ids_) {
    if (const auto it = z_.items.find(id.text()); it != z_.items.end()) items.push_back(it->second);
  }
  return items;
}

FakeBackend::Ergebnis<std::vector<FakeBackend::MutationResult>> FakeBackend::apply(std::vector<Mutation> mutations) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("apply", fmt::format("{} Auftraege", mutations.size()));
  // A delivery is announced right before it leaves, as a real backend does after its probe; what is kept back
  // never arrives.
  for (auto& m : mutations) {
    if (auto melder = std::exchange(m.absendemelder, nullptr); melder && !melder->vor_dem_absenden()) {
      return std::unexpected(Error::other("Vor dem Absenden zurückgehalten"));
    }
  }
  const auto anzahl = mutations.size();
  // Taken over, not copied: a mail's MIME text can be tens of megabytes.
  z_.angewandt.insert(z_.angewandt.end(), std::make_move_iterator(mutations.begin()),
                      std::make_move_iterator(mutations.end()));
  if (!z_.apply_ergebnisse.empty()) {
    auto r = std::move(z_.apply_ergebnisse.front());
    z_.apply_ergebnisse.pop_front();
    return r;
  }
  return std::vector<MutationResult>(anzahl, MutationResult{MutationResult::Applied{}});
}

FakeBackend::Ergebnis<void> FakeBackend::folder_empty(const ids::FolderId& folder) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("folder_empty", folder.text());
  return {};
}

FakeBackend::Ergebnis<model::Folder> FakeBackend::folder_create(std::string_view name,
                                                                const std::optional<ids::FolderId>& parent) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("folder_create", fmt::format("{}, {}", name, parent ? parent->text() : "-"));
  model::Folder f{.id = ids::FolderId(naechste_id("folder_create", "", "ordner")),
                  .name = std::string(name),
                  .parent = parent,
                  .role = model::FolderRole::other};
  z_.folders.push_back(f);
  return f;
}

FakeBackend::Ergebnis<std::vector<FakeBackend::Notification>> FakeBackend::watch(const ids::FolderId& folder,
                                                                                 std::stop_token) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("watch", folder.text());
  if (z_.notices.empty()) return std::vector<Notification>{};
  auto n = std::move(z_.notices.front());
  z_.notices.pop_front();
  return n;
}

FakeBackend::Ergebnis<kb::Anhanginhalt> FakeBackend::attachment(const ids::ItemId& message,
                                                                std::string_view attachment_id) {
  std::function<void()> vorher;
  {
    std::lock_guard g(mutex_);
    vorher = z_.anhang_vorher;
  }
  if (vorher) vorher();
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("attachment", fmt::format("{}, {}", message.text(), attachment_id));
  const auto it = z_.anhaenge.find({message.text(), std::string(attachment_id)});
  if (it == z_.anhaenge.end()) return std::unexpected(Error::not_found(std::string(attachment_id)));
  return it->second;
}

FakeBackend::Ergebnis<std::vector<kb::Regel>> FakeBackend::rules() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("rules", "");
  return z_.regeln;
}

FakeBackend::Ergebnis<void> FakeBackend::rule_create(kb::NeueRegel regel) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("rule_create", fmt::format("{}, {}, {}", regel.name, regel.von, regel.ziel));
  z_.regeln.push_back(kb::Regel{.id = naechste_id("rule_create", "", "regel"),
                                .name = regel.name,
                                .aktiv = true,
                                .von = {regel.von},
                                .ziel = ids::FolderId(regel.ziel)});
  z_.neue_regeln.push_back(std::move(regel));
  return {};
}

FakeBackend::Ergebnis<void> FakeBackend::rule_delete(std::string_view rule_id) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("rule_delete", std::string(rule_id));
  entfernen(z_.regeln, [&](const kb::Regel& r) { return r.id == rule_id; });
  return {};
}

FakeBackend::Ergebnis<kb::Abwesenheit> FakeBackend::abwesenheit() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("abwesenheit", "");
  return z_.abwesenheit.value_or(kb::Abwesenheit{});
}

FakeBackend::Ergebnis<void> FakeBackend::abwesenheit_setzen(const kb::Abwesenheit& a) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("abwesenheit_setzen",
                     fmt::format("{}, {}", kb::abwesenheitsstand_text(a.stand), kb::aussenkreis_text(a.aussenkreis)));
  z_.abwesenheit = a;
  return {};
}

FakeBackend::Ergebnis<std::vector<model::Contact>> FakeBackend::contacts() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("contacts", "");
  return z_.kontakte;
}

FakeBackend::Ergebnis<std::vector<model::Contact>> FakeBackend::contacts_in(const ids::CollectionId& collection) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("contacts_in", collection.text());
  std::vector<model::Contact> r;
  for (const auto& k : z_.kontakte) {
    if (k.collection == collection) r.push_back(k);
  }
  return r;
}

FakeBackend::Ergebnis<kb::Teilweise<model::Contact>> FakeBackend::contacts_teilweise(
    const ids::CollectionId& collection) {
  auto alle = contacts_in(collection);
  if (!alle) return std::unexpected(std::move(alle.error()));
  std::lock_guard g(mutex_);
  return kb::Teilweise<model::Contact>{.stuecke = std::move(*alle), .unlesbare_stuecke = z_.unlesbare_stuecke};
}

FakeBackend::Ergebnis<kb::Termine> FakeBackend::events(std::int64_t von, std::int64_t bis) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("events", fmt::format("{}, {}", von, bis));
  kb::Termine t{.probleme = z_.probleme, .unlesbar = z_.unlesbare_stuecke};
  for (const auto& e : z_.termine) {
    if (e.beginn_ms <= bis && std::max(e.ende_ms, e.beginn_ms) >= von) t.events.push_back(e);
  }
  return t;
}

FakeBackend::Ergebnis<void> FakeBackend::einladung_beantworten(const ids::ItemId& message,
                                                               kb::Einladungsantwort antwort,
                                                               const std::optional<std::string>& kommentar,
                                                               bool senden) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("einladung_beantworten", fmt::format("{}, {}, {}, {}", message.text(), antwort_name(antwort),
                                                          opt_text(kommentar), senden ? "senden" : "still"));
  return {};
}

FakeBackend::Ergebnis<std::vector<model::Task>> FakeBackend::tasks() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("tasks", "");
  return z_.aufgaben;
}

namespace {

template <class T>
korbel_core::backend::Teilweise<T> ohne_unlesbare(const std::vector<T>& alle,
                                                  const std::map<std::string, korbel_core::error::Error>& weg,
                                                  const std::vector<korbel_core::backend::UnlesbaresStueck>& stuecke) {
  korbel_core::backend::Teilweise<T> teil;
  for (const auto& [id, fehler] : weg) teil.unlesbar.push_back({ids::CollectionId(id), "Ordner " + id, fehler});
  teil.unlesbare_stuecke = stuecke;
  for (const T& t : alle) {
    if (!weg.contains(t.collection.text())) teil.stuecke.push_back(t);
  }
  return teil;
}

}  // namespace

FakeBackend::Ergebnis<korbel_core::backend::Teilweise<model::Task>> FakeBackend::tasks_teilweise() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("tasks", "");
  return ohne_unlesbare(z_.aufgaben, z_.unlesbar, z_.unlesbare_stuecke);
}

FakeBackend::Ergebnis<korbel_core::backend::Teilweise<model::Note>> FakeBackend::notes_teilweise() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("notes", "");
  return ohne_unlesbare(z_.notizen, z_.unlesbar, z_.unlesbare_stuecke);
}

FakeBackend::Ergebnis<ids::TaskId> FakeBackend::task_save(const model::Task& task) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("task_save", fmt::format("{}, {}", task.id.text(), task.title));
  model::Task t = task;
  t.id = ids::TaskId(naechste_id("task_save", task.id.text(), "aufgabe"));
  const std::string alt = task.id.text();
  ersetzen_oder_anhaengen(z_.aufgaben, t,
                          [&](const model::Task& a) { return a.id == t.id || (!alt.empty() && a.id.text() == alt); });
  return t.id;
}

FakeBackend::Ergebnis<void> FakeBackend::task_delete(const model::Task& task) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("task_delete", task.id.text());
  entfernen(z_.aufgaben, [&](const model::Task& a) { return a.id == task.id; });
  return {};
}

FakeBackend::Ergebnis<std::vector<model::Sammelordner>> FakeBackend::task_folders() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("task_folders", "");
  return z_.aufgabenordner;
}

FakeBackend::Ergebnis<model::Sammelordner> FakeBackend::task_folder_create(std::string_view name) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("task_folder_create", std::string(name));
  model::Sammelordner o{.id = naechste_id("task_folder_create", "", "aufgabenordner"), .name = std::string(name)};
  z_.aufgabenordner.push_back(o);
  return o;
}

FakeBackend::Ergebnis<void> FakeBackend::task_folder_delete(const ids::CollectionId& folder) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("task_folder_delete", folder.text());
  entfernen(z_.aufgabenordner, [&](const model::Sammelordner& o) { return o.id == folder.text(); });
  return {};
}

FakeBackend::Ergebnis<ids::TaskId> FakeBackend::task_move(const model::Task& task, const ids::CollectionId& ziel) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("task_move", fmt::format("{}, {}", task.id.text(), ziel.text()));
  const ids::TaskId neu(naechste_id("task_move", task.id.text(), "aufgabe"));
  for (auto& a : z_.aufgaben) {
    if (a.id == task.id) {
      a.id = neu;
      a.collection = ziel;
    }
  }
  return neu;
}

FakeBackend::Ergebnis<std::vector<model::Note>> FakeBackend::notes() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("notes", "");
  return z_.notizen;
}

FakeBackend::Ergebnis<ids::ItemId> FakeBackend::note_save(const model::Note& note) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("note_save", fmt::format("{}, {}", note.id.text(), note.title));
  model::Note n = note;
  n.id = ids::ItemId(naechste_id("note_save", note.id.text(), "notiz"));
  const std::string alt = note.id.text();
  ersetzen_oder_anhaengen(z_.notizen, n,
                          [&](const model::Note& a) { return a.id == n.id || (!alt.empty() && a.id.text() == alt); });
  return n.id;
}

FakeBackend::Ergebnis<void> FakeBackend::note_delete(const ids::ItemId& note) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("note_delete", note.text());
  entfernen(z_.notizen, [&](const model::Note& a) { return a.id == note; });
  return {};
}

FakeBackend::Ergebnis<std::vector<model::Sammelordner>> FakeBackend::note_folders() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("note_folders", "");
  return z_.notizordner;
}

FakeBackend::Ergebnis<model::Sammelordner> FakeBackend::note_folder_create(std::string_view name) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("note_folder_create", std::string(name));
  model::Sammelordner o{.id = naechste_id("note_folder_create", "", "notizordner"), .name = std::string(name)};
  z_.notizordner.push_back(o);
  return o;
}

FakeBackend::Ergebnis<void> FakeBackend::note_folder_delete(const ids::CollectionId& folder) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("note_folder_delete", folder.text());
  entfernen(z_.notizordner, [&](const model::Sammelordner& o) { return o.id == folder.text(); });
  return {};
}

FakeBackend::Ergebnis<ids::ItemId> FakeBackend::note_move(const model::Note& note, const ids::CollectionId& ziel) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("note_move", fmt::format("{}, {}", note.id.text(), ziel.text()));
  const ids::ItemId neu(naechste_id("note_move", note.id.text(), "notiz"));
  for (auto& n : z_.notizen) {
    if (n.id == note.id) {
      n.id = neu;
      n.collection = ziel;
    }
  }
  return neu;
}

FakeBackend::Ergebnis<ids::ItemId> FakeBackend::event_save(const model::CalendarEvent& event) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("event_save", fmt::format("{}, {}", event.id.text(), event.titel));
  model::CalendarEvent e = event;
  e.id = ids::ItemId(naechste_id("event_save", event.id.text(), "termin"));
  const std::string alt = event.id.text();
  ersetzen_oder_anhaengen(z_.termine, e, [&](const model::CalendarEvent& a) {
    return a.id == e.id || (!alt.empty() && a.id.text() == alt);
  });
  return e.id;
}

FakeBackend::Ergebnis<std::optional<model::CalendarEvent>> FakeBackend::event_by_id(const ids::ItemId& event) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("event_by_id", event.text());
  for (const auto& e : z_.termine) {
    if (e.id == event) return std::optional<model::CalendarEvent>(e);
  }
  return std::optional<model::CalendarEvent>{};
}

FakeBackend::Ergebnis<void> FakeBackend::event_delete(const ids::ItemId& event) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("event_delete", event.text());
  entfernen(z_.termine, [&](const model::CalendarEvent& e) { return e.id == event; });
  return {};
}

FakeBackend::Ergebnis<std::vector<model::Sammelordner>> FakeBackend::contact_folders() {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("contact_folders", "");
  return z_.kontaktordner;
}

FakeBackend::Ergebnis<ids::ItemId> FakeBackend::contact_save(const model::Contact& contact) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("contact_save", fmt::format("{}, {}", contact.id.text(), contact.display_name));
  model::Contact k = contact;
  k.id = ids::ItemId(naechste_id("contact_save", contact.id.text(), "kontakt"));
  const std::string alt = contact.id.text();
  ersetzen_oder_anhaengen(
      z_.kontakte, k, [&](const model::Contact& a) { return a.id == k.id || (!alt.empty() && a.id.text() == alt); });
  return k.id;
}

FakeBackend::Ergebnis<void> FakeBackend::contact_delete(const ids::ItemId& contact, const ids::CollectionId& folder) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("contact_delete", fmt::format("{}, {}", contact.text(), folder.text()));
  entfernen(z_.kontakte, [&](const model::Contact& k) { return k.id == contact; });
  return {};
}

FakeBackend::Ergebnis<ids::ItemId> FakeBackend::contact_move(const ids::ItemId& contact, const ids::CollectionId& von,
                                                             const ids::CollectionId& ziel) {
  std::lock_guard g(mutex_);
  KORBEL_FAKE_FEHLER("contact_move", fmt::format("{}, {}, {}", contact.text(), von.text(), ziel.text()));
  const ids::ItemId neu(naechste_id("contact_move", contact.text(), "kontakt"));
  for (auto& k : z_.kontakte) {
    if (k.id == contact) {
      k.id = neu;
      k.collection = ziel;
    }
  }
  return neu;
}

#undef KORBEL_FAKE_FEHLER

}  // namespace korbel_testing
