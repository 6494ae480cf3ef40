// Sticky notes against the fake Exchange server: listing every note folder, saving, deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/docs.hpp"
#include "ews/ablage_test_hilfe.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::Stoerung;

constexpr std::int64_t erstellt = 1740830400000;  // 2025-03-01T12:00:00Z

TEST(EwsNotizen, RundreiseUeberDenServer) {
  Umgebung u;
  const std::string standard = u.ordner("notes");
  km::Note neu;
  neu.title = " Einkauf ";
  neu.body = "  Milch\nBrot ";
  const ki::ItemId id = wert(u.backend->note_save(neu));
  auto gespeichert = u.server.nachricht(id.text());
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->ordner, standard);
  EXPECT_EQ(gespeichert->klasse, "IPM.StickyNote");
  EXPECT_EQ(gespeichert->betreff, "Einkauf");
  EXPECT_EQ(gespeichert->text, "  Milch\nBrot ");

  km::Note erwartet{.id = id,
                    .account = ki::AccountId(u.server.optionen().adresse),
                    .collection = ki::CollectionId(standard),
                    .title = "Einkauf",
                    .body = "  Milch\nBrot ",
                    .html = "",
                    .created_at = gespeichert->empfangen,
                    .updated_at = gespeichert->empfangen};
  EXPECT_EQ(wert(u.backend->notes()), std::vector<km::Note>{erwartet});

  // Formatted text wins over the plain text and goes out as written; a note needs no title.
  erwartet.title = "";
  erwartet.html = " <p>Milch &amp; <b>Brot</b></p> ";
  erwartet.body = "wird nicht gesendet";
  EXPECT_EQ(wert(u.backend->note_save(erwartet)), id);
  const std::string rumpf = u.server.anfragen("UpdateItem").at(0).rumpf;
  EXPECT_NE(rumpf.find("<t:Subject></t:Subject>"), std::string::npos);
  EXPECT_NE(
      rumpf.find("<t:Body BodyType=\"HTML\"> &lt;p&gt;Milch &amp;amp; &lt;b&gt;Brot&lt;/b&gt;&lt;/p&gt; </t:Body>"),
      std::string::npos);
  EXPECT_EQ(rumpf.find("wird nicht gesendet"), std::string::npos);
  gespeichert = u.server.nachricht(id.text());
  EXPECT_EQ(gespeichert->html, erwartet.html);
  EXPECT_EQ(gespeichert->betreff, "");

  erwartet.body = korbel_core::docs::text_aus_html(erwartet.html);
  EXPECT_EQ(wert(u.backend->notes()), std::vector<km::Note>{erwartet});

  ASSERT_TRUE(u.backend->note_delete(id));
  EXPECT_EQ(u.server.nachrichten(u.ordner("deleteditems")).size(), 1u);
  EXPECT_TRUE(wert(u.backend->notes()).empty());
}

TEST(EwsNotizen, TextkoerperWennDasHtmlLeerIst) {
  struct Fall {
    std::string name;
    std::string html;
    std::string body;
    std::string gesendet;
  };
  const std::vector<Fall> faelle = {
      {"leeres HTML", "", "a < b", "<t:Body BodyType=\"Text\">a &lt; b</t:Body>"},
      {"HTML nur Leerraum", " \n\t", " Text ", "<t:Body BodyType=\"Text\"> Text </t:Body>"},
      {"leerer Text", "", "", "<t:Body BodyType=\"Text\"></t:Body>"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    const std::string ordner = u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Zettel", "IPF.StickyNote");
    km::Note n;
    n.title = "T";
    n.html = f.html;
    n.body = f.body;
    n.collection = ki::CollectionId(ordner);
    const ki::ItemId id = wert(u.backend->note_save(n));
    EXPECT_NE(u.server.anfragen("CreateItem").at(0).rumpf.find(f.gesendet), std::string::npos) << f.name;
    const auto gespeichert = u.server.nachricht(id.text());
    ASSERT_TRUE(gespeichert) << f.name;
    EXPECT_EQ(gespeichert->ordner, ordner) << f.name;
    EXPECT_EQ(gespeichert->text, f.body) << f.name;
    EXPECT_EQ(gespeichert->html, "") << f.name;
  }
}

TEST(EwsNotizen, ListetNurHaftnotizenAllerNotizordner) {
  struct Fall {
    std::string klasse;
    bool gelistet;
  };
  const std::vector<Fall> faelle = {
      {"IPM.StickyNote", true}, {"IPM.StickyNote.Eigene", true}, {"IPM.StickyNot", false},
      {"IPM.Note", false},      {"ipm.stickynote", false},
  };
  Umgebung u;
  const std::string ideen = u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Ideen", "IPF.StickyNote");
  std::vector<std::string> erwartet;
  for (const auto& f : faelle) {
    u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz(f.klasse, "x", {}, f.klasse), false);
    if (f.gelistet) erwartet.push_back(f.klasse);
  }
  u.server.nachricht_ablegen(ideen, fake_notiz("in Ideen", "y"), false);
  erwartet.push_back("in Ideen");

  std::vector<std::string> titel;
  for (const auto& n : wert(u.backend->notes())) titel.push_back(n.title);
  std::sort(titel.begin(), titel.end());
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(titel, erwartet);
}

