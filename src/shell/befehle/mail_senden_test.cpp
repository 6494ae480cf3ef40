#include <nlohmann/json.hpp>

#include "app/mime.hpp"
#include "core/mutation_json.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/befehle/nachpruefung.hpp"

namespace korbel::mailtest {
namespace {

using J = nlohmann::json;

class Senden : public MailTest {
 protected:
  static J brief(J an = J::array({"Anna Berg <anna@beispiel.de>"})) {
    return {{"an", std::move(an)}, {"betreff", "Bericht"}, {"html", "<p>Anbei der Bericht.</p>"}};
  }
  std::optional<std::string> hinweis() { return **zustand->hinweis->sperren(); }
  // The MIME texts that reached the server, sent or filed as drafts.
  std::vector<std::string> gesendet() {
    std::vector<std::string> r;
    for (const auto& m : fake->angewandt()) {
      if (const auto* s = std::get_if<kb::Mutation::Send>(&m.wert)) r.push_back(s->raw_mime);
    }
    return r;
  }
};

TEST_F(Senden, QueuesAnswersNullAndTheReplaySendsOnce) {
  auto b = brief();
  b["cc"] = nullptr;
  b["anhaenge"] = J::array({{{"name", "zahlen.csv"}, {"art", "text/csv"}, {"daten", "YSxiCjEsMgo="}, {"x", 1}}});
  EXPECT_EQ(json("senden", b.dump()), "null");
  const auto mails = gesendet();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("zahlen.csv"), std::string::npos);
  EXPECT_NE(mails[0].find("anna@beispiel.de"), std::string::npos);
  EXPECT_EQ(stand(), 1u);
  EXPECT_EQ(hinweis(), std::nullopt);
  EXPECT_EQ(json("postausgang"), "[]");
}

// The compose window's attachments are read from the argument text itself: escaped texts are unescaped, and a list
// that is no list of attachment objects is refused as a mistyped argument.
TEST_F(Senden, AttachmentsAreReadFromTheArgumentText) {
  const std::string kopf = R"({"an":["anna@beispiel.de"],"betreff":"Bericht","html":"<p>x</p>","anhaenge":)";
  EXPECT_EQ(json("senden", kopf + R"([{"daten":"YSxi\/w==","art":"text\/csv","name":"Gr\u00fc\"n.csv"}]})"), "null");
  const auto mails = gesendet();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Content-Type: text/csv;"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Gr%C3%BC%22n.csv"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("YSxi/w=="), std::string::npos) << mails[0];
  for (const char* liste :
       {R"({"name":"a","art":"b","daten":""})", R"([["a","b",""]])",
        R"([{"name":"a","art":"b","daten":"","daten":""}])", R"([{"name":"a","art":"b","daten":1}])"}) {
    auto a = rufen("senden", kopf + liste + "}");
    EXPECT_FALSE(a.ok) << liste;
    EXPECT_NE(a.json.find("„anhaenge“"), std::string::npos) << a.json;
  }
  EXPECT_EQ(gesendet().size(), 1u);
}

TEST_F(Senden, RefusalsQueueNothing) {
  auto kaputt = brief();
  kaputt["anhaenge"] = J::array({{{"name", "a.txt"}, {"art", "text/plain"}, {"daten", "YWJj\nZGVm"}}});
  auto mit_uebernahme = brief();
  mit_uebernahme["uebernahme"] = "fenster-7";
  struct Fall {
    std::string argumente;
    std::string text;
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {kaputt.dump(), "Der Anhang „a.txt“ kam unlesbar an."},
           {brief(J::array({"  ", ""})).dump(), "Ablage: Es fehlt ein Empfänger."},
           {brief(J::array({"anna berg@beispiel.de"})).dump(),
            "Ablage: „anna berg@beispiel.de“ ist keine E-Mail-Adresse."},
           {mit_uebernahme.dump(),
            "Ablage: Zu diesem Verfassen-Fenster liegen keine übernommenen Anhänge (mehr) bereit (fenster-7). Das "
            "passiert, wenn es sehr lange offen stand. Schliesse es und leite die Nachricht neu weiter — dann gehen "
            "die "
            "Anhänge wieder mit."},
       }) {
    EXPECT_EQ(json("senden", f.argumente), fehler(f.text)) << f.argumente;
  }
  auto falsch = brief();
  falsch["anhaenge"] = J::array({{{"name", "a.txt"}, {"art", "text/plain"}}});
  auto a = rufen("senden", falsch.dump());
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("„anhaenge“"), std::string::npos) << a.json;
  EXPECT_TRUE(fake->angewandt().empty());
  EXPECT_TRUE(store().outbox_offen(kIch)->empty());
}

