#include <gtest/gtest.h>

#include "app/dto/mail.hpp"
#include "app/sicht/listentext.hpp"
#include "app/sicht/pim_testhilfe.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;
const std::string kIch = "ich@firma.de";

km::Folder ordner(std::string id, km::FolderRole rolle, std::uint32_t total = 0, std::string konto = kIch) {
  km::Folder f;
  f.id = korbel_core::ids::FolderId(id);
  f.account = korbel_core::ids::AccountId(konto);
  f.name = "Name " + id;
  f.role = rolle;
  f.total = total;
  return f;
}

TEST(Kontoansicht, KontoUndEinstellungen) {
  auto l = leser("  ich@firma.de ");
  ASSERT_TRUE(l.sicht());
  EXPECT_EQ(l.sicht()->kennung(), "  ich@firma.de ");
  EXPECT_EQ(wert(l.konto()), "  ich@firma.de ");
  ASSERT_TRUE(l.store().set_meta("ms_konto", "   "));
  EXPECT_EQ(l.sicht()->kennung(), "");
  EXPECT_EQ(wert(l.konto()), std::nullopt);

  auto k = leser();
  auto& s = k.store();
  const std::vector<std::pair<std::string, std::uint32_t>> tage = {
      {"30", 30}, {"+30", 30}, {"-1", 0}, {"3 0", 0}, {"", 0}, {"4294967296", 0}, {"4294967295", 4294967295u},
      {"++1", 0}};
  for (const auto& [text, erwartet] : tage) {
    ASSERT_TRUE(s.set_konto_wert(kIch, "aufbewahrung_tage", text));
    EXPECT_EQ(wert(k.aufbewahrung()), erwartet) << text;
  }
  ASSERT_TRUE(s.ensure_account("nebenan@firma.de", "", "nebenan@firma.de", "eas"));
  ASSERT_TRUE(s.ensure_account("fremd@firma.de", "", "fremd@firma.de", "eas"));
  ASSERT_TRUE(s.set_konto_wert("nebenan@firma.de", "eas_haupt", kIch));
  ASSERT_TRUE(s.set_konto_wert("fremd@firma.de", "eas_haupt", "ICH@firma.de"));
  ASSERT_TRUE(k.set_aufbewahrung(14));
  EXPECT_EQ(wert(s.konto_wert("nebenan@firma.de", "aufbewahrung_tage")), "14");
  EXPECT_EQ(wert(s.konto_wert("fremd@firma.de", "aufbewahrung_tage")), std::nullopt);

  for (const char* wert_text : {"Ja", "true", "nein"}) {
    ASSERT_TRUE(s.set_konto_wert(kIch, "postfach_eingeklappt", wert_text));
    EXPECT_FALSE(wert(k.eingeklappt())) << wert_text;
  }
  ASSERT_TRUE(k.set_eingeklappt(true));
  EXPECT_TRUE(wert(k.eingeklappt()));

  ASSERT_TRUE(s.set_folder_rang(kIch, "z", 5));
  const std::vector<std::string> reihe = {"x", "y"};
  ASSERT_TRUE(k.folder_reihenfolge(reihe));
  ASSERT_TRUE(k.folder_favorit("y", true));
  const auto e = wert(s.folder_settings(kIch));
  EXPECT_EQ(e.at("x").rang, 0);
  EXPECT_EQ(e.at("y").rang, 1);
  EXPECT_TRUE(e.at("y").favorit);
  EXPECT_EQ(e.at("z").rang, 5);
}

