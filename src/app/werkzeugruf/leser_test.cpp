#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/api/testhilfe.hpp"
#include "app/sicht/pim_testhilfe.hpp"
#include "app/werkzeugruf.hpp"
#include "core/mutation_json.hpp"

namespace korbel_app::werkzeugruf {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace kb = korbel_core::backend;
using nlohmann::json;
using sicht::pim_testhilfe::nachricht;

const std::string kIch = "ich@firma.de";
const std::string kTeam = "team@firma.de";
const std::string kVertrieb = "vertrieb@firma.de";

km::Folder ordner(const std::string& konto, std::string id, km::FolderRole rolle = km::FolderRole::other) {
  km::Folder f;
  f.id = ki::FolderId(id);
  f.account = ki::AccountId(konto);
  f.name = "Name " + id;
  f.role = rolle;
  return f;
}

std::string rufen(sicht::Leser& leser, std::string_view name, const std::string& argumente, int64_t jetzt = 5000) {
  auto ergebnis = am_leser(leser, name, json::parse(argumente), jetzt);
  return ergebnis ? ergebnis->dump() : "Fehler: " + ergebnis.error().text();
}

// A reader with the main mailbox and two shared ones; the main inbox holds M1 and M2.
struct LeserWerkzeugTest : ::testing::Test {
  sicht::Leser leser = sicht::pim_testhilfe::leser(kIch);

  void SetUp() override {
    auto& s = leser.store();
    for (const auto& k : {kTeam, kVertrieb}) ASSERT_TRUE(s.ensure_account(k, "Geteilt " + k, k, "ews"));
    ASSERT_TRUE(s.set_folders(
        kIch, std::vector<km::Folder>{ordner(kIch, "INBOX", km::FolderRole::inbox), ordner(kIch, "ARCHIV"),
                                      ordner(kIch, "PAPIER", km::FolderRole::trash)}));
    ASSERT_TRUE(s.set_folders(
        kTeam, std::vector<km::Folder>{ordner(kTeam, "T-IN", km::FolderRole::inbox), ordner(kTeam, "GEMEINSAM")}));
    ASSERT_TRUE(s.set_folders(kVertrieb, std::vector<km::Folder>{ordner(kVertrieb, "V-IN", km::FolderRole::inbox),
                                                                 ordner(kVertrieb, "GEMEINSAM")}));
    ASSERT_TRUE(s.upsert_message(nachricht("M1", "a@x.de", "Hallo", kIch, "INBOX", 1000)));
    ASSERT_TRUE(s.upsert_message(nachricht("M2", "b@x.de", "Servus", kIch, "INBOX", 2000)));
    ASSERT_TRUE(s.upsert_message(nachricht("NUR-TEAM", "c@x.de", "x", kTeam, "T-IN")));
    ASSERT_TRUE(s.upsert_message(nachricht("DOPPELT", "d@x.de", "x", kTeam, "T-IN")));
    ASSERT_TRUE(s.upsert_message(nachricht("DOPPELT", "d@x.de", "x", kVertrieb, "V-IN")));
  }

