#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backend.hpp"
#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;
using Liste = std::vector<std::string>;

Liste tokens(const std::vector<OutboxAuftrag>& auftraege) {
  Liste l;
  for (const auto& a : auftraege) l.push_back(a.client_token);
  return l;
}

TEST(Postausgang, KundentokenMachtAuftraegeIdempotent) {
  Store s = speicher();
  EXPECT_TRUE(ok(s.enqueue("t1", "a", "{\"erst\":1}", 10)));
  EXPECT_FALSE(ok(s.enqueue("t1", "a", "{\"zweit\":2}", 20)));
  EXPECT_EQ(ok(s.pending("a", 10)), (std::vector<OutboxAuftrag>{{"t1", "a", "{\"erst\":1}", 0, false, 10}}));

  // A done job is not reopened by enqueuing its token again.
  ok(s.mark_done_mit_kennung("t1", 30, "server-1"));
  EXPECT_FALSE(ok(s.enqueue("t1", "a", "{}", 40)));
  EXPECT_EQ(ok(s.outbox_stand_von("t1")), (OutboxAuftragsstand{30, "server-1"}));
  EXPECT_TRUE(ok(s.pending("a", 10)).empty());

  EXPECT_FALSE(s.enqueue("t2", "fremd", "{}", 1).has_value());
}

TEST(Postausgang, FehlversucheBisZumAufgeben) {
  Store s = speicher();
  ok(s.enqueue("t", "a", "{}", 1));
  for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(ok(s.mark_failed("t", "Fehler " + std::to_string(n))), n);
  EXPECT_EQ(ok(s.outbox_stand()), (OutboxZaehler{1, 1}));
  auto offen = ok(s.outbox_offen("a"));
  ASSERT_EQ(offen.size(), 1u);
  EXPECT_EQ(offen[0].last_error, std::optional<std::string>("Fehler 5"));

  ok(s.outbox_zuruecksetzen("t"));
  EXPECT_EQ(ok(s.outbox_stand()), (OutboxZaehler{1, 0}));
  EXPECT_EQ(ok(s.outbox_offen("a")), (std::vector<OutboxEintrag>{{"t", "{}", 0, std::nullopt, 1, std::nullopt}}));

  ok(s.mark_dead("t", "Auftrag unlesbar", 5));
  EXPECT_EQ(ok(s.outbox_stand(5)), (OutboxZaehler{1, 1}));

  auto fehlt = s.mark_failed("gibt-es-nicht", "x");
  ASSERT_FALSE(fehlt.has_value());
  EXPECT_TRUE(fehlt.error().ist_db());
  // The other writes of an unknown token change nothing and are no error.
  ok(s.mark_dead("gibt-es-nicht", "x", 5));
  ok(s.mark_done_mit_kennung("gibt-es-nicht", 1, std::nullopt));
  ok(s.outbox_zuruecksetzen("gibt-es-nicht"));
  ok(s.outbox_verwerfen("gibt-es-nicht"));
}

// Given-up jobs at the head of the queue must not take every place of a batch.
// A job that waits for the user's word whether to send once more counts the attempt that may have arrived once,
// stays with the replay (which keeps looking) and counts as waiting; a failed look leaves no count.
TEST(Postausgang, RueckfrageZaehltDenVersuchEinmal) {
  const std::string frage(korbel_core::backend::rueckfrage_senden);
  for (const auto& [vorher, nachher] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {3, 3}}) {
    SCOPED_TRACE(vorher);
    Store s = speicher();
    ok(s.enqueue("t", "a", "{}", 1));
    ok(s.mark_versucht("t"));
    for (uint32_t i = 0; i < vorher; ++i) ok(s.mark_failed("t", "Zeitüberschreitung"));
    ok(s.mark_rueckfrage("t", frage));
    ok(s.mark_rueckfrage("t", frage));
    ok(s.mark_fehltext("t", frage));
    auto offen = ok(s.outbox_offen("a"));
    ASSERT_EQ(offen.size(), 1u);
    EXPECT_EQ(offen[0].attempts, nachher);
    EXPECT_EQ(offen[0].last_error, frage);
    EXPECT_EQ(tokens(ok(s.pending("a", 10))), Liste{"t"});
    EXPECT_EQ(ok(s.outbox_stand()), (OutboxZaehler{1, 1}));
    EXPECT_EQ(ok(s.outbox_ungewiss("a")), (std::vector<OutboxUngewiss>{{"t", 1}}));
  }
  // Only jobs of the account whose attempt left and that are neither done nor given up have an unknown outcome.
  Store s = speicher({"a", "b"});
  for (const char* t : {"nie", "versucht", "fertig", "aufgegeben"}) ok(s.enqueue(t, "a", "{}", 1));
  ok(s.enqueue("anderswo", "b", "{}", 1));
  for (const char* t : {"versucht", "fertig", "aufgegeben", "anderswo"}) ok(s.mark_versucht(t));
  ok(s.mark_done_mit_kennung("fertig", 2, std::nullopt));
  ok(s.mark_dead("aufgegeben", "x", 5));
  EXPECT_EQ(ok(s.outbox_ungewiss("a")), (std::vector<OutboxUngewiss>{{"versucht", 1}}));
}

