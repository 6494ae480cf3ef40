#pragma once
// A scriptable Backend for tests: pages of changes per collection and incoming state token, items for fetch,
// queued apply results and errors, settable folders, capabilities and PIM data, and a log of every call.
// Every method is safe to call from several threads at once.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.hpp"

namespace korbel_testing {

// Counts how often a backend announced that a delivery's request is about to leave, and answers as `lassen` says;
// `dabei` runs at each announcement (to look at the server at that very moment).
struct Absendezeuge final : korbel_core::backend::Absendemelder {
  int gemeldet = 0;
  bool lassen = true;
  std::function<void()> dabei;
  bool vor_dem_absenden() override {
    ++gemeldet;
    if (dabei) dabei();
    return lassen;
  }
};

class FakeBackend final : public korbel_core::backend::Backend {
 public:
  using Capabilities = korbel_core::backend::Capabilities;
  using ChangeBatch = korbel_core::backend::ChangeBatch;
  using Item = korbel_core::backend::Item;
  using Mutation = korbel_core::backend::Mutation;
  using MutationResult = korbel_core::backend::MutationResult;
  using Notification = korbel_core::backend::Notification;
  using Error = korbel_core::error::Error;
  template <class T>
  using Ergebnis = korbel_core::backend::Ergebnis<T>;

  // Starts with every capability and push kind Poll, no folders, no data.
  FakeBackend();

  // ---- script ----
  void capabilities_setzen(const Capabilities& c);
  void folders_setzen(std::vector<korbel_core::model::Folder> folders);
  // The page sync answers for `collection` when called with `state` (none: a listing from scratch). Without
  // a scripted page sync answers an empty page that keeps the incoming state (full when there was none).
  void seite_setzen(const korbel_core::ids::CollectionId& collection, std::optional<std::string> state,
                    ChangeBatch seite);
  void estimate_setzen(std::optional<std::uint64_t> anzahl);
  // fetch answers stored items by their id and leaves unknown ids out.
  void item_setzen(Item item);
  void item_entfernen(const korbel_core::ids::ItemId& id);
  // Each apply call takes the next queued list; without one every mutation is Applied without a new id.
  void apply_einreihen(std::vector<MutationResult> ergebnisse);
  // The next call of `operation` (its name, e.g. "sync", "task_save") fails with `fehler`; queued per name.
  // For estimate, which has no error, a queued error makes it answer nothing.
  void fehler_einreihen(std::string operation, Error fehler);
  // The next watch pass answers these notices; without, an empty pass.
  void watch_einreihen(std::vector<Notification> notices);
  // The id the next save or move of `operation` answers (else: the record's id, or a new one when empty).
  void id_einreihen(std::string operation, std::string id);
  void anhang_setzen(const korbel_core::ids::ItemId& nachricht, std::string anhang_id,
                     korbel_core::backend::Anhanginhalt inhalt);
  // Runs at the start of every attachment call, outside the fake's lock: a test holds a download there.
  void anhang_vorher(std::function<void()> haken);
  // Holds every attachment call at its start until `freigeben`; `erreicht` waits up to `frist` for the first one.
  struct Halt {
    std::function<bool(std::chrono::milliseconds frist)> erreicht;
    std::function<void()> freigeben;
  };
  Halt anhang_anhalten();
  void rules_setzen(std::vector<korbel_core::backend::Regel> regeln);
  void abwesenheit_vorgeben(korbel_core::backend::Abwesenheit a);
  void contacts_setzen(std::vector<korbel_core::model::Contact> kontakte);
  void events_setzen(std::vector<korbel_core::model::CalendarEvent> termine, std::vector<std::string> probleme = {});
  void tasks_setzen(std::vector<korbel_core::model::Task> aufgaben);
  void notes_setzen(std::vector<korbel_core::model::Note> notizen);
  void task_folders_setzen(std::vector<korbel_core::model::Sammelordner> ordner);
  // The task or note folder `ordner` cannot be read: the partial listings leave its items out and name it.
  void unlesbar_setzen(std::string ordner, Error fehler);
  // The listed entries (contacts, events, tasks, notes alike) the partial listings name as not readable.
  void unlesbare_stuecke_setzen(std::vector<korbel_core::backend::UnlesbaresStueck> stuecke);
  void note_folders_setzen(std::vector<korbel_core::model::Sammelordner> ordner);
  void contact_folders_setzen(std::vector<korbel_core::model::Sammelordner> ordner);

