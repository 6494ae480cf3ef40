// Task and note folders against the fake Exchange server: listing, creating, deleting, moving items.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ews/ablage_test_hilfe.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::Stoerung;

enum class Art { aufgaben, notizen };

kb::Ergebnis<std::vector<km::Sammelordner>> liste(EwsBackend& b, Art art) {
  return art == Art::aufgaben ? b.task_folders() : b.note_folders();
}

struct Eintrag {
  std::string id;
  std::string name;
  bool standard = false;
  friend bool operator==(const Eintrag&, const Eintrag&) = default;
};

std::ostream& operator<<(std::ostream& os, const Eintrag& e) {
  return os << "{" << e.id << ", " << e.name << (e.standard ? ", standard}" : "}");
}

std::vector<Eintrag> eintraege(const std::vector<km::Sammelordner>& ordner, const std::string& adresse) {
  std::vector<Eintrag> aus;
  for (const auto& o : ordner) {
    EXPECT_EQ(o.account.text(), adresse);
    aus.push_back({o.id, o.name, o.standard});
  }
  return aus;
}

std::string ordnerseite(const std::string& ordner, std::string_view letzte = "true") {
  std::string attribut = letzte.empty() ? "" : " IncludesLastItemInRange=\"" + std::string(letzte) + "\"";
  return erfolg("FindFolder", "<m:RootFolder" + attribut + "><t:Folders>" + ordner + "</t:Folders></m:RootFolder>");
}

std::string versteckt(std::string_view tag, std::string_view wert) {
  return "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"" + std::string(tag) +
         "\" PropertyType=\"Boolean\"/><t:Value>" + std::string(wert) + "</t:Value></t:ExtendedProperty>";
}