  size_t eingereiht() { return leser.store().outbox_offen(kIch).value().size(); }
};

TEST_F(LeserWerkzeugTest, RefusalsComeBeforeAnyChange) {
  struct Fall {
    const char* name;
    const char* argumente;
    const char* antwort;
  };
  const Fall faelle[] = {
      {"dateien.lesen", R"({"pfad":"/tmp"})", "„dateien.lesen\" bedient die Hülle, nicht der Kern."},
      {"kalender.lesen", R"({"kennung":"T1"})", "„kalender.lesen\" wird hier nicht bedient — siehe `weg()`."},
      {"mail.lesen", R"({"kennung":"  "})", "Das Feld „kennung\" fehlt oder ist leer."},
      {"mail.lesen", R"({"kennung":"M1","konto":"fremd@x.de"})",
       "Diese Nachricht gibt es im gewählten Postfach nicht: M1"},
      {"mail.lesen", R"({"kennung":"NIRGENDS"})", "Diese Nachricht gibt es im gewählten Postfach nicht: NIRGENDS"},
      {"mail.lesen", R"({"kennung":"DOPPELT"})",
       "Diese Kennung kommt in mehreren Postfächern vor. Bitte das Konto angeben."},
      {"mail.liste", R"({"ordner":"GEMEINSAM"})",
       "Diese Ordnerkennung kommt in mehreren Postfächern vor. Bitte das Konto angeben."},
      {"mail.ordner", R"({"konto":"fremd@x.de"})", "Dieses Postfach ist nicht in Vexo Pavon vorhanden: fremd@x.de"},
      {"mail.suchen", R"({"frage":" "})", "Das Feld „frage\" fehlt oder ist leer."},
      {"mail.aktionsstand", "{}", "Das Feld „marke\" fehlt oder ist leer."},
      {"mail.markieren", R"({"kennung":"M1","gelesen":"true"})",
       "Weder „gelesen\" noch „markiert\" genannt — es gäbe nichts zu tun."},
      // An unknown message is refused instead of queueing a change that reports success for nothing.
      {"mail.markieren", R"({"kennung":"UNBEKANNT","gelesen":true})",
       "Diese Nachricht gibt es im gewählten Postfach nicht: UNBEKANNT"},
      {"mail.kategorien", R"({"kennung":"NUR-TEAM","kategorien":["Rot"]})",
       "Diese Nachricht gibt es im gewählten Postfach nicht: NUR-TEAM"},
      {"mail.entfernen", R"({"kennung":"UNBEKANNT"})",
       "Diese Nachricht gibt es im gewählten Postfach nicht: UNBEKANNT"},
      {"mail.verschieben", R"({"kennung":"M1"})", "Das Feld „ordner\" fehlt oder ist leer."},
      {"mail.verschieben", R"({"kennung":"M1","ordner":"T-IN"})",
       "Diesen Ordner gibt es im gewählten Postfach nicht: T-IN"},
      {"mail.senden", R"({"an":[],"kopie":["b@x.de"],"betreff":"B","text":"T"})", "Ohne Empfänger geht das nicht."},
      {"mail.senden", R"({"an":"a@x.de"})", "Das Feld „betreff\" fehlt oder ist leer."},
      {"mail.entwurf", R"({"anhaenge":[{"kennung":"M1","anhang":"A1"}]})",
       "Anhangverweise werden im Desktop-Mitarbeiter vor der Vorschau aufgelöst. Über diesen Zugang bitte die Mail im "
       "Verfassen-Fenster vorbereiten."},
      // Advertised keys this road cannot honour are refused rather than dropped.
      {"mail.senden", R"({"an":["a@x.de"],"betreff":"B","text":"T","antwortAuf":"M1"})",
       "Antworten und Weiterleiten gehen über diesen Zugang nicht. Bitte die Mail im Verfassen-Fenster vorbereiten."},
      {"mail.entwurf", R"({"betreff":"B","text":"T","weiterleitungVon":"M2"})",
       "Antworten und Weiterleiten gehen über diesen Zugang nicht. Bitte die Mail im Verfassen-Fenster vorbereiten."},
      {"mail.gespraech", R"({"kennung":"UNBEKANNT"})", "Nachricht UNBEKANNT nicht gefunden"},
      {"kalender.termine", R"({"vonMs":5,"bisMs":5})", "„bisMs\" liegt vor „vonMs\"."},
      {"kalender.termine", R"({"vonMs":1.5,"bisMs":5})", "Das Feld „vonMs\" fehlt oder ist keine Zahl."},
      {"kalender.konflikte", R"({"vonMs":7,"bisMs":7})", "Das Zeitfenster ist ungültig."},
      {"kalender.konflikte", R"({"vonMs":7})", "Das Feld „bisMs\" fehlt oder ist keine Zahl."},
      {"kontakte.lesen", R"({"kennung":"K9"})", "Nachricht K9 nicht gefunden"},
      {"aufgaben.lesen", "{}", "Das Feld „kennung\" fehlt oder ist leer."},
      {"kontakte.suchen", R"({"frage":"   "})", "Das Feld „frage\" fehlt oder ist leer."},
      {"zeit.umrechnen", R"({"zeitzone":"europe/berlin","zeitMs":0})", "Unbekannte IANA-Zeitzone."},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(rufen(leser, fall.name, fall.argumente), std::string("Fehler: ") + fall.antwort)
        << fall.name << " " << fall.argumente;
  }
  EXPECT_EQ(eingereiht(), 0u);
  auto m1 = leser.store().message_row(kIch, "M1").value();
  ASSERT_TRUE(m1);
  EXPECT_FALSE(m1->is_read);
  EXPECT_EQ(m1->folder, "INBOX");
}

TEST_F(LeserWerkzeugTest, ReadingFindsTheMailboxOfTheMessage) {
  struct Fall {
    const char* argumente;
    const std::string& konto;
  };
  const Fall faelle[] = {
      {R"({"kennung":"M1"})", kIch},
      {R"({"kennung":"NUR-TEAM","konto":"   "})", kTeam},  // blanks: the main mailbox first, then the others
      {R"({"kennung":"DOPPELT","konto":"vertrieb@firma.de"})", kVertrieb},
  };
  for (const auto& fall : faelle) {
    auto antwort = json::parse(rufen(leser, "mail.lesen", fall.argumente));
    EXPECT_EQ(antwort.value("konto", ""), fall.konto) << fall.argumente;
    EXPECT_TRUE(antwort.contains("subject")) << antwort.dump();
  }
  // The message map keeps its keys sorted with "konto" among them.
  auto text = rufen(leser, "mail.lesen", R"({"kennung":"M1"})");
  auto sortiert = json::parse(text).dump();
  EXPECT_EQ(text, sortiert);
}

TEST_F(LeserWerkzeugTest, ListingChoosesMailboxAndLimit) {
  auto& s = leser.store();
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(s.upsert_message(nachricht(fmt::format("L{}", i), "a@x.de", "x", kIch, "ARCHIV", 10'000 + i)));
  }
  auto liste = [&](const char* argumente) { return json::parse(rufen(leser, "mail.liste", argumente))["nachrichten"]; };

  auto ohne = liste("{}");
  ASSERT_EQ(ohne.size(), 25u);  // newest of the whole main mailbox
  EXPECT_EQ(
      ohne[0].dump(),
      R"({"betreff":"Betreff L29","gelesen":false,"kennung":"L29","konto":"ich@firma.de","von":"a@x.de","wann":10029})");
  EXPECT_EQ(liste(R"({"grenze":0})").size(), 1u);
  EXPECT_EQ(liste(R"({"grenze":500})").size(), 32u);
  EXPECT_EQ(liste(R"({"ordner":"INBOX"})").size(), 2u);

  // A folder id only one mailbox has selects that mailbox and labels the entries with it.
  auto team = liste(R"({"ordner":"T-IN"})");
  ASSERT_EQ(team.size(), 2u);
  EXPECT_EQ(team[0]["konto"], kTeam);
  EXPECT_EQ(liste(R"({"ordner":"KEINER"})").size(), 0u);
  EXPECT_EQ(liste(R"({"konto":"fremd@x.de"})").size(), 0u);
}

TEST_F(LeserWerkzeugTest, FoldersAndSearchAnswerTheirShortEntries) {
  auto alle = json::parse(rufen(leser, "mail.ordner", "{}"));
  EXPECT_EQ(alle["postfaecher"].size(), 3u);
  EXPECT_EQ(alle["ordner"].size(), 7u);

  auto team = json::parse(rufen(leser, "mail.ordner", R"({"konto":" team@firma.de "})"));
  EXPECT_EQ(team["postfaecher"].dump(),
            R"([{"hauptpostfach":false,"konto":"team@firma.de","name":"Geteilt team@firma.de"}])");
  EXPECT_EQ(team["ordner"][0].dump(),
            R"({"art":"inbox","kennung":"T-IN","konto":"team@firma.de","name":"Name T-IN","ungelesen":2})");

  auto suche = json::parse(rufen(leser, "mail.suchen", R"({"frage":"Hallo","konto":"ich@firma.de"})"));
  std::vector<std::string> schluessel;
  for (const auto& [k, v] : suche.items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"gesamt", "treffer"})) << suche.dump();

  // A question that repeats its word ten thousand times is the question with the word once.
  std::string frage;
  for (int i = 0; i < 10'000; ++i) frage += "Hallo ";
  const auto wiederholt = json::parse(rufen(leser, "mail.suchen", json{{"frage", frage}}.dump()));
  EXPECT_EQ(wiederholt, json::parse(rufen(leser, "mail.suchen", R"({"frage":"Hallo"})")));
}

TEST_F(LeserWerkzeugTest, LocalActionsChangeTheStoreAndQueue) {
  EXPECT_EQ(rufen(leser, "mail.markieren", R"({"kennung":"M1","gelesen":false,"markiert":true})"),
            R"({"gesetzt":["ungelesen","markiert"]})");
  EXPECT_EQ(rufen(leser, "mail.kategorien", R"({"kennung":"M1","kategorien":"Rot, Blau ,"})"),
            R"({"eingereiht":true})");
  auto m1 = leser.store().message_row(kIch, "M1").value();
  ASSERT_TRUE(m1);
  EXPECT_TRUE(m1->is_flagged);
  EXPECT_EQ(m1->kategorien, (std::vector<std::string>{"Rot", "Blau"}));
  EXPECT_EQ(rufen(leser, "mail.kategorien", R"({"kennung":"M1"})"), R"({"eingereiht":true})");
  EXPECT_TRUE(leser.store().message_row(kIch, "M1").value()->kategorien.empty());

  auto verschoben = rufen(leser, "mail.verschieben", R"({"kennung":"M1","ordner":"ARCHIV"})");
  auto marke = json::parse(verschoben)["marke"].get<std::string>();
  EXPECT_TRUE(marke.starts_with("ruecke-5000-")) << marke;
  EXPECT_EQ(verschoben, fmt::format(R"({{"eingereiht":true,"hinweis":"Zum Verschieben eingereiht; der Anbieter kann )"
                                    R"(eine neue Kennung vergeben. mail.aktionsstand zeigt den Ausgang.","marke":"{}",)"
                                    R"("verschoben":true}})",
                                    marke));
  EXPECT_EQ(rufen(leser, "mail.aktionsstand", json{{"marke", marke}}.dump()),
            R"({"bekannt":true,"fertig":false,"neueKennung":null})");
  EXPECT_EQ(rufen(leser, "mail.aktionsstand", R"({"marke":"zarn-0-0-0"})"), R"({"bekannt":false})");

