// Tasks against the fake Exchange server: listing every task folder, saving, deleting.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ews/ablage_test_hilfe.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::Stoerung;

constexpr std::int64_t maerz = 1740830400000;  // 2025-03-01T12:00:00Z

std::size_t zaehle(const std::string& text, const std::string& teil) {
  std::size_t n = 0;
  for (auto pos = text.find(teil); pos != std::string::npos; pos = text.find(teil, pos + 1)) ++n;
  return n;
}

TEST(EwsAufgaben, RundreiseUeberDenServer) {
  Umgebung u;
  const std::string standard = u.ordner("tasks");
  km::Task neu;
  neu.title = "  Bericht <schreiben> \n";
  neu.due_at = maerz;
  const ki::TaskId id = wert(u.backend->task_save(neu));

  const auto anlegen = u.server.anfragen("CreateItem");
  ASSERT_EQ(anlegen.size(), 1u);
  EXPECT_NE(anlegen[0].rumpf.find("<t:DistinguishedFolderId Id=\"tasks\"><t:Mailbox><t:EmailAddress>" +
                                  u.server.optionen().adresse),
            std::string::npos);
  auto gespeichert = u.server.nachricht(id.text());
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->ordner, standard);
  EXPECT_EQ(gespeichert->betreff, "Bericht <schreiben>");
  EXPECT_EQ(gespeichert->faellig, maerz);
  EXPECT_EQ(gespeichert->status, "NotStarted");

  km::Task erwartet{.id = id,
                    .account = ki::AccountId(u.server.optionen().adresse),
                    .title = "Bericht <schreiben>",
                    .due_at = maerz,
                    .completed = false,
                    .source_message = std::nullopt,
                    .collection = ki::CollectionId(standard),
                    .extensions = {}};
  EXPECT_EQ(wert(u.backend->tasks()), std::vector<km::Task>{erwartet});

  // A text written elsewhere stays: an update touches only subject, status and due date.
  u.server.nachricht_aendern(id.text(), [](korbel_testing::FakeNachricht& n) { n.text = "Notizen dazu"; });
  erwartet.title = "Bericht abgeben";
  erwartet.completed = true;
  erwartet.due_at.reset();
  EXPECT_EQ(wert(u.backend->task_save(erwartet)), id);
  const auto aendern = u.server.anfragen("UpdateItem");
  ASSERT_EQ(aendern.size(), 1u);
  const std::string& rumpf = aendern[0].rumpf;
  const auto betreff = rumpf.find("FieldURI=\"item:Subject\"");
  const auto status = rumpf.find("FieldURI=\"task:Status\"");
  const auto faellig = rumpf.find("<t:DeleteItemField><t:FieldURI FieldURI=\"task:DueDate\"/>");
  ASSERT_NE(faellig, std::string::npos);
  EXPECT_LT(betreff, status);
  EXPECT_LT(status, faellig);
  gespeichert = u.server.nachricht(id.text());
  EXPECT_EQ(gespeichert->status, "Completed");
  EXPECT_EQ(gespeichert->faellig, std::nullopt);
  EXPECT_EQ(gespeichert->text, "Notizen dazu");
  EXPECT_EQ(wert(u.backend->tasks()), std::vector<km::Task>{erwartet});

  ASSERT_TRUE(u.backend->task_delete(erwartet));
  EXPECT_EQ(u.server.nachricht(id.text()), std::nullopt);
  ASSERT_EQ(u.server.nachrichten(u.ordner("deleteditems")).size(), 1u);
  EXPECT_NE(u.server.anfragen("DeleteItem")[0].rumpf.find("AffectedTaskOccurrences=\"AllOccurrences\""),
            std::string::npos);
  EXPECT_TRUE(wert(u.backend->tasks()).empty());
}