TEST(EwsSammelordner, ListetOrdnerDerArtInServerreihenfolge) {
  Umgebung u;
  const std::string oben = u.ordner("msgfolderroot");
  const std::string projekt = u.server.ordner_anlegen(oben, "Projekt A", "IPF.Task");
  const std::string unter_post = u.server.ordner_anlegen(u.ordner("inbox"), "Unter Posteingang", "IPF.Task");
  const std::string ideen = u.server.ordner_anlegen(oben, "Ideen", "IPF.StickyNote");
  const std::string archiv = u.server.ordner_anlegen(u.ordner("notes"), "Ideen alt", "IPF.StickyNote.Archiv");
  u.server.ordner_anlegen(oben, "Post", "IPF.Note");
  const std::string weg = u.server.ordner_anlegen(oben, "Versteckt", "IPF.Task");
  u.server.ordner_aendern(weg, [](korbel_testing::FakeOrdner& o) { o.versteckt = true; });

  struct Fall {
    Art art;
    std::vector<Eintrag> erwartet;
  };
  const std::vector<Fall> faelle = {
      {Art::aufgaben,
       {{unter_post, "Unter Posteingang", false},
        {u.ordner("tasks"), "Aufgaben", true},
        {projekt, "Projekt A", false}}},
      {Art::notizen, {{u.ordner("notes"), "Notizen", true}, {archiv, "Ideen alt", false}, {ideen, "Ideen", false}}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(eintraege(wert(liste(*u.backend, f.art)), u.server.optionen().adresse), f.erwartet);
  }
}

TEST(EwsSammelordner, VersteckterStandardordnerKommtAnsEnde) {
  Umgebung u;
  const std::string oben = u.ordner("msgfolderroot");
  const std::string eigene = u.server.ordner_anlegen(oben, "Eigene", "IPF.Task");
  const std::string zettel = u.server.ordner_anlegen(oben, "Zettel", "IPF.StickyNote");
  for (const char* rolle : {"tasks", "notes"}) {
    u.server.ordner_aendern(u.ordner(rolle), [](korbel_testing::FakeOrdner& o) {
      o.name = "Umbenannt";
      o.versteckt = true;
    });
  }
  EXPECT_EQ(eintraege(wert(u.backend->task_folders()), u.server.optionen().adresse),
            (std::vector<Eintrag>{{eigene, "Eigene", false}, {u.ordner("tasks"), "Aufgaben", true}}));
  EXPECT_EQ(eintraege(wert(u.backend->note_folders()), u.server.optionen().adresse),
            (std::vector<Eintrag>{{zettel, "Zettel", false}, {u.ordner("notes"), "Notizen", true}}));
}

TEST(EwsSammelordner, KlasseVersteckUndNamenAusDerAntwort) {
  Umgebung u;
  const std::string seite = ordnerseite(
      "<t:TasksFolder><t:FolderId Id=\"T1\"/><t:DisplayName>ohne Klasse</t:DisplayName></t:TasksFolder>"
      "<t:Folder><t:FolderId Id=\"N0\"/><t:DisplayName>Folder ohne Klasse</t:DisplayName></t:Folder>"
      "<t:Folder><t:FolderId Id=\"N1\"/><t:FolderClass>IPF.StickyNote.Extra</t:FolderClass>"
      "<t:DisplayName>Zusatz</t:DisplayName></t:Folder>"
      "<t:Folder><t:FolderId Id=\"N2\"/><t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>Post</t:DisplayName>"
      "</t:Folder>"
      "<t:TasksFolder><t:FolderId Id=\"T2\"/><t:FolderClass>IPF.Task</t:FolderClass>" +
      versteckt("0x10F4", "true") +
      "<t:DisplayName>versteckt</t:DisplayName></t:TasksFolder>"
      "<t:TasksFolder><t:FolderId Id=\"T3\"/><t:FolderClass>IPF.Task</t:FolderClass>" +
      versteckt("0x10F4", "false") + versteckt("0x10f4", "true") +
      "<t:DisplayName>sichtbar</t:DisplayName></t:TasksFolder>"
      "<t:TasksFolder><t:FolderId Id=\"T4\"/><t:FolderClass>IPF.Task</t:FolderClass>" +
      versteckt("0x010f4", "true") +
      "</t:TasksFolder>"
      "<t:TasksFolder><t:FolderId Id=\"T5\"/><t:DisplayName/></t:TasksFolder>"
      "<t:TasksFolder><t:DisplayName>ohne Kennung</t:DisplayName></t:TasksFolder>"
      "<t:Folder><t:FolderId Id=\"N3\"/><t:FolderClass>IPF.StickyNote</t:FolderClass></t:Folder>");
  struct Fall {
    Art art;
    std::vector<Eintrag> erwartet;
  };
  const std::vector<Fall> faelle = {
      {Art::aufgaben,
       {{"T1", "ohne Klasse", false},
        {"T3", "sichtbar", false},
        {"T4", "T4", false},
        {"T5", "", false},
        {u.ordner("tasks"), "Aufgaben", true}}},
      {Art::notizen, {{"N1", "Zusatz", false}, {"N3", "N3", false}, {u.ordner("notes"), "Notizen", true}}},
  };
  for (const auto& f : faelle) {
    u.server.einspeisen("FindFolder", Stoerung::roh_antwort(200, seite));
    EXPECT_EQ(eintraege(wert(liste(*u.backend, f.art)), u.server.optionen().adresse), f.erwartet);
  }
}

TEST(EwsSammelordner, BlaettertUmAlleKinderDerSeite) {
  Umgebung u;
  // Three children, one of them of the kind; without IncludesLastItemInRange the next page starts at 3.
  u.server.einspeisen("FindFolder", Stoerung::roh_antwort(
                                        200, ordnerseite("<t:TasksFolder><t:FolderId Id=\"T1\"/>"
                                                         "<t:DisplayName>Eins</t:DisplayName></t:TasksFolder>"
                                                         "<t:Folder><t:FolderId Id=\"F1\"/></t:Folder>"
                                                         "<t:CalendarFolder><t:FolderId Id=\"K1\"/></t:CalendarFolder>",
                                                         "")));
  u.server.einspeisen("FindFolder", Stoerung::roh_antwort(200, ordnerseite("", "false")));
  const auto ordner = wert(u.backend->task_folders());
  EXPECT_EQ(eintraege(ordner, u.server.optionen().adresse),
            (std::vector<Eintrag>{{"T1", "Eins", false}, {u.ordner("tasks"), "Aufgaben", true}}));
  const auto anfragen = u.server.anfragen("FindFolder");
  ASSERT_EQ(anfragen.size(), 2u);
  EXPECT_NE(anfragen[0].rumpf.find("Offset=\"0\""), std::string::npos);
  EXPECT_NE(anfragen[1].rumpf.find("Offset=\"3\""), std::string::npos);
}

TEST(EwsSammelordner, BlaetternOhneEndeBrichtAb) {
  Umgebung u;
  std::string volle_seite;
  for (int i = 0; i < 512; ++i) volle_seite += "<t:Folder/>";
  u.server.einspeisen("FindFolder", Stoerung::roh_antwort(200, ordnerseite(volle_seite, "false")), 1000);
  auto ergebnis = u.backend->task_folders();
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().text(),
            "Unerwartete Antwort des Anbieters: Aufgabenordner (FindFolder): der Server nimmt "
            "'IncludesLastItemInRange' nie zurueck");
  // 196 pages lift the offset to 100352, the first one above the limit.
  EXPECT_EQ(u.anfragen("FindFolder"), 196u);
}