  auto entfernt = json::parse(rufen(leser, "mail.entfernen", R"({"kennung":"M2","konto":"ich@firma.de"})"));
  EXPECT_EQ(entfernt["entfernenEingereiht"], true);
  // In the trash at once, until the server took the move.
  const auto m2 = leser.store().message_row(kIch, "M2").value();
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->folder, "PAPIER");
  EXPECT_TRUE(m2->ausstehend);
  EXPECT_EQ(eingereiht(), 6u);

  auto offen = json::parse(rufen(leser, "mail.postausgang", R"({"konto":"team@firma.de"})"))["auftraege"];
  ASSERT_EQ(offen.size(), 6u);
  EXPECT_EQ(offen[0].dump(), json::parse(offen[0].dump()).dump());
}

TEST(LeserWerkzeugOhnePostfach, MailActionsFailInsteadOfReportingSuccess) {
  auto leser = sicht::pim_testhilfe::leser("");
  for (const char* name : {"mail.entfernen", "mail.verschieben", "mail.markieren"}) {
    auto antwort = rufen(leser, name, R"({"kennung":"M1","ordner":"ARCHIV","gelesen":true})");
    EXPECT_EQ(antwort, "Fehler: Ablage: Ohne verbundenes Postfach lässt sich keine Nachricht ändern.") << name;
  }
}