TEST(Postausgang, AufgegebeneVerdraengenOffeneNicht) {
  Store s = speicher({"a", "b"});
  for (int i = 1; i <= 3; ++i) {
    const std::string t = "tot" + std::to_string(i);
    ok(s.enqueue(t, "a", "{}", i));
    ok(s.mark_dead(t, "kaputt", 5));
  }
  ok(s.enqueue("offen1", "a", "{}", 10));
  ok(s.enqueue("offen2", "a", "{}", 11));
  ok(s.enqueue("offen3", "a", "{}", 12));
  ok(s.enqueue("anderes", "b", "{}", 0));
  ok(s.enqueue("erledigt", "a", "{}", 5));
  ok(s.mark_done_mit_kennung("erledigt", 6, std::nullopt));
  ok(s.mark_failed("offen2", "einmal"));

  EXPECT_EQ(tokens(ok(s.pending("a", 2))), (Liste{"offen1", "offen2"}));
  EXPECT_EQ(tokens(ok(s.pending("a", 10))), (Liste{"offen1", "offen2", "offen3"}));
  // The outbox view still lists them, oldest first, without done ones.
  Liste alle;
  for (const auto& e : ok(s.outbox_offen("a"))) alle.push_back(e.client_token);
  EXPECT_EQ(alle, (Liste{"tot1", "tot2", "tot3", "offen1", "offen2", "offen3"}));
}

// The memory of a started attempt survives a restart, and a user's retry does not erase it.
TEST(Postausgang, BegonnenerVersuchUeberstehtNeustart) {
  testhilfe::TempVerzeichnis tmp;
  const std::string pfad = tmp.datei("korbel.db");
  {
    auto s = Store::open(pfad);
    ASSERT_TRUE(s.has_value());
    ok(s->ensure_account("a", "a", "a@x.de", "ews"));
    ok(s->enqueue("t", "a", "{}", 1));
    ok(s->enqueue("u", "a", "{}", 2));
    EXPECT_EQ(ok(s->pending("a", 10)),
              (std::vector<OutboxAuftrag>{{"t", "a", "{}", 0, false, 1}, {"u", "a", "{}", 0, false, 2}}));
    ok(s->mark_versucht("t"));
  }
  auto s = Store::open(pfad);
  ASSERT_TRUE(s.has_value());
  ok(s->mark_failed("t", "verloren"));
  ok(s->outbox_zuruecksetzen("t"));
  EXPECT_EQ(ok(s->pending("a", 10)),
            (std::vector<OutboxAuftrag>{{"t", "a", "{}", 0, true, 1}, {"u", "a", "{}", 0, false, 2}}));

  // Only an open job's payload can be replaced.
  ok(s->outbox_payload_setzen("t", "{\"neu\":1}"));
  ok(s->mark_done_mit_kennung("u", 5, std::nullopt));
  ok(s->outbox_payload_setzen("u", "{\"neu\":1}"));
  auto offen = ok(s->outbox_offen("a"));
  ASSERT_EQ(offen.size(), 1u);
  EXPECT_EQ(offen[0].payload, "{\"neu\":1}");
  EXPECT_EQ(ok(s->pending("a", 10)).size(), 1u);
}