TEST(EwsSammelordner, FehlerDerListe) {
  struct Fall {
    std::string name;
    std::string operation;
    Stoerung stoerung;
    std::string text;
  };
  const std::string adresse = korbel_testing::FakeEws::Optionen{}.adresse;
  const std::vector<Fall> faelle = {
      {"Standardordner ohne Kennung", "GetFolder",
       Stoerung::roh_antwort(200, erfolg("GetFolder", "<m:Folders><t:TasksFolder/></m:Folders>")),
       "Unerwartete Antwort des Anbieters: Aufgabenordner (FindFolder): Der Ordner kam ohne Kennung zurueck."},
      {"Standardordner fehlt", "GetFolder", Stoerung::antwort("ErrorFolderNotFound"),
       "Nicht gefunden: Aufgabenordner (FindFolder): ErrorFolderNotFound"},
      {"GetFolder ohne Antwortmeldung", "GetFolder", Stoerung::roh_antwort(200, soap_antwort("<m:GetFolderResponse/>")),
       "Unerwartete Antwort des Anbieters: Aufgabenordner (FindFolder): keine Antwortmeldung"},
      {"FindFolder ohne Antwortmeldung", "FindFolder", Stoerung::roh_antwort(200, soap_antwort("")),
       "Unerwartete Antwort des Anbieters: Aufgabenordner (FindFolder): keine Antwortmeldung"},
      {"ohne RootFolder", "FindFolder", Stoerung::roh_antwort(200, erfolg("FindFolder", "<t:Folders/>")),
       "Unerwartete Antwort des Anbieters: Aufgabenordner (FindFolder): kein RootFolder"},
      {"Zugriff verweigert", "FindFolder", Stoerung::antwort("ErrorAccessDenied"),
       "Der Server meldet einen Fehler (200): Aufgabenordner (FindFolder): Der Server verweigert den Zugriff auf " +
           adresse + ". Fehlt der Vollzugriff?"},
      {"HTTP 503", "FindFolder", Stoerung::http_antwort(503),
       "Der Server meldet einen Fehler (503): Aufgabenordner (FindFolder): Der Dienst ist gerade nicht erreichbar."},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.einspeisen(f.operation, f.stoerung);
    auto ergebnis = u.backend->task_folders();
    ASSERT_FALSE(ergebnis) << f.name;
    EXPECT_TRUE(ergebnis.error().text().starts_with(f.text)) << f.name << ": " << ergebnis.error().text();
  }
}