TEST(EwsNotizen, AbbildungDerAntwort) {
  struct Fall {
    std::string name;
    std::string item;
    std::optional<km::Note> erwartet;  // id, title, body, html, times; account and collection are checked apart
  };
  const std::string zeiten = "<t:DateTimeCreated>2025-03-01T12:00:00Z</t:DateTimeCreated>";
  const auto notiz = [](std::string titel, std::string body, std::string html, std::int64_t von, std::int64_t bis) {
    km::Note n;
    n.id = ki::ItemId("N");
    n.title = std::move(titel);
    n.body = std::move(body);
    n.html = std::move(html);
    n.created_at = von;
    n.updated_at = bis;
    return n;
  };
  const std::vector<Fall> faelle = {
      {"HTML",
       "<t:Message><t:ItemId Id=\"N\"/><t:ItemClass>IPM.StickyNote</t:ItemClass><t:Subject>S</t:Subject>"
       "<t:Body BodyType=\"HTML\">&lt;p&gt;Hallo&lt;/p&gt;</t:Body>" +
           zeiten + "<t:LastModifiedTime>2025-03-01T13:00:00+00:00</t:LastModifiedTime></t:Message>",
       notiz("S", korbel_core::docs::text_aus_html("<p>Hallo</p>"), "<p>Hallo</p>", erstellt, erstellt + 3'600'000)},
      {"html klein",
       "<t:Message><t:ItemId Id=\"N\"/><t:ItemClass>IPM.StickyNote</t:ItemClass>"
       "<t:Body BodyType=\"hTmL\">x</t:Body>" +
           zeiten + "</t:Message>",
       notiz("", korbel_core::docs::text_aus_html("x"), "x", erstellt, erstellt)},
      {"Text",
       "<t:Message><t:ItemId Id=\"N\"/><t:ItemClass>IPM.StickyNote</t:ItemClass>"
       "<t:Body BodyType=\"Text\"> roh </t:Body></t:Message>",
       notiz("", " roh ", "", 0, 0)},
      {"anderer Typ",
       "<t:Message><t:ItemId Id=\"N\"/><t:ItemClass>IPM.StickyNote</t:ItemClass>"
       "<t:Body BodyType=\"HTMLX\">&lt;b&gt;</t:Body></t:Message>",
       notiz("", "<b>", "", 0, 0)},
      {"ohne Body und unlesbare Zeit",
       "<t:Item><t:ItemId Id=\"N\"/><t:ItemClass>IPM.StickyNote.X</t:ItemClass>"
       "<t:DateTimeCreated>gestern</t:DateTimeCreated></t:Item>",
       notiz("", "", "", 0, 0)},
      {"ohne Kennung", "<t:Message><t:ItemClass>IPM.StickyNote</t:ItemClass></t:Message>", std::nullopt},
      {"ohne Klasse", "<t:Message><t:ItemId Id=\"N\"/></t:Message>", std::nullopt},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    // The answer names the note asked for, as the server does.
    const std::string id = u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz("gelistet", ""), false);
    std::string item = f.item;
    if (const auto stelle = item.find("Id=\"N\""); stelle != std::string::npos)
      item.replace(stelle, 6, "Id=\"" + id + "\"");
    u.server.einspeisen("GetItem", Stoerung::roh_antwort(200, erfolg("GetItem", "<m:Items>" + item + "</m:Items>")));
    const auto liste = wert(u.backend->notes());
    if (!f.erwartet) {
      EXPECT_TRUE(liste.empty()) << f.name;
      continue;
    }
    ASSERT_EQ(liste.size(), 1u) << f.name;
    km::Note erwartet = *f.erwartet;
    erwartet.id = ki::ItemId(id);
    erwartet.account = ki::AccountId(u.server.optionen().adresse);
    erwartet.collection = ki::CollectionId(u.ordner("notes"));
    EXPECT_EQ(liste[0], erwartet) << f.name;
  }
}

