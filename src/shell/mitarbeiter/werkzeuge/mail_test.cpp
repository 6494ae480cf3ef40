// The agent's mail and attachment tools and its tool execution against a core over the fake mailbox.
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "basis/uhr.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/dateien/testordner.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mailtest {
namespace {

namespace fs = std::filesystem;
namespace mw = korbel::mitarbeiter;
using J = nlohmann::json;
using Art = mw::Werkzeugergebnis::Art;

constexpr std::uint64_t kMiB = 1'048'576;

// The outcome as one text: the value's JSON, "Fehler: …" or "Besetzt".
std::string text(const mw::Werkzeugergebnis& e) {
  switch (e.art) {
    case Art::Wert: return e.wert.dump();
    case Art::Fehlertext: return "Fehler: " + e.text;
    case Art::Besetzt: return "Besetzt";
  }
  return {};
}

class AgentMail : public MailTest {
 protected:
  AgentMail() {
    zustand->verzeichnis = dir.pfad();
    auto m = nachricht("m1");
    ablegen(m);
    auto mit = nachricht("m2");
    mit.has_attachments = true;
    mit.anhaenge = {{"a1", "Bericht.PDF", "application/pdf", 9},
                    {"a2", "notiz.TXT", "text/plain", 5},
                    {"a3", "kaputt.txt", "text/plain", 2},
                    {"gross", "riesig.txt", "text/plain", 6 * kMiB}};
    ablegen(mit);
    fake->anhang_setzen(ki::ItemId{"m2"}, "a1", {"application/pdf", "%PDF-1.4\n"});
    fake->anhang_setzen(ki::ItemId{"m2"}, "a2", {"text/plain", "Hallo"});
    fake->anhang_setzen(ki::ItemId{"m2"}, "a3", {"text/plain", "\xff\xfe"});
    fs::create_directory(ablage);
    mw::mail::ablageorte_setzen({ablage});
  }
  ~AgentMail() override { mw::mail::ablageorte_setzen({}); }

  std::string rufen(std::string_view name, const J& argumente) { return text(mw::werkzeug(*zustand, name, argumente)); }
  std::vector<std::string> gesendet() {
    std::vector<std::string> r;
    for (const auto& m : fake->angewandt())
      if (const auto* s = std::get_if<kb::Mutation::Send>(&m.wert)) r.push_back(s->raw_mime);
    return r;
  }
  std::string fehler_von(J& argumente) {
    auto r = mw::mail::vorbereiten(*zustand, argumente);
    return r ? std::string("bereit") : r.error();
  }
  std::size_t im_ausgang() { return (*zustand->leser->sperren())->postausgang()->size(); }