TEST(EwsSammelordner, LegtOrdnerAnDerArtAn) {
  const std::string lang(256, 'a');
  std::string umlaute;
  for (int i = 0; i < 255; ++i) umlaute += "ä";
  struct Fall {
    std::string name;
    Art art;
    std::string eingabe;
    std::string erwartet;  // the folder's name, or the error text
    bool gelingt;
    bool gesendet;
  };
  const std::vector<Fall> faelle = {
      {"getrimmt", Art::aufgaben, "  Projekt <B> & Co \n", "Projekt <B> & Co", true, true},
      {"Notizordner", Art::notizen, "Einfälle", "Einfälle", true, true},
      {"256 Zeichen", Art::aufgaben, " " + lang + " ", lang, true, true},
      {"256 Skalare in Umlauten", Art::notizen, umlaute + "ö", umlaute + "ö", true, true},
      {"257 Zeichen", Art::aufgaben, lang + "b", "Der Name ist zu lang — Exchange nimmt hoechstens 256 Zeichen.", false,
       false},
      {"nur Leerraum", Art::notizen, " \t\u00a0 ", "Ein Ordner braucht einen Namen.", false, false},
      {"schon vorhanden", Art::aufgaben, "Aufgaben",
       "Der Server meldet einen Fehler (200): Aufgabenordner anlegen (CreateFolder): ErrorFolderExists — A folder "
       "with the specified name already exists.",
       false, true},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    auto ergebnis =
        f.art == Art::aufgaben ? u.backend->task_folder_create(f.eingabe) : u.backend->note_folder_create(f.eingabe);
    EXPECT_EQ(u.anfragen("CreateFolder"), f.gesendet ? 1u : 0u) << f.name;
    if (!f.gelingt) {
      ASSERT_FALSE(ergebnis) << f.name;
      EXPECT_EQ(ergebnis.error().text(), f.erwartet) << f.name;
      continue;
    }
    ASSERT_TRUE(ergebnis) << f.name << ": " << ergebnis.error().text();
    EXPECT_EQ(ergebnis->name, f.erwartet) << f.name;
    EXPECT_FALSE(ergebnis->standard);
    EXPECT_EQ(ergebnis->account.text(), u.server.optionen().adresse);
    const auto angelegt = u.server.ordner(ergebnis->id);
    ASSERT_TRUE(angelegt) << f.name;
    EXPECT_EQ(angelegt->name, f.erwartet) << f.name;
    EXPECT_EQ(angelegt->eltern, u.ordner("msgfolderroot")) << f.name;
    EXPECT_EQ(angelegt->klasse, f.art == Art::aufgaben ? "IPF.Task" : "IPF.StickyNote") << f.name;
    // The new folder shows up in the listing of its kind.
    const auto alle = wert(liste(*u.backend, f.art));
    EXPECT_TRUE(std::any_of(alle.begin(), alle.end(), [&](const km::Sammelordner& s) { return s.id == ergebnis->id; }))
        << f.name;
  }
}

TEST(EwsSammelordner, AnlegenOhneNachlesenBehaeltDenEingegebenenNamen) {
  struct Fall {
    std::string name;
    Stoerung stoerung;
  };
  const std::vector<Fall> faelle = {
      {"Fehlermeldung", Stoerung::antwort("ErrorFolderNotFound")},
      {"HTTP 500", Stoerung::http_antwort(500, "kaputt")},
      {"ohne DisplayName", Stoerung::roh_antwort(200, erfolg("GetFolder", "<m:Folders><t:Folder/></m:Folders>"))},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.einspeisen("GetFolder", f.stoerung);
    const km::Sammelordner neu = wert(u.backend->task_folder_create("  Liste "));
    EXPECT_EQ(neu.name, "Liste") << f.name;
    EXPECT_FALSE(neu.id.empty()) << f.name;
  }
  Umgebung u;
  u.server.einspeisen("GetFolder", Stoerung::roh_antwort(200, erfolg("GetFolder",
                                                                     "<m:Folders><t:Folder><t:DisplayName>Vom Server"
                                                                     "</t:DisplayName></t:Folder></m:Folders>")));
  EXPECT_EQ(wert(u.backend->note_folder_create("Liste")).name, "Vom Server");
  u.server.einspeisen("CreateFolder",
                      Stoerung::roh_antwort(200, erfolg("CreateFolder", "<m:Folders><t:Folder/></m:Folders>")));
  auto ohne_id = u.backend->note_folder_create("Zweite");
  ASSERT_FALSE(ohne_id);
  EXPECT_EQ(
      ohne_id.error().text(),
      "Unerwartete Antwort des Anbieters: Notizordner anlegen (CreateFolder): der neue Ordner traegt keine Kennung");
}