TEST_F(Senden, UnreachableServerLeavesTheEntryWaitingWithoutNotice) {
  fake->apply_einreihen({kb::MutationResult{kb::MutationResult::Failed{"Server nicht erreichbar", true}}});
  EXPECT_EQ(json("senden", brief().dump()), "null");
  auto liste = J::parse(json("postausgang"));
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].at("versuche"), 1);
  EXPECT_EQ(liste[0].at("fehler"), "Server nicht erreichbar");
  EXPECT_EQ(liste[0].at("betreff"), "Bericht");
  EXPECT_EQ(hinweis(), std::nullopt);
  EXPECT_EQ(stand(), 0u);
}

// A mail whose earlier attempt left without an answer and whose copy is not found waits with the question. Nobody
// has to do anything for the question to end once the copy turns up: the replay looks again on its own every few
// seconds, and the change counter moves when it marks the mail sent. Looking never sends.
TEST_F(Senden, OpenOutcomeIsLookedForUntilTheCopyTurnsUp) {
  befehle::mail::nachpruefzeiten_setzen(
      {std::chrono::milliseconds(20), std::chrono::seconds(60), std::chrono::milliseconds(20)});
  const kb::Mutation senden{
      kb::Mutation::Send{.client_token = "s-1", .raw_mime = "Subject: Bericht\r\n\r\nAnbei.\r\n"}};
  ASSERT_TRUE(store().enqueue("s-1", kIch, kb::mutation_json(senden), befehle::mail::jetzt_ms()));
  ASSERT_TRUE(store().mark_versucht("s-1"));
  const kb::MutationResult frage{
      kb::MutationResult::Failed{.message = std::string(kb::rueckfrage_senden), .retryable = true, .rueckfrage = true}};
  for (int i = 0; i < 3; ++i) fake->apply_einreihen({frage});
  fake->apply_einreihen({kb::MutationResult{kb::MutationResult::Applied{}}});

  EXPECT_EQ(json("postausgang_anstossen"), "0");
  auto liste = J::parse(json("postausgang"));
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].at("versuche"), 1);
  EXPECT_EQ(liste[0].at("haengt"), true);
  EXPECT_EQ(liste[0].at("fehler"), std::string(kb::rueckfrage_senden));

  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((stand() == 0 || !befehle::mail::nachpruefung_ruht()) && std::chrono::steady_clock::now() < ende) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(stand(), 1u);
  EXPECT_TRUE(befehle::mail::nachpruefung_ruht());
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
  EXPECT_EQ(json("postausgang"), "[]");
  EXPECT_TRUE(store().outbox_stand_von("s-1").value()->done());
  const auto versuche = fake->angewandt();
  ASSERT_EQ(versuche.size(), 4u);
  for (const auto& m : versuche) EXPECT_TRUE(m.frueher_versucht);
  befehle::mail::nachpruefzeiten_setzen({});
}

