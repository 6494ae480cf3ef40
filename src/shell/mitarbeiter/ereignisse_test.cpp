#include <gtest/gtest.h>

#include "shell/mitarbeiter/speicher.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace korbel::mitarbeiter {
namespace {

using namespace testhilfe;
namespace sqlite = korbel_store::sqlite;

constexpr int64_t kJetzt = 1'800'000'000'000;

// A mail store with two accounts, an inbox and a sent folder each, and one appointment, task and note per account.
class Postablage {
 public:
  explicit Postablage(const TempVerzeichnis& dir) {
    auto store = korbel_store::Store::open(dir.datei("korbel.db"));
    EXPECT_TRUE(store.has_value());
    auto db = sqlite::Verbindung::oeffnen(dir.datei("korbel.db"));
    EXPECT_TRUE(db.has_value());
    db_.emplace(std::move(*db));
    ausfuehren(R"sql(
      INSERT INTO accounts VALUES ('a','A','a@x.de','ews'),('b','B','b@x.de','ews');
      INSERT INTO folders(id,account,name,role) VALUES ('in','a','Posteingang','inbox'),('out','a','Gesendet','Sent'),
        ('in','b','Posteingang','inbox'),('arch','a','Archiv','archive');
      INSERT INTO termine(id,account,titel,beginn_ms,ende_ms,ort) VALUES ('t1','a','Termin',1,2,'Raum'),
        ('t1','b','Termin B',1,2,NULL);
      INSERT INTO aufgaben(id,account,titel) VALUES ('g1','a','Aufgabe');
      INSERT INTO notizen(id,account,titel,text,erstellt_ms,geaendert_ms) VALUES ('n1','b','Notiz','Text',1,1);
    )sql");
  }

  void ausfuehren(const char* skript) {
    auto r = db_->skript(skript);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().meldung);
  }

  void mail(const std::string& id, const std::string& ordner, int64_t empfang, const std::string& betreff = "Hallo",
            std::optional<std::string> text = "Inhalt") {
    auto r = db_->ausfuehren(
        "INSERT INTO messages(id,account,folder,thread,from_email,subject,received_at,body_text) VALUES "
        "(?,'a',?,?,'x@y.de',?,?,?)",
        id, ordner, id, betreff, empfang, text);
    EXPECT_TRUE(r.has_value());
  }

 private:
  std::optional<sqlite::Verbindung> db_;
};

std::vector<Json> ereignis_posten(Speicher& s) {
  std::vector<Json> aus;
  auto r = s.verbindung().alle("SELECT inhalt FROM arbeit WHERE art='ereignis' ORDER BY id",
                               [](sqlite::Anweisung& st) { return st.text(0); });
  EXPECT_TRUE(r.has_value());
  for (const auto& t : *r) aus.push_back(Json::parse(t)["ereignisse"]);
  return aus;
}