  Testordner t;
  fs::path ablage = t.pfad() / "Downloads";
};

TEST_F(AgentMail, ReplyIsPreparedOnceAndSentExactlyAsPrepared) {
  J a{{"konto", kIch},
      {"antwortAuf", "m1"},
      {"betreff", "Re: Bericht"},
      {"text", "Danke & Gruß"},
      {"kopie", {"chef@firma.de"}},
      {"blindkopie", {"archiv@firma.de"}},
      {"_pavonAnhaenge", "vom Modell"}};
  ASSERT_EQ(mw::mail::vorbereiten(*zustand, a), true);
  EXPECT_EQ(a["an"], J::array({"anna@beispiel.de"}));
  EXPECT_EQ(a["_pavonAnhaenge"], J::array());
  EXPECT_EQ(a["_pavonBezug"]["kennung"], "m1");
  EXPECT_EQ(a["_pavonBezug"]["betreff"], "Quartalsbericht m1");
  EXPECT_EQ(a["_pavonBezug"]["stand"].get<std::string>().size(), 64u);

  const auto antwort = mw::werkzeug(*zustand, "mail.senden", a);
  ASSERT_EQ(antwort.art, Art::Wert) << antwort.text;
  EXPECT_EQ(antwort.wert["eingereiht"], true);
  EXPECT_EQ(antwort.wert["hinweis"], "Zum Versand eingereiht, noch keine Zustellbestätigung.");
  // The call kicked the outbox on the shared runtime; this drain comes after that one, never beside it.
  korbel::Laufzeit::gemeinsam().abwarten();
  ASSERT_TRUE(api().postausgang_leeren(korbel_basis::now_ms()));
  const auto mails = gesendet();
  ASSERT_EQ(mails.size(), 1u);
  for (const char* teil : {"anna@beispiel.de", "chef@firma.de", "Re: Bericht"})
    EXPECT_NE(mails[0].find(teil), std::string::npos) << teil;

  // A recipient the model named is kept.
  J b{{"konto", kIch}, {"antwortAuf", "m1"}, {"an", {"x@firma.de"}}, {"betreff", "B"}, {"text", "T"}};
  ASSERT_EQ(mw::mail::vorbereiten(*zustand, b), true);
  EXPECT_EQ(b["an"], J::array({"x@firma.de"}));
}

TEST_F(AgentMail, ForwardBlockIsAppendedOnce) {
  J a{{"konto", kIch},    {"weiterleitungVon", "m1"}, {"antwortAuf", ""},
      {"an", {"b@x.de"}}, {"betreff", "WG"},          {"text", "Zur Info"}};
  ASSERT_EQ(mw::mail::vorbereiten(*zustand, a), true);
  ASSERT_EQ(mw::mail::vorbereiten(*zustand, a), true);
  EXPECT_EQ(a["text"],
            "Zur Info\n\n--- Weitergeleitete Nachricht ---\nVon: anna@beispiel.de\nBetreff: Quartalsbericht "
            "m1\n\nDer Bericht liegt bei.");
}

TEST_F(AgentMail, RefusesWhatChangedSincePreviewAndQueuesNothing) {
  const J basis{{"konto", kIch}, {"an", {"b@x.de"}}, {"betreff", "B"}, {"text", "T"}};
  // The referenced message was marked read after the user saw the card.
  J antwort = basis;
  antwort["antwortAuf"] = "m1";
  ASSERT_EQ(mw::mail::vorbereiten(*zustand, antwort), true);
  ASSERT_TRUE((*zustand->leser->sperren())->gelesen_setzen(kIch, "m1", true, 1));
  const auto vorher = im_ausgang();  // the read mark itself waits in the outbox
  EXPECT_EQ(rufen("mail.senden", antwort),
            "Fehler: Die Bezugsnachricht wurde seit der Vorschau geändert. Bitte neu vorbereiten.");

  // An attachment's content changed at the server.
  J anhang = basis;
  anhang["anhaenge"] = J::array({{{"kennung", "m2"}, {"anhang", "a2"}}});
  ASSERT_EQ(mw::mail::vorbereiten(*zustand, anhang), true);
  EXPECT_EQ(anhang["_pavonAnhaenge"][0]["name"], "notiz.TXT");
  EXPECT_EQ(anhang["_pavonAnhaenge"][0]["bytes"], 5);
  fake->anhang_setzen(ki::ItemId{"m2"}, "a2", {"text/plain", "Hallo!"});
  EXPECT_EQ(rufen("mail.senden", anhang),
            "Fehler: Ein Anhang wurde seit der Vorschau geändert. Bitte die Mail neu vorbereiten.");
  // A call that never went through preparation.
  J roh = basis;
  roh["anhaenge"] = anhang["anhaenge"];
  EXPECT_EQ(rufen("mail.entwurf", roh),
            "Fehler: Ein Anhang wurde seit der Vorschau geändert. Bitte die Mail neu vorbereiten.");

  J beides = basis;
  beides["antwortAuf"] = "m1";
  beides["weiterleitungVon"] = "m1";
  EXPECT_EQ(fehler_von(beides), "Eine Nachricht kann hier entweder Antwort oder Weiterleitung sein.");
  J ohne_konto = basis;
  ohne_konto.erase("konto");
  ohne_konto["antwortAuf"] = "m1";
  EXPECT_EQ(fehler_von(ohne_konto), "Zum Mailbezug fehlt das Postfach.");
  J weg = basis;
  weg["antwortAuf"] = "m9";
  EXPECT_EQ(fehler_von(weg), "Die Bezugsnachricht ist nicht mehr vorhanden.");
  EXPECT_EQ(im_ausgang(), vorher);
}

TEST_F(AgentMail, AttachmentLimitsAndABusyCore) {
  J viele{{"konto", kIch}, {"an", {"b@x.de"}}, {"betreff", "B"}, {"text", "T"}, {"anhaenge", J::array()}};
  for (int i = 0; i < 13; ++i) viele["anhaenge"].push_back({{"kennung", "m2"}, {"anhang", "a2"}});
  EXPECT_EQ(fehler_von(viele), "Höchstens zwölf Anhänge pro Nachricht.");
  EXPECT_EQ(fake->anzahl("attachment"), 0u);

  auto m3 = nachricht("m3");
  m3.has_attachments = true;
  m3.anhaenge = {{"x", "x.bin", "application/octet-stream", 12 * kMiB},
                 {"y", "y.bin", "application/octet-stream", 12 * kMiB},
                 {"z", "z.bin", "application/octet-stream", 21 * kMiB}};
  ablegen(m3);
  fake->anhang_setzen(ki::ItemId{"m3"}, "x", {"application/octet-stream", std::string(12 * kMiB, 'x')});
  fake->anhang_setzen(ki::ItemId{"m3"}, "y", {"application/octet-stream", std::string(12 * kMiB, 'y')});
  J zwei = viele;
  zwei["anhaenge"] = J::array({{{"kennung", "m3"}, {"anhang", "x"}}, {{"kennung", "m3"}, {"anhang", "y"}}});
  EXPECT_EQ(fehler_von(zwei), "Die Anhänge sind zusammen größer als 20 MiB.");
  J einer = viele;
  einer["anhaenge"] = J::array({{{"kennung", "m3"}, {"anhang", "z"}}});
  EXPECT_EQ(fehler_von(einer), "Ein Anhang ist größer als 20 MiB.");

  // While a synchronisation holds the core nothing waits for it: preparation is not ready, the rest is busy.
  J leer = viele;
  leer["anhaenge"] = J::array();
  Halter halter(*zustand->kern);
  EXPECT_EQ(mw::mail::vorbereiten(*zustand, leer), false);
  EXPECT_FALSE(leer.contains("_pavonAnhaenge"));
  EXPECT_EQ(rufen("mail.senden", leer), "Besetzt");
  EXPECT_EQ(rufen("mail.anhang_lesen", {{"kennung", "m2"}, {"anhang", "a2"}}), "Besetzt");
  EXPECT_EQ(rufen("kontakte.entfernen", {{"kennung", "k1"}}), "Besetzt");
  EXPECT_EQ(rufen("kalender.anlegen", {{"titel", "T"}}), "Besetzt");
  EXPECT_EQ(rufen("notizen.entfernen", {{"kennung", ""}}), "Fehler: Die Kennung fehlt.");
  EXPECT_EQ(rufen("mail.liste", J::object()).starts_with("{\"nachrichten\":["), true);
  EXPECT_EQ(im_ausgang(), 0u);
}

// The core is held only while the mailbox's handle is taken: during a download held up at the server a
// synchronisation could take it, and the tool's answer is unchanged.
TEST_F(AgentMail, ADownloadLeavesTheCoreFree) {
  auto halt = fake->anhang_anhalten();
  auto lesen = std::async(std::launch::async, [&] {
    return rufen("mail.anhang_lesen", {{"kennung", "m2"}, {"anhang", "a2"}});
  });
  const bool gehalten = halt.erreicht(std::chrono::seconds(10));
  bool frei = false;
  if (auto k = zustand->kern->versuchen()) frei = k->has_value();
  halt.freigeben();
  EXPECT_TRUE(gehalten);
  EXPECT_TRUE(frei);
  EXPECT_EQ(lesen.get(), R"({"name":"notiz.TXT","text":"Hallo"})");
}

TEST_F(AgentMail, ReadingAttachmentsAsText) {
  struct Fall {
    const char* anhang;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {"a1",
       "Fehler: Dieser Anhang kann gespeichert werden; die Textauswertung unterstützt TXT, CSV, JSON, DOCX und XLSX."},
      {"a2", R"({"name":"notiz.TXT","text":"Hallo"})"},
      {"a3", "Fehler: Dieser Textanhang ist nicht UTF-8-kodiert."},
      {"gross", "Fehler: Zum Lesen sind Anhänge auf 5 MiB begrenzt; bitte speichern."},
      {"a9", "Fehler: Dieser Anhang gehört nicht zur angegebenen Nachricht."},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(rufen("mail.anhang_lesen", {{"kennung", "m2"}, {"anhang", f.anhang}, {"ordner", "/etc"}}), f.erwartet)
        << f.anhang;
}

TEST_F(AgentMail, SavingStaysInsideTheUsersFoldersAndNeverOverwrites) {
  fs::create_directory(ablage / "Rechnungen");
  fs::create_directory(ablage / ".versteckt");
  fs::create_symlink(t.pfad(), ablage / "hinaus");
  const fs::path draussen = t.pfad() / "anderswo";
  fs::create_directory(draussen);
  const auto gespeichert = [](const fs::path& p, int groesse) {
    return J{{"gespeichert", true}, {"pfad", p.string()}, {"groesse", groesse}}.dump();
  };
  struct Fall {
    J argumente;
    std::string erwartet;
  };
  const std::vector<Fall> faelle{
      {{{"anhang", "a1"}}, gespeichert(ablage / "Bericht.PDF", 9)},
      {{{"anhang", "a1"}, {"ordner", (ablage / "Rechnungen").string()}, {"dateiname", "märz.pdf"}},
       gespeichert(ablage / "Rechnungen" / "märz.pdf", 9)},
      {{{"anhang", "a1"}}, "Fehler: „Bericht.PDF“ gibt es dort schon; vorhandene Dateien werden nicht überschrieben."},
      {{{"anhang", "a1"}, {"ordner", "//server/ablage"}},
       "Fehler: Der Agent speichert Anhänge in lokalen Ordnern. Bitte für Netzwerkablagen den Explorer verwenden."},
      {{{"anhang", "a1"}, {"ordner", draussen.string()}},
       "Fehler: „" + draussen.string() +
           "“ liegt außerhalb der freigegebenen Ordner (Downloads, Dokumente, Desktop, Bilder, Videos)."},
      {{{"anhang", "a1"}, {"ordner", (ablage / "hinaus").string()}},
       "Fehler: „" + (ablage / "hinaus").string() +
           "“ liegt außerhalb der freigegebenen Ordner (Downloads, Dokumente, Desktop, Bilder, Videos)."},
      {{{"anhang", "a1"}, {"ordner", (ablage / ".versteckt").string()}},
       "Fehler: „" + (ablage / ".versteckt").string() +
           "“ liegt außerhalb der freigegebenen Ordner (Downloads, Dokumente, Desktop, Bilder, Videos)."},
      {{{"anhang", "a1"}, {"ordner", (ablage / "fehlt").string()}},
       "Fehler: „" + (ablage / "fehlt").string() + "“ ist kein vorhandener Ordner."},
      {{{"anhang", "a2"}, {"dateiname", "start.desktop"}},
       "Fehler: „start.desktop“ traegt die Endung desktop — solche Dateien legt Vexo Pavon nicht an."},
  };
  for (const auto& f : faelle) {
    J a = f.argumente;
    a["kennung"] = "m2";
    EXPECT_EQ(rufen("mail.anhang_speichern", a), f.erwartet) << a.dump();
  }
  std::ifstream datei(ablage / "Rechnungen" / "märz.pdf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(datei), {}), "%PDF-1.4\n");
  EXPECT_TRUE(fs::is_empty(draussen));
  // Only the two saves fetched anything.
  EXPECT_EQ(fake->anzahl("attachment"), 3u);
}

TEST_F(AgentMail, DispatchRefusesToolsTheAgentDoesNotHave) {
  for (const char* name : {"dateien.lesen", "quarantaene.liste", "mail.gibtsnicht"})
    EXPECT_TRUE(rufen(name, J::object()).starts_with("Fehler: ")) << name;
  EXPECT_EQ(rufen("anbindungen.liste", J::object()),
            R"({"hinweis":"Ohne eingerichtete Anbindung sind RAG/CRM-Daten nicht verfügbar. Einrichtung unter )"
            R"(Einstellungen → Anbindungen.","verbindungen":[]})");
  EXPECT_EQ(rufen("anbindung.crm.kunde", J::object()),
            "Fehler: Diese Unternehmensfunktion ist nicht eingerichtet oder wurde deaktiviert.");
}

TEST_F(AgentMail, ANewTaskThatExistsIsNotCreatedTwice) {
  const auto erste = mw::werkzeug(*zustand, "aufgaben.speichern", {{"titel", "Bericht lesen"}, {"quelle", "m1"}});
  ASSERT_EQ(erste.art, Art::Wert) << erste.text;
  const auto gespeichert = fake->anzahl("task_save");
  struct Fall {
    J argumente;
    bool doppelt;
  };
  const std::vector<Fall> faelle{
      {{{"titel", "  bericht LESEN "}}, true},
      {{{"titel", "Etwas anderes"}, {"quelle", "m1"}}, true},
      {{{"titel", "Etwas anderes"}, {"quelle", ""}}, false},
  };
  for (const auto& f : faelle) {
    const auto r = mw::werkzeug(*zustand, "aufgaben.speichern", f.argumente);
    ASSERT_EQ(r.art, Art::Wert) << r.text;
    EXPECT_EQ(r.wert.value("bereitsVorhanden", false), f.doppelt) << f.argumente.dump();
    if (f.doppelt) {
      EXPECT_EQ(r.wert["hinweis"], "Keine doppelte Aufgabe angelegt.");
    }
  }
  EXPECT_EQ(fake->anzahl("task_save"), gespeichert + 1);
}

}  // namespace
}  // namespace korbel::mailtest
