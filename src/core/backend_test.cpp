#include "core/backend.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/backend_json.hpp"

namespace korbel_core::backend {
namespace {

// Provides only what every backend must; everything else comes from the defaults.
class Minimal : public Backend {
 public:
  Capabilities capabilities() const override { return {.mail = true}; }
  Ergebnis<std::vector<model::Folder>> folders() override { return std::vector<model::Folder>{}; }
  Ergebnis<ChangeBatch> sync(const ids::CollectionId&, const SyncOptions&) override {
    return ChangeBatch{.state = "s1", .more = true};
  }
  Ergebnis<std::vector<Item>> fetch(std::span<const ids::ItemId>) override { return std::vector<Item>{}; }
  Ergebnis<std::vector<MutationResult>> apply(std::vector<Mutation> mutations) override {
    std::vector<MutationResult> r;
    for (std::size_t i = 0; i < mutations.size(); ++i) {
      if (i == 1) {
        r.push_back({MutationResult::Failed{"abgelehnt", false}});
      } else {
        r.push_back({MutationResult::Applied{}});
      }
    }
    return r;
  }
  Ergebnis<std::vector<Notification>> watch(const ids::FolderId&, std::stop_token) override {
    return std::vector<Notification>{};
  }
  Ergebnis<std::vector<model::Contact>> contacts() override {
    ++kontaktabrufe;
    return Backend::contacts();
  }
  int kontaktabrufe = 0;
};

std::string fehlertext(const auto& r) { return r ? std::string("ok") : r.error().text(); }

TEST(Backend, VorgabenAntwortenSofort) {
  Minimal b;
  const ids::ItemId id("I");
  const ids::CollectionId c("C");
  const struct {
    std::string ergebnis;
    std::string erwartet;
  } faelle[] = {
      {fehlertext(b.rules()), "Unerwartete Antwort des Anbieters: Regeln führt dieser Anbieter nicht."},
      {fehlertext(b.rule_create({})), "Unerwartete Antwort des Anbieters: Regeln führt dieser Anbieter nicht."},
      {fehlertext(b.rule_delete("r")), "Unerwartete Antwort des Anbieters: Regeln führt dieser Anbieter nicht."},
      {fehlertext(b.attachment(id, "a")),
       "Unerwartete Antwort des Anbieters: Anhänge kann dieser Anbieter nicht nachliefern."},
      {fehlertext(b.folder_empty(ids::FolderId("f"))), "Nicht unterstützt: Dieser Anbieter kann keinen Ordner leeren."},
      {fehlertext(b.folder_create("x", std::nullopt)),
       "Nicht unterstützt: Dieser Anbieter kann keinen Ordner anlegen."},
      {fehlertext(b.abwesenheit()), "Nicht unterstützt: Dieses Postfach fuehrt keinen Abwesenheits-Assistenten."},
      {fehlertext(b.abwesenheit_setzen({})),
       "Nicht unterstützt: Dieses Postfach kann den Abwesenheits-Assistenten nicht einstellen."},
      {fehlertext(b.einladung_beantworten(id, Einladungsantwort::zusagen, std::nullopt, true)),
       "Nicht unterstützt: Dieses Postfach kann Besprechungsanfragen nicht beantworten."},
      {fehlertext(b.task_save({})), "Nicht unterstützt: Dieses Postfach kann keine Aufgaben schreiben."},
      {fehlertext(b.task_delete({})), "Nicht unterstützt: Dieses Postfach kann keine Aufgaben loeschen."},
      {fehlertext(b.task_folder_create("x")), "Nicht unterstützt: Dieses Postfach kann keine Aufgabenordner anlegen."},
      {fehlertext(b.task_folder_delete(c)), "Nicht unterstützt: Dieses Postfach kann keine Aufgabenordner loeschen."},
      {fehlertext(b.task_move({}, c)), "Nicht unterstützt: Dieses Postfach kann Aufgaben nicht verschieben."},
      {fehlertext(b.note_save({})), "Nicht unterstützt: Dieses Postfach fuehrt keine Notizen."},
      {fehlertext(b.note_delete(id)), "Nicht unterstützt: Dieses Postfach fuehrt keine Notizen."},
      {fehlertext(b.note_folder_create("x")), "Nicht unterstützt: Dieses Postfach kann keine Notizordner anlegen."},
      {fehlertext(b.note_folder_delete(c)), "Nicht unterstützt: Dieses Postfach kann keine Notizordner loeschen."},
      {fehlertext(b.note_move({}, c)), "Nicht unterstützt: Dieses Postfach kann Notizen nicht verschieben."},
      {fehlertext(b.event_save({})), "Nicht unterstützt: Dieses Postfach kann keine Termine schreiben."},
      {fehlertext(b.event_by_id(id)), "Nicht unterstützt: Dieses Postfach kann keinen einzelnen Termin nachschlagen."},
      {fehlertext(b.event_delete(id)), "Nicht unterstützt: Dieses Postfach kann keine Termine loeschen."},
      {fehlertext(b.contact_save({})), "Nicht unterstützt: Dieses Postfach kann keine Kontakte schreiben."},
      {fehlertext(b.contact_delete(id, c)), "Nicht unterstützt: Dieses Postfach kann keine Kontakte loeschen."},
      {fehlertext(b.contact_move(id, c, c)), "Nicht unterstützt: Dieses Postfach kann keine Kontakte verschieben."},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.ergebnis, f.erwartet);

  EXPECT_TRUE(b.rules().error().ist<error::Protocol>());
  EXPECT_TRUE(b.event_by_id(id).error().ist<error::Unsupported>());
  EXPECT_EQ(b.estimate(c, {}), std::nullopt);
  EXPECT_TRUE(b.tasks().value().empty());
  EXPECT_TRUE(b.notes().value().empty());
  EXPECT_TRUE(b.task_folders().value().empty());
  EXPECT_TRUE(b.note_folders().value().empty());
  EXPECT_TRUE(b.contact_folders().value().empty());
  const auto termine = b.events(0, 1).value();
  EXPECT_TRUE(termine.events.empty());
  EXPECT_TRUE(termine.probleme.empty());
}

TEST(Backend, ContactsInFragtNurBeiLeererSammlungNachContacts) {
  Minimal b;
  EXPECT_TRUE(b.contacts_in(ids::CollectionId("")).value().empty());
  EXPECT_EQ(b.kontaktabrufe, 1);
  EXPECT_TRUE(b.contacts_in(ids::CollectionId("Ordner")).value().empty());
  EXPECT_EQ(b.kontaktabrufe, 1);
}

TEST(Backend, GeteiltLeitetAnDieInstanzWeiter) {
  auto innen = std::make_shared<Minimal>();
  Geteilt g(innen);
  EXPECT_TRUE(g.capabilities().mail);
  g.contacts_in(ids::CollectionId(""));
  EXPECT_EQ(innen->kontaktabrufe, 1);

  std::vector<Mutation> drei(3, Mutation{Mutation::Delete{ids::ItemId("x")}});
  const auto ergebnisse = g.apply(std::move(drei)).value();
  ASSERT_EQ(ergebnisse.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<MutationResult::Failed>(ergebnisse[1].wert));
  EXPECT_TRUE(std::holds_alternative<MutationResult::Applied>(ergebnisse[2].wert));

  const auto seite = g.sync(ids::CollectionId("c"), {}).value();
  EXPECT_TRUE(seite.more);
  EXPECT_TRUE(seite.changes.empty());
}

TEST(Backend, ItemUndNotificationHelfer) {
  const Item item = model::Contact{.id = ids::ItemId("K7")};
  EXPECT_EQ(item_id_text(item), "K7");
  EXPECT_EQ((Notification{Notification::FolderChanged{ids::FolderId("F")}}.folder()), ids::FolderId("F"));
  EXPECT_EQ((Notification{Notification::Resync{}}.folder()), std::nullopt);
}

TEST(BackendJson, CapabilitiesUndRegeln) {
  const auto wert = capabilities_wert({.mail = true, .push = PushKind::LongPoll, .einladungen = true});
  EXPECT_EQ(wert.size(), 12u);
  EXPECT_EQ(wert.dump(),
            R"({"mail":true,"calendar":false,"contacts":false,"tasks":false,"notes":false,"push":"LongPoll",)"
            R"("writable":false,"rules":false,"ordner_anlegen":false,"ablage_anlegen":false,"abwesenheit":false,)"
            R"("einladungen":true})");
  EXPECT_EQ(capabilities_wert({}).at("push"), "Poll");

  const Regel r{"R1", "Chef", true, {"chef@firma.de"}, std::nullopt};
  EXPECT_EQ(regel_wert(r).dump(), R"({"id":"R1","name":"Chef","aktiv":true,"von":["chef@firma.de"],"ziel":null})");
  const std::vector<Regel> regeln{r, {"R2", "", false, {}, ids::FolderId("F")}};
  EXPECT_EQ(regeln_wert(regeln)[1]["ziel"], "F");
}

}  // namespace
}  // namespace korbel_core::backend