TEST(Postausgang, StandUndVerwerfen) {
  Store s = speicher();
  EXPECT_EQ(ok(s.outbox_stand_von("nie")), std::nullopt);
  ok(s.enqueue("offen", "a", "{}", 1));
  ok(s.enqueue("fertig", "a", "{}", 2));
  ok(s.enqueue("ohne-id", "a", "{}", 3));
  ok(s.mark_failed("fertig", "vorher"));
  ok(s.mark_done_mit_kennung("fertig", 9, "neu"));
  ok(s.mark_done_mit_kennung("ohne-id", 9, std::nullopt));

  const auto stand = ok(s.outbox_stand_von("fertig"));
  ASSERT_TRUE(stand.has_value());
  EXPECT_TRUE(stand->done());
  EXPECT_EQ(stand->new_id, std::optional<std::string>("neu"));
  EXPECT_EQ(ok(s.outbox_stand_von("ohne-id")), (OutboxAuftragsstand{9, std::nullopt}));
  EXPECT_EQ(ok(s.outbox_stand_von("offen")), (OutboxAuftragsstand{std::nullopt, std::nullopt}));

  EXPECT_FALSE(ok(s.outbox_verwerfen_falls_offen("fertig")));
  EXPECT_TRUE(ok(s.outbox_stand_von("fertig")).has_value());
  EXPECT_TRUE(ok(s.outbox_verwerfen_falls_offen("offen")));
  EXPECT_EQ(ok(s.outbox_stand_von("offen")), std::nullopt);
  ok(s.outbox_verwerfen("fertig"));
  EXPECT_EQ(ok(s.outbox_stand_von("fertig")), std::nullopt);
  EXPECT_EQ(ok(s.outbox_stand()), (OutboxZaehler{0, 0}));
}

// A mail's MIME text stored beside its job: read back byte for byte, described without it, kept through the job's
// state changes and gone with the job.
TEST(Postausgang, NachrichtNebenDemAuftrag) {
  Store s = speicher();
  std::string mime;
  for (int i = 0; i < 300'000; ++i) mime.push_back(static_cast<char>(i * 7 % 256));
  const OutboxNachricht nachricht{mime, "Angebot", "bea@x.de", "Hallo Bea"};
  EXPECT_TRUE(ok(s.enqueue("m", "a", "{\"Send\":{}}", 1, nachricht)));
  EXPECT_FALSE(ok(s.enqueue("m", "a", "{\"Send\":{}}", 2, {"anders", "", "", ""})));
  ok(s.enqueue("p", "a", "{}", 3));

  const auto offen = ok(s.outbox_offen("a"));
  ASSERT_EQ(offen.size(), 2u);
  EXPECT_EQ(offen[0].payload, "{\"Send\":{}}");
  EXPECT_EQ(offen[0].beschreibung, (OutboxBeschreibung{"Angebot", "bea@x.de", "Hallo Bea"}));
  EXPECT_EQ(offen[1].beschreibung, std::nullopt);
  EXPECT_EQ(ok(s.outbox_mime("p")), std::nullopt);

  ok(s.mark_versucht("m"));
  ok(s.mark_failed("m", "Netz weg"));
  ok(s.mark_done_mit_kennung("m", 9, std::nullopt));
  EXPECT_EQ(ok(s.outbox_mime("m")), mime);
  ok(s.outbox_verwerfen("m"));
  EXPECT_EQ(ok(s.outbox_mime("m")), std::nullopt);
  EXPECT_EQ(ok(s.verbindung().erste("SELECT COUNT(*) FROM outbox_nachrichten",
                                    [](sqlite::Anweisung& st) { return st.ganzzahl(0); })),
            std::optional<int64_t>(0));
}

// A job is never stored without its MIME text: when the text cannot be stored, the job is not queued either.
TEST(Postausgang, OhneNachrichtKeinAuftrag) {
  Store s = speicher();
  ok(s.verbindung().skript(
      "CREATE TEMP TRIGGER voll BEFORE INSERT ON main.outbox_nachrichten BEGIN SELECT RAISE(ABORT, 'voll'); END;"));
  EXPECT_FALSE(s.enqueue("m", "a", "{\"Send\":{}}", 1, {"MIME", "", "", ""}).has_value());
  EXPECT_TRUE(ok(s.outbox_offen("a")).empty());
}

}  // namespace
}  // namespace korbel_store
