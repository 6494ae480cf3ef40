#include <gtest/gtest.h>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"
#include "app/sicht/kennung.hpp"

namespace korbel_app::api {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace ke = korbel_core::error;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;

constexpr std::string_view ich = "ich@firma.de";
constexpr std::int64_t jetzt = 0x18f2a3b4c5d;

km::Task aufgabe(std::string id, std::string ordner = "") {
  km::Task t;
  t.id = ki::TaskId(std::move(id));
  t.account = ki::AccountId(ich);
  t.title = "Bericht";
  t.due_at = 500;
  t.source_message = ki::ItemId("M1");
  t.collection = ki::CollectionId(std::move(ordner));
  t.extensions = {{"ews.changekey", "CK"}};
  return t;
}

km::Note notiz(std::string id, std::string ordner = "") {
  km::Note n;
  n.id = ki::ItemId(std::move(id));
  n.account = ki::AccountId(ich);
  n.collection = ki::CollectionId(std::move(ordner));
  n.title = "Idee";
  n.body = "Text";
  n.created_at = 100;
  n.updated_at = 200;
  return n;
}

struct AufgabenNotizenTest : ::testing::Test {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);

  void koennen(bool aufgaben, bool notizen) {
    auto c = fake->capabilities();
    c.tasks = aufgaben;
    c.notes = notizen;
    fake->capabilities_setzen(c);
  }
  std::optional<km::Task> gespeicherte_aufgabe(std::string_view id) { return api.store().aufgabe(ich, id).value(); }
  std::optional<km::Note> gespeicherte_notiz(std::string_view id) { return api.store().notiz(ich, id).value(); }
};

// ---- saving ----

TEST_F(AufgabenNotizenTest, LeererTitelScheitertVorAllem) {
  EXPECT_EQ(fehlertext(api.aufgabe_speichern("fremd@x.de", {.id = "a1-2", .titel = " \n "}, jetzt)),
            "Eine Aufgabe braucht einen Titel.");
  EXPECT_TRUE(fake->aufrufe().empty());
}

TEST_F(AufgabenNotizenTest, NeueAufgabeLiegtUnterDerKennungDesServers) {
  fake->id_einreihen("task_save", "SRV-A1");
  auto id = api.aufgabe_speichern(std::nullopt, {.titel = " Bericht ", .ordner = " Ordner-1 "}, jetzt);
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_EQ(*id, "SRV-A1");
  EXPECT_EQ(fake->aufrufe(), std::vector<std::string>{"task_save(, Bericht)"});
  auto t = gespeicherte_aufgabe("SRV-A1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Bericht");
  EXPECT_EQ(t->collection.text(), "Ordner-1");
}

TEST_F(AufgabenNotizenTest, OhneAufgabenBeimAnbieterBleibtDieAufgabeHierUndKommtNieZumServer) {
  koennen(false, true);
  auto id = api.aufgabe_speichern(std::nullopt, {.titel = "Lokal"}, jetzt);
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_TRUE(id->starts_with("a18f2a3b4c5d-")) << *id;
  EXPECT_GE(id->size(), std::string("a18f2a3b4c5d-").size() + 8);
  EXPECT_TRUE(sicht::ist_eigene_kennung("a", *id));
  ASSERT_TRUE(gespeicherte_aufgabe(*id));

  koennen(true, true);
  auto wieder = api.aufgabe_speichern(std::nullopt, {.id = *id, .titel = "Lokal 2", .erledigt = true}, jetzt + 1);
  ASSERT_EQ(fehlertext(wieder), "ok");
  EXPECT_EQ(*wieder, *id);
  EXPECT_TRUE(gespeicherte_aufgabe(*id)->completed);
  EXPECT_TRUE(fake->aufrufe().empty());
}