// The follow-up looks on the planner's own clock, which a test moves from look to look.
class Nachpruefung : public Senden {
 protected:
  static constexpr std::int64_t kBeginn = 1'700'000'000'000;
  Nachpruefung() {
    befehle::mail::nachpruefzeiten_setzen({});
    befehle::mail::nachpruefuhr_stellen(kBeginn);
  }
  ~Nachpruefung() override {
    befehle::mail::nachpruefuhr_stellen(std::nullopt);
    befehle::mail::nachpruefzeiten_setzen({});
  }
  static kb::MutationResult frage() {
    return kb::MutationResult{kb::MutationResult::Failed{
        .message = std::string(kb::rueckfrage_senden), .retryable = true, .rueckfrage = true}};
  }
  // A mail of `konto` whose request left without an answer, queued now.
  static void ungewiss(korbel_store::Store& s, const std::string& konto, const std::string& token, std::int64_t wann) {
    const kb::Mutation m{kb::Mutation::Send{.client_token = token, .raw_mime = "Subject: Bericht\r\n\r\nAnbei.\r\n"}};
    ASSERT_TRUE(s.ensure_account(konto, konto, konto, "ews"));
    ASSERT_TRUE(s.enqueue(token, konto, kb::mutation_json(m), wann));
    ASSERT_TRUE(s.mark_versucht(token));
  }
  // Waits until the planner has made every look that is due.
  static void bis_ruhe() { ASSERT_TRUE(testhilfe::nachpruefung_abgewartet()); }
  // Moves the clock from one planned look of the cores to the next, each look made, up to `bis`.
  void schreiten(std::int64_t bis, const std::vector<std::shared_ptr<Kern>>& kerne) {
    for (int i = 0; i < 2'000; ++i) {
      std::optional<std::int64_t> naechster;
      for (const auto& k : kerne) {
        if (auto f = befehle::mail::nachpruefung_faellig(k)) naechster = std::min(naechster.value_or(*f), *f);
      }
      uhr = naechster && *naechster <= bis ? *naechster : bis;
      befehle::mail::nachpruefuhr_stellen(uhr, uhr + versatz);
      bis_ruhe();
      if (uhr == bis) return;
    }
    ADD_FAILURE() << "die Nachprüfung kommt nicht zur Ruhe";
  }
  std::int64_t uhr = kBeginn;
  std::int64_t versatz = 0;  // how far the wall clock was set away from the steady clock
};

// A mail that waits with the question is looked for every few seconds, then once a minute, but not for ever: an
// hour after its outcome became unknown the planner leaves it alone. It is still looked for when the user opens
// the outbox and when the program starts, and a late copy still ends the question then.
TEST_F(Nachpruefung, LooksEndAfterAnHour) {
  ungewiss(store(), kIch, "s-1", kBeginn);
  // Every 5 s for five minutes, then every minute until the hour is over; none in the day after.
  const std::size_t erwartet = 1 + 300 / 5 + (3'600 - 300) / 60;
  // The questions of those looks, of opening the outbox and of the start; later the copy is there.
  for (std::size_t i = 0; i < erwartet + 2; ++i) fake->apply_einreihen({frage()});
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  EXPECT_EQ(befehle::mail::nachpruefung_faellig(zustand->kern), kBeginn + 5'000);

  schreiten(kBeginn + 24 * 3'600'000LL, {zustand->kern});
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
  const auto blicke = fake->angewandt().size();
  EXPECT_EQ(blicke, erwartet);
  auto liste = J::parse(json("postausgang"));
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].at("fehler"), std::string(kb::rueckfrage_senden));

  // The user opens the outbox: one look, and no new round of them.
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  EXPECT_EQ(fake->angewandt().size(), blicke + 1);
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));

  // The program starts again: its first replay looks, and no new round of looks follows for a job that old.
  zustand->kern.reset();
  zustand->kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, kIch, dir.pfad()));
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  EXPECT_EQ(fake->angewandt().size(), blicke + 2);
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
  // A copy that turned up meanwhile ends the question at the next such look.
  EXPECT_EQ(json("postausgang_anstossen"), "1");
  EXPECT_EQ(json("postausgang"), "[]");
}