// The record knows only open or complete; saving a renamed task must not reset the finer status it had.
TEST(EwsAufgaben, AendernBehaeltDenOffenenStatus) {
  struct Fall {
    std::string vorher;
    bool erledigt;  // as saved
    std::string nachher;
  };
  const std::vector<Fall> faelle = {
      {"InProgress", false, "InProgress"},
      {"WaitingOnOthers", false, "WaitingOnOthers"},
      {"InProgress", true, "Completed"},
      {"Completed", false, "NotStarted"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string id = u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("Alt", {}, f.vorher), false);
    auto liste = wert(u.backend->tasks());
    ASSERT_EQ(liste.size(), 1u) << f.vorher;
    EXPECT_EQ(liste[0].completed, f.vorher == "Completed") << f.vorher;
    liste[0].title = "Neu";
    liste[0].completed = f.erledigt;
    ASSERT_TRUE(u.backend->task_save(liste[0])) << f.vorher;
    EXPECT_EQ(u.server.nachricht(id)->betreff, "Neu") << f.vorher;
    EXPECT_EQ(u.server.nachricht(id)->status, f.nachher) << f.vorher;
  }
}

TEST(EwsAufgaben, AnlegenInOrdnerUndMitFaelligkeit) {
  struct Fall {
    std::string name;
    bool eigener_ordner;
    std::optional<std::int64_t> faellig;
    bool erledigt;
  };
  const std::vector<Fall> faelle = {
      {"Standardordner ohne Faelligkeit", false, std::nullopt, false},
      {"eigener Ordner mit Faelligkeit", true, maerz, true},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string ordner =
        f.eigener_ordner ? u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Eigene", "IPF.Task") : u.ordner("tasks");
    km::Task t;
    t.title = "Neu";
    t.due_at = f.faellig;
    t.completed = f.erledigt;
    if (f.eigener_ordner) t.collection = ki::CollectionId(ordner);
    const ki::TaskId id = wert(u.backend->task_save(t));
    const auto gespeichert = u.server.nachricht(id.text());
    ASSERT_TRUE(gespeichert) << f.name;
    EXPECT_EQ(gespeichert->ordner, ordner) << f.name;
    EXPECT_EQ(gespeichert->faellig, f.faellig) << f.name;
    EXPECT_EQ(gespeichert->status, f.erledigt ? "Completed" : "NotStarted") << f.name;
    EXPECT_EQ(u.server.anfragen("CreateItem")[0].rumpf.find("DueDate") != std::string::npos, f.faellig.has_value())
        << f.name;
  }
}

TEST(EwsAufgaben, LiestInStapelnVonZwanzig) {
  Umgebung u;
  const std::string zweiter = u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Zweiter", "IPF.Task");
  for (int i = 0; i < 45; ++i) u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("A"), false);
  u.server.nachricht_ablegen(zweiter, fake_aufgabe("Z"), false);
  const auto liste = wert(u.backend->tasks());
  ASSERT_EQ(liste.size(), 46u);
  EXPECT_EQ(liste.back().title, "Z");
  EXPECT_EQ(liste.back().collection.text(), zweiter);
  const auto holen = u.server.anfragen("GetItem");
  ASSERT_EQ(holen.size(), 4u);
  std::vector<std::size_t> stapel;
  for (const auto& a : holen) stapel.push_back(zaehle(a.rumpf, "<t:ItemId "));
  EXPECT_EQ(stapel, (std::vector<std::size_t>{20, 20, 5, 1}));
}

