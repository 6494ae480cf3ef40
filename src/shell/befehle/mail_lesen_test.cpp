#include <nlohmann/json.hpp>

#include "core/docs.hpp"
#include "search/einbettung.hpp"

#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/befehle/suchruhe.hpp"
#include "store/testhilfe.hpp"

namespace korbel::mailtest {
namespace {

using nlohmann::json;

std::vector<std::string> ids(const json& liste) {
  std::vector<std::string> r;
  for (const auto& e : liste) r.push_back(e.at("id").get<std::string>());
  return r;
}

TEST_F(MailTest, ListsReadTheAccountAsGiven) {
  ablegen(nachricht("alt", "INBOX", 1000));
  ablegen(nachricht("neu", "Archiv", 3000));
  ablegen(nachricht("mitte", "INBOX", 2000));

  EXPECT_EQ(ids(json::parse(json("messages"))), (std::vector<std::string>{"neu", "mitte", "alt"}));
  EXPECT_EQ(ids(json::parse(json("messages", R"({"folder":"INBOX"})"))), (std::vector<std::string>{"mitte", "alt"}));
  EXPECT_EQ(ids(json::parse(json("messages", R"({"folder":"INBOX","konto":"ich@firma.de"})"))),
            (std::vector<std::string>{"mitte", "alt"}));
  EXPECT_EQ(ids(json::parse(json("folders"))), (std::vector<std::string>{"INBOX", "Papierkorb", "Archiv"}));

  // Nothing of an unknown folder or a mailbox that is not attached, and no error either; the account is not
  // trimmed for reading.
  struct Fall {
    const char* befehl;
    const char* argumente;
    const char* antwort;
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {"messages", R"({"folder":"gibt-es-nicht"})", "[]"},
           {"messages", R"({"konto":"fremd@x.de"})", "[]"},
           {"messages", R"({"konto":" ich@firma.de"})", "[]"},
           {"folders", R"({"konto":"fremd@x.de"})", "[]"},
           {"message", R"({"id":"gibt-es-nicht"})", "null"},
           {"message", R"({"id":"alt","konto":"fremd@x.de"})", "null"},
           {"bestand", R"({"konto":"fremd@x.de"})",
            R"({"kontakte":0,"termine":0,"aufgabenOffen":0,"aufgabenUeberfaellig":0,"notizen":0})"},
       }) {
    EXPECT_EQ(json(f.befehl, f.argumente), f.antwort) << f.befehl << " " << f.argumente;
  }
  auto m = json::parse(json("message", R"({"id":"alt"})"));
  EXPECT_EQ(m.at("subject"), "Quartalsbericht alt");
  EXPECT_EQ(m.at("body"), json::array({"Der Bericht liegt bei."}));
}

TEST_F(MailTest, FirstRowsAreTheHeadOfTheWholeListByteForByte) {
  // Three messages share each receipt time: the first rows must still be the whole list's in its own order.
  for (int i = 0; i < 12; ++i) ablegen(nachricht("n" + std::to_string(i), "INBOX", 1000 + (i / 3) * 1000));
  ablegen(nachricht("anderswo", "Archiv", 99'000));
  const std::string ganz = json("messages", R"({"folder":"INBOX"})");
  const auto zeilen = json::parse(ganz);
  ASSERT_EQ(zeilen.size(), 12U);
  for (const std::uint64_t erste : {0ULL, 1ULL, 5ULL, 11ULL, 12ULL, 13ULL, 4'294'967'295ULL}) {
    const std::string text = json("messages", R"({"folder":"INBOX","erste":)" + std::to_string(erste) + "}");
    const auto n = static_cast<long>(std::min<std::uint64_t>(erste, zeilen.size()));
    EXPECT_EQ(json::parse(text), nlohmann::json(json::array_t(zeilen.begin(), zeilen.begin() + n))) << erste;
    // The same bytes as the whole answer up to the cut.
    if (n > 0) {
      EXPECT_TRUE(ganz.starts_with(text.substr(0, text.size() - 1))) << erste;
    }
    if (n == static_cast<long>(zeilen.size())) {
      EXPECT_EQ(text, ganz) << erste;
    }
  }
  EXPECT_EQ(json("messages", R"({"folder":"INBOX","erste":null})"), ganz);
  const auto falsch = rufen("messages", R"({"folder":"INBOX","erste":-1})");
  EXPECT_FALSE(falsch.ok);
}

TEST_F(MailTest, PiecesFromARowOnJoinToTheWholeListByteForByte) {
  // Three messages share each receipt time, and other folders' messages lie between them in the account's list.
  for (int i = 0; i < 12; ++i) ablegen(nachricht("n" + std::to_string(i), "INBOX", 1000 + (i / 3) * 1000));
  for (int i = 0; i < 3; ++i) ablegen(nachricht("a" + std::to_string(i), "Archiv", 1500 + i * 1000));
  // The list's text in pieces starting at `schnitte` (the last piece open), joined as a reader joins JSON arrays.
  const auto gestueckelt = [&](const std::string& wo, const std::vector<std::uint64_t>& schnitte) {
    std::string zeilen;
    for (std::size_t i = 0; i < schnitte.size(); ++i) {
      std::string argumente = wo + R"(,"ab":)" + std::to_string(schnitte[i]);
      if (i + 1 < schnitte.size()) argumente += R"(,"erste":)" + std::to_string(schnitte[i + 1] - schnitte[i]);
      const std::string stueck = json("messages", "{" + argumente + "}");
      EXPECT_TRUE(stueck.starts_with('[') && stueck.ends_with(']')) << stueck;
      if (stueck.size() > 2) zeilen += (zeilen.empty() ? "" : ",") + stueck.substr(1, stueck.size() - 2);
    }
    return "[" + zeilen + "]";
  };
  for (const std::string wo : {R"("folder":"INBOX")", R"("folder":null)", R"("folder":"leer")"}) {
    const std::string ganz = json("messages", "{" + wo + "}");
    for (const auto& schnitte : std::vector<std::vector<std::uint64_t>>{
             {0},
             {0, 5},
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
             {0, 2, 4, 7},
             {0, 11},
             {0, 12},
             {0, 14},
             {0, 15},
             {0, 16, 40},
             {0, 10'000},
         }) {
      EXPECT_EQ(gestueckelt(wo, schnitte), ganz) << wo << " " << ::testing::PrintToString(schnitte);
    }
    // Past the end, and past the longest list answered: nothing.
    for (const char* ab : {"15", "16", "9999", "10000", "10001", "4294967295"}) {
      EXPECT_EQ(json("messages", "{" + wo + R"(,"ab":)" + ab + "}"), "[]") << ab;
    }
    EXPECT_EQ(json("messages", "{" + wo + R"(,"ab":0})"), ganz);
    EXPECT_EQ(json("messages", "{" + wo + R"(,"ab":null})"), ganz);
  }
  // A bad start is refused as a bad count is.
  for (const char* falsch : {"-1", "1.5", R"("3")", "true", "[]", "4294967296"}) {
    const auto ab = rufen("messages", std::string(R"({"folder":"INBOX","ab":)") + falsch + "}");
    const auto erste = rufen("messages", std::string(R"({"folder":"INBOX","erste":)") + falsch + "}");
    EXPECT_FALSE(ab.ok) << falsch;
    EXPECT_FALSE(erste.ok) << falsch;
    std::string erwartet = erste.json;
    if (const auto wo = erwartet.find("erste"); wo != std::string::npos) erwartet.replace(wo, 5, "ab");
    EXPECT_EQ(ab.json, erwartet) << falsch;
  }
}

TEST_F(MailTest, WithoutMainAccountTheListIsEmpty) {
  ASSERT_TRUE(store().meta_loeschen("ms_konto"));
  ablegen(nachricht("alt"));
  EXPECT_EQ(json("messages"), "[]");
  EXPECT_EQ(json("message", R"({"id":"alt"})"), "null");
}

TEST_F(MailTest, IncompleteMessageIsRefreshedOncePerRun) {
  auto unvollstaendig = nachricht("anhang-1");
  unvollstaendig.has_attachments = true;
  ablegen(unvollstaendig);
  auto vollstaendig = unvollstaendig;
  vollstaendig.anhaenge.push_back(km::Attachment{"A1", "bericht.pdf", "application/pdf", 1234});
  fake->item_setzen(vollstaendig);

  // Answered as stored; the copy from the server arrives in the background and the counter tells the UI.
  auto erst = json::parse(json("message", R"({"id":"anhang-1"})"));
  EXPECT_TRUE(erst.at("anhaenge").empty());
  EXPECT_EQ(stand(), 1u);
  EXPECT_EQ(json::parse(json("message", R"({"id":"anhang-1"})")).at("anhaenge").size(), 1u);
  EXPECT_EQ(fake->anzahl("fetch"), 1u);
}

TEST_F(MailTest, CopyThatStaysIncompleteIsNotFetchedAgainAndRaisesNothing) {
  // Pictures by content id stay in the stored body: the server gives the same copy again.
  auto mit_bild = nachricht("bild-1");
  mit_bild.body_html = R"(<p>Hallo <img src="cid:logo@firma"></p>)";
  ablegen(mit_bild);
  fake->item_setzen(mit_bild);
  for (int i = 0; i < 3; ++i) EXPECT_NE(json("message", R"({"id":"bild-1"})"), "null");
  EXPECT_EQ(fake->anzahl("fetch"), 1u);
  EXPECT_EQ(stand(), 0u);
}

TEST_F(MailTest, RefreshSkippedWhileCoreIsBusyAndTriedAtTheNextOpening) {
  auto einladung = nachricht("einladung-1");
  einladung.anlass = km::Anlass{km::AnlassTermin{.start = 1'700'000'000'000}};
  ablegen(einladung);
  fake->item_setzen(einladung);
  {
    Halter sync(*zustand->kern);
    auto a = rufen("message", R"({"id":"einladung-1"})");
    EXPECT_TRUE(a.ok);
    laufzeit.abwarten();
    EXPECT_EQ(fake->anzahl("fetch"), 0u);
  }
  EXPECT_NE(json("message", R"({"id":"einladung-1"})"), "null");
  EXPECT_EQ(fake->anzahl("fetch"), 1u);
}

TEST_F(MailTest, PoisonedReaderAnswersThePoisonedTextAndTheCoreStillWorks) {
  testhilfe::vergiften(*zustand->leser);
  for (auto [befehl, argumente] : std::initializer_list<std::pair<const char*, const char*>>{
           {"message", R"({"id":"x"})"},
           {"messages", "{}"},
           {"folders", "{}"},
           {"suche", R"({"query":"Bericht","bereich":"alles"})"},
           {"gelesen", R"({"id":"x","gelesen":true})"},
           {"postausgang", "{}"},
       }) {
    EXPECT_EQ(json(befehl, argumente), fehler(kVergiftet)) << befehl;
  }
  EXPECT_EQ(json("postausgang_anstossen"), "0");
}

// Once the user stops searching, the UI reader lets go of the pages of korbel.db its searches mapped into memory;
// the next search maps what it needs again and answers the same.
TEST_F(MailTest, AfterTheLastSearchTheReaderLetsGoOfTheMappedFile) {
  for (int i = 0; i < 40; ++i) ablegen(nachricht("q" + std::to_string(i), "INBOX", 1000 + i));
  // Into the file itself, as the mail of a long-kept mailbox is: pages still in the write-ahead log are read, not
  // mapped.
  ASSERT_TRUE(store().verbindung().skript("PRAGMA wal_checkpoint(TRUNCATE)"));
  const std::string datei = (dir.pfad() / "korbel.db").string();
  const char* suche = R"({"query":"Quartalsbericht","bereich":"alles"})";
  // While the pause runs, the pages stay for the next search.
  befehle::mail::suchruhe_setzen(std::chrono::hours(1));
  const auto erste = json("suche", suche);
  EXPECT_GT(korbel_store::testhilfe::abgebildet_kib(datei), 0u);
  EXPECT_FALSE(befehle::mail::suchruhe_ruht());

  befehle::mail::suchruhe_setzen(std::chrono::milliseconds(0));
  EXPECT_EQ(json("suche", suche), erste);
  const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!befehle::mail::suchruhe_ruht() && std::chrono::steady_clock::now() < frist) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(befehle::mail::suchruhe_ruht());
  EXPECT_EQ(korbel_store::testhilfe::abgebildet_kib(datei), 0u);
  befehle::mail::suchruhe_setzen(std::chrono::seconds(30));
  EXPECT_EQ(json("suche", suche), erste);
}

TEST_F(MailTest, SearchScopesFiltersAndMeaningState) {
  ablegen(nachricht("q1", "INBOX", 1000));
  ablegen(nachricht("q2", "Archiv", 2000));
  struct Fall {
    const char* argumente;
    const char* erwartet;  // an error text, or the scope answered
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {R"({"query":"Quartalsbericht","bereich":"ORDNER "})",
            "Ablage: Für die Suche im Ordner muss einer gewählt sein."},
           {R"({"query":"Quartalsbericht","bereich":""})", "postfach"},
           {R"({"query":"Quartalsbericht","bereich":"Alles"})", "alles"},
           {R"({"query":"Quartalsbericht","bereich":"ordner","ordner":" INBOX "})", "ordner"},
       }) {
    auto a = rufen("suche", f.argumente);
    if (!a.ok) {
      EXPECT_EQ(a.json, fehler(f.erwartet)) << f.argumente;
      continue;
    }
    EXPECT_EQ(json::parse(a.json).at("bereich"), f.erwartet) << f.argumente;
  }

  auto leer = json::parse(json("suche", R"({"query":"   ","bereich":"alles"})"));
  EXPECT_TRUE(leer.at("treffer").empty());
  EXPECT_EQ(leer.at("bedeutung"), "unverfuegbar");

  auto datum = json::parse(json("suche", R"({"query":"Quartalsbericht","bereich":"alles","vonMs":2000})"));
  EXPECT_EQ(ids(datum.at("treffer")), std::vector<std::string>{"q2"});
  auto bis = json::parse(json("suche", R"({"query":"Quartalsbericht","bereich":"alles","bisMs":2000})"));
  EXPECT_EQ(ids(bis.at("treffer")), std::vector<std::string>{"q1"});
  auto absender =
      json::parse(json("suche", R"({"query":"Quartalsbericht","bereich":"alles","vonAdresse":" anna@beispiel.de "})"));
  EXPECT_EQ(absender.at("treffer").size(), 2u);

  // Without vectors the core cannot search by meaning; a held core is answered at once as busy.
  EXPECT_EQ(json::parse(json("suche", R"({"query":"Quartalsbericht","bereich":"alles"})")).at("bedeutung"),
            "unverfuegbar");
  {
    Halter sync(*zustand->kern);
    auto a = json::parse(rufen("suche", R"({"query":"Quartalsbericht","bereich":"alles"})").json);
    EXPECT_EQ(a.at("bedeutung"), "besetzt");
    EXPECT_EQ(a.at("treffer").size(), 2u);
  }
  testhilfe::vergiften(*zustand->kern);
  auto vergiftet = json::parse(json("suche", R"({"query":"Quartalsbericht","bereich":"alles"})"));
  EXPECT_EQ(vergiftet.at("bedeutung"), "fehler");
  EXPECT_EQ(vergiftet.at("klage"), kVergiftet);
}

TEST_F(MailTest, WordHashNeighboursWithoutASharedWordAreNoMeaningHits) {
  auto obst = nachricht("obst");
  obst.subject = "Äpfel und Birnen";
  for (const auto& m : {nachricht("q1"), obst}) {
    ablegen(m);
    ASSERT_TRUE(api().index().put_vector(korbel_core::docs::doc_key(m.account, m.id),
                                         korbel_search::einbettung::embed_text(m.subject)));
  }
  // The built-in word hash finds word overlaps, no meaning: a mail sharing no word with the query is no hit.
  auto r = json::parse(json("suche", R"({"query":"Quartalsbericht","bereich":"postfach"})"));
  EXPECT_EQ(r.at("bedeutung"), "nichts");
  EXPECT_EQ(ids(r.at("treffer")), (std::vector<std::string>{"q1"}));
  EXPECT_EQ(r.at("treffer")[0].at("quelle"), "volltext");
  EXPECT_EQ(r.at("gesamt"), 1);
}

TEST_F(MailTest, AddressesRepliesAndCategories) {
  ablegen(nachricht("m1"));
  EXPECT_EQ(json("eigene_adressen"), R"(["ich@firma.de"])");
  auto adressen = json::parse(json("adressen"));
  ASSERT_FALSE(adressen.empty());
  EXPECT_EQ(adressen[0].at("email"), "anna@beispiel.de");
  EXPECT_EQ(json("antwort_suchen", R"({"id":"m1","konto":"fremd@x.de"})"), fehler("Nachricht m1 nicht gefunden"));
  EXPECT_EQ(json::parse(json("antwort_suchen", R"({"id":"m1"})")).at("treffer"), json::array());

  EXPECT_EQ(json("kategorie_farben"), "[]");
  EXPECT_EQ(json("kategorien_setzen", R"({"id":"m1","kategorien":["Abc"]})"), "null");
  // The palette colour follows from the name alone: byte sum 262, 262 mod 9 = 1.
  EXPECT_EQ(json("kategorie_farben"), R"([{"name":"Abc","farbe":"#d9975f","gewaehlt":false}])");
}

TEST_F(MailTest, ArgumentErrorsNameCommandAndKey) {
  for (auto [befehl, argumente] : std::initializer_list<std::pair<const char*, const char*>>{
           {"message", R"({"konto":"ich@firma.de"})"},
           {"suche", R"({"query":"x"})"},
           {"suche", R"({"query":"x","bereich":"alles","vonMs":"gestern"})"},
           {"beantwortet", R"({"id":"x"})"},
           {"senden", R"({"an":"a@b.de","betreff":"","html":""})"},
           {"regel_anlegen", R"({"name":"n","von":"v"})"},
       }) {
    auto a = rufen(befehl, argumente);
    EXPECT_FALSE(a.ok) << befehl;
    EXPECT_NE(a.json.find(std::string("Befehl „") + befehl + "“"), std::string::npos) << a.json;
  }
  EXPECT_TRUE(json("postausgang") == "[]");
}

}  // namespace
}  // namespace korbel::mailtest