TEST(Kontoansicht, PostfachartenStatusUndUebersicht) {
  auto leer = leser("");
  EXPECT_EQ(wert(leer.postfacharten()), "keins verbunden");
  const auto status = wert(leer.status_ohne_index());
  EXPECT_EQ(status, (dto::StatusDto{"", 0, 0, 0, 0, 0, false, "Arbeitsspeicher", "unbekannt", false, std::nullopt}));

  auto l = leser();  // ews
  auto& s = l.store();
  ASSERT_TRUE(s.ensure_account("g@x.de", "G", "g@x.de", "graph"));
  ASSERT_TRUE(s.ensure_account("e@x.de", "E", "e@x.de", "eas"));
  ASSERT_TRUE(s.set_konto_wert("e@x.de", "protokoll", "eas"));
  ASSERT_TRUE(s.set_konto_wert(kIch, "protokoll", "ews"));
  ASSERT_TRUE(s.set_konto_wert("g@x.de", "protokoll", "graph-geteilt"));
  EXPECT_EQ(wert(l.postfacharten()), "2× Exchange, 1× anderes");
  ASSERT_TRUE(s.upsert_message(nachricht("M1", "a@x.de", "x")));
  EXPECT_EQ(wert(l.status_ohne_index()).messageCount, 1u);
  const auto konten = wert(l.konten_uebersicht());
  ASSERT_EQ(konten.size(), 3u);
  EXPECT_EQ(konten[2], (dto::KontoDto{kIch, "Ich", 0, 1, true, "ews"}));
  EXPECT_FALSE(konten[0].verbunden);
}

TEST(Ordneransicht, OrdnerNachRangMitZaehlern) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.set_folders(
      kIch, std::vector<km::Folder>{ordner("A", km::FolderRole::inbox, 40), ordner("B", km::FolderRole::other),
                                    ordner("C", km::FolderRole::sent)}));
  ASSERT_TRUE(s.set_folder_rang(kIch, "A", 2));
  ASSERT_TRUE(s.set_folder_rang(kIch, "C", 0));
  ASSERT_TRUE(s.set_folder_favorit(kIch, "B", true));
  auto m = nachricht("M1", "a@x.de", "x", kIch, "A");
  m.is_read = true;
  ASSERT_TRUE(s.upsert_message(m));
  ASSERT_TRUE(s.upsert_message(nachricht("M2", "a@x.de", "x", kIch, "A")));
  const auto liste = wert(l.folders());
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0].id, "C");
  EXPECT_EQ(liste[1], (dto::FolderDto{"A", "Name A", kIch, std::nullopt, "inbox", 2, 1, 40, 0, false}));
  EXPECT_EQ(liste[2].id, "B");
  EXPECT_TRUE(liste[2].favorit);
  EXPECT_EQ(liste[2].total, 0u);
  EXPECT_TRUE(wert(l.folders_von("fremd@x.de")).empty());
}