TEST_F(AufgabenNotizenTest, SpeichernUebernimmtUnbenanntesVomGespeichertenStand) {
  ASSERT_TRUE(api.store().aufgabe_merken(aufgabe("A1", "Ordner-1")));
  auto id = api.aufgabe_speichern(std::nullopt, {.id = "A1", .titel = "Neu", .quelle = "", .ordner = "  "}, jetzt);
  ASSERT_EQ(fehlertext(id), "ok");
  km::Task erwartet = aufgabe("A1", "Ordner-1");
  erwartet.title = "Neu";
  erwartet.due_at = std::nullopt;            // an absent due date clears it
  erwartet.source_message = ki::ItemId("");  // present but empty is stored as such
  EXPECT_EQ(gespeicherte_aufgabe("A1"), erwartet);
  ASSERT_EQ(fake->aufgaben().size(), 1u);
  EXPECT_EQ(fake->aufgaben()[0], erwartet);

  ASSERT_EQ(fehlertext(api.aufgabe_speichern(std::nullopt, {.id = "A1", .titel = "Neu"}, jetzt)), "ok");
  EXPECT_EQ(gespeicherte_aufgabe("A1")->source_message, ki::ItemId(""));
}

TEST_F(AufgabenNotizenTest, AbgelehntesSpeichernLaesstDenSpeicherUnberuehrt) {
  ASSERT_TRUE(api.store().aufgabe_merken(aufgabe("A1")));
  fake->fehler_einreihen("task_save", ke::Error::server(500, "kaputt"));
  EXPECT_EQ(fehlertext(api.aufgabe_speichern(std::nullopt, {.id = "A1", .titel = "Neu"}, jetzt)),
            "Postfach: Der Server meldet einen Fehler (500): kaputt");
  EXPECT_EQ(gespeicherte_aufgabe("A1"), aufgabe("A1"));
}

TEST_F(AufgabenNotizenTest, NurLokalGiltNurFuerNeueNotizen) {
  auto lokal = api.notiz_speichern(std::nullopt, std::nullopt, " Titel ", " Text ", "<p>x</p>", true, jetzt);
  ASSERT_EQ(fehlertext(lokal), "ok");
  EXPECT_TRUE(sicht::ist_eigene_kennung("n", *lokal)) << *lokal;
  EXPECT_EQ(fake->anzahl("note_save"), 0u);
  auto n = gespeicherte_notiz(*lokal);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "Titel");
  EXPECT_EQ(n->body, " Text ");
  EXPECT_EQ(n->html, "<p>x</p>");

  ASSERT_TRUE(api.store().notiz_merken(notiz("N1", "NO-1")));
  auto server = api.notiz_speichern(std::nullopt, "N1", "  ", "neu", "", true, jetzt);
  ASSERT_EQ(fehlertext(server), "ok");
  EXPECT_EQ(*server, "N1");
  EXPECT_EQ(fake->aufrufe().back(), "note_save(N1, )");
  km::Note erwartet = notiz("N1", "NO-1");
  erwartet.title = "";
  erwartet.body = "neu";
  erwartet.updated_at = jetzt;
  EXPECT_EQ(gespeicherte_notiz("N1"), erwartet);
}

TEST_F(AufgabenNotizenTest, NeueNotizBekommtJetztAlsBeideZeiten) {
  fake->id_einreihen("note_save", "SRV-N1");
  ASSERT_EQ(fehlertext(api.notiz_speichern(std::nullopt, " ", "T", "x", "", false, 1000)), "ok");
  ASSERT_EQ(fehlertext(api.notiz_speichern(std::nullopt, "SRV-N1", "T", "y", "", false, 2000)), "ok");
  auto n = gespeicherte_notiz("SRV-N1");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->created_at, 1000);
  EXPECT_EQ(n->updated_at, 2000);
}

// ---- removing ----