TEST(EwsSammelordner, LoeschtNurLeereOrdner) {
  struct Fall {
    std::string name;
    Art art;
    int aufgaben;
    int notizen;
    int mails;
    bool unterordner;
    std::string fehler;  // empty: the folder goes to Deleted Items
  };
  const std::vector<Fall> faelle = {
      {"leerer Aufgabenordner", Art::aufgaben, 0, 0, 0, false, ""},
      {"eine Aufgabe", Art::aufgaben, 1, 0, 0, false,
       "Der Ordner ist nicht leer — es liegt noch 1 Aufgabe darin. Raeume ihn erst leer."},
      {"drei Aufgaben", Art::aufgaben, 3, 0, 0, false,
       "Der Ordner ist nicht leer — es liegen noch 3 Aufgaben darin. Raeume ihn erst leer."},
      {"nur Unterordner und Mail", Art::aufgaben, 0, 0, 1, true, ""},
      {"zwei Notizen", Art::notizen, 0, 2, 0, false,
       "Der Ordner ist nicht leer — es liegen noch 2 Notizen darin. Raeume ihn erst leer."},
      {"eine Notiz", Art::notizen, 0, 1, 0, false,
       "Der Ordner ist nicht leer — es liegt noch 1 Notiz darin. Raeume ihn erst leer."},
      {"Notizordner mit Unterordner und Aufgabe", Art::notizen, 1, 0, 0, true, ""},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string ordner = u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Weg",
                                                       f.art == Art::aufgaben ? "IPF.Task" : "IPF.StickyNote");
    for (int i = 0; i < f.aufgaben; ++i) u.server.nachricht_ablegen(ordner, fake_aufgabe("A"), false);
    for (int i = 0; i < f.notizen; ++i) u.server.nachricht_ablegen(ordner, fake_notiz("N", "text"), false);
    for (int i = 0; i < f.mails; ++i) u.server.nachricht_ablegen(ordner, post("Mail"), false);
    if (f.unterordner) u.server.ordner_anlegen(ordner, "Unter", "IPF.Task");
    const ki::CollectionId id(ordner);
    auto ergebnis = f.art == Art::aufgaben ? u.backend->task_folder_delete(id) : u.backend->note_folder_delete(id);
    if (!f.fehler.empty()) {
      ASSERT_FALSE(ergebnis) << f.name;
      EXPECT_EQ(ergebnis.error().text(), f.fehler) << f.name;
      EXPECT_EQ(u.anfragen("DeleteFolder"), 0u) << f.name;
      continue;
    }
    ASSERT_TRUE(ergebnis) << f.name << ": " << ergebnis.error().text();
    const auto geloescht = u.server.ordner(ordner);
    ASSERT_TRUE(geloescht) << f.name;
    EXPECT_EQ(geloescht->eltern, u.ordner("deleteditems")) << f.name;
  }
}

TEST(EwsSammelordner, LoeschenScheitert) {
  struct Fall {
    std::string name;
    std::string ordner;  // role of a well-known folder, or an id
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"Standardordner", "tasks",
       "Unerwartete Antwort des Anbieters: Der Server meldet einen Fehler (200): Aufgabenordner loeschen "
       "(DeleteFolder): ErrorDeleteDistinguishedFolder — Distinguished folders cannot be deleted."},
      {"unbekannter Ordner", "AQMkAGibtsNicht",
       "Nicht gefunden: Aufgabenordner loeschen (DeleteFolder): ErrorFolderNotFound"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string id = u.ordner(f.ordner).empty() ? f.ordner : u.ordner(f.ordner);
    auto ergebnis = u.backend->task_folder_delete(ki::CollectionId(id));
    ASSERT_FALSE(ergebnis) << f.name;
    EXPECT_EQ(ergebnis.error().text(), f.text) << f.name;
  }
}

