#include <gtest/gtest.h>

#include "app/mime.hpp"
#include "app/mime_gmime_test.hpp"
#include "app/sicht/pim_testhilfe.hpp"
#include "core/mutation_json.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;
namespace kb = korbel_core::backend;
const std::string kIch = "ich@firma.de";

// The MIME text of a queued mail, stored beside its job.
std::string roher_text(Leser& l, const std::string& token) { return wert(l.store().outbox_mime(token)).value_or(""); }

NeueSendung an(std::string empfaenger) {
  NeueSendung s;
  s.an = {std::move(empfaenger)};
  return s;
}

TEST(Sendung, ReihtEinUndMerktDieEmpfaenger) {
  auto l = leser();
  NeueSendung s;
  s.an = {"\"Bea Berg\" <bea@x.de>", "  ", "<>", "c@x.de"};
  s.cc = {"Dora <d@x.de>"};
  s.bcc = {"geheim@x.de"};
  s.betreff = "Angebot März";
  s.html = "<p>Hallo <b>Bea</b></p><img src=\"data:image/png;base64,iVBORw0KGgo=\">";
  s.anhaenge = {{"Preise.pdf", "application/pdf", std::string("%PDF\0\x01", 6)}};
  const auto token = wert(l.senden_voll(std::string_view("  "), s, 1700000000000));
  EXPECT_TRUE(token.starts_with("zarn-1700000000000-"));

  const auto roh = roher_text(l, token);
  EXPECT_EQ(mime::testhilfe::zeilenfehler(roh), "");
  const auto g = mime::testhilfe::mit_gmime_lesen(roh);
  ASSERT_TRUE(g.lesbar);
  EXPECT_EQ(g.von, kIch);
  EXPECT_EQ(g.an, (std::vector<std::string>{"bea@x.de", "c@x.de"}));
  EXPECT_EQ(g.cc, std::vector<std::string>{"d@x.de"});
  EXPECT_EQ(g.bcc, std::vector<std::string>{"geheim@x.de"});
  EXPECT_EQ(g.betreff, "Angebot März");
  ASSERT_EQ(g.teile.size(), 4u);
  EXPECT_EQ(g.teile[0].daten, "Hallo Bea");
  EXPECT_EQ(g.teile[2].daten, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(g.teile[3].daten, std::string("%PDF\0\x01", 6));
  // The blind copy stands in its own header only, never among the recipients the others see or in a body.
  EXPECT_EQ(roh.find("geheim@x.de"), roh.find("Bcc: geheim@x.de") + 5);
  EXPECT_EQ(roh.find("geheim@x.de", roh.find("geheim@x.de") + 1), std::string::npos);

  const auto bekannt = wert(l.store().bekannte_adressen(100));
  std::set<std::string> adressen;
  for (const auto& b : bekannt) adressen.insert(b.adresse);
  EXPECT_TRUE(adressen.contains("bea@x.de"));
  EXPECT_TRUE(adressen.contains("geheim@x.de"));

  const auto liste = wert(l.postausgang());
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].marke, token);
  EXPECT_EQ(liste[0].betreff, "Angebot März");
  EXPECT_EQ(liste[0].an, "bea@x.de, c@x.de");
  EXPECT_EQ(liste[0].text, "Hallo Bea");
  EXPECT_FALSE(liste[0].haengt);
}

// The plain-text part keeps the lines, paragraphs and quoted lines the user sees in the HTML part.
TEST(Sendung, TextteilBehaeltZeilenUndZitat) {
  auto l = leser();
  auto s = an("bea@x.de");
  s.html =
      "<div>Hallo Bea,</div><div><br></div><div>passt.</div><div>Gruß</div><div><br></div>"
      "<div data-zarn-zitat=\"\"><div>Am 1. März schrieb Bea:</div><blockquote><div>Passt "
      "Montag?</div></blockquote></div>";
  const auto token = wert(l.senden_voll(std::nullopt, s, 1700000000000));
  const auto g = mime::testhilfe::mit_gmime_lesen(roher_text(l, token));
  ASSERT_TRUE(g.lesbar);
  ASSERT_FALSE(g.teile.empty());
  EXPECT_EQ(g.teile[0].art, "text/plain");
  EXPECT_EQ(g.teile[0].daten, "Hallo Bea,\n\npasst.\nGruß\n\nAm 1. März schrieb Bea:\n> Passt Montag?");
}

TEST(Sendung, EntwurfOhneEmpfaenger) {
  auto l = leser();
  NeueSendung s;
  s.betreff = "Notiz";
  const auto token = wert(l.entwurf_speichern(std::nullopt, s, 5));
  EXPECT_TRUE(token.starts_with("zarn-entwurf-5-"));
  const auto roh = roher_text(l, token);
  EXPECT_NE(roh.find("\r\nTo: \r\n"), std::string::npos);
  EXPECT_TRUE(mime::testhilfe::mit_gmime_lesen(roh).lesbar);
  EXPECT_EQ(wert(l.postausgang()).at(0).betreff, "Entwurf ablegen");
}