TEST_F(AufgabenNotizenTest, EntfernenFragtDenServerNurNachGespeichertem) {
  fake->tasks_setzen({aufgabe("A9")});
  fake->notes_setzen({notiz("N9")});
  auto a = api.aufgabe_entfernen(std::nullopt, "A9");
  ASSERT_EQ(fehlertext(a), "ok");
  EXPECT_FALSE(*a);
  auto n = api.notiz_entfernen(std::nullopt, "N9");
  ASSERT_EQ(fehlertext(n), "ok");
  EXPECT_EQ(*n, dto::NotizWegDto{});
  EXPECT_TRUE(fake->aufrufe().empty());
}

TEST_F(AufgabenNotizenTest, UnbekannteKennungBeimServerLoeschtNurHier) {
  ASSERT_TRUE(api.store().notiz_merken(notiz("N1")));
  ASSERT_TRUE(api.store().aufgabe_merken(aufgabe("A1")));
  fake->fehler_einreihen("note_delete", ke::Error::server(500, "ErrorItemNotFound: weg"));
  fake->fehler_einreihen("task_delete", ke::Error::protocol("ErrorInvalidIdMalformed"));

  auto n = api.notiz_entfernen(std::nullopt, "N1");
  ASSERT_EQ(fehlertext(n), "ok");
  EXPECT_TRUE(n->weg);
  EXPECT_EQ(n->hinweis,
            "Der Anbieter kennt diese Notiz nicht (Der Server meldet einen Fehler (500): ErrorItemNotFound: weg). Sie "
            "lag nur auf diesem Rechner und ist jetzt weg.");
  auto a = api.aufgabe_entfernen(std::nullopt, "A1");
  ASSERT_EQ(fehlertext(a), "ok");
  EXPECT_TRUE(*a);
  EXPECT_FALSE(gespeicherte_notiz("N1"));
  EXPECT_FALSE(gespeicherte_aufgabe("A1"));
}

TEST_F(AufgabenNotizenTest, AndereServerfehlerBehaltenDenEintrag) {
  ASSERT_TRUE(api.store().notiz_merken(notiz("N1")));
  ASSERT_TRUE(api.store().aufgabe_merken(aufgabe("A1")));
  // Refused by the server (one it could not reach keeps the delete instead).
  fake->fehler_einreihen("note_delete", ke::Error::protocol("errorItemNotFound"));
  fake->fehler_einreihen("task_delete", ke::Error::server(403, "Zugriff verweigert"));
  EXPECT_EQ(fehlertext(api.notiz_entfernen(std::nullopt, "N1")),
            "Postfach: Unerwartete Antwort des Anbieters: errorItemNotFound");
  EXPECT_EQ(fehlertext(api.aufgabe_entfernen(std::nullopt, "A1")),
            "Postfach: Der Server meldet einen Fehler (403): Zugriff verweigert");
  EXPECT_TRUE(gespeicherte_notiz("N1"));
  EXPECT_TRUE(gespeicherte_aufgabe("A1"));
}

TEST_F(AufgabenNotizenTest, OhneUnterstuetzungOderMitEigenerKennungWirdNurHierGeloescht) {
  const std::string eigene_a = sicht::neue_kennung("a", jetzt);
  const std::string eigene_n = sicht::neue_kennung("n", jetzt);
  for (const auto& id : {std::string("A1"), eigene_a}) ASSERT_TRUE(api.store().aufgabe_merken(aufgabe(id)));
  for (const auto& id : {std::string("N1"), eigene_n}) ASSERT_TRUE(api.store().notiz_merken(notiz(id)));

  EXPECT_TRUE(api.aufgabe_entfernen(std::nullopt, eigene_a).value());
  EXPECT_TRUE(api.notiz_entfernen(std::nullopt, eigene_n).value().weg);
  koennen(false, false);
  EXPECT_TRUE(api.aufgabe_entfernen(std::nullopt, "A1").value());
  EXPECT_TRUE(api.notiz_entfernen(std::nullopt, "N1").value().weg);
  EXPECT_TRUE(fake->aufrufe().empty());
}

// ---- moving ----

