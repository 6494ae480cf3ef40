#include "core/backend.hpp"

#include <array>

#include <fmt/format.h>

#include "basis/unicode.hpp"
#include "core/model.hpp"

namespace korbel_core::backend {
namespace {

template <class T>
Ergebnis<T> nicht_unterstuetzt(const char* text) {
  return std::unexpected(error::Error::unsupported(text));
}

constexpr const char* kKeineRegeln = "Regeln führt dieser Anbieter nicht.";
constexpr const char* kKeineNotizen = "Dieses Postfach fuehrt keine Notizen.";

constexpr std::array<std::string_view, 3> kStand{"aus", "an", "geplant"};
constexpr std::array<std::string_view, 3> kKreis{"niemand", "bekannte", "alle"};

template <class E, std::size_t N>
std::optional<E> aus_text(const std::array<std::string_view, N>& namen, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (namen[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string unlesbar_grund(std::string_view titel, std::string_view einzelheiten) {
  namespace uc = korbel_basis::unicode;
  constexpr std::size_t laengster_titel = 80;
  const std::string bereinigt = uc::einzeilig_bereinigen(titel);
  std::string name;
  for (const char c : uc::trimmen(bereinigt)) {
    if (c != ' ' || name.empty() || name.back() != ' ') name += c;  // one blank where breaks and runs stood
  }
  if (name.size() > laengster_titel) name = name.substr(0, uc::grenze_abrunden(name, laengster_titel)) + " …";
  std::string satz = name.empty() ? "Ein Eintrag ohne lesbaren Titel ließ sich nicht lesen."
                                  : fmt::format("Der Eintrag „{}“ ließ sich nicht lesen.", name);
  if (!einzelheiten.empty()) satz += fmt::format("{}{}", model::hinweis_details_trenner, einzelheiten);
  return satz;
}

std::string_view push_kind_text(PushKind p) noexcept { return p == PushKind::LongPoll ? "LongPoll" : "Poll"; }

std::string_view abwesenheitsstand_text(Abwesenheitsstand s) noexcept {
  return kStand[static_cast<std::size_t>(s) % kStand.size()];
}
std::optional<Abwesenheitsstand> abwesenheitsstand_aus_text(std::string_view text) noexcept {
  return aus_text<Abwesenheitsstand>(kStand, text);
}
std::string_view aussenkreis_text(Aussenkreis k) noexcept {
  return kKreis[static_cast<std::size_t>(k) % kKreis.size()];
}
std::optional<Aussenkreis> aussenkreis_aus_text(std::string_view text) noexcept {
  return aus_text<Aussenkreis>(kKreis, text);
}

const std::string& item_id_text(const Item& item) noexcept {
  return std::visit([](const auto& r) -> const std::string& { return r.id.text(); }, item);
}

std::optional<ids::FolderId> Notification::folder() const {
  if (const auto* f = std::get_if<FolderChanged>(&wert)) return f->folder;
  return std::nullopt;
}

// ---- defaults ----

std::optional<std::uint64_t> Backend::estimate(const ids::CollectionId&, const SyncOptions&) { return std::nullopt; }

Ergebnis<void> Backend::folder_empty(const ids::FolderId&) {
  return nicht_unterstuetzt<void>("Dieser Anbieter kann keinen Ordner leeren.");
}
Ergebnis<model::Folder> Backend::folder_create(std::string_view, const std::optional<ids::FolderId>&) {
  return nicht_unterstuetzt<model::Folder>("Dieser Anbieter kann keinen Ordner anlegen.");
}
Ergebnis<Anhanginhalt> Backend::attachment(const ids::ItemId&, std::string_view) {
  return std::unexpected(error::Error::protocol("Anhänge kann dieser Anbieter nicht nachliefern."));
}
Ergebnis<std::vector<Regel>> Backend::rules() { return std::unexpected(error::Error::protocol(kKeineRegeln)); }
Ergebnis<void> Backend::rule_create(NeueRegel) { return std::unexpected(error::Error::protocol(kKeineRegeln)); }
Ergebnis<void> Backend::rule_delete(std::string_view) { return std::unexpected(error::Error::protocol(kKeineRegeln)); }
Ergebnis<Abwesenheit> Backend::abwesenheit() {
  return nicht_unterstuetzt<Abwesenheit>("Dieses Postfach fuehrt keinen Abwesenheits-Assistenten.");
}
Ergebnis<void> Backend::abwesenheit_setzen(const Abwesenheit&) {
  return nicht_unterstuetzt<void>("Dieses Postfach kann den Abwesenheits-Assistenten nicht einstellen.");
}
Ergebnis<std::vector<model::Contact>> Backend::contacts() { return std::vector<model::Contact>{}; }
Ergebnis<std::vector<model::Contact>> Backend::contacts_in(const ids::CollectionId& collection) {
  if (collection.leer()) return contacts();
  return std::vector<model::Contact>{};
}
Ergebnis<Teilweise<model::Contact>> Backend::contacts_teilweise(const ids::CollectionId& collection) {
  auto alle = contacts_in(collection);
  if (!alle) return std::unexpected(std::move(alle.error()));
  return Teilweise<model::Contact>{.stuecke = std::move(*alle)};
}
Ergebnis<Termine> Backend::events(std::int64_t, std::int64_t) { return Termine{}; }
Ergebnis<void> Backend::einladung_beantworten(const ids::ItemId&, Einladungsantwort, const std::optional<std::string>&,
                                              bool) {
  return nicht_unterstuetzt<void>("Dieses Postfach kann Besprechungsanfragen nicht beantworten.");
}
Ergebnis<std::optional<model::Zusage>> Backend::einladung_stand(const ids::ItemId&) {
  return std::optional<model::Zusage>(model::Zusage::offen);
}
Ergebnis<std::vector<model::Task>> Backend::tasks() { return std::vector<model::Task>{}; }
Ergebnis<Teilweise<model::Task>> Backend::tasks_teilweise() {
  auto alle = tasks();
  if (!alle) return std::unexpected(std::move(alle.error()));
  return Teilweise<model::Task>{.stuecke = std::move(*alle)};
}
Ergebnis<ids::TaskId> Backend::task_save(const model::Task&) {
  return nicht_unterstuetzt<ids::TaskId>("Dieses Postfach kann keine Aufgaben schreiben.");
}
Ergebnis<std::optional<ids::TaskId>> Backend::task_created(const model::Task& task) {
  auto alle = tasks();
  if (!alle) return std::unexpected(std::move(alle.error()));
  for (const auto& t : *alle) {
    if (t.title == task.title && (task.collection.leer() || t.collection == task.collection)) {
      return std::optional<ids::TaskId>(t.id);
    }
  }
  return std::optional<ids::TaskId>();
}
Ergebnis<void> Backend::task_delete(const model::Task&) {
  return nicht_unterstuetzt<void>("Dieses Postfach kann keine Aufgaben loeschen.");
}
Ergebnis<std::vector<model::Sammelordner>> Backend::task_folders() { return std::vector<model::Sammelordner>{}; }
Ergebnis<model::Sammelordner> Backend::task_folder_create(std::string_view) {
  return nicht_unterstuetzt<model::Sammelordner>("Dieses Postfach kann keine Aufgabenordner anlegen.");
}
Ergebnis<void> Backend::task_folder_delete(const ids::CollectionId&) {
  return nicht_unterstuetzt<void>("Dieses Postfach kann keine Aufgabenordner loeschen.");
}
Ergebnis<ids::TaskId> Backend::task_move(const model::Task&, const ids::CollectionId&) {
  return nicht_unterstuetzt<ids::TaskId>("Dieses Postfach kann Aufgaben nicht verschieben.");
}
Ergebnis<std::vector<model::Note>> Backend::notes() { return std::vector<model::Note>{}; }
Ergebnis<Teilweise<model::Note>> Backend::notes_teilweise() {
  auto alle = notes();
  if (!alle) return std::unexpected(std::move(alle.error()));
  return Teilweise<model::Note>{.stuecke = std::move(*alle)};
}
Ergebnis<ids::ItemId> Backend::note_save(const model::Note&) { return nicht_unterstuetzt<ids::ItemId>(kKeineNotizen); }
Ergebnis<std::optional<ids::ItemId>> Backend::note_created(const model::Note& note) {
  auto alle = notes();
  if (!alle) return std::unexpected(std::move(alle.error()));
  const auto gleich = [&](const model::Note& n) {
    if (n.title != note.title) return false;
    return note.html.empty() ? n.html.empty() && n.body == note.body : n.html == note.html;
  };
  for (const auto& n : *alle) {
    if (gleich(n)) return std::optional<ids::ItemId>(n.id);
  }
  return std::optional<ids::ItemId>();
}
Ergebnis<void> Backend::note_delete(const ids::ItemId&) { return nicht_unterstuetzt<void>(kKeineNotizen); }
Ergebnis<std::vector<model::Sammelordner>> Backend::note_folders() { return std::vector<model::Sammelordner>{}; }
Ergebnis<model::Sammelordner> Backend::note_folder_create(std::string_view) {
  return nicht_unterstuetzt<model::Sammelordner>("Dieses Postfach kann keine Notizordner anlegen.");
}
Ergebnis<void> Backend::note_folder_delete(const ids::CollectionId&) {
  return nicht_unterstuetzt<void>("Dieses Postfach kann keine Notizordner loeschen.");
}
Ergebnis<ids::ItemId> Backend::note_move(const model::Note&, const ids::CollectionId&) {
  return nicht_unterstuetzt<ids::ItemId>("Dieses Postfach kann Notizen nicht verschieben.");
}
Ergebnis<ids::ItemId> Backend::event_save(const model::CalendarEvent&) {
  return nicht_unterstuetzt<ids::ItemId>("Dieses Postfach kann keine Termine schreiben.");
}
Ergebnis<std::optional<ids::ItemId>> Backend::event_created(const model::CalendarEvent& event) {
  auto liste = events(event.beginn_ms, event.ende_ms + 1);
  if (!liste) return std::unexpected(std::move(liste.error()));
  for (const auto& t : liste->events) {
    if (t.titel == event.titel && t.beginn_ms == event.beginn_ms && t.ende_ms == event.ende_ms) {
      return std::optional<ids::ItemId>(t.id);
    }
  }
  return std::optional<ids::ItemId>();
}
Ergebnis<std::optional<model::CalendarEvent>> Backend::event_by_id(const ids::ItemId&) {
  return nicht_unterstuetzt<std::optional<model::CalendarEvent>>(
      "Dieses Postfach kann keinen einzelnen Termin nachschlagen.");
}
Ergebnis<void> Backend::event_delete(const ids::ItemId&) {
  return nicht_unterstuetzt<void>("Dieses Postfach kann keine Termine loeschen.");
}
Ergebnis<std::vector<model::Sammelordner>> Backend::contact_folders() { return std::vector<model::Sammelordner>{}; }
Ergebnis<ids::ItemId> Backend::contact_save(const model::Contact&) {
  return nicht_unterstuetzt<ids::ItemId>("Dieses Postfach kann keine Kontakte schreiben.");
}
Ergebnis<std::optional<ids::ItemId>> Backend::contact_created(const model::Contact& contact) {
  auto alle = contacts();
  if (!alle) return std::unexpected(std::move(alle.error()));
  for (const auto& k : *alle) {
    if (k.display_name == contact.display_name && (contact.collection.leer() || k.collection == contact.collection)) {
      return std::optional<ids::ItemId>(k.id);
    }
  }
  return std::optional<ids::ItemId>();
}
Ergebnis<void> Backend::contact_delete(const ids::ItemId&, const ids::CollectionId&) {
  return nicht_unterstuetzt<void>("Dieses Postfach kann keine Kontakte loeschen.");
}
Ergebnis<ids::ItemId> Backend::contact_move(const ids::ItemId&, const ids::CollectionId&, const ids::CollectionId&) {
  return nicht_unterstuetzt<ids::ItemId>("Dieses Postfach kann keine Kontakte verschieben.");
}

// ---- Geteilt: plain forwarding ----

Capabilities Geteilt::capabilities() const { return innen_->capabilities(); }
Ergebnis<std::vector<model::Folder>> Geteilt::folders() { return innen_->folders(); }
Ergebnis<ChangeBatch> Geteilt::sync(const ids::CollectionId& c, const SyncOptions& o) { return innen_->sync(c, o); }
std::optional<std::uint64_t> Geteilt::estimate(const ids::CollectionId& c, const SyncOptions& o) {
  return innen_->estimate(c, o);
}
Ergebnis<std::vector<Item>> Geteilt::fetch(std::span<const ids::ItemId> i) { return innen_->fetch(i); }
Ergebnis<std::vector<MutationResult>> Geteilt::apply(std::vector<Mutation> m) { return innen_->apply(std::move(m)); }
Ergebnis<void> Geteilt::folder_empty(const ids::FolderId& f) { return innen_->folder_empty(f); }
Ergebnis<model::Folder> Geteilt::folder_create(std::string_view n, const std::optional<ids::FolderId>& p) {
  return innen_->folder_create(n, p);
}
Ergebnis<std::vector<Notification>> Geteilt::watch(const ids::FolderId& f, std::stop_token s) {
  return innen_->watch(f, std::move(s));
}
Ergebnis<Anhanginhalt> Geteilt::attachment(const ids::ItemId& m, std::string_view a) {
  return innen_->attachment(m, a);
}
Ergebnis<std::vector<Regel>> Geteilt::rules() { return innen_->rules(); }
Ergebnis<void> Geteilt::rule_create(NeueRegel r) { return innen_->rule_create(std::move(r)); }
Ergebnis<void> Geteilt::rule_delete(std::string_view r) { return innen_->rule_delete(r); }
Ergebnis<Abwesenheit> Geteilt::abwesenheit() { return innen_->abwesenheit(); }
Ergebnis<void> Geteilt::abwesenheit_setzen(const Abwesenheit& a) { return innen_->abwesenheit_setzen(a); }
Ergebnis<std::vector<model::Contact>> Geteilt::contacts() { return innen_->contacts(); }
Ergebnis<std::vector<model::Contact>> Geteilt::contacts_in(const ids::CollectionId& c) {
  return innen_->contacts_in(c);
}
Ergebnis<Teilweise<model::Contact>> Geteilt::contacts_teilweise(const ids::CollectionId& c) {
  return innen_->contacts_teilweise(c);
}
Ergebnis<Termine> Geteilt::events(std::int64_t von, std::int64_t bis) { return innen_->events(von, bis); }
Ergebnis<void> Geteilt::einladung_beantworten(const ids::ItemId& m, Einladungsantwort a,
                                              const std::optional<std::string>& k, bool s) {
  return innen_->einladung_beantworten(m, a, k, s);
}
Ergebnis<std::optional<model::Zusage>> Geteilt::einladung_stand(const ids::ItemId& m) {
  return innen_->einladung_stand(m);
}
Ergebnis<std::vector<model::Task>> Geteilt::tasks() { return innen_->tasks(); }
Ergebnis<Teilweise<model::Task>> Geteilt::tasks_teilweise() { return innen_->tasks_teilweise(); }
Ergebnis<Teilweise<model::Note>> Geteilt::notes_teilweise() { return innen_->notes_teilweise(); }
Ergebnis<ids::TaskId> Geteilt::task_save(const model::Task& t) { return innen_->task_save(t); }
Ergebnis<std::optional<ids::TaskId>> Geteilt::task_created(const model::Task& t) { return innen_->task_created(t); }
Ergebnis<void> Geteilt::task_delete(const model::Task& t) { return innen_->task_delete(t); }
Ergebnis<std::vector<model::Sammelordner>> Geteilt::task_folders() { return innen_->task_folders(); }
Ergebnis<model::Sammelordner> Geteilt::task_folder_create(std::string_view n) { return innen_->task_folder_create(n); }
Ergebnis<void> Geteilt::task_folder_delete(const ids::CollectionId& f) { return innen_->task_folder_delete(f); }
Ergebnis<ids::TaskId> Geteilt::task_move(const model::Task& t, const ids::CollectionId& z) {
  return innen_->task_move(t, z);
}
Ergebnis<std::vector<model::Note>> Geteilt::notes() { return innen_->notes(); }
Ergebnis<ids::ItemId> Geteilt::note_save(const model::Note& n) { return innen_->note_save(n); }
Ergebnis<void> Geteilt::note_delete(const ids::ItemId& n) { return innen_->note_delete(n); }
Ergebnis<std::vector<model::Sammelordner>> Geteilt::note_folders() { return innen_->note_folders(); }
Ergebnis<model::Sammelordner> Geteilt::note_folder_create(std::string_view n) { return innen_->note_folder_create(n); }
Ergebnis<void> Geteilt::note_folder_delete(const ids::CollectionId& f) { return innen_->note_folder_delete(f); }
Ergebnis<ids::ItemId> Geteilt::note_move(const model::Note& n, const ids::CollectionId& z) {
  return innen_->note_move(n, z);
}
Ergebnis<std::optional<ids::ItemId>> Geteilt::note_created(const model::Note& n) { return innen_->note_created(n); }
Ergebnis<ids::ItemId> Geteilt::event_save(const model::CalendarEvent& e) { return innen_->event_save(e); }
Ergebnis<std::optional<ids::ItemId>> Geteilt::event_created(const model::CalendarEvent& e) {
  return innen_->event_created(e);
}
Ergebnis<std::optional<model::CalendarEvent>> Geteilt::event_by_id(const ids::ItemId& e) {
  return innen_->event_by_id(e);
}
Ergebnis<void> Geteilt::event_delete(const ids::ItemId& e) { return innen_->event_delete(e); }
Ergebnis<std::vector<model::Sammelordner>> Geteilt::contact_folders() { return innen_->contact_folders(); }
Ergebnis<ids::ItemId> Geteilt::contact_save(const model::Contact& c) { return innen_->contact_save(c); }
Ergebnis<std::optional<ids::ItemId>> Geteilt::contact_created(const model::Contact& c) {
  return innen_->contact_created(c);
}
Ergebnis<void> Geteilt::contact_delete(const ids::ItemId& c, const ids::CollectionId& f) {
  return innen_->contact_delete(c, f);
}
Ergebnis<ids::ItemId> Geteilt::contact_move(const ids::ItemId& c, const ids::CollectionId& von,
                                            const ids::CollectionId& ziel) {
  return innen_->contact_move(c, von, ziel);
}

}  // namespace korbel_core::backend