// A batch of tasks whose answer is larger than the transport takes is asked for again in halves: the list is
// whole. A task too large on its own fails the list, which a caller must not take for complete.
TEST(EwsAufgaben, ZuGrosseStapelWerdenInHaelftenGeholt) {
  transport::Optionen klein;
  klein.hoechstgroesse = 16'000;
  Umgebung u(klein);
  for (int i = 0; i < 6; ++i) {
    korbel_testing::FakeNachricht a = fake_aufgabe("A" + std::to_string(i));
    a.text = std::string(4'000, 'x');
    u.server.nachricht_ablegen(u.ordner("tasks"), std::move(a), false);
  }
  EXPECT_EQ(wert(u.backend->tasks()).size(), 6u);
  korbel_testing::FakeNachricht riesig = fake_aufgabe("Riesig");
  riesig.text = std::string(20'000, 'x');
  u.server.nachricht_ablegen(u.ordner("tasks"), std::move(riesig), false);
  // Too large even alone: only that task is left out, named, and the others come.
  const auto teil = wert(u.backend->tasks_teilweise());
  EXPECT_EQ(teil.stuecke.size(), 6u);
  ASSERT_EQ(teil.unlesbare_stuecke.size(), 1u);
  EXPECT_EQ(teil.unlesbare_stuecke[0].grund, "Der Eintrag ist zu groß, um ihn vom Server zu holen.");
}

TEST(EwsAufgaben, AbbildungDerAntwort) {
  Umgebung u;
  u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("gelistet"), false);
  const std::string ok = "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>";
  const std::string ende = "</m:GetItemResponseMessage>";
  u.server.einspeisen(
      "GetItem",
      Stoerung::roh_antwort(
          200,
          soap_antwort(
              "<m:GetItemResponse xmlns:m=\"urn:m\" xmlns:t=\"urn:t\"><m:ResponseMessages>" + ok +
              "<m:Items><t:Task><t:ItemId Id=\"A\"/><t:Subject>Eins</t:Subject><t:DueDate>kaputt</t:DueDate>"
              "</t:Task></m:Items>" +
              ende + ok + "<m:Items><t:Task><t:Subject>ohne Kennung</t:Subject></t:Task></m:Items>" + ende + ok +
              "<m:Items><t:Message><t:ItemId Id=\"M\"/><t:Subject>Mail</t:Subject></t:Message></m:Items>" + ende + ok +
              "<m:Items><t:Task><t:ItemId Id=\"B\"/><t:DueDate>2025-03-01T13:00:00+01:00</t:DueDate>"
              "<t:IsComplete>true</t:IsComplete></t:Task></m:Items>" +
              ende + ok +
              "<m:Items><t:Task><t:ItemId Id=\"C\"/><t:Subject>Drei</t:Subject><t:IsComplete>True</t:IsComplete>"
              "</t:Task></m:Items>" +
              ende +
              "<m:GetItemResponseMessage ResponseClass=\"Error\"><m:MessageText>weg</m:MessageText>"
              "<m:ResponseCode>ErrorItemNotFound</m:ResponseCode><m:Items/></m:GetItemResponseMessage>"
              "</m:ResponseMessages></m:GetItemResponse>")));
  struct Erwartet {
    std::string id;
    std::string titel;
    std::optional<std::int64_t> faellig;
    bool erledigt;
  };
  const std::vector<Erwartet> erwartet = {
      {"A", "Eins", std::nullopt, false}, {"B", "", maerz, true}, {"C", "Drei", std::nullopt, false}};
  const auto liste = wert(u.backend->tasks());
  ASSERT_EQ(liste.size(), erwartet.size());
  for (std::size_t i = 0; i < liste.size(); ++i) {
    EXPECT_EQ(liste[i].id.text(), erwartet[i].id);
    EXPECT_EQ(liste[i].title, erwartet[i].titel) << erwartet[i].id;
    EXPECT_EQ(liste[i].due_at, erwartet[i].faellig) << erwartet[i].id;
    EXPECT_EQ(liste[i].completed, erwartet[i].erledigt) << erwartet[i].id;
    EXPECT_EQ(liste[i].collection.text(), u.ordner("tasks"));
  }
}

// A listing that leaves out a folder it could not read would look complete, and its caller would delete the
// local copies of that folder's tasks; such a listing fails as a whole, and the partial one names the folder.
TEST(EwsAufgaben, UnlesbarerOrdnerLaesstDieListeScheitern) {
  struct Fall {
    std::string name;
    std::string element_fehler;      // code for one task of the second folder
    std::optional<Stoerung> findet;  // the second folder's FindItem
    std::optional<std::size_t> anzahl;
    std::string text;
    bool voruebergehend = false;
  };
  const std::vector<Fall> faelle = {
      {"gerade nicht gefundene Aufgabe kostet nur sie", "ErrorItemNotFound", std::nullopt, 2, ""},
      // A task the server will not hand out costs that task (the listing names it), not its folder.
      {"verweigerte Aufgabe", "ErrorAccessDenied", std::nullopt, 2, ""},
      // So does one the server cannot hand out right now, or asks to wait for; the next listing asks for it again.
      {"Postfach gerade nicht erreichbar", "ErrorMailboxStoreUnavailable", std::nullopt, 2, ""},
      {"Server ausgelastet", "ErrorServerBusy", std::nullopt, 2, ""},
      {"Liste ausgelastet", "", Stoerung::beschaeftigt(2000), std::nullopt,
       "Zu viele Anfragen, frühestens in 2 s erneut", true},
      {"Liste verweigert", "", Stoerung::antwort("ErrorAccessDenied"), std::nullopt,
       "Der Server meldet einen Fehler (200): Aufgaben (FindItem): Der Server verweigert den Zugriff auf "
       "nutzer@example.org. Fehlt der Vollzugriff?"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string zweiter = u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Zweiter", "IPF.Task");
    u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("Erste"), false);
    const std::string betroffen = u.server.nachricht_ablegen(zweiter, fake_aufgabe("Zweite"), false);
    u.server.nachricht_ablegen(zweiter, fake_aufgabe("Dritte"), false);
    if (!f.element_fehler.empty()) u.server.element_fehler(betroffen, f.element_fehler);
    const auto stoeren = [&] {
      if (!f.findet) return;
      // The standard folder's FindItem passes first.
      u.server.einspeisen("FindItem", Stoerung::roh_antwort(200, erfolg("FindItem",
                                                                        "<m:RootFolder "
                                                                        "IncludesLastItemInRange=\"true\"/>")));
      u.server.einspeisen("FindItem", *f.findet);
    };
    stoeren();
    auto liste = u.backend->tasks();
    stoeren();
    auto teil = u.backend->tasks_teilweise();
    ASSERT_TRUE(teil) << f.name << ": " << teil.error().text();
    if (f.anzahl) {
      ASSERT_TRUE(liste) << f.name << ": " << liste.error().text();
      EXPECT_EQ(liste->size(), *f.anzahl) << f.name;
      EXPECT_EQ(teil->stuecke.size(), *f.anzahl) << f.name;
      EXPECT_TRUE(teil->unlesbar.empty()) << f.name;
      continue;
    }
    ASSERT_FALSE(liste) << f.name;
    EXPECT_EQ(liste.error().text(), f.text) << f.name;
    EXPECT_EQ(liste.error().ist_voruebergehend(), f.voruebergehend) << f.name;
    // The partial listing keeps the readable folder's tasks and names the other one.
    EXPECT_EQ(teil->stuecke.size(), f.findet ? 0u : 1u) << f.name;
    ASSERT_EQ(teil->unlesbar.size(), 1u) << f.name;
    EXPECT_EQ(teil->unlesbar[0].id.text(), zweiter) << f.name;
    EXPECT_EQ(teil->unlesbar[0].name, "Zweiter") << f.name;
    EXPECT_EQ(teil->unlesbar[0].fehler.text(), f.text) << f.name;
  }
}

TEST(EwsAufgaben, SpeichernScheitert) {
  struct Fall {
    std::string name;
    std::string id;  // "bekannt": a task on the server
    std::string titel;
    std::string ordner;  // collection of a creation
    std::optional<Stoerung> anlegen;
    std::string text;
    std::size_t anfragen;
  };
  const std::vector<Fall> faelle = {
      {"leerer Titel beim Anlegen", "", " \t ", "", std::nullopt, "Eine Aufgabe ohne Titel laesst sich nicht anlegen.",
       0},
      {"leerer Titel beim Aendern", "bekannt", "", "", std::nullopt,
       "Eine Aufgabe ohne Titel laesst sich nicht anlegen.", 0},
      {"unbekannte Aufgabe", "AAMkAGibtsNicht", "Titel", "", std::nullopt,
       "Unerwartete Antwort des Anbieters: Aufgabe speichern: AAMkAGibtsNicht ist beim Server nicht (mehr) bekannt.",
       1},
      {"unbekannter Ordner", "", "Titel", "AQMkAGibtsNicht", std::nullopt,
       "Unerwartete Antwort des Anbieters: Aufgabe speichern: Nicht gefunden: Aufgabe anlegen (CreateItem): "
       "ErrorFolderNotFound",
       1},
      {"Anlegen ohne Kennung", "", "Titel", "", Stoerung::roh_antwort(200, erfolg("CreateItem", "<m:Items/>")),
       "Unerwartete Antwort des Anbieters: Exchange hat die neue Aufgabe ohne Kennung bestaetigt.", 1},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    if (f.anlegen) u.server.einspeisen("CreateItem", *f.anlegen);
    km::Task t;
    t.id =
        ki::TaskId(f.id == "bekannt" ? u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("X"), false) : f.id);
    t.title = f.titel;
    t.collection = ki::CollectionId(f.ordner);
    auto ergebnis = u.backend->task_save(t);
    ASSERT_FALSE(ergebnis) << f.name;
    EXPECT_EQ(ergebnis.error().text(), f.text) << f.name;
    EXPECT_EQ(u.server.anfragen().size(), f.anfragen) << f.name;
  }
}