TEST(EwsSammelordner, VerschiebtAufgabenUndNotizen) {
  Umgebung u;
  const std::string oben = u.ordner("msgfolderroot");
  const std::string aufgabenziel = u.server.ordner_anlegen(oben, "Erledigt", "IPF.Task");
  const std::string notizziel = u.server.ordner_anlegen(oben, "Archiv", "IPF.StickyNote");
  const std::string aufgabe = u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("Zug"), false);
  const std::string notiz = u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz("Zettel", "x"), false);

  km::Task t;
  t.id = ki::TaskId(aufgabe);
  const ki::TaskId neue_aufgabe = wert(u.backend->task_move(t, ki::CollectionId(aufgabenziel)));
  km::Note n;
  n.id = ki::ItemId(notiz);
  const ki::ItemId neue_notiz = wert(u.backend->note_move(n, ki::CollectionId(notizziel)));

  ASSERT_EQ(u.server.nachrichten(aufgabenziel).size(), 1u);
  EXPECT_EQ(u.server.nachrichten(aufgabenziel)[0].id, neue_aufgabe.text());
  EXPECT_EQ(u.server.nachrichten(aufgabenziel)[0].betreff, "Zug");
  ASSERT_EQ(u.server.nachrichten(notizziel).size(), 1u);
  EXPECT_EQ(u.server.nachrichten(notizziel)[0].id, neue_notiz.text());
  EXPECT_NE(neue_aufgabe.text(), aufgabe);
  EXPECT_TRUE(u.server.nachrichten(u.ordner("tasks")).empty());
}

TEST(EwsSammelordner, VerschiebenScheitert) {
  struct Fall {
    std::string name;
    std::string ziel;
    std::optional<Stoerung> stoerung;
    std::string text;
    std::size_t anfragen;
  };
  const std::vector<Fall> faelle = {
      {"ohne Ziel", "", std::nullopt, "Ohne Zielordner laesst sich nichts verschieben.", 0},
      {"unbekanntes Ziel", "AQMkAGibtsNicht", std::nullopt,
       "Unerwartete Antwort des Anbieters: Nicht gefunden: Aufgabe verschieben (MoveItem): ErrorFolderNotFound", 1},
      {"ohne neue Kennung", "ziel", Stoerung::roh_antwort(200, erfolg("MoveItem", "<m:Items/>")),
       "Unerwartete Antwort des Anbieters: Aufgabe verschieben (MoveItem): Der Server hat den Zug bestaetigt, aber "
       "keine neue Kennung genannt.",
       1},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    if (f.stoerung) u.server.einspeisen("MoveItem", *f.stoerung);
    km::Task t;
    t.id = ki::TaskId(u.server.nachricht_ablegen(u.ordner("tasks"), fake_aufgabe("Bleibt"), false));
    const std::string ziel = f.ziel == "ziel" ? u.ordner("inbox") : f.ziel;
    auto ergebnis = u.backend->task_move(t, ki::CollectionId(ziel));
    ASSERT_FALSE(ergebnis) << f.name;
    EXPECT_EQ(ergebnis.error().text(), f.text) << f.name;
    EXPECT_EQ(u.anfragen("MoveItem"), f.anfragen) << f.name;
  }
}

TEST(EwsSammelordner, KennungenUeberMehrereSeiten) {
  Umgebung u;
  const std::string ordner = u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Viele", "IPF.Task");
  for (int i = 0; i < 600; ++i) u.server.nachricht_ablegen(ordner, fake_aufgabe("A" + std::to_string(i)), false);
  u.server.nachricht_ablegen(ordner, post("Mail zwischen Aufgaben"), false);
  const auto ids = wert(u.backend->kennungen_im_ordner(ordner, "Task", "Test (FindItem)"));
  EXPECT_EQ(ids.size(), 600u);
  EXPECT_EQ(u.anfragen("FindItem"), 2u);
}

TEST(EwsSammelordner, ZielordnerNenntDenStandardOhneKennung) {
  Umgebung u;
  EXPECT_EQ(u.backend->zielordner("A+b/=&", "tasks"), "<t:FolderId Id=\"A+b/=&amp;\"/>");
  EXPECT_EQ(u.backend->zielordner("", "notes"), "<t:DistinguishedFolderId Id=\"notes\"><t:Mailbox><t:EmailAddress>" +
                                                    u.server.optionen().adresse +
                                                    "</t:EmailAddress></t:Mailbox></t:DistinguishedFolderId>");
}

}  // namespace
}  // namespace korbel_ews::backend::test
