#include <gtest/gtest.h>

#include "app/api/testhilfe.hpp"
#include "app/sicht/leser.hpp"
#include "app/werkzeugruf.hpp"

namespace korbel_app::werkzeugruf {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::FakeBackend;
using nlohmann::json;

constexpr std::string_view ich = "ich@firma.de";

struct KernWerkzeugTest : ::testing::Test {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  api::Api kern = api::testhilfe::kern(fake);
  sicht::Leser leser = std::move(sicht::Leser::fluechtig().value());

  std::string rufen(std::string_view name, const char* argumente) {
    auto ergebnis = am_kern(kern, leser, name, json::parse(argumente), 5000);
    return ergebnis ? ergebnis->dump() : "Fehler: " + ergebnis.error().text();
  }
};

km::CalendarEvent termin() {
  km::CalendarEvent t;
  t.id = ki::ItemId("T1");
  t.account = ki::AccountId(ich);
  t.titel = "Alt";
  t.beginn_ms = 1000;
  t.ende_ms = 2000;
  t.ort = "Raum 1";
  return t;
}

TEST_F(KernWerkzeugTest, ReadsAreCheckedBeforeAnythingIsWritten) {
  struct Fall {
    const char* name;
    const char* argumente;
    const char* antwort;
  };
  const Fall faelle[] = {
      {"kalender.lesen", "[1]", "Fehler: Das Feld „kennung\" fehlt oder ist leer."},
      {"kalender.anlegen", R"({"titel":"A","beginnMs":5,"endeMs":5})", "Fehler: Das Ende liegt vor dem Beginn."},
      {"kalender.anlegen", R"({"titel":"A","beginnMs":2.5})",
       "Fehler: Das Feld „beginnMs\" fehlt oder ist keine Zahl."},
      {"kalender.speichern", R"({"kennung":"T9"})", "Fehler: Dieser Termin ist nicht mehr vorhanden."},
      {"kalender.speichern", R"({"kennung":"T1","endeMs":500,"beginnMs":"9"})",
       "Fehler: Das Ende muss nach dem Beginn liegen."},
      {"kalender.einladung_beantworten", R"({"antwort":"Zusagen","kennung":"M1"})",
       "Fehler: Unbekannte Einladungsantwort."},
      {"kalender.einladung_beantworten", "{}", "Fehler: Das Feld „antwort\" fehlt oder ist leer."},
      {"kontakte.speichern", R"({"name":"Anna","anschrift":"Hauptstr. 1"})", "Fehler: Die Anschrift ist ungültig."},
      {"notizen.speichern", R"({"kennung":"N1","titel":"T"})", "Fehler: Das Feld „text\" fehlt oder ist leer."},
      {"aufgaben.entfernen", R"({"kennung":"A-unbekannt"})", "Fehler: Diese Aufgabe gibt es hier nicht."},
      {"mail.suchen", R"({"frage":"x"})", "Fehler: „mail.suchen\" wird hier nicht bedient — siehe `weg()`."},
  };
  fake->events_setzen({termin()});
  for (const auto& fall : faelle) EXPECT_EQ(rufen(fall.name, fall.argumente), fall.antwort) << fall.name;
  EXPECT_EQ(fake->anzahl("event_save"), 0u);
  EXPECT_EQ(fake->anzahl("contact_save"), 0u);
  EXPECT_EQ(fake->anzahl("note_save"), 0u);
}

TEST_F(KernWerkzeugTest, CalendarToolsReachTheProvider) {
  fake->events_setzen({termin()});
  EXPECT_EQ(rufen("kalender.lesen", R"({"kennung":"T9"})"), R"({"termin":null})");
  auto gelesen = json::parse(rufen("kalender.lesen", R"({"kennung":"T1","konto":""})"));
  EXPECT_EQ(gelesen["termin"]["titel"], "Alt");

  fake->id_einreihen("event_save", "SRV-1");
  EXPECT_EQ(
      rufen("kalender.anlegen",
            R"({"titel":"Planung","beginnMs":5000,"endeMs":6000,"ort":"   ","teilnehmer":"a@firma.de, b@firma.de"})"),
      R"({"eingeladen":2,"kennung":"SRV-1"})");

  // Only the id: every value stays as stored.
  auto antwort = rufen("kalender.speichern", R"({"kennung":"T1"})");
  EXPECT_EQ(json::parse(antwort)["geaendert"], true) << antwort;
  bool gefunden = false;
  for (const auto& t : fake->termine()) {
    if (t.titel == "Alt") {
      gefunden = true;
      EXPECT_EQ(t.beginn_ms, 1000);
      EXPECT_EQ(t.ende_ms, 2000);
      EXPECT_EQ(t.ort, "Raum 1");
    }
  }
  EXPECT_TRUE(gefunden);
  EXPECT_EQ(rufen("kalender.einladung_beantworten", R"({"antwort":" zusagen ","kennung":"M1","senden":"nein"})"),
            R"({"beantwortet":true})");
}

TEST_F(KernWerkzeugTest, SavingAContactKeepsWhatTheCallDoesNotName) {
  km::Contact k;
  k.id = ki::ItemId("K1");
  k.account = ki::AccountId(ich);
  k.display_name = "Anna";
  k.emails = {"anna@x.de"};
  k.phones = {"0301"};
  k.organization = "Firma";
  k.address = km::Anschrift{};
  k.address->ort = "Berlin";
  ASSERT_TRUE(kern.store().kontakt_merken(k));
  fake->contacts_setzen({k});

  auto antwort = rufen("kontakte.speichern", R"({"konto":"ich@firma.de","kennung":"K1","name":"Anna B"})");
  ASSERT_EQ(antwort.find("Fehler"), std::string::npos) << antwort;
  std::optional<km::Contact> gefunden;
  for (const auto& c : fake->kontakte()) {
    if (c.display_name == "Anna B") gefunden = c;
  }
  ASSERT_TRUE(gefunden) << fake->kontakte().size();
  const auto& neu = *gefunden;
  EXPECT_EQ(neu.display_name, "Anna B");
  EXPECT_EQ(neu.emails, std::vector<std::string>{"anna@x.de"});
  EXPECT_EQ(neu.phones, std::vector<std::string>{"0301"});
  EXPECT_EQ(neu.organization, "Firma");
  ASSERT_TRUE(neu.address);
  EXPECT_EQ(neu.address->ort, "Berlin");
}

TEST_F(KernWerkzeugTest, NotesGetTheirTextAsParagraphs) {
  auto antwort = rufen("notizen.speichern", R"({"titel":"Liste","text":"eins\nzwei <3","nurLokal":true})");
  ASSERT_EQ(antwort.find("Fehler"), std::string::npos) << antwort;
  auto id = json::parse(antwort)["kennung"].get<std::string>();
  auto notiz = kern.store().notiz(ich, id);
  ASSERT_TRUE(notiz && *notiz);
  EXPECT_EQ((*notiz)->body, "eins\nzwei <3");
  EXPECT_EQ((*notiz)->html, "<div>eins</div><div>zwei &lt;3</div>");
}

}  // namespace
}  // namespace korbel_app::werkzeugruf