TEST_F(LeserWerkzeugTest, DraftAndSendQueueParagraphsAndTheirRecipients) {
  auto entwurf = json::parse(rufen(leser, "mail.entwurf", R"({"an":[],"kopie":["b@x.de"],"betreff":"B","text":"T"})"));
  EXPECT_TRUE(entwurf["entwurf"].get<std::string>().starts_with("zarn-entwurf-5000-")) << entwurf.dump();

  auto gesendet = json::parse(rufen(
      leser, "mail.senden",
      R"({"an":"Anna <a@x.de>, ","kopie":["c@x.de"],"blindkopie":"d@x.de","betreff":"Gruß","text":"eins\nzwei <3","anhaenge":[]})"));
  EXPECT_EQ(gesendet["hinweis"], "Zum Versand eingereiht; noch keine Zustellbestätigung.");
  auto offen = leser.store().outbox_offen(kIch).value();
  ASSERT_EQ(offen.size(), 2u);
  EXPECT_EQ(offen[1].client_token, gesendet["marke"]);
  auto aenderung = kb::mutation_aus_json(offen[1].payload);
  ASSERT_TRUE(aenderung);
  ASSERT_TRUE(std::holds_alternative<kb::Mutation::Send>(aenderung->wert));
  const auto roh = leser.store().outbox_mime(offen[1].client_token).value().value_or("");
  EXPECT_NE(roh.find("a@x.de"), std::string::npos);
  EXPECT_NE(roh.find("c@x.de"), std::string::npos);
  // One div per line, nothing else in the HTML part.
  EXPECT_NE(roh.find("\r\n\r\n<div>eins</div><div>zwei &lt;3</div>\r\n"), std::string::npos) << roh;
}