TEST(EwsAufgaben, AendernNenntDieKennungDerAntwort) {
  struct Fall {
    std::string name;
    std::string items;
    std::string erwartet;  // "alt": the task's own id
  };
  const std::vector<Fall> faelle = {
      {"neue Kennung", "<m:Items><t:Task><t:ItemId Id=\"NEU\" ChangeKey=\"k\"/></t:Task></m:Items>", "NEU"},
      {"ohne Kennung", "<m:Items/>", "alt"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    km::Task t;
    t.id = ki::TaskId(u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("X"), false));
    t.title = "Y";
    u.server.einspeisen("UpdateItem", Stoerung::roh_antwort(200, erfolg("UpdateItem", f.items)));
    EXPECT_EQ(wert(u.backend->task_save(t)).text(), f.erwartet == "alt" ? t.id.text() : f.erwartet) << f.name;
  }
}

TEST(EwsAufgaben, LoeschenUnbekannterAufgabeNenntDenServercode) {
  Umgebung u;
  km::Task t;
  t.id = ki::TaskId("AAMkAGibtsNicht");
  auto ergebnis = u.backend->task_delete(t);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().text(),
            "Unerwartete Antwort des Anbieters: Aufgabe loeschen: Nicht gefunden: Aufgabe loeschen (DeleteItem): "
            "ErrorItemNotFound");
}

