#include <nlohmann/json.hpp>

#include "core/mutation_json.hpp"
#include "shell/befehle/mail_testhilfe.hpp"

namespace korbel::mailtest {
namespace {

using nlohmann::json;

std::string marke_aus(const std::string& antwort) { return json::parse(antwort).get<std::string>(); }

bool beginnt(const std::string& text, std::string_view anfang) { return text.starts_with(anfang); }

class Aktionen : public MailTest {
 protected:
  std::vector<korbel_store::OutboxEintrag> offen(const std::string& konto = kIch) {
    auto r = store().outbox_offen(konto);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<korbel_store::OutboxEintrag>{};
  }
  bool liegt_hier(const std::string& id) {
    auto r = store().message_row(kIch, id);
    return r && r->has_value();
  }
  // The folder the message shows in here and whether its move waits for the server; "" when it is not stored.
  std::pair<std::string, bool> ort(const std::string& id) {
    auto r = store().message_row(kIch, id);
    if (!r || !*r) return {"", false};
    return {(*r)->folder, (*r)->ausstehend};
  }
};

TEST_F(Aktionen, MarkingChangesTheStoreAtOnceAndReachesTheServerQuietly) {
  ablegen(nachricht("m1"));
  EXPECT_EQ(json("gelesen", R"({"id":"m1","konto":"   ","gelesen":true})"), "null");
  EXPECT_EQ(json("markiert", R"({"id":"m1","markiert":true})"), "null");
  EXPECT_EQ(json("beantwortet", R"({"id":"m1","art":"allen"})"), "null");
  EXPECT_EQ(json("kategorien_setzen", R"({"id":"m1","kategorien":[]})"), "null");

  auto m = json::parse(json("message", R"({"id":"m1"})"));
  EXPECT_TRUE(m.at("isRead"));
  EXPECT_TRUE(m.at("isFlagged"));
  EXPECT_EQ(m.at("antwort"), "allen");
  // Replayed by the follow-up jobs, in order; none of them raises the counter.
  const auto angewandt = fake->angewandt();
  ASSERT_EQ(angewandt.size(), 4u);
  EXPECT_EQ(angewandt[0], (kb::Mutation{kb::Mutation::MarkRead{ki::ItemId("m1"), true}}));
  EXPECT_TRUE(std::holds_alternative<kb::Mutation::SetCategories>(angewandt[3].wert));
  EXPECT_TRUE(offen().empty());
  EXPECT_EQ(stand(), 0u);
}

TEST_F(Aktionen, UnknownAnswerKindIsRefusedBeforeAnythingChanges) {
  ablegen(nachricht("m1"));
  for (const char* art : {"Allen", "allen_geantwortet", "", " geantwortet", "keine"}) {
    EXPECT_EQ(json("beantwortet", nlohmann::json({{"id", "m1"}, {"art", art}}).dump()),
              fehler(std::string("Unbekannte Antwortart „") + art + "“."));
  }
  EXPECT_TRUE(fake->angewandt().empty());
}

TEST_F(Aktionen, DeleteMovesToTrashAndAnswersTheToken) {
  ablegen(nachricht("m1"));
  ablegen(nachricht("m2", "Papierkorb"));
  const auto marke = marke_aus(json("loeschen", R"({"id":"m1"})"));
  EXPECT_TRUE(beginnt(marke, "weg-")) << marke;
  EXPECT_EQ(ort("m1").first, "Papierkorb");
  EXPECT_EQ(fake->angewandt().back(), (kb::Mutation{kb::Mutation::Move{ki::ItemId("m1"), ki::FolderId("Papierkorb")}}));
  EXPECT_EQ(stand(), 1u);

  const auto ziel = marke_aus(json("verschieben", R"({"id":"m2","ziel":"gibt-es-nicht"})"));
  EXPECT_TRUE(beginnt(ziel, "ruecke-")) << ziel;
  EXPECT_EQ(stand(), 2u);
}

TEST_F(Aktionen, DeleteWithoutTrashFolderQueuesDeletionAndAnswersEmpty) {
  ASSERT_TRUE(store().set_folders(kIch, std::vector<km::Folder>{ordner("INBOX", km::FolderRole::inbox)}));
  ablegen(nachricht("m1"));
  EXPECT_EQ(json("loeschen", R"({"id":"m1"})"), R"("")");
  EXPECT_EQ(fake->angewandt().back(), (kb::Mutation{kb::Mutation::Delete{ki::ItemId("m1")}}));
  EXPECT_EQ(stand(), 1u);
}

TEST_F(Aktionen, UndoWhileTheMoveStillWaits) {
  ablegen(nachricht("m1"));
  fake->item_setzen(nachricht("m1"));
  {
    // A synchronisation holds the core: the move waits in the outbox, the mail view takes it back.
    Halter sync(*zustand->kern);
    const auto marke = marke_aus(rufen("verschieben", R"({"id":"m1","ziel":"Archiv"})").json);
    EXPECT_EQ(ort("m1"), (std::pair<std::string, bool>{"Archiv", true}));
    EXPECT_EQ(rufen("auftrag_stand", nlohmann::json({{"marke", marke}}).dump()).json,
              R"({"vorhanden":true,"erledigt":false,"kennung":""})");
    EXPECT_EQ(rufen("auftrag_verwerfen", nlohmann::json({{"marke", marke}}).dump()).json, "true");
    // Back where it came from at once, before the server is asked.
    EXPECT_EQ(ort("m1"), (std::pair<std::string, bool>{"INBOX", false}));
    EXPECT_EQ(rufen("auftrag_stand", nlohmann::json({{"marke", marke}}).dump()).json,
              R"({"vorhanden":false,"erledigt":false,"kennung":""})");
  }
  laufzeit.abwarten();
  EXPECT_EQ(json("nachricht_zurueckholen", R"({"id":"m1"})"), "true");
  EXPECT_TRUE(liegt_hier("m1"));
  EXPECT_TRUE(fake->angewandt().empty());
  EXPECT_EQ(json("nachricht_zurueckholen", R"({"id":"gibt-es-nicht"})"), "false");
  EXPECT_EQ(stand(), 1u);
}

TEST_F(Aktionen, UndoAfterTheMoveWentOutUsesTheServersNewId) {
  ablegen(nachricht("m1"));
  fake->apply_einreihen({kb::MutationResult{kb::MutationResult::Applied{"m1-im-archiv"}}});
  const auto marke = marke_aus(json("verschieben", R"({"id":"m1","ziel":"Archiv"})"));
  const auto frage = nlohmann::json({{"marke", marke}}).dump();
  EXPECT_EQ(json("auftrag_stand", frage), R"({"vorhanden":true,"erledigt":true,"kennung":"m1-im-archiv"})");
  EXPECT_EQ(json("auftrag_verwerfen", frage), "false");
  EXPECT_EQ(json("postausgang_verwerfen", frage), "null");
  EXPECT_EQ(json("auftrag_stand", frage), R"({"vorhanden":false,"erledigt":false,"kennung":""})");
}

TEST_F(Aktionen, MoveRefusedForGoodBringsTheMessageBack) {
  ablegen(nachricht("m1"));
  fake->item_setzen(nachricht("m1"));
  const kb::MutationResult abgelehnt{kb::MutationResult::Failed{"Zugriff verweigert", true}};
  for (std::uint32_t i = 0; i < korbel_store::versuche_grenze; ++i) fake->apply_einreihen({abgelehnt});

  json("verschieben", R"({"id":"m1","ziel":"Archiv"})");
  EXPECT_EQ(ort("m1"), (std::pair<std::string, bool>{"Archiv", true}));
  for (std::uint32_t i = 1; i < korbel_store::versuche_grenze; ++i) EXPECT_EQ(json("postausgang_anstossen"), "0");
  // The server still holds the message where it was: it is shown there again, and the refused entry waits in the
  // outbox view for the user.
  EXPECT_EQ(ort("m1"), (std::pair<std::string, bool>{"INBOX", false}));
  EXPECT_EQ(stand(), 1u);
  auto liste = json::parse(json("postausgang"));
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_TRUE(liste[0].at("haengt"));
  EXPECT_EQ(liste[0].at("fehler"), "Zugriff verweigert");
  // Once back, further replays do not fetch it again.
  const auto geholt = fake->anzahl("fetch");
  json("postausgang_anstossen");
  EXPECT_EQ(fake->anzahl("fetch"), geholt);
}

TEST_F(Aktionen, HangingEntriesDoNotBlockTheirMailbox) {
  // Fifty given-up entries of the main mailbox, queued before anything else.
  for (int i = 0; i < 50; ++i) {
    const std::string token = "alt-" + std::to_string(i);
    ASSERT_TRUE(store().enqueue(token, kIch, kb::mutation_json({kb::Mutation::MarkRead{ki::ItemId("x"), true}}), i));
    for (std::uint32_t v = 0; v < korbel_store::versuche_grenze; ++v) ASSERT_TRUE(store().mark_failed(token, "weg"));
  }
  ablegen(nachricht("m1"));
  {
    Halter sync(*zustand->kern);
    rufen("gelesen", R"({"id":"m1","gelesen":true})");
    rufen("markiert", R"({"id":"m1","markiert":true})");
  }
  laufzeit.abwarten();
  EXPECT_EQ(fake->angewandt().size(), 2u);
  EXPECT_EQ(json::parse(json("postausgang")).size(), 50u);
}

TEST_F(Aktionen, ReplayRaisesTheCounterOnceAndCoversAttachedMailboxes) {
  auto team = std::make_shared<korbel_testing::FakeBackend>();
  ASSERT_TRUE(api().geteilt_anbinden(kTeam, korbel_app::api::testhilfe::geteilt(team)));
  const auto lesen = kb::mutation_json({kb::Mutation::MarkRead{ki::ItemId("m1"), true}});
  ASSERT_TRUE(store().enqueue("lese-1", kIch, lesen, 1));
  ASSERT_TRUE(store().enqueue("lese-2", kIch, lesen, 2));
  ASSERT_TRUE(store().enqueue("lese-3", kTeam, lesen, 3));
  // Every attached mailbox's entries are in the outbox view.
  EXPECT_EQ(json::parse(json("postausgang")).size(), 3u);

  EXPECT_EQ(json("postausgang_anstossen"), "3");
  EXPECT_EQ(stand(), 1u);
  EXPECT_EQ(team->angewandt().size(), 1u);
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  EXPECT_EQ(stand(), 1u);
  EXPECT_EQ(json("postausgang"), "[]");
}

TEST_F(Aktionen, RetryResetsAHangingEntryAndReplays) {
  ASSERT_TRUE(store().enqueue("lese-1", kIch, kb::mutation_json({kb::Mutation::MarkRead{ki::ItemId("x"), true}}), 1));
  for (std::uint32_t v = 0; v < korbel_store::versuche_grenze; ++v) ASSERT_TRUE(store().mark_failed("lese-1", "weg"));
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  EXPECT_EQ(json("postausgang_erneut", R"({"marke":"lese-1"})"), "null");
  EXPECT_EQ(json("postausgang"), "[]");
  EXPECT_EQ(stand(), 1u);
  EXPECT_EQ(json("postausgang_erneut", R"({"marke":"gibt-es-nicht"})"), "null");
  EXPECT_EQ(json("postausgang_verwerfen", R"({"marke":"gibt-es-nicht"})"), "null");
}

TEST_F(Aktionen, PoisonedCoreLeavesTheActionAnsweredAndTheEntryWaiting) {
  ablegen(nachricht("m1"));
  testhilfe::vergiften(*zustand->kern);
  EXPECT_EQ(json("gelesen", R"({"id":"m1","gelesen":true})"), "null");
  EXPECT_EQ(offen().size(), 1u);
  EXPECT_EQ(json("postausgang_anstossen"), fehler(kVergiftet));
  EXPECT_EQ(stand(), 0u);
}

TEST_F(Aktionen, WithoutAccountNothingIsChangedAndTheUserIsTold) {
  ASSERT_TRUE(store().meta_loeschen("ms_konto"));
  EXPECT_EQ(json("gelesen", R"({"id":"m1","gelesen":true})"),
            fehler("Ablage: Ohne verbundenes Postfach lässt sich keine Nachricht ändern."));
  EXPECT_TRUE(offen().empty());
}

}  // namespace
}  // namespace korbel::mailtest