TEST(AgentEvents, FirstScanTakesTheBaselineThenNewItemsBecomeEvents) {
  TempVerzeichnis dir;
  Postablage post(dir);
  Speicher s = oeffnen(dir);
  ok(s.ereignisse(dir.pfad(), kJetzt));
  EXPECT_EQ(ok(s.meta("seit")), std::optional<std::string>(std::to_string(kJetzt)));
  EXPECT_TRUE(ereignis_posten(s).empty());
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen"), 4);
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM meta WHERE id LIKE 'basis:%' AND wert='1'"), 8);

  post.ausfuehren(
      "INSERT INTO aufgaben(id,account,titel,faellig_ms) VALUES ('g2','b','Neu',5);"
      "INSERT INTO notizen(id,account,titel,text,erstellt_ms,geaendert_ms) VALUES ('n2','a','N','T',1,1);");
  ok(s.ereignisse(dir.pfad(), kJetzt + 30'000));
  const auto posten = ereignis_posten(s);
  ASSERT_EQ(posten.size(), 2u);
  EXPECT_EQ(posten[0], Json::parse(R"([{"art":"aufgabe","inhalt":"Fällig: 5; Erledigt: 0","kennung":"g2",
                                        "konto":"b","titel":"Neu"}])"));
  EXPECT_EQ(posten[1][0]["kennung"], "n2");
  // Nothing new, nothing more.
  ok(s.ereignisse(dir.pfad(), kJetzt + 60'000));
  EXPECT_EQ(ereignis_posten(s).size(), 2u);
}

TEST(AgentEvents, MailIsBatchedByFiveAndRepeatsAreKeptOut) {
  TempVerzeichnis dir;
  Postablage post(dir);
  Speicher s = oeffnen(dir);
  ok(s.ereignisse(dir.pfad(), kJetzt));
  for (int i = 0; i < 7; ++i) post.mail("m" + std::to_string(7 - i), "in", kJetzt + 100 - i);
  post.mail("gesendet", "out", kJetzt + 50);
  post.mail("leer", "in", kJetzt + 200, "Ohne Text", std::nullopt);
  ok(s.ereignisse(dir.pfad(), kJetzt + 1000));
  const auto posten = ereignis_posten(s);
  ASSERT_EQ(posten.size(), 2u);
  ASSERT_EQ(posten[0].size(), 5u);
  EXPECT_EQ(posten[0][0]["kennung"], "m1");
  EXPECT_EQ(posten[0][0]["inhalt"], "Von: x@y.de; Empfang: " + std::to_string(kJetzt + 94) + "; Inhalt: Inhalt");
  ASSERT_EQ(posten[1].size(), 3u);
  EXPECT_EQ(posten[1][2]["kennung"], "leer");
  EXPECT_TRUE(posten[1][2]["inhalt"].get<std::string>().ends_with("Inhalt: "));
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen WHERE id='gesendet'"), 0);

  // The same mail again under a new id (moved to the archive): recorded, not reported.
  post.mail("m1-neu", "arch", kJetzt + 94);
  ok(s.ereignisse(dir.pfad(), kJetzt + 2000));
  EXPECT_EQ(ereignis_posten(s).size(), 2u);
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen WHERE id='m1-neu'"), 1);
}

TEST(AgentEvents, UnreadableStartTimeAndOldMail) {
  TempVerzeichnis dir;
  Postablage post(dir);
  Speicher s = oeffnen(dir);
  ok(s.setzen("seit", "abc"));
  ok(s.ereignisse(dir.pfad(), kJetzt));
  EXPECT_EQ(ok(s.meta("seit")), std::optional<std::string>(std::to_string(kJetzt)));

  // Mail older than the window is neither reported nor kept, whatever the start time says.
  ok(s.setzen("seit", "0"));
  post.mail("alt", "in", kJetzt - speicher::kEreignisFenster - 1);
  post.mail("frisch", "in", kJetzt - 1000);
  ok(s.ereignisse(dir.pfad(), kJetzt));
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen WHERE id='alt'"), 0);
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen WHERE art='mail'"), 1);
  // Once its mail has left the window, a seen row goes too.
  ok(s.ereignisse(dir.pfad(), kJetzt + speicher::kEreignisFenster));
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen WHERE art IN ('mail','mail-identitaet')"), 0);
  EXPECT_EQ(ereignis_posten(s).size(), 1u);
}

TEST(AgentEvents, AScanWithNothingNewNeedsNoWriteLock) {
  TempVerzeichnis dir;
  Postablage post(dir);
  Speicher s = oeffnen(dir);
  post.mail("m", "in", kJetzt);
  ok(s.ereignisse(dir.pfad(), kJetzt));
  auto halter = korbel_store::sqlite::Verbindung::oeffnen(dir.datei("mitarbeiter.db"));
  ASSERT_TRUE(halter);
  ASSERT_TRUE(halter->skript("BEGIN IMMEDIATE"));
  ok(s.ereignisse(dir.pfad(), kJetzt + 30'000));
  ASSERT_TRUE(halter->skript("ROLLBACK"));
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen"), 6);  // four baseline items, the mail and its identity
}

TEST(AgentEvents, AFailedScanLeavesNoTrace) {
  TempVerzeichnis dir;
  Postablage post(dir);
  Speicher s = oeffnen(dir);
  sql(s, "CREATE TRIGGER kein_posten BEFORE INSERT ON arbeit BEGIN SELECT RAISE(ABORT, 'voll'); END;");
  post.mail("m", "in", kJetzt);
  EXPECT_EQ(fehler(s.ereignisse(dir.pfad(), kJetzt)), "voll");
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM gesehen"), 0);
  EXPECT_EQ(zahl(s, "SELECT count(*) FROM meta WHERE id LIKE 'basis:%'"), 0);
  EXPECT_EQ(ok(s.meta("seit")), std::optional<std::string>(std::to_string(kJetzt)));

  TempVerzeichnis leer;
  EXPECT_FALSE(s.ereignisse(leer.pfad(), kJetzt).has_value());
}

}  // namespace
}  // namespace korbel::mitarbeiter