TEST(Sendung, WeistFalscheAdressenAb) {
  auto l = leser();
  struct Fall {
    std::vector<std::string> an;
    std::vector<std::string> bcc;
    std::string fehler;
  };
  const std::vector<Fall> faelle = {
      {{}, {}, "Ablage: Es fehlt ein Empfänger."},
      {{"  ", "<>"}, {}, "Ablage: Es fehlt ein Empfänger."},
      {{"a b@x.de"}, {}, "Ablage: „a b@x.de“ ist keine E-Mail-Adresse."},
      {{"jörg@x.de"}, {}, "Ablage: „jörg@x.de“ ist keine E-Mail-Adresse."},
      {{"ohne-at"}, {}, "Ablage: „ohne-at“ ist keine E-Mail-Adresse."},
      {{"a@b.c,x@y.z"}, {}, "Ablage: „a@b.c,x@y.z“ ist keine E-Mail-Adresse."},
      {{"ok@x.de"}, {"a@b.c;x@y.z"}, "Ablage: „a@b.c;x@y.z“ ist keine E-Mail-Adresse."},
      {{"\"x@y.z\"@b.c"}, {}, "Ablage: „\"x@y.z\"@b.c“ ist keine E-Mail-Adresse."},
      {{"Gruppe: a@b.c"}, {}, "Ablage: „Gruppe: a@b.c“ ist keine E-Mail-Adresse."},
      {{"a@b.c\r\nBcc: x@y.z"}, {}, "Ablage: „a@b.c\r\nBcc: x@y.z“ ist keine E-Mail-Adresse."},
      {{"ok@x.de"},
       {std::string(400, 'a') + "@x.de"},
       "Ablage: „" + std::string(40, 'a') + "…“ ist zu lang für eine E-Mail-Adresse (405 Zeichen, höchstens 320)."},
  };
  for (const auto& f : faelle) {
    NeueSendung s;
    s.an = f.an;
    s.bcc = f.bcc;
    EXPECT_EQ(fehlertext(l.senden_voll(std::nullopt, s, 1)), f.fehler) << f.fehler;
  }
  EXPECT_TRUE(wert(l.store().outbox_offen(kIch)).empty());
  EXPECT_EQ(fehlertext(leser("").senden_voll(std::nullopt, an("a@b.de"), 1)),
            "Ablage: Ohne verbundenes Postfach gibt es keinen Absender.");
}

TEST(Sendung, ScheitertDasMerkenDerEmpfaengerBleibtNichtsEingereiht) {
  auto l = leser();
  ASSERT_TRUE(l.store().verbindung().skript(
      "CREATE TEMP TRIGGER voll BEFORE INSERT ON gesendet_an BEGIN SELECT RAISE(ABORT, 'voll'); END;"));
  EXPECT_FALSE(l.senden_voll(std::nullopt, an("a@b.de"), 1));
  EXPECT_TRUE(wert(l.store().outbox_offen(kIch)).empty());
}

TEST(Sendung, PostausgangUndAuftraege) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.enqueue("kaputt", kIch, "{nicht json", 1));
  ASSERT_TRUE(s.enqueue("weg", kIch, kb::mutation_json({kb::Mutation::Delete{}}), 2));
  ASSERT_TRUE(s.enqueue("ohne", kIch, kb::mutation_json({kb::Mutation::Send{"ohne", "To: a@b.de\r\n\r\nText"}}), 3));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.mark_failed("weg", "Zeitüberschreitung"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.mark_failed("ohne", "abgelehnt"));
  const auto liste = wert(l.postausgang());
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0], (dto::PostausgangDto{"kaputt", "", "(unlesbarer Auftrag)", "", 0, std::nullopt, false, 1}));
  EXPECT_EQ(liste[1], (dto::PostausgangDto{"weg", "", "Nachricht löschen", "", 4, "Zeitüberschreitung", false, 2}));
  EXPECT_EQ(liste[2], (dto::PostausgangDto{"ohne", "Text", "(ohne Betreff)", "a@b.de", 5, "abgelehnt", true, 3}));

  ASSERT_TRUE(l.postausgang_erneut("ohne"));
  EXPECT_EQ(wert(l.postausgang())[2].versuche, 0u);
  ASSERT_TRUE(l.postausgang_verwerfen("gibt-es-nicht"));
  EXPECT_FALSE(wert(l.auftrag_verwerfen_falls_offen("gibt-es-nicht")));
  EXPECT_EQ(wert(l.auftrag_stand("gibt-es-nicht")), std::nullopt);
  ASSERT_TRUE(s.mark_done_mit_kennung("weg", 99, std::string_view("NEU")));
  EXPECT_EQ(wert(l.auftrag_stand("weg")), (Auftragsstand{99, "NEU"}));
  EXPECT_FALSE(wert(l.auftrag_verwerfen_falls_offen("weg")));
  EXPECT_TRUE(wert(l.auftrag_verwerfen_falls_offen("ohne")));
}

