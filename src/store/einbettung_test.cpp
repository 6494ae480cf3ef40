#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;

std::vector<std::string> schluessel(const std::vector<EmbedAuftrag>& liste) {
  std::vector<std::string> k;
  for (const auto& a : liste) k.push_back(a.doc_key);
  return k;
}

TEST(Einbettung, WarteschlangeInReihenfolgeDerEinreihung) {
  Store s = speicher({"a", "b"});
  ok(s.enqueue_embedding("a/2", "a", "zwei", 20));
  ok(s.enqueue_embedding("b/1", "b", "eins", 10));
  ok(s.enqueue_embedding("a/3", "a", "drei", 30));
  EXPECT_EQ(ok(s.embed_pending(10)),
            (std::vector<EmbedAuftrag>{{"b/1", "b", "eins", 0}, {"a/2", "a", "zwei", 0}, {"a/3", "a", "drei", 0}}));
  EXPECT_EQ(schluessel(ok(s.embed_pending(2))), (std::vector<std::string>{"b/1", "a/2"}));
  EXPECT_TRUE(ok(s.embed_queued("a/2")));
  EXPECT_FALSE(ok(s.embed_queued("a/9")));
  EXPECT_EQ(ok(s.embed_backlog()), 3);

  ok(s.embed_done("a/2"));
  ok(s.embed_done("a/2"));  // gone already: no error
  EXPECT_TRUE(ok(s.embed_cancel("a/3")));
  EXPECT_FALSE(ok(s.embed_cancel("a/3")));
  EXPECT_EQ(ok(s.embed_backlog()), 1);
}

// The backlog is a count the store keeps: it must equal the rows after every kind of change.
TEST(Einbettung, GefuehrterRueckstandGleichtDenZeilen) {
  Store s = speicher({"a", "b"});
  struct Schritt {
    const char* was;
    std::function<void()> tun;
  };
  const std::vector<Schritt> schritte = {
      {"eingereiht",
       [&] {
         for (const char* k : {"a/1", "a/2", "a/3"}) ok(s.enqueue_embedding(k, "a", "text", 1));
         ok(s.enqueue_embedding("b/1", "b", "text", 1));
       }},
      {"neuer Text für einen wartenden Schlüssel", [&] { ok(s.enqueue_embedding("a/1", "a", "neu", 2)); }},
      {"fehlgeschlagen", [&] { ok(s.embed_failed("a/2", "Zeitüberschreitung")); }},
      {"erledigt", [&] { ok(s.embed_done("a/1")); }},
      {"zurückgezogen", [&] { EXPECT_TRUE(ok(s.embed_cancel("a/2"))); }},
      {"Konto geleert", [&] { ok(s.konto_leeren("b")); }},
      {"Konto entfernt",
       [&] {
         ok(s.enqueue_embedding("b/2", "b", "text", 3));
         ok(s.delete_account("b"));
       }},
  };
  for (const auto& schritt : schritte) {
    schritt.tun();
    auto zeilen = ok(
        s.verbindung().erste("SELECT COUNT(*) FROM embed_queue", [](sqlite::Anweisung& st) { return st.ganzzahl(0); }));
    ASSERT_TRUE(zeilen.has_value());
    EXPECT_EQ(ok(s.embed_backlog()), *zeilen) << schritt.was;
  }
}

TEST(Einbettung, NachFuenfFehlschlaegenAufgegebenUndDurchNeuenTextBelebt) {
  Store s = speicher();
  ok(s.enqueue_embedding("a/1", "a", "alt", 1));
  for (uint32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(schluessel(ok(s.embed_pending(10, 5))), std::vector<std::string>{"a/1"}) << n;
    EXPECT_EQ(ok(s.embed_failed("a/1", "Zeitüberschreitung")), n);
  }
  // Given up: no longer handed out, but still queued and counted.
  EXPECT_TRUE(ok(s.embed_pending(10, 5)).empty());
  EXPECT_TRUE(ok(s.embed_queued("a/1")));
  EXPECT_EQ(ok(s.embed_backlog()), 1);
  EXPECT_EQ(ok(s.embed_pending(10, 6)).size(), 1u);

  ok(s.enqueue_embedding("a/1", "a", "neu", 2));
  EXPECT_EQ(ok(s.embed_pending(10, 5)), (std::vector<EmbedAuftrag>{{"a/1", "a", "neu", 0}}));
  auto fehler = ok(s.verbindung().erste("SELECT last_error IS NULL FROM embed_queue WHERE doc_key = 'a/1'",
                                        [](sqlite::Anweisung& st) { return st.wahr(0); }));
  EXPECT_EQ(fehler, std::optional<bool>(true));
}

TEST(Einbettung, FehlerfaelleSindDatenbankfehler) {
  Store s = speicher();
  auto fehlgeschlagen = s.embed_failed("a/nie", "x");
  ASSERT_FALSE(fehlgeschlagen.has_value());
  EXPECT_TRUE(fehlgeschlagen.error().ist_db());
  // The account must exist.
  auto ohne_konto = s.enqueue_embedding("z/1", "z", "text", 1);
  ASSERT_FALSE(ohne_konto.has_value());
  EXPECT_TRUE(ohne_konto.error().ist_db());
}

TEST(Einbettung, KoepfeSeitenweise) {
  Store s = speicher();
  ok(s.enqueue_embedding("a/3", "a", "Dritte Zeile", 1));
  ok(s.enqueue_embedding("a/1", "a", "Betreff eins\nRumpf\nmehr", 2));
  ok(s.enqueue_embedding("a/2", "a", "\nnach leerer Zeile", 3));
  EXPECT_EQ(ok(s.embed_koepfe("", 2)), (std::vector<EmbedKopf>{{"a/1", "Betreff eins"}, {"a/2", ""}}));
  EXPECT_EQ(ok(s.embed_koepfe("a/2", 2)), (std::vector<EmbedKopf>{{"a/3", "Dritte Zeile"}}));
  EXPECT_TRUE(ok(s.embed_koepfe("a/3", 2)).empty());
}

}  // namespace
}  // namespace korbel_store