// A mail sent through the tool leaves the house exactly once when the outbox is replayed, however often.
TEST(LeserWerkzeugVersand, SendGoesOutOnce) {
  api::testhilfe::Verzeichnis dir;
  auto fake = std::make_shared<korbel_testing::FakeBackend>();
  auto kern = api::testhilfe::kern(fake, kIch, dir.pfad());
  auto leser = sicht::Leser::oeffnen(dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  ASSERT_TRUE(leser->store().set_meta("ms_konto", kIch));

  auto antwort = rufen(*leser, "mail.senden", R"({"an":["a@x.de"],"betreff":"Angebot","text":"eins\nzwei"})");
  ASSERT_FALSE(antwort.starts_with("Fehler")) << antwort;
  auto marke = json::parse(antwort).value("marke", "");
  ASSERT_TRUE(kern.postausgang_leeren(6000));
  ASSERT_TRUE(kern.postausgang_leeren(7000));

  std::vector<std::string> gesendet;
  for (const auto& m : fake->angewandt()) {
    if (const auto* s = std::get_if<kb::Mutation::Send>(&m.wert)) gesendet.push_back(s->raw_mime);
  }
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_NE(gesendet[0].find("Angebot"), std::string::npos);
  EXPECT_EQ(rufen(*leser, "mail.aktionsstand", json{{"marke", marke}}.dump()),
            R"({"bekannt":true,"fertig":true,"neueKennung":null})");
}

TEST_F(LeserWerkzeugTest, CalendarSpanAndConflicts) {
  const auto termin = [&](std::string id, int64_t von, int64_t bis) {
    km::CalendarEvent t;
    t.id = ki::ItemId(std::move(id));
    t.account = ki::AccountId(kIch);
    t.titel = "Termin " + t.id.text();
    t.beginn_ms = von;
    t.ende_ms = bis;
    return t;
  };
  for (auto t : {termin("davor", 0, 100), termin("drin", 120, 150), termin("geplant", 100, 200),
                 termin("danach", 200, 300), termin("ueberlappt", 190, 260)}) {
    ASSERT_TRUE(leser.store().termin_merken(t));
  }
  auto termine = json::parse(rufen(leser, "kalender.termine", R"({"vonMs":-50,"bisMs":110})"))["termine"];
  ASSERT_GE(termine.size(), 1u);
  EXPECT_EQ(termine[0].dump(),
            R"({"beginnMs":0,"endeMs":100,"ganztaegig":false,"kennung":"davor","ort":null,"titel":"Termin davor"})");

  auto konflikte = json::parse(rufen(leser, "kalender.konflikte", R"({"vonMs":100,"bisMs":200,"ausser":"geplant"})"));
  std::vector<std::string> ids;
  for (const auto& t : konflikte["konflikte"]) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"drin", "ueberlappt"}));
  EXPECT_EQ(konflikte["hinweis"],
            "Nur bekannte, synchronisierte Termine dieses Postfachs. Verfügbarkeit anderer Personen oder nicht "
            "abgeglichener Kalender ist unbekannt.");
}