// A note whose record makes no sense is named by its title where it has one, so that the user knows which it is.
TEST(EwsNotizen, EineUnlesbareNotizWirdBeimTitelGenannt) {
  const std::pair<std::string, std::string> faelle[] = {
      {"<t:Subject>Einkauf\n  Samstag</t:Subject>", "Der Eintrag „Einkauf Samstag“ ließ sich nicht lesen."},
      {"<t:Subject> </t:Subject>", "Ein Eintrag ohne lesbaren Titel ließ sich nicht lesen."},
      {"", "Ein Eintrag ohne lesbaren Titel ließ sich nicht lesen."},
  };
  for (const auto& [titel, grund] : faelle) {
    SCOPED_TRACE(titel);
    Umgebung u;
    const std::string gelistet = u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz("gelistet", ""), false);
    u.server.einspeisen("GetItem", Stoerung::roh_antwort(200, erfolg("GetItem",
                                                                     "<m:Items><t:Message><t:ItemClass>"
                                                                     "IPM.StickyNote</t:ItemClass>" +
                                                                         titel + "</t:Message></m:Items>")));
    const auto teil = wert(u.backend->notes_teilweise());
    EXPECT_TRUE(teil.stuecke.empty());
    ASSERT_EQ(teil.unlesbare_stuecke.size(), 1u);
    EXPECT_EQ(teil.unlesbare_stuecke[0].id, gelistet);
    EXPECT_EQ(teil.unlesbare_stuecke[0].grund, grund);
  }
}

// A listing that leaves out a folder it could not read would look complete, and its caller would delete the
// local copies of that folder's notes; such a listing fails as a whole.
// A note the server reports damaged or refuses is named, not passed over as gone; mail in a note folder is no note
// and is passed over without a word.
TEST(EwsNotizen, EineBeschaedigteNotizWirdGenannt) {
  for (const std::string code : {"ErrorItemCorrupt", "ErrorAccessDenied"}) {
    Umgebung u;
    u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz("gut", "x"), false);
    const std::string kaputt = u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz("schlecht", "y"), false);
    u.server.element_fehler(kaputt, code);
    const auto teil = wert(u.backend->notes_teilweise());
    ASSERT_EQ(teil.stuecke.size(), 1u) << code;
    EXPECT_EQ(teil.stuecke[0].title, "gut");
    ASSERT_EQ(teil.unlesbare_stuecke.size(), 1u) << code;
    EXPECT_EQ(teil.unlesbare_stuecke[0].id, kaputt);
    EXPECT_EQ(teil.unlesbare_stuecke[0].grund,
              "Der Server gibt den Eintrag nicht heraus.\n\nAntwort des Servers: " + code);
  }
}

TEST(EwsNotizen, UnlesbarerOrdnerLaesstDieListeScheitern) {
  struct Fall {
    std::string name;
    std::string element_fehler;
    std::optional<Stoerung> holen;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      // A note the server cannot hand out right now, or asks to wait for, costs only that note (FehlertafelPim).
      {"Abruf ohne Antwortmeldung", "", Stoerung::roh_antwort(200, soap_antwort("<m:GetItemResponse/>")),
       "Unerwartete Antwort des Anbieters: Notizen (GetItem): keine Antwortmeldung"},
      {"Server nicht erreichbar", "", Stoerung::http_antwort(503),
       "Der Server meldet einen Fehler (503): Notizen (GetItem)"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz("gut", "x"), false);
    const std::string ideen = u.server.ordner_anlegen(u.ordner("msgfolderroot"), "Ideen", "IPF.StickyNote");
    const std::string betroffen = u.server.nachricht_ablegen(ideen, fake_notiz("schlecht", "y"), false);
    if (!f.element_fehler.empty()) u.server.element_fehler(betroffen, f.element_fehler);
    if (f.holen) {
      u.server.einspeisen("GetItem", Stoerung::roh_antwort(200, erfolg("GetItem", "<m:Items/>")));
      u.server.einspeisen("GetItem", *f.holen);
    }
    auto liste = u.backend->notes();
    ASSERT_FALSE(liste) << f.name;
    EXPECT_TRUE(liste.error().text().starts_with(f.text)) << f.name << ": " << liste.error().text();
  }
}