TEST(Nachrichtenansicht, ListenUndEinzelneNachricht) {
  auto l = leser();
  auto& s = l.store();
  auto m = nachricht("M1", "a@x.de", "  Hallo\n\n  Welt  ", kIch, "INBOX", 200);
  m.from.name = "Anna Berg";
  m.an = {{"Bea", "b@x.de"}};
  m.cc = {{std::nullopt, "c@x.de"}};
  m.anhaenge = {{"A1", "x.pdf", "application/pdf", 12}};
  m.has_attachments = true;
  ASSERT_TRUE(s.upsert_message(m));
  ASSERT_TRUE(s.upsert_message(nachricht("M2", "z@x.de", "", kIch, "ARCHIV", 100)));
  ASSERT_TRUE(s.upsert_message(nachricht("M3", "z@x.de", "", kIch, "", 50)));

  const auto alle = wert(l.messages(std::nullopt, 10000));
  ASSERT_EQ(alle.size(), 3u);
  EXPECT_EQ(alle[0].id, "M1");
  EXPECT_EQ(alle[0].initials, "AB");
  EXPECT_EQ(alle[0].preview, "Hallo Welt");
  EXPECT_EQ(wert(l.messages(std::string_view("ARCHIV"), 10)).size(), 1u);
  EXPECT_EQ(wert(l.messages(std::string_view(""), 10)).at(0).id, "M3");
  EXPECT_EQ(wert(l.messages(std::nullopt, 2)).size(), 2u);

  const auto d = wert(l.message("M1"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, (std::vector<std::string>{"Hallo", "Welt"}));
  EXPECT_EQ(d->html, std::nullopt);
  EXPECT_EQ(d->anListe, (std::vector<dto::AdresseDto>{{"Bea", "b@x.de"}}));
  EXPECT_EQ(d->ccListe, (std::vector<dto::AdresseDto>{{std::nullopt, "c@x.de"}}));
  EXPECT_EQ(d->anhaenge, (std::vector<dto::AnhangDto>{{"A1", "x.pdf", 12, "application/pdf"}}));
  EXPECT_EQ(wert(l.message("FEHLT")), std::nullopt);
  EXPECT_EQ(wert(l.message_von("fremd@x.de", "M1")), std::nullopt);
  EXPECT_TRUE(wert(l.message_von(kIch, "M2")));
}

// The list written row by row as the store reads it is the text of the data objects, byte for byte: escapes,
// non-ASCII text, occasions, marks, categories, a cut, another mailbox, an unknown folder, a failing store.
TEST(Nachrichtenansicht, ListeAlsTextGleichDenDatenobjekten) {
  auto l = leser();
  auto& s = l.store();
  auto a = nachricht("A\"1", "a@x.de", "Zeile\t\"eins\"\n\nÜber\x01 alles — ✓", kIch, "INBOX", 300);
  a.from.name = "Zoë \\ Ørsted";
  a.an = {{"Bea", "b@x.de"}};
  a.subject = "Grüße </script> \u2028";
  a.is_read = true;
  a.is_flagged = true;
  a.has_attachments = true;
  a.antwort = km::Antwort::allen_geantwortet;
  a.kategorien = {"Kunde", "Rot \"hell\""};
  a.anlass = km::AnlassTermin{1000, 2000, "Raum 4", km::Einladungsart::anfrage, km::Zusage::offen};
  ASSERT_TRUE(s.upsert_message(a));
  auto b = nachricht("B2", "b@x.de", std::string(400, 'x'), kIch, "INBOX", 200);
  b.anlass = km::AnlassAufgabe{5000};
  b.antwort = km::Antwort::weitergeleitet;
  ASSERT_TRUE(s.upsert_message(b));
  ASSERT_TRUE(s.upsert_message(nachricht("C3", "", "", kIch, "ARCHIV", 100)));
  ASSERT_TRUE(s.ensure_account("fremd@x.de", "F", "fremd@x.de", "ews"));
  ASSERT_TRUE(s.upsert_message(nachricht("D4", "d@x.de", "anders", "fremd@x.de", "INBOX", 400)));

  const std::optional<std::string_view> keins, eingang("INBOX"), fehlt("gibt-es-nicht");
  for (const auto& [ordner, grenze] : {std::pair{keins, 10000u}, {eingang, 10000u}, {keins, 2u}, {fehlt, 10u}}) {
    EXPECT_EQ(wert(messages_text(l, keins, ordner, grenze)), dto::dto_json(wert(l.messages(ordner, grenze))));
    for (const std::string_view konto : {"fremd@x.de", "ich@firma.de", " ich@firma.de"}) {
      EXPECT_EQ(wert(messages_text(l, konto, ordner, grenze)),
                dto::dto_json(wert(l.messages_von(konto, ordner, grenze))));
    }
  }
  EXPECT_EQ(wert(messages_text(l, keins, fehlt, 10)), "[]");
  EXPECT_NE(wert(messages_text(l, std::string_view("fremd@x.de"), keins, 10)).find("D4"), std::string::npos);

  ASSERT_TRUE(s.verbindung().skript("DROP TABLE messages"));
  EXPECT_EQ(fehlertext(messages_text(l, keins, keins, 10)), fehlertext(l.messages(keins, 10)));
  EXPECT_NE(fehlertext(messages_text(l, keins, keins, 10)), "ok");
}

TEST(Nachrichtenansicht, Gespraech) {
  auto l = leser();
  auto& s = l.store();
  for (int i = 0; i < 4; ++i) {
    auto m = nachricht("F" + std::to_string(i), "a@x.de", "Teil " + std::to_string(i), kIch, "INBOX", 100 + i);
    m.thread = "FADEN";
    ASSERT_TRUE(s.upsert_message(m));
  }
  const auto faden = wert(l.buero_gespraech(std::nullopt, "F0", 3));
  ASSERT_EQ(faden.size(), 3u);
  EXPECT_EQ(faden[0].id, "F1");
  EXPECT_EQ(faden[2].body, std::vector<std::string>{"Teil 3"});
  EXPECT_EQ(fehlertext(l.buero_gespraech(std::nullopt, "FEHLT", 3)), "Nachricht FEHLT nicht gefunden");
}

TEST(Suche, BereicheUndTreffer) {
  auto l = leser();
  auto& s = l.store();
  for (int i = 0; i < 75; ++i) {
    auto m = nachricht("M" + std::to_string(i), "a@x.de", "Die Rechnung Nummer " + std::to_string(i), kIch,
                       i % 2 ? "INBOX" : "ARCHIV", 1000 + i);
    m.from.name = i == 0 ? std::optional<std::string>("  ") : std::optional<std::string>("Anna");
    ASSERT_TRUE(s.upsert_message(m));
  }
  const Suchfilter ohne;
  const auto r = wert(l.suche("rechnung", "postfach", std::string_view("  "), std::nullopt, ohne, 60, true));
  EXPECT_EQ(r.treffer.size(), 60u);
  EXPECT_EQ(r.gesamt, 75u);
  EXPECT_EQ(r.bereich, "postfach");
  EXPECT_EQ(r.bedeutung, "unverfuegbar");
  EXPECT_EQ(r.treffer[0].id, "M74");
  EXPECT_EQ(r.treffer[0].quelle, "volltext");
  EXPECT_NE(r.treffer[0].ausschnitt.find("\x0eRechnung\x0f"), std::string::npos);
  const auto erster = wert(l.suche("rechnung", "alles", std::nullopt, std::nullopt, ohne, 100, true));
  EXPECT_EQ(erster.bereich, "alles");
  EXPECT_EQ(erster.treffer.back().fromLabel, "a@x.de");
  EXPECT_EQ(wert(l.suche("rechnung", " ORDNER ", std::nullopt, std::string_view(" INBOX "), ohne, 100, false)).gesamt,
            37u);
  EXPECT_EQ(wert(l.suche("!!!", "alles", std::nullopt, std::nullopt, ohne, 10, false)).gesamt, 0u);

  EXPECT_EQ(fehlertext(l.suche("x", "ordner", std::nullopt, std::string_view(" "), ohne, 10, false)),
            "Ablage: Für die Suche im Ordner muss einer gewählt sein.");
  auto leer = leser("");
  EXPECT_EQ(fehlertext(leer.suche("x", "postfach", std::nullopt, std::nullopt, ohne, 10, false)),
            "Ablage: Es ist kein Postfach verbunden — im Bereich „alles“ lässt sich trotzdem suchen.");
  EXPECT_EQ(fehlertext(leer.suche("x", "ordner", std::nullopt, std::string_view("INBOX"), ohne, 10, false)),
            "Ablage: Für die Suche im Ordner muss einer gewählt sein.");
  EXPECT_TRUE(leer.suche("x", "alles", std::nullopt, std::nullopt, ohne, 10, false));
}

// A sender's address finds that sender's mail, not the mail of senders whose address merely begins the same; a
// number finds the one message that holds it, not those with longer numbers. Listed and counted alike.
TEST(Suche, AbsenderadresseUndNummerGenau) {
  auto l = leser();
  auto& s = l.store();
  const auto ablegen = [&](std::string id, std::string von, std::string betreff, std::int64_t zeit) {
    auto m = nachricht(id, von, "Guten Tag", kIch, "INBOX", zeit);
    m.from.name = "Vertrieb";
    m.subject = std::move(betreff);
    ASSERT_TRUE(s.upsert_message(m));
  };
  ablegen("M5", "absender5@example.org", "Angebot 4711", 100);
  for (int i = 0; i < 10; ++i) {
    ablegen("M5" + std::to_string(i), "absender5" + std::to_string(i) + "@example.org",
            "Angebot 4711" + std::to_string(i), 101 + i);
  }
  struct Fall {
    const char* anfrage;
    std::vector<std::string> ids;  // newest first
  };
  const std::vector<Fall> faelle = {
      {"absender5@example.org", {"M5"}},
      {"absender53@example.org", {"M53"}},
      {"4711", {"M5"}},
      {"47119", {"M59"}},
      {"Angebot absender5@example.org", {"M5"}},
      {"absender5@example.com", {}},
  };
  const Suchfilter ohne;
  for (const auto& f : faelle) {
    for (const char* bereich : {"postfach", "alles"}) {
      const auto r = wert(l.suche(f.anfrage, bereich, std::nullopt, std::nullopt, ohne, 100, true));
      std::vector<std::string> ids;
      for (const auto& t : r.treffer) ids.push_back(t.id);
      EXPECT_EQ(ids, f.ids) << f.anfrage << " in " << bereich;
      EXPECT_EQ(r.gesamt, f.ids.size()) << f.anfrage << " in " << bereich;
    }
  }
  // A word being typed still finds the longer ones.
  EXPECT_EQ(wert(l.suche("absender5", "postfach", std::nullopt, std::nullopt, ohne, 100, false)).gesamt, 11u);
}

TEST(Suche, AntwortSuche) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.set_folders(
      kIch, std::vector<km::Folder>{ordner("INBOX", km::FolderRole::inbox), ordner("SENT", km::FolderRole::sent, 500),
                                    ordner("DRAFT", km::FolderRole::drafts)}));
  auto im_faden = [&](std::string id, std::string von, std::string ordner_id, std::int64_t zeit) {
    auto m = nachricht(id, von, "x", kIch, ordner_id, zeit);
    m.thread = "T";
    ASSERT_TRUE(s.upsert_message(m));
  };
  im_faden("Q", "kunde@x.de", "INBOX", 100);
  im_faden("R1", kIch, "SENT", 200);
  im_faden("R2", "ICH@FIRMA.de", "INBOX", 300);
  im_faden("E", kIch, "DRAFT", 400);
  im_faden("A", "kunde@x.de", "INBOX", 500);
  im_faden("ALT", kIch, "SENT", 50);
  auto r = wert(l.antwort_suchen(std::nullopt, "Q"));
  ASSERT_EQ(r.treffer.size(), 2u);
  EXPECT_EQ(r.treffer[0], (dto::AntwortTrefferDto{"R2", "INBOX", "Name INBOX", "Betreff R2", "", 300, "eigen"}));
  EXPECT_EQ(r.treffer[1].woher, "gesendet");
  // 2 of 500 sent messages stored: the partial hint.
  EXPECT_EQ(r.hinweis,
            "Der Ordner „Name SENT“ ist nur zum Teil abgeglichen (2 von 500 Nachrichten) — weitere Antworten können "
            "hier fehlen.");
  EXPECT_EQ(fehlertext(l.antwort_suchen(std::nullopt, "FEHLT")), "Nachricht FEHLT nicht gefunden");

  auto ohne = leser("b@x.de");
  ASSERT_TRUE(ohne.store().upsert_message(nachricht("E1", "k@x.de", "x", "b@x.de")));
  EXPECT_EQ(wert(ohne.antwort_suchen(std::nullopt, "E1")).hinweis,
            "Die Antwort liegt nicht im lokalen Bestand. Ein Ordner „Gesendet“ ist in diesem Postfach nicht bekannt — "
            "solange er fehlt, kann die Antwort hier gar nicht liegen.");
  ASSERT_TRUE(
      ohne.store().set_folders("b@x.de", std::vector<km::Folder>{ordner("S", km::FolderRole::sent, 0, "b@x.de")}));
  auto m = nachricht("E2", "k@x.de", "x", "b@x.de");
  m.thread = "E2";
  ASSERT_TRUE(ohne.store().upsert_message(m));
  EXPECT_EQ(wert(ohne.antwort_suchen(std::nullopt, "E2")).hinweis,
            "Die Antwort liegt nicht im lokalen Bestand; der Ordner „Name S“ ist nicht abgeglichen (0 Nachrichten). Zu "
            "dieser Nachricht hat der Anbieter keinen Gesprächsfaden geliefert — sie steht in der Ablage für sich "
            "allein.");
}

}  // namespace
}  // namespace korbel_app::sicht