TEST_F(LeserWerkzeugTest, ContactsTasksAndNotes) {
  auto& s = leser.store();
  for (int i = 0; i < 60; ++i) {
    km::Contact k;
    k.id = ki::ItemId(fmt::format("K{:02}", i));
    k.account = ki::AccountId(kIch);
    k.display_name = fmt::format("Kontakt {:02}", i);
    k.emails = {fmt::format("k{}@x.de", i)};
    if (i == 7) k.organization = "Firma Sieben";
    ASSERT_TRUE(s.kontakt_merken(k));
  }
  for (int i = 0; i < 55; ++i) {
    km::Task a;
    a.id = ki::TaskId(fmt::format("A{:02}", i));
    a.account = ki::AccountId(kIch);
    a.title = "Aufgabe";
    a.completed = i % 2 == 0;
    ASSERT_TRUE(s.aufgabe_merken(a));
  }
  for (int i = 0; i < 25; ++i) {
    km::Note n;
    n.id = ki::ItemId(fmt::format("N{:02}", i));
    n.account = ki::AccountId(kIch);
    n.title = "Notiz";
    n.body = i == 3 ? "Milch und Brot" : "leer";
    n.updated_at = i;
    ASSERT_TRUE(s.notiz_merken(n));
  }
  auto anzahl = [&](std::string_view name, const char* argumente, const char* schluessel) {
    return json::parse(rufen(leser, name, argumente))[schluessel].size();
  };
  struct Fall {
    std::string_view name;
    const char* argumente;
    const char* schluessel;
    size_t anzahl;
  };
  const Fall faelle[] = {
      {"kontakte.liste", "{}", "kontakte", 50},
      {"kontakte.liste", R"({"grenze":0})", "kontakte", 1},
      {"kontakte.liste", R"({"ordner":"KEINER"})", "kontakte", 0},
      {"aufgaben.liste", "{}", "aufgaben", 27},
      {"aufgaben.liste", R"({"offen":false,"grenze":5})", "aufgaben", 50},
      {"aufgaben.liste", R"({"offen":"false"})", "aufgaben", 27},
      {"notizen.suchen", "{}", "notizen", 20},
      {"notizen.suchen", R"({"frage":"   "})", "notizen", 20},
      {"notizen.suchen", R"({"frage":"brot"})", "notizen", 1},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(anzahl(fall.name, fall.argumente, fall.schluessel), fall.anzahl) << fall.name << fall.argumente;
  }
  EXPECT_EQ(
      rufen(leser, "kontakte.suchen", R"({"frage":"sieben"})"),
      R"({"kontakte":[{"adressen":["k7@x.de"],"firma":"Firma Sieben","kennung":"K07","name":"Kontakt 07","telefone":[]}]})");
  auto notiz = json::parse(rufen(leser, "notizen.suchen", R"({"frage":"brot"})"))["notizen"][0];
  EXPECT_EQ(notiz.dump(), R"({"geaendertMs":3,"kennung":"N03","ordner":"","text":"Milch und Brot","titel":"Notiz"})");
  auto eintrag = json::parse(rufen(leser, "kontakte.lesen", R"({"kennung":"K07"})"))["eintrag"];
  EXPECT_EQ(eintrag["organization"], "Firma Sieben");
  EXPECT_EQ(eintrag.dump(), json::parse(eintrag.dump()).dump());
  EXPECT_EQ(rufen(leser, "aufgaben.ordner", "{}"), R"({"ordner":[]})");
}

}  // namespace
}  // namespace korbel_app::werkzeugruf