  // ---- observation ----
  // Every call in order, as "name(arg, arg)", e.g. "sync(INBOX, state=-, since=-)".
  std::vector<std::string> aufrufe() const;
  std::size_t anzahl(std::string_view operation) const;
  // Every mutation passed to apply, in order.
  std::vector<Mutation> angewandt() const;
  // The current PIM data (saves and deletes change it).
  std::vector<korbel_core::model::Contact> kontakte() const;
  std::vector<korbel_core::model::Task> aufgaben() const;
  std::vector<korbel_core::model::Note> notizen() const;
  std::vector<korbel_core::model::CalendarEvent> termine() const;
  std::optional<korbel_core::backend::Abwesenheit> abwesenheit_stand() const;
  std::vector<korbel_core::backend::NeueRegel> neue_regeln() const;

  // ---- Backend ----
  Capabilities capabilities() const override;
  Ergebnis<std::vector<korbel_core::model::Folder>> folders() override;
  Ergebnis<ChangeBatch> sync(const korbel_core::ids::CollectionId& collection,
                             const korbel_core::backend::SyncOptions& options) override;
  std::optional<std::uint64_t> estimate(const korbel_core::ids::CollectionId& collection,
                                        const korbel_core::backend::SyncOptions& options) override;
  Ergebnis<std::vector<Item>> fetch(std::span<const korbel_core::ids::ItemId> ids) override;
  Ergebnis<std::vector<MutationResult>> apply(std::vector<Mutation> mutations) override;
  Ergebnis<void> folder_empty(const korbel_core::ids::FolderId& folder) override;
  Ergebnis<korbel_core::model::Folder> folder_create(std::string_view name,
                                                     const std::optional<korbel_core::ids::FolderId>& parent) override;
  Ergebnis<std::vector<Notification>> watch(const korbel_core::ids::FolderId& folder, std::stop_token stop) override;
  Ergebnis<korbel_core::backend::Anhanginhalt> attachment(const korbel_core::ids::ItemId& message,
                                                          std::string_view attachment_id) override;
  Ergebnis<std::vector<korbel_core::backend::Regel>> rules() override;
  Ergebnis<void> rule_create(korbel_core::backend::NeueRegel regel) override;
  Ergebnis<void> rule_delete(std::string_view rule_id) override;
  Ergebnis<korbel_core::backend::Abwesenheit> abwesenheit() override;
  Ergebnis<void> abwesenheit_setzen(const korbel_core::backend::Abwesenheit& abwesenheit) override;
  Ergebnis<std::vector<korbel_core::model::Contact>> contacts() override;
  Ergebnis<std::vector<korbel_core::model::Contact>> contacts_in(
      const korbel_core::ids::CollectionId& collection) override;
  Ergebnis<korbel_core::backend::Teilweise<korbel_core::model::Contact>> contacts_teilweise(
      const korbel_core::ids::CollectionId& collection) override;
  Ergebnis<korbel_core::backend::Termine> events(std::int64_t von, std::int64_t bis) override;
  Ergebnis<void> einladung_beantworten(const korbel_core::ids::ItemId& message,
                                       korbel_core::backend::Einladungsantwort antwort,
                                       const std::optional<std::string>& kommentar, bool senden) override;
  Ergebnis<std::vector<korbel_core::model::Task>> tasks() override;
  Ergebnis<korbel_core::backend::Teilweise<korbel_core::model::Task>> tasks_teilweise() override;
  Ergebnis<korbel_core::backend::Teilweise<korbel_core::model::Note>> notes_teilweise() override;
  Ergebnis<korbel_core::ids::TaskId> task_save(const korbel_core::model::Task& task) override;
  Ergebnis<void> task_delete(const korbel_core::model::Task& task) override;
  Ergebnis<std::vector<korbel_core::model::Sammelordner>> task_folders() override;
  Ergebnis<korbel_core::model::Sammelordner> task_folder_create(std::string_view name) override;
  Ergebnis<void> task_folder_delete(const korbel_core::ids::CollectionId& folder) override;
  Ergebnis<korbel_core::ids::TaskId> task_move(const korbel_core::model::Task& task,
                                               const korbel_core::ids::CollectionId& ziel) override;
  Ergebnis<std::vector<korbel_core::model::Note>> notes() override;
  Ergebnis<korbel_core::ids::ItemId> note_save(const korbel_core::model::Note& note) override;
  Ergebnis<void> note_delete(const korbel_core::ids::ItemId& note) override;
  Ergebnis<std::vector<korbel_core::model::Sammelordner>> note_folders() override;
  Ergebnis<korbel_core::model::Sammelordner> note_folder_create(std::string_view name) override;
  Ergebnis<void> note_folder_delete(const korbel_core::ids::CollectionId& folder) override;
  Ergebnis<korbel_core::ids::ItemId> note_move(const korbel_core::model::Note& note,
                                               const korbel_core::ids::CollectionId& ziel) override;
  Ergebnis<korbel_core::ids::ItemId> event_save(const korbel_core::model::CalendarEvent& event) override;
  Ergebnis<std::optional<korbel_core::model::CalendarEvent>> event_by_id(
      const korbel_core::ids::ItemId& event) override;
  Ergebnis<void> event_delete(const korbel_core::ids::ItemId& event) override;
  Ergebnis<std::vector<korbel_core::model::Sammelordner>> contact_folders() override;
  Ergebnis<korbel_core::ids::ItemId> contact_save(const korbel_core::model::Contact& contact) override;
  Ergebnis<void> contact_delete(const korbel_core::ids::ItemId& contact,
                                const korbel_core::ids::CollectionId& folder) override;
  Ergebnis<korbel_core::ids::ItemId> contact_move(const korbel_core::ids::ItemId& contact,
                                                  const korbel_core::ids::CollectionId& von,
                                                  const korbel_core::ids::CollectionId& ziel) override;