TEST_F(AufgabenNotizenTest, VerschiebenAmServerErsetztDieZeile) {
  ASSERT_TRUE(api.store().aufgabe_merken(aufgabe("A1", "alt")));
  ASSERT_TRUE(api.store().notiz_merken(notiz("N1", "alt")));

  EXPECT_EQ(api.aufgabe_ablegen(std::nullopt, "A1", "alt").value(), "A1");
  EXPECT_TRUE(fake->aufrufe().empty());

  fake->id_einreihen("task_move", "A1-neu");
  fake->id_einreihen("note_move", "N1-neu");
  EXPECT_EQ(api.aufgabe_ablegen(std::nullopt, "A1", "neu").value(), "A1-neu");
  EXPECT_EQ(api.notiz_ablegen(std::nullopt, "N1", "neu").value(), "N1-neu");
  EXPECT_FALSE(gespeicherte_aufgabe("A1"));
  EXPECT_FALSE(gespeicherte_notiz("N1"));
  EXPECT_EQ(gespeicherte_aufgabe("A1-neu"), aufgabe("A1-neu", "neu"));
  EXPECT_EQ(gespeicherte_notiz("N1-neu"), notiz("N1-neu", "neu"));  // the change time stays

  fake->fehler_einreihen("task_move", ke::Error::other("nein"));
  EXPECT_EQ(fehlertext(api.aufgabe_ablegen(std::nullopt, "A1-neu", "dritt")), "Postfach: nein");
  EXPECT_EQ(gespeicherte_aufgabe("A1-neu"), aufgabe("A1-neu", "neu"));
}

TEST_F(AufgabenNotizenTest, VerschiebenOhneServerAendertNurDenOrdner) {
  const std::string eigene = sicht::neue_kennung("a", jetzt);
  ASSERT_TRUE(api.store().aufgabe_merken(aufgabe(eigene, "alt")));
  ASSERT_TRUE(api.store().notiz_merken(notiz("N1", "alt")));
  koennen(true, false);

  EXPECT_EQ(api.aufgabe_ablegen(std::nullopt, eigene, " neu ").value(), eigene);
  EXPECT_EQ(api.notiz_ablegen(std::nullopt, "N1", " neu ").value(), "N1");
  EXPECT_EQ(gespeicherte_aufgabe(eigene)->collection.text(), "neu");
  EXPECT_EQ(gespeicherte_notiz("N1")->collection.text(), "neu");
  EXPECT_TRUE(fake->aufrufe().empty());

  EXPECT_EQ(fehlertext(api.aufgabe_ablegen(std::nullopt, "A9", "x")), "Diese Aufgabe gibt es hier nicht.");
  EXPECT_EQ(fehlertext(api.notiz_ablegen(std::nullopt, "N9", "x")), "Diese Notiz gibt es hier nicht.");
}

TEST(AufgabenRouting, AngebundenesKontoGehtAnSeinenServerEinNichtAngebundenesBleibtHier) {
  testhilfe::Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  auto geteilt = std::make_shared<FakeBackend>();
  Api api = kern(haupt, ich, dir.pfad());
  ASSERT_EQ(fehlertext(api.geteilt_anbinden("team@firma.de", testhilfe::geteilt(geteilt))), "ok");

  auto id = api.aufgabe_speichern(" team@firma.de ", {.titel = "Team"}, jetzt);
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_EQ(geteilt->anzahl("task_save"), 1u);
  EXPECT_TRUE(api.store().aufgabe("team@firma.de", *id).value());

  // An account known to the store but not attached now: no server, the note stays on this machine.
  ASSERT_TRUE(api.store().ensure_account("frueher@firma.de", "frueher@firma.de", "frueher@firma.de", "eas"));
  auto lokal = api.notiz_speichern("frueher@firma.de", std::nullopt, "T", "x", "", false, jetzt);
  ASSERT_EQ(fehlertext(lokal), "ok");
  EXPECT_TRUE(sicht::ist_eigene_kennung("n", *lokal));
  EXPECT_TRUE(api.store().notiz("frueher@firma.de", *lokal).value());
  EXPECT_TRUE(haupt->aufrufe().empty());
}

