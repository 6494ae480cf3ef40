#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;
using Ids = std::vector<std::string>;

void nachricht(Store& s, const char* id, const char* ordner, bool gelesen, int64_t zeit) {
  ok(
      s.verbindung().ausfuehren("INSERT INTO messages (id, account, folder, thread, from_email, received_at, is_read)"
                                " VALUES (?1, 'a', ?2, 't', 'x@y.de', ?3, ?4)",
                                id, ordner, zeit, gelesen));
}

TEST(Assistent, TextStand) {
  EXPECT_EQ(Store::text_stand(""), "cbf29ce484222325");
  EXPECT_EQ(Store::text_stand("abc"), "e71fa2190541574b");
  EXPECT_NE(Store::text_stand("Grüße"), Store::text_stand("Grusse"));
}

TEST(Assistent, ErgebnisJeArtUndStand) {
  Store s = speicher();
  ok(s.assist_merken("a", "m1", "entwurf", "s1", "{\"t\":1}", "modell-1", 10));
  ok(s.assist_merken("a", "m1", "entwurf", "s2", "{\"t\":2}", "modell-2", 20));
  ok(s.assist_merken("a", "m1", "einschaetzung/2", "s2", "gut", "vorpruefung", 30));
  EXPECT_EQ(ok(s.assist_lesen("a", "m1", "entwurf", "s2")),
            std::optional(AssistAblage{"entwurf", "{\"t\":2}", "modell-2", 20}));
  EXPECT_EQ(ok(s.assist_lesen("a", "m1", "entwurf", "s1")), std::nullopt);
  EXPECT_EQ(ok(s.assist_lesen("b", "m1", "entwurf", "s2")), std::nullopt);
  EXPECT_EQ(ok(s.assist_alles("a", "m1")), (std::vector<AssistAblage>{
                                               {"einschaetzung/2", "gut", "vorpruefung", 30},
                                               {"entwurf", "{\"t\":2}", "modell-2", 20},
                                           }));
}

TEST(Assistent, OffenVorhandenUndVerwaiste) {
  Store s = speicher();
  nachricht(s, "alt-ungelesen", "in", false, 1);
  nachricht(s, "neu-ungelesen", "in", false, 3);
  nachricht(s, "neu-gelesen", "in", true, 4);
  nachricht(s, "bewertet", "in", false, 5);
  nachricht(s, "vorgeprueft", "in", false, 6);
  nachricht(s, "anderswo", "archiv", false, 7);
  ok(s.assist_merken("a", "bewertet", "art", "alter-stand", "x", "m", 1));
  ok(s.assist_merken("a", "vorgeprueft", "art", "s", "x", "vorpruefung", 1));
  ok(s.assist_merken("a", "neu-gelesen", "andere-art", "s", "x", "m", 1));
  ok(s.assist_merken("a", "geloescht", "art", "s", "x", "m", 1));

  EXPECT_EQ(ok(s.assist_offen("a", "in", "art", 10)), (Ids{"neu-ungelesen", "alt-ungelesen", "neu-gelesen"}));
  EXPECT_EQ(ok(s.assist_offen("a", "in", "art", 1)), (Ids{"neu-ungelesen"}));
  EXPECT_TRUE(ok(s.assist_offen("a", "in", "art", 0)).empty());
  EXPECT_EQ(ok(s.assist_vorhanden("a", "art", "in")), (Ids{"bewertet"}));

  EXPECT_EQ(ok(s.assist_verwaiste_ausmisten()), 1);
  EXPECT_EQ(ok(s.assist_verwaiste_ausmisten()), 0);
  EXPECT_TRUE(ok(s.assist_alles("a", "geloescht")).empty());
}

TEST(Assistent, Verbrauch) {
  Store s = speicher();
  EXPECT_EQ(ok(s.verbrauch_summe(0)), (VerbrauchSumme{0, 0, 0}));
  EXPECT_TRUE(ok(s.verbrauch_seit(0)).empty());
  ok(s.verbrauch_buchen("b", "entwurf", "m", 100, 50, 10));
  ok(s.verbrauch_buchen("a", "zusammenfassung", "m", 120, 30, 20));
  ok(s.verbrauch_buchen("a", "einbettung", "e", 4000000000u, 0, 30));
  ok(s.verbrauch_buchen("a", "entwurf", "m", 10, 5, 40));
  ok(s.verbrauch_buchen("a", "entwurf", "m", 100, 35, 50));
  // Equal totals (150) are ordered by account, then occasion.
  EXPECT_EQ(ok(s.verbrauch_seit(10)), (std::vector<VerbrauchZeile>{
                                          {"a", "einbettung", 4000000000, 0, 1},
                                          {"a", "entwurf", 110, 40, 2},
                                          {"a", "zusammenfassung", 120, 30, 1},
                                          {"b", "entwurf", 100, 50, 1},
                                      }));
  EXPECT_EQ(ok(s.verbrauch_summe(40)), (VerbrauchSumme{110, 40, 2}));
  EXPECT_EQ(ok(s.verbrauch_summe(51)), (VerbrauchSumme{0, 0, 0}));
  EXPECT_TRUE(ok(s.verbrauch_seit(51)).empty());
}

}  // namespace
}  // namespace korbel_store
