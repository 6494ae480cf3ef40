#include <gtest/gtest.h>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"

namespace korbel_app::api {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace ke = korbel_core::error;
using korbel_core::backend::Einladungsantwort;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;

constexpr std::string_view ich = "ich@firma.de";

km::CalendarEvent gespeicherter_termin() {
  km::CalendarEvent t;
  t.id = ki::ItemId("T1");
  t.account = ki::AccountId(ich);
  t.collection = ki::CollectionId("Kalender-2");
  t.titel = "Alt";
  t.beginn_ms = 1000;
  t.ende_ms = 2000;
  t.ort = "Raum 1";
  t.nachricht = "Agenda";
  t.organisator = km::Address{.name = "Chefin", .email = "chefin@firma.de"};
  t.teilnehmer = {km::Address{.name = std::nullopt, .email = "a@firma.de"}};
  t.wiederholung = "FREQ=WEEKLY;BYDAY=MO";
  t.extensions = {{"ews.changekey", "CK1"}};
  return t;
}

struct TermineTest : ::testing::Test {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);
};

TEST_F(TermineTest, NeuerTerminGehtLeerAnDenServerUndLiegtDannUnterDessenKennung) {
  fake->id_einreihen("event_save", "SRV-1");
  TerminEingabe e{.titel = "  Planung  ",
                  .beginnMs = 5000,
                  .endeMs = 5000,
                  .ort = "   ",
                  .teilnehmer = {" b@firma.de ", "   ", "c@firma.de"},
                  .serie = " FREQ=DAILY "};
  auto id = api.termin_speichern(std::nullopt, e);
  ASSERT_TRUE(id) << fehlertext(id);
  EXPECT_EQ(*id, "SRV-1");

  // A series is read back for the dates the server gives it; an open one for the whole window the store holds.
  ASSERT_EQ(fake->aufrufe().size(), 2u);
  EXPECT_EQ(fake->aufrufe()[0], "event_save(, Planung)");
  EXPECT_TRUE(fake->aufrufe()[1].starts_with("events(")) << fake->aufrufe()[1];
  auto gespeichert = api.store().termin(ich, "SRV-1");
  ASSERT_TRUE(gespeichert && *gespeichert);
  const km::CalendarEvent& t = **gespeichert;
  EXPECT_EQ(t.titel, "Planung");
  EXPECT_EQ(t.account.text(), ich);
  EXPECT_EQ(t.collection.text(), "");
  EXPECT_EQ(t.ort, std::nullopt);
  EXPECT_EQ(t.organisator, std::nullopt);
  EXPECT_EQ(t.wiederholung, "FREQ=DAILY");
  EXPECT_EQ(t.teilnehmer, (std::vector<km::Address>{{std::nullopt, "b@firma.de"}, {std::nullopt, "c@firma.de"}}));
}

TEST_F(TermineTest, GeaenderterTerminBehaeltTeilnehmerBeschreibungUndSerie) {
  ASSERT_TRUE(api.store().termin_merken(gespeicherter_termin()));
  TerminEingabe e{.id = "T1", .titel = "Neu", .beginnMs = 3000, .endeMs = 4000, .teilnehmer = {"x@firma.de"}};
  auto id = api.termin_speichern(std::nullopt, e);
  ASSERT_TRUE(id) << fehlertext(id);
  EXPECT_EQ(*id, "T1");

  auto t = api.store().termin(ich, "T1");
  ASSERT_TRUE(t && *t);
  km::CalendarEvent erwartet = gespeicherter_termin();
  erwartet.titel = "Neu";
  erwartet.beginn_ms = 3000;
  erwartet.ende_ms = 4000;
  erwartet.ort = std::nullopt;  // a location is not carried over
  EXPECT_EQ(**t, erwartet);
  ASSERT_EQ(fake->termine().size(), 1u);
  EXPECT_EQ(fake->termine()[0], erwartet);
}