// A task the server reports damaged right now is no task the server no longer has: the listing does not pass it
// over as if it were gone (the caller would delete the stored copy); its folder counts as not read whole.
TEST(EwsAufgaben, EineBeschaedigteAufgabeGiltNichtAlsGeloescht) {
  Umgebung u;
  km::Task a;
  a.title = "Eins";
  km::Task b;
  b.title = "Zwei";
  wert(u.backend->task_save(a));
  const ki::TaskId zwei = wert(u.backend->task_save(b));
  u.server.element_fehler(zwei.text(), "ErrorItemCorrupt");
  const auto teil = wert(u.backend->tasks_teilweise());
  EXPECT_TRUE(teil.stuecke.size() == 2 || !teil.unlesbar.empty() || !teil.unlesbare_stuecke.empty())
      << "die beschädigte Aufgabe fehlt still: " << teil.stuecke.size() << " Aufgaben, kein unlesbarer Ordner";
  ASSERT_EQ(teil.unlesbare_stuecke.size(), 1u);
  EXPECT_EQ(teil.unlesbare_stuecke.front().id, zwei.text());
  EXPECT_EQ(teil.unlesbare_stuecke.front().grund,
            "Der Server gibt den Eintrag nicht heraus.\n\nAntwort des Servers: ErrorItemCorrupt");
}

}  // namespace
}  // namespace korbel_ews::backend::test