TEST(EwsNotizen, SpeichernUndLoeschenScheitern) {
  struct Fall {
    std::string name;
    std::string id;
    std::string ordner;
    std::optional<Stoerung> stoerung;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"unbekannter Ordner", "", "AQMkAGibtsNicht", std::nullopt,
       "Unerwartete Antwort des Anbieters: Notiz speichern: Nicht gefunden: Notiz anlegen (CreateItem): "
       "ErrorFolderNotFound"},
      {"Anlegen ohne Kennung", "", "", Stoerung::roh_antwort(200, erfolg("CreateItem", "<m:Items/>")),
       "Unerwartete Antwort des Anbieters: Exchange hat die neue Notiz ohne Kennung bestaetigt."},
      {"Aendern verweigert", "bekannt", "", Stoerung::antwort("ErrorAccessDenied"),
       "Unerwartete Antwort des Anbieters: Notiz speichern: Der Server meldet einen Fehler (200): Aendern "
       "(UpdateItem): Der Server verweigert den Zugriff auf nutzer@example.org. Fehlt der Vollzugriff?"},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    if (f.stoerung) u.server.einspeisen(f.id.empty() ? "CreateItem" : "UpdateItem", *f.stoerung);
    km::Note n;
    n.id = ki::ItemId(f.id == "bekannt" ? u.server.nachricht_ablegen(u.ordner("notes"), fake_notiz("X", ""), false)
                                        : f.id);
    n.collection = ki::CollectionId(f.ordner);
    auto ergebnis = u.backend->note_save(n);
    ASSERT_FALSE(ergebnis) << f.name;
    EXPECT_EQ(ergebnis.error().text(), f.text) << f.name;
  }
  Umgebung u;
  auto weg = u.backend->note_delete(ki::ItemId("AAMkAGibtsNicht"));
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.error().text(),
            "Unerwartete Antwort des Anbieters: Notiz loeschen: Nicht gefunden: Notiz loeschen (DeleteItem): "
            "ErrorItemNotFound");
}

// A new note carries its token to the server: a creation whose answer was lost is found by it, and no note of
// another token is; a note saved without a token carries none.
TEST(EwsNotizen, EineAngelegteNotizFindetSichAnIhrerMarke) {
  Umgebung u;
  km::Note neu;
  neu.title = "Idee";
  neu.body = "Text";
  neu.marke = "marke-1";
  EXPECT_FALSE(wert(u.backend->note_created(neu)));

  u.server.einspeisen("CreateItem", Stoerung::verlieren());
  auto verloren = u.backend->note_save(neu);
  ASSERT_FALSE(verloren);
  EXPECT_TRUE(verloren.error().ausgang_ungewiss());
  const auto notizen = wert(u.backend->notes());
  ASSERT_EQ(notizen.size(), 1u);
  const auto gefunden = wert(u.backend->note_created(neu));
  ASSERT_TRUE(gefunden);
  EXPECT_EQ(gefunden->text(), notizen[0].id.text());
  EXPECT_NE(u.server.anfragen("FindItem").back().rumpf.find("KORBEL-Notizmarke"), std::string::npos);

  km::Note andere = neu;
  andere.marke = "marke-2";
  EXPECT_FALSE(wert(u.backend->note_created(andere)));

  km::Note ohne;
  ohne.title = "Ohne";
  ASSERT_TRUE(u.backend->note_save(ohne));
  EXPECT_EQ(u.server.anfragen("CreateItem").back().rumpf.find("KORBEL-Notizmarke"), std::string::npos);
}

}  // namespace
}  // namespace korbel_ews::backend::test