TEST_F(TermineTest, UngueltigeEingabenErreichenWederSpeicherNochServer) {
  struct Fall {
    TerminEingabe eingabe;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {{.titel = "  ", .beginnMs = 10, .endeMs = 5}, "Ein Termin braucht einen Titel."},
      {{.titel = "X", .beginnMs = 10, .endeMs = 9}, "Der Termin endet vor seinem Beginn."},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(fehlertext(api.termin_speichern("gibt-es-nicht@x.de", f.eingabe)), f.text);
  }
  EXPECT_EQ(fehlertext(api.termin_entfernen(std::nullopt, " \t")), "Kein Termin genannt.");
  EXPECT_EQ(fehlertext(api.einladung_beantworten(std::nullopt, "", Einladungsantwort::zusagen, std::nullopt, true)),
            "Keine Nachricht genannt.");
  EXPECT_TRUE(fake->aufrufe().empty());
}

TEST_F(TermineTest, AbgelehnteAenderungLaesstDenSpeicherUnberuehrt) {
  ASSERT_TRUE(api.store().termin_merken(gespeicherter_termin()));
  fake->fehler_einreihen("event_save", ke::Error::server(503, "Wartung"));
  auto id = api.termin_speichern(std::nullopt, {.id = "T1", .titel = "Neu", .beginnMs = 1, .endeMs = 2});
  EXPECT_EQ(fehlertext(id), "Postfach: Der Server meldet einen Fehler (503): Wartung");
  EXPECT_EQ(api.store().termin(ich, "T1").value(), gespeicherter_termin());
}

TEST_F(TermineTest, EntfernenFragtErstDenServer) {
  ASSERT_TRUE(api.store().termin_merken(gespeicherter_termin()));
  fake->fehler_einreihen("event_delete", ke::Error::other("ErrorItemNotFound"));
  EXPECT_EQ(fehlertext(api.termin_entfernen(std::nullopt, "T1")), "Postfach: ErrorItemNotFound");
  EXPECT_TRUE(api.store().termin(ich, "T1").value());

  EXPECT_EQ(fehlertext(api.termin_entfernen(std::nullopt, "T1")), "ok");
  EXPECT_FALSE(api.store().termin(ich, "T1").value());
}

TEST_F(TermineTest, HolenLiestNurVomServer) {
  fake->events_setzen({gespeicherter_termin()});
  auto da = api.termin_holen(std::nullopt, "T1");
  ASSERT_TRUE(da && *da) << fehlertext(da);
  EXPECT_EQ((*da)->titel, "Alt");
  EXPECT_EQ((*da)->organisator, "Chefin");
  EXPECT_TRUE((*da)->serie);

  auto weg = api.termin_holen(std::nullopt, "T9");
  ASSERT_TRUE(weg) << fehlertext(weg);
  EXPECT_FALSE(*weg);
  EXPECT_FALSE(api.store().termin(ich, "T1").value());
}