// The wall clock set back or forward (a time service after a dual boot, a restored virtual machine) neither brings
// the looks back to every few seconds nor ends them early: the hour is counted on the steady clock, and a job found
// at start that was queued "later" than the clock now says is as young as one queued now.
TEST_F(Nachpruefung, ASteppedWallClockKeepsThePlan) {
  const std::size_t plan = 1 + 300 / 5 + (3'600 - 300) / 60;
  struct Fall {
    const char* name;
    std::int64_t sprung;
    bool beim_start;  // stepped while the program was not running, else in the middle of the looks
  };
  for (const auto& f : {Fall{"eine Stunde zurück", -3'600'000, false}, Fall{"einen Tag zurück", -86'400'000, false},
                        Fall{"einen Tag vor", 86'400'000, false}, Fall{"eine Stunde zurück", -3'600'000, true},
                        Fall{"einen Tag zurück", -86'400'000, true}}) {
    SCOPED_TRACE(std::string(f.name) + (f.beim_start ? " vor dem Start" : " im Lauf"));
    const auto token = "s-" + std::to_string(uhr);
    for (std::size_t i = 0; i < plan + 2; ++i) fake->apply_einreihen({frage()});
    const auto vorher = fake->angewandt().size();
    if (f.beim_start) {
      ungewiss(store(), kIch, token, uhr + versatz);
      versatz += f.sprung;
      befehle::mail::nachpruefuhr_stellen(uhr, uhr + versatz);
      zustand->kern.reset();
      zustand->kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, kIch, dir.pfad()));
      EXPECT_EQ(json("postausgang_anstossen"), "0");
    } else {
      ungewiss(store(), kIch, token, uhr + versatz);
      EXPECT_EQ(json("postausgang_anstossen"), "0");
      schreiten(uhr + 120'000, {zustand->kern});
      versatz += f.sprung;
    }
    schreiten(uhr + 24 * 3'600'000LL, {zustand->kern});
    EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
    EXPECT_EQ(fake->angewandt().size() - vorher, plan);
    ASSERT_TRUE(store().outbox_verwerfen(token));
    EXPECT_EQ(json("postausgang_anstossen"), "0");
  }
}

// Each core is planned from its own mailboxes' jobs and on its own timetable: a job of an account the core does not
// serve plans nothing, and a new open outcome in another core does not bring this core's looks back to every few
// seconds.
TEST_F(Nachpruefung, EachCoreHasItsOwnPlan) {
  ungewiss(store(), "frueher@firma.de", "fremd-1", kBeginn);
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));

  for (int i = 0; i < 400; ++i) fake->apply_einreihen({frage()});
  ungewiss(store(), kIch, "a-1", kBeginn);
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  schreiten(kBeginn + 600'000, {zustand->kern});
  const auto a_faellig = befehle::mail::nachpruefung_faellig(zustand->kern);
  ASSERT_TRUE(a_faellig);
  EXPECT_GT(*a_faellig - uhr, 5'000);

  // A second core over another mailbox gets an open outcome now.
  auto fake_b = std::make_shared<korbel_testing::FakeBackend>();
  for (int i = 0; i < 400; ++i) fake_b->apply_einreihen({frage()});
  korbel_app::api::testhilfe::Verzeichnis dir_b;
  auto kern_b = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake_b, kTeam, dir_b.pfad()));
  auto stand_b = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    auto k = kern_b->sperren();
    ASSERT_TRUE(k);
    ungewiss((*k)->store(), kTeam, "b-1", uhr);
    ASSERT_TRUE((*k)->postausgang_leeren(uhr));
    befehle::mail::nachpruefung_planen(**k, kern_b, stand_b);
  }
  EXPECT_EQ(befehle::mail::nachpruefung_faellig(kern_b), uhr + 5'000);
  EXPECT_EQ(befehle::mail::nachpruefung_faellig(zustand->kern), a_faellig);

  const auto a_vorher = fake->angewandt().size();
  const auto b_vorher = fake_b->angewandt().size();
  schreiten(uhr + 120'000, {zustand->kern, kern_b});
  EXPECT_EQ(fake->angewandt().size() - a_vorher, 2u);     // once a minute
  EXPECT_EQ(fake_b->angewandt().size() - b_vorher, 24u);  // every 5 s

  // Done with: nothing left to look for in either core.
  ASSERT_TRUE(store().outbox_verwerfen("a-1"));
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
  {
    auto k = kern_b->sperren();
    ASSERT_TRUE((*k)->store().outbox_verwerfen("b-1"));
    befehle::mail::nachpruefung_planen(**k, kern_b, stand_b);
  }
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(kern_b));
}