// A queued change of a message names the message as it lies here, so that a change given up can be told from the
// others: subject and folder, for a move the target. A message no longer stored here leaves the text empty.
TEST(Sendung, PostausgangNenntDieNachrichtEinerAenderung) {
  auto l = leser();
  auto& s = l.store();
  const auto ordner = [](std::string id, std::string name) {
    korbel_core::model::Folder f;
    f.id = korbel_core::ids::FolderId(std::move(id));
    f.account = korbel_core::ids::AccountId(kIch);
    f.name = std::move(name);
    return f;
  };
  ASSERT_TRUE(s.set_folders(kIch, std::vector{ordner("INBOX", "Posteingang"), ordner("ARCHIV", "Archiv")}));
  ASSERT_TRUE(s.upsert_message(nachricht("M1", "a@x.de", "Text")));
  const auto m = [](kb::Mutation::Wert w) { return kb::mutation_json(kb::Mutation{std::move(w)}); };
  const korbel_core::ids::ItemId m1("M1");
  ASSERT_TRUE(s.enqueue("zug", kIch, m(kb::Mutation::Move{m1, korbel_core::ids::FolderId("ARCHIV")}), 1));
  ASSERT_TRUE(s.enqueue("lesen", kIch, m(kb::Mutation::MarkRead{m1, false}), 2));
  ASSERT_TRUE(s.enqueue("weg", kIch, m(kb::Mutation::Delete{korbel_core::ids::ItemId("FEHLT")}), 3));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.mark_failed("zug", "Der Server meldet einen Fehler (400): ungültig"));
  const auto liste = wert(l.postausgang());
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0], (dto::PostausgangDto{"zug", "„Betreff M1“ nach „Archiv“", "Nachricht verschieben", "", 5,
                                           "Der Server meldet einen Fehler (400): ungültig", true, 1}));
  EXPECT_EQ(liste[1].text, "„Betreff M1“ in „Posteingang“");
  EXPECT_EQ(liste[2].text, "");
}

TEST(Sendung, PostausgangZeigtJedesAngebundenePostfach) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.ensure_account("team@firma.de", "Team", "team@firma.de", "ews"));
  ASSERT_TRUE(s.enqueue("eigen-2", kIch, kb::mutation_json({kb::Mutation::Delete{}}), 2));
  ASSERT_TRUE(s.enqueue("team-1", "team@firma.de", kb::mutation_json({kb::Mutation::Delete{}}), 1));
  ASSERT_TRUE(s.enqueue("team-3", "team@firma.de", kb::mutation_json({kb::Mutation::Delete{}}), 3));
  std::vector<std::string> marken;
  for (const auto& e : wert(l.postausgang())) marken.push_back(e.marke);
  EXPECT_EQ(marken, (std::vector<std::string>{"team-1", "eigen-2", "team-3"}));
}

TEST(Sendung, Entwurfsvermerke) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.upsert_message(nachricht("M1", "a@x.de", "Text")));
  EXPECT_EQ(fehlertext(l.entwurf_vermerken(std::nullopt, "FEHLT", "B", "T", 1)), "Nachricht FEHLT nicht gefunden");
  ASSERT_TRUE(l.entwurf_vermerken(std::nullopt, "M1", "Re: x", "Danke", 7));
  EXPECT_EQ(wert(l.entwurf_vermerk(std::nullopt, "M1")), (dto::EntwurfVermerkDto{"Re: x", "Danke", 7}));
  EXPECT_EQ(wert(l.entwurf_vermerk(std::string_view(""), "M1")), std::nullopt);  // a given account is used as given
  EXPECT_EQ(wert(l.entwuerfe_vorhanden(std::nullopt, "INBOX")), std::vector<std::string>{"M1"});
  ASSERT_TRUE(s.assist_merken(kIch, "M1", "entwurf", "x", R"({"betreff":"B","text":"T"})", "m", 8));
  EXPECT_EQ(wert(l.entwurf_vermerk(std::nullopt, "M1")), std::nullopt);
}

TEST(Sendung, AdressenZerlegen) {
  EXPECT_EQ(blanke_adresse("  \"Bea\" < bea@x.de > "), "bea@x.de");
  EXPECT_EQ(blanke_adresse("a > b < c"), "a > b < c");
  EXPECT_EQ(blanke_adresse(" a@b.de "), "a@b.de");
  EXPECT_EQ(name_vor_adresse("  \"Bea Berg\" <bea@x.de>"), "Bea Berg");
  EXPECT_EQ(name_vor_adresse("<bea@x.de>"), std::nullopt);
  EXPECT_EQ(name_vor_adresse("bea@x.de"), std::nullopt);
}

}  // namespace
}  // namespace korbel_app::sicht