// ---- notes the server did not take ----

// A note whose save fails stays on this computer under its editor's token; whatever the failure, a later save under
// the token makes one note at the server: after an answer that was lost (the note is there already), after a
// request that never arrived, and after a refusal.
TEST(BehalteneNotizen, EntstehenAmServerNurEinmal) {
  struct Fall {
    const char* name;
    ke::Error fehler;
    bool kam_doch_an;  // the first try created the note, only its answer was lost
    bool sucht;        // the second try looks for the note first
  };
  const Fall faelle[] = {
      {"Antwort verloren", ke::Error::network("Die Verbindung zu 127.0.0.1 brach ab."), true, true},
      {"nie angekommen", ke::Error::network("Keine Verbindung zu 127.0.0.1."), false, true},
      {"abgewiesen", ke::Error::server(400, "ErrorInvalidRequest"), false, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto fake = std::make_shared<FakeBackend>();
    Api api = kern(fake);
    fake->fehler_einreihen("note_save", f.fehler);
    EXPECT_EQ(fehlertext(api.notiz_speichern(std::nullopt, std::nullopt, "Idee", "Text", "", false, jetzt, "m-1")),
              "Postfach: " + f.fehler.text());
    auto behalten = api.notizentwuerfe(std::nullopt);
    ASSERT_TRUE(behalten);
    ASSERT_EQ(behalten->size(), 1u);
    EXPECT_EQ((*behalten)[0].marke, "m-1");
    EXPECT_EQ((*behalten)[0].titel, "Idee");
    EXPECT_EQ((*behalten)[0].fehler, "Postfach: " + f.fehler.text());
    EXPECT_TRUE((*behalten)[0].id.empty());
    if (f.kam_doch_an) {
      km::Note da = notiz("SRV-1");
      da.title = "Idee";
      da.body = "Text";
      fake->notes_setzen({da});
    }

    auto id = api.notiz_speichern(std::nullopt, std::nullopt, "Idee", "Text, weiter", "", false, jetzt + 1, "m-1");
    ASSERT_EQ(fehlertext(id), "ok");
    EXPECT_EQ(fake->anzahl("notes"), f.sucht ? 1u : 0u);
    ASSERT_EQ(fake->notizen().size(), 1u);
    EXPECT_EQ(fake->notizen()[0].body, "Text, weiter");
    EXPECT_EQ(fake->notizen()[0].id.text(), *id);
    if (f.kam_doch_an) {
      EXPECT_EQ(*id, "SRV-1");
    }
    EXPECT_TRUE(api.notizentwuerfe(std::nullopt)->empty());
    // The editor still holds the token without the id: its next save changes the same note.
    ASSERT_EQ(fehlertext(
                  api.notiz_speichern(std::nullopt, std::nullopt, "Idee", "Text, fertig", "", false, jetzt + 2, "m-1")),
              "ok");
    ASSERT_EQ(fake->notizen().size(), 1u);
    EXPECT_EQ(fake->notizen()[0].body, "Text, fertig");
    EXPECT_EQ(api.store().notiz(ich, *id).value()->body, "Text, fertig");
  }
}

// The editor still open on a note the core saved by itself meanwhile saves the same content once more: it is at the
// server already and is not written again; what the user typed after it is.
TEST_F(AufgabenNotizenTest, WasDerNachtragSchonGespeichertHatGehtNichtNochEinmal) {
  koennen(true, true);
  fake->fehler_einreihen("note_save", ke::Error::network("Keine Verbindung zu 127.0.0.1."));
  EXPECT_FALSE(
      api.notiz_speichern(std::nullopt, std::nullopt, "Zug", "Im Zug", "<div>Im Zug</div>", false, jetzt, "fenster-1"));
  ASSERT_EQ(api.entwuerfe_nachtragen(jetzt + 1)->gespeichert, 1u);
  const auto versuche = fake->anzahl("note_save");
  ASSERT_EQ(fake->notizen().size(), 1u);
  const auto id = fake->notizen()[0].id.text();

  auto gleich = api.notiz_speichern(std::nullopt, std::nullopt, "Zug", "Im Zug", "<div>Im Zug</div>", false, jetzt + 2,
                                    "fenster-1");
  ASSERT_EQ(fehlertext(gleich), "ok");
  EXPECT_EQ(*gleich, id);
  EXPECT_EQ(fake->anzahl("note_save"), versuche);

  auto weiter = api.notiz_speichern(std::nullopt, std::nullopt, "Zug", "Im Zug, weiter", "<div>Im Zug, weiter</div>",
                                    false, jetzt + 3, "fenster-1");
  ASSERT_EQ(fehlertext(weiter), "ok");
  EXPECT_EQ(*weiter, id);
  EXPECT_EQ(fake->anzahl("note_save"), versuche + 1);
  ASSERT_EQ(fake->notizen().size(), 1u);
  EXPECT_EQ(fake->notizen()[0].body, "Im Zug, weiter");
}

// The core saves what it kept once the server answers, the newest version of a note only; a deleted note's kept
// versions go with it, and a note the mailbox cannot take waits.
TEST_F(AufgabenNotizenTest, BehalteneNotizenGehenNachDemAusfallVonSelbstZumServer) {
  koennen(true, true);
  ASSERT_TRUE(api.store().notiz_merken(notiz("N1")));
  ASSERT_TRUE(api.store().notiz_merken(notiz("N2")));
  fake->notes_setzen({notiz("N1"), notiz("N2")});  // the server holds what the store mirrored
  const auto weg = ke::Error::network("Keine Verbindung zu 127.0.0.1.");
  for (int i = 0; i < 4; ++i) fake->fehler_einreihen("note_save", weg);
  EXPECT_FALSE(api.notiz_speichern(std::nullopt, "N1", "Idee", "alt", "", false, jetzt, "fenster-1"));
  EXPECT_FALSE(api.notiz_speichern(std::nullopt, "N1", "Idee", "neu", "", false, jetzt + 1, "fenster-2"));
  EXPECT_FALSE(api.notiz_speichern(std::nullopt, "N2", "Weg", "x", "", false, jetzt + 2, "fenster-3"));
  EXPECT_FALSE(api.notiz_speichern(std::nullopt, std::nullopt, "Neu", "y", "", false, jetzt + 3, "fenster-4"));
  ASSERT_EQ(api.notizentwuerfe(std::nullopt)->size(), 4u);

  // Deleted while the server is away: gone here at once with its version, the delete kept for the server.
  fake->fehler_einreihen("note_delete", weg);
  ASSERT_EQ(fehlertext(api.notiz_entfernen(std::nullopt, "N2")), "ok");
  EXPECT_FALSE(gespeicherte_notiz("N2"));
  EXPECT_EQ(api.notizentwuerfe(std::nullopt)->size(), 3u);

  auto gespeichert = api.entwuerfe_nachtragen(jetzt + 10);
  ASSERT_EQ(fehlertext(gespeichert), "ok");
  EXPECT_EQ(gespeichert->gespeichert, 3u);  // N1, the new note and the delete
  EXPECT_EQ(fake->anzahl("note_delete"), 2u);
  EXPECT_TRUE(api.notizentwuerfe(std::nullopt)->empty());
  EXPECT_EQ(gespeicherte_notiz("N1")->body, "neu");
  EXPECT_EQ(fake->anzahl("note_save"), 4u + 2u);  // the four failed tries, then N1 once and the new note
  ASSERT_EQ(fake->notizen().size(), 2u);
  EXPECT_EQ(api.entwuerfe_nachtragen(jetzt + 20)->gespeichert, 0u);
  EXPECT_EQ(fake->notizen().size(), 2u);
}

}  // namespace
}  // namespace korbel_app::api