// Changes that meet an absent server wait for it, however long it stays away, and are replayed on their own after a
// pause that doubles up to two minutes, or the longer pause the server asked for. No attempt is spent meanwhile;
// once it answers each change reaches it once and the replays stop. A program started while the server is away
// finds the changes of its predecessor waiting and replays them on the same terms.
TEST_F(Nachpruefung, ChangesWaitForAnAbsentServerWithAGrowingPause) {
  const auto ungelesen = [](const std::string& id) {
    return kb::mutation_json(kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(id), false}});
  };
  ASSERT_TRUE(store().enqueue("lesen-1", kIch, ungelesen("m1"), kBeginn));
  // Away for well over an hour: refused connections, once a request to wait ten minutes.
  constexpr std::size_t ausfaelle = 40;
  for (std::size_t i = 0; i < ausfaelle; ++i) {
    fake->fehler_einreihen("apply", i == 5 ? korbel_core::error::Error::rate_limited(600)
                                           : korbel_core::error::Error::network("Verbindung abgelehnt"));
  }
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  std::vector<std::int64_t> pausen;
  while (auto f = befehle::mail::nachpruefung_faellig(zustand->kern)) {
    if (pausen.size() > 2 * ausfaelle) break;
    pausen.push_back(*f - uhr);
    uhr = *f;
    befehle::mail::nachpruefuhr_stellen(uhr);
    bis_ruhe();
  }
  std::vector<std::int64_t> erwartet{5'000, 10'000, 20'000, 40'000, 80'000, 600'000};
  erwartet.resize(ausfaelle, 120'000);
  EXPECT_EQ(pausen, erwartet);
  ASSERT_EQ(fake->angewandt().size(), 1u);
  EXPECT_EQ(fake->angewandt()[0].wert, kb::mutation_aus_json(ungelesen("m1"))->wert);
  EXPECT_TRUE(store().outbox_stand_von("lesen-1").value()->done());
  EXPECT_EQ(stand(), 1u);

  // Queued by a program that ended while the server was away; the next one starts, and its first synchronisation
  // does not reach the server either.
  ASSERT_TRUE(store().enqueue("lesen-2", kIch, ungelesen("m2"), uhr));
  fake->fehler_einreihen("apply", korbel_core::error::Error::timeout(30'000));
  EXPECT_EQ(json("postausgang_anstossen"), "0");
  zustand->kern.reset();
  zustand->kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, kIch, dir.pfad()));
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
  fake->fehler_einreihen("folders", korbel_core::error::Error::network("Verbindung abgelehnt"));
  EXPECT_FALSE(rufen("sync_now").ok);
  laufzeit.abwarten();
  EXPECT_EQ(befehle::mail::nachpruefung_faellig(zustand->kern), uhr + 5'000);
  schreiten(uhr + 5'000, {zustand->kern});
  EXPECT_TRUE(store().outbox_stand_von("lesen-2").value()->done());
  EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
  EXPECT_EQ(fake->angewandt().size(), 2u);
}

// A mail sent while the server is away: the look for an earlier copy, which comes before the delivery, meets no
// server. The mail waits for it like any change and is replayed on its own after the growing pause, not only with
// the next synchronisation; once the server answers it goes, once, and the replays stop.
TEST_F(Nachpruefung, AMailWhoseLookMetNoServerGoesWhenItAnswers) {
  struct Fall {
    const char* name;
    korbel_core::error::Error ursache;
  };
  for (const Fall& f : {Fall{"keine Verbindung", korbel_core::error::Error::network("Sendeprobe (FindItem)")},
                        Fall{"gedrosselt", korbel_core::error::Error::rate_limited(0)},
                        Fall{"Gateway", korbel_core::error::Error::server(503, "<html>weg</html>")}}) {
    SCOPED_TRACE(f.name);
    const auto vorher = fake->angewandt().size();
    const auto stand_vorher = stand();
    for (int i = 0; i < 3; ++i) {
      fake->apply_einreihen({kb::MutationResult{kb::MutationResult::Failed{
          .message = f.ursache.text(), .retryable = true, .nur_gesucht = true, .ursache = f.ursache}}});
    }
    EXPECT_EQ(json("senden", brief().dump()), "null");
    const auto offen = store().outbox_offen(kIch).value();
    ASSERT_EQ(offen.size(), 1u);
    EXPECT_EQ(offen[0].attempts, 0u);
    EXPECT_EQ(befehle::mail::nachpruefung_faellig(zustand->kern), uhr + 5'000);

    schreiten(uhr + 120'000, {zustand->kern});
    EXPECT_TRUE(store().outbox_stand_von(offen[0].client_token).value()->done());
    EXPECT_EQ(fake->angewandt().size() - vorher, 4u);  // the send itself, two looks without a server, the delivery
    EXPECT_FALSE(befehle::mail::nachpruefung_faellig(zustand->kern));
    EXPECT_GT(stand(), stand_vorher);
  }
}

TEST_F(Senden, FailingReplayBecomesTheNotice) {
  // The core's own connection cannot write the outbox any more; the reader's still can.
  ASSERT_TRUE(api().store().verbindung().skript(
      "CREATE TEMP TRIGGER voll BEFORE UPDATE ON outbox BEGIN SELECT RAISE(ABORT, 'Platte voll'); END;"));
  EXPECT_EQ(json("senden", brief().dump()), "null");
  const auto text = hinweis();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Die Nachricht liegt im Postausgang, ging aber noch nicht hinaus: Synchronisierung: "))
      << *text;
  EXPECT_NE(text->find("Platte voll"), std::string::npos) << *text;
  EXPECT_EQ(store().outbox_offen(kIch)->size(), 1u);
  EXPECT_EQ(stand(), 0u);
}

TEST_F(Senden, PoisonedCoreStillQueuesTheMail) {
  testhilfe::vergiften(*zustand->kern);
  EXPECT_EQ(json("senden", brief().dump()), "null");
  EXPECT_EQ(store().outbox_offen(kIch)->size(), 1u);
  EXPECT_EQ(hinweis(), std::nullopt);
}

TEST_F(Senden, DraftWithoutRecipientIsFiledQuietly) {
  {
    Halter sync(*zustand->kern);
    EXPECT_EQ(rufen("entwurf_speichern", brief(J::array()).dump()).json, "null");
    auto offen = *store().outbox_offen(kIch);
    ASSERT_EQ(offen.size(), 1u);
    EXPECT_TRUE(offen[0].client_token.starts_with("zarn-entwurf-")) << offen[0].client_token;
  }
  laufzeit.abwarten();
  ASSERT_EQ(fake->angewandt().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<kb::Mutation::SaveDraft>(fake->angewandt()[0].wert));
  EXPECT_EQ(stand(), 0u);
  EXPECT_EQ(json("entwurf_speichern", brief(J::array({"a b@c.de"})).dump()),
            fehler("Ablage: „a b@c.de“ ist keine E-Mail-Adresse."));
}

TEST_F(Senden, DraftNotes) {
  ablegen(nachricht("m1"));
  EXPECT_EQ(json("entwurf_vermerk", R"({"id":"m1"})"), "null");
  EXPECT_EQ(json("entwurf_vermerken", R"({"id":"m1","betreff":"Re: Bericht","text":"Danke!"})"), "null");
  EXPECT_EQ(json("entwurf_vermerken", R"({"id":"m1","betreff":"Re: Bericht","text":"Vielen Dank!"})"), "null");
  auto vermerk = J::parse(json("entwurf_vermerk", R"({"id":"m1"})"));
  EXPECT_EQ(vermerk.at("text"), "Vielen Dank!");
  EXPECT_GT(vermerk.at("wannMs").get<std::int64_t>(), 0);
  EXPECT_EQ(json("entwuerfe_vorhanden", R"({"folder":"INBOX"})"), R"(["m1"])");
  EXPECT_EQ(json("entwuerfe_vorhanden", R"({"folder":"Archiv"})"), "[]");
  EXPECT_EQ(json("entwurf_vermerken", R"({"id":"fehlt","betreff":"","text":""})"),
            fehler("Nachricht fehlt nicht gefunden"));
}

TEST_F(Senden, TakeOverKeysWithoutRegistryAreUnknown) {
  const std::string unbekannt =
      "Ablage: Zu diesem Verfassen-Fenster liegen keine übernommenen Anhänge (mehr) bereit (k1). Das passiert, wenn "
      "es sehr lange offen stand. Schliesse es und leite die Nachricht neu weiter — dann gehen die Anhänge wieder mit.";
  EXPECT_EQ(json("weiterleitung_freigeben", R"({"marke":"k1"})"), "null");
  EXPECT_EQ(json("weiterleitung_freigeben", R"({"marke":"k1"})"), "null");
  EXPECT_EQ(json("weiterleitung_stand", R"({"marke":"k1"})"), fehler(unbekannt));
  EXPECT_EQ(json("weiterleitung_erneut", R"({"marke":"k1"})"), fehler(unbekannt));
  EXPECT_EQ(json("weiterleitung_verwerfen", R"({"marke":"k1","anhang":"a"})"), fehler(unbekannt));
  // A blank key is no take-over: the mail goes out with its own attachments.
  auto b = brief();
  b["uebernahme"] = "  ";
  EXPECT_EQ(json("senden", b.dump()), "null");
}

TEST(Sendungsbau, TakenOverAttachmentsComeFirstAndBadBase64StopsTheBuild) {
  std::vector<korbel_app::mime::NeuerAnhang> uebernommen{{"weiter.pdf", "application/pdf", "%PDF"}};
  const std::vector<befehle::AnhangEingang> eigene{{"eins.txt", "text/plain", "ZWlucw=="},
                                                   {"zwei.txt", "text/plain", ""}};
  auto s = befehle::sendung_bauen({"a@b.de"}, {}, {}, "Betreff", "<p></p>", eigene, uebernommen);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->anhaenge.size(), 3u);
  EXPECT_EQ(s->anhaenge[0].name, "weiter.pdf");
  EXPECT_EQ(s->anhaenge[1].daten, "eins");
  EXPECT_EQ(s->anhaenge[2].daten, "");
  for (const char* daten : {"ZWlu\ncw==", "ZW=ucw==", "ZWlucw!="}) {
    const std::vector<befehle::AnhangEingang> kaputt{{"eins.txt", "text/plain", daten}};
    EXPECT_EQ(befehle::sendung_bauen({"a@b.de"}, {}, {}, "", "", kaputt, {}),
              std::unexpected(std::string("Der Anhang „eins.txt“ kam unlesbar an.")))
        << daten;
  }
}

}  // namespace
}  // namespace korbel::mailtest