TEST_F(TermineTest, EinladungsantwortWirdAnDerNachrichtVermerkt) {
  km::Message m;
  m.id = ki::ItemId("M1");
  m.account = ki::AccountId(ich);
  m.folder = ki::FolderId("INBOX");
  m.subject = "Einladung";
  m.received_at = 1;
  m.anlass = km::AnlassTermin{.start = 10, .einladung = km::Einladungsart::anfrage};
  ASSERT_TRUE(api.store().upsert_message(m));

  ASSERT_EQ(fehlertext(api.einladung_beantworten(" ", "M1", Einladungsantwort::vorbehalt, "gern", false)), "ok");
  EXPECT_EQ(fake->aufrufe().back(), "einladung_beantworten(M1, vorbehalt, gern, still)");
  auto zeile = api.store().message_row(ich, "M1").value();
  ASSERT_TRUE(zeile && zeile->anlass);
  EXPECT_EQ(std::get<km::AnlassTermin>(*zeile->anlass).zusage, km::Zusage::vorbehalt);

  fake->fehler_einreihen("einladung_beantworten", ke::Error::protocol("keine Anfrage"));
  EXPECT_EQ(fehlertext(api.einladung_beantworten(std::nullopt, "M1", Einladungsantwort::absagen, std::nullopt, true)),
            "Postfach: Unerwartete Antwort des Anbieters: keine Anfrage");
  zeile = api.store().message_row(ich, "M1").value();
  EXPECT_EQ(std::get<km::AnlassTermin>(*zeile->anlass).zusage, km::Zusage::vorbehalt);

  auto ohne = fake->capabilities();
  ohne.einladungen = false;
  fake->capabilities_setzen(ohne);
  EXPECT_EQ(fehlertext(api.einladung_beantworten(std::nullopt, "M1", Einladungsantwort::zusagen, std::nullopt, true)),
            "ich@firma.de kann Besprechungsanfragen nicht beantworten — das Postfach ist über einen Anbieter "
            "angebunden, der dafür keinen Weg hat.");
}

TEST(TermineOhnePostfach, PlatzhalterLehntAbUndNichtsWirdGespeichert) {
  auto api = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(api);
  EXPECT_EQ(fehlertext(api->termin_speichern(std::nullopt, {.titel = "X", .beginnMs = 1, .endeMs = 2})),
            "Postfach: Nicht unterstützt: Dieses Postfach kann keine Termine schreiben.");
  EXPECT_EQ(fehlertext(api->termin_holen(std::nullopt, "T1")),
            "Postfach: Nicht unterstützt: Dieses Postfach kann keinen einzelnen Termin nachschlagen.");
  EXPECT_EQ(fehlertext(api->einladung_beantworten(std::nullopt, "M1", Einladungsantwort::zusagen, std::nullopt, true)),
            " kann Besprechungsanfragen nicht beantworten — das Postfach ist über einen Anbieter angebunden, der "
            "dafür keinen Weg hat.");
}

TEST(TermineRouting, AngebundenesPostfachSchreibtUnterSeinemKonto) {
  testhilfe::Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  auto geteilt = std::make_shared<FakeBackend>();
  Api api = kern(haupt, ich, dir.pfad());
  ASSERT_EQ(fehlertext(api.geteilt_anbinden("team@firma.de", testhilfe::geteilt(geteilt))), "ok");
  geteilt->id_einreihen("event_save", "G1");

  auto id = api.termin_speichern("team@firma.de", {.titel = "Team", .beginnMs = 1, .endeMs = 2});
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_TRUE(haupt->aufrufe().empty());
  EXPECT_EQ(geteilt->anzahl("event_save"), 1u);
  EXPECT_TRUE(api.store().termin("team@firma.de", "G1").value());
  EXPECT_FALSE(api.store().termin(ich, "G1").value());

  // A blank or padded name reaches the same mailbox as the server call and files the row under its id.
  geteilt->id_einreihen("event_save", "G2");
  ASSERT_EQ(fehlertext(api.termin_speichern(" team@firma.de ", {.titel = "Team", .beginnMs = 1, .endeMs = 2})), "ok");
  EXPECT_TRUE(api.store().termin("team@firma.de", "G2").value());
  haupt->id_einreihen("event_save", "H1");
  ASSERT_EQ(fehlertext(api.termin_speichern("   ", {.titel = "Ich", .beginnMs = 1, .endeMs = 2})), "ok");
  EXPECT_EQ(haupt->anzahl("event_save"), 1u);
  EXPECT_TRUE(api.store().termin(ich, "H1").value());

  EXPECT_EQ(fehlertext(api.termin_entfernen("fremd@firma.de", "G1")),
            "Ablage: fremd@firma.de ist hier nicht angebunden.");
  EXPECT_TRUE(api.store().termin("team@firma.de", "G1").value());
}

}  // namespace
}  // namespace korbel_app::api