 private:
  struct Zustand {
    Capabilities capabilities;
    std::vector<korbel_core::model::Folder> folders;
    std::map<std::pair<std::string, std::optional<std::string>>, ChangeBatch> seiten;
    std::optional<std::uint64_t> estimate;
    std::map<std::string, Item> items;
    std::deque<std::vector<MutationResult>> apply_ergebnisse;
    std::map<std::string, std::deque<Error>, std::less<>> fehler;
    std::deque<std::vector<Notification>> notices;
    std::map<std::string, std::deque<std::string>, std::less<>> ids;
    std::map<std::pair<std::string, std::string>, korbel_core::backend::Anhanginhalt> anhaenge;
    std::function<void()> anhang_vorher;
    std::vector<korbel_core::backend::Regel> regeln;
    std::vector<korbel_core::backend::NeueRegel> neue_regeln;
    std::optional<korbel_core::backend::Abwesenheit> abwesenheit;
    std::vector<korbel_core::model::Contact> kontakte;
    std::vector<korbel_core::model::CalendarEvent> termine;
    std::vector<std::string> probleme;
    std::vector<korbel_core::model::Task> aufgaben;
    std::vector<korbel_core::model::Note> notizen;
    std::vector<korbel_core::model::Sammelordner> aufgabenordner, notizordner, kontaktordner;
    std::map<std::string, Error> unlesbar;
    std::vector<korbel_core::backend::UnlesbaresStueck> unlesbare_stuecke;
    std::vector<std::string> aufrufe;
    std::vector<Mutation> angewandt;
    std::uint64_t zaehler = 0;
  };

  // Logs the call and answers the queued error of `operation`, if any. Caller holds the lock.
  std::optional<Error> aufruf(std::string_view operation, std::string argumente);
  // The queued id of `operation`, else `bisher` when not empty, else a new one from `vorsilbe`.
  std::string naechste_id(std::string_view operation, const std::string& bisher, std::string_view vorsilbe);

  mutable std::mutex mutex_;
  Zustand z_;
};

}  // namespace korbel_testing
