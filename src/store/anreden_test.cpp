#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;

TEST(Anreden, GesetztUnterDemSchluessel) {
  Store s = speicher({"a", "b"});
  EXPECT_TRUE(ok(s.anrede_setzen("a", "Anna Berg <Anna.Berg@Firma.DE>", Anrede::du, 10)));
  const AnredeEintrag erwartet{"anna.berg@firma.de", Anrede::du, AnredeHerkunft::gesetzt, 10};
  for (const char* schreibweise : {"anna.berg@firma.de", " MAILTO:ANNA.BERG@firma.de ", "<anna.berg@firma.de>"}) {
    EXPECT_EQ(ok(s.anrede_lesen("a", schreibweise)), std::optional(erwartet)) << schreibweise;
  }
  EXPECT_EQ(ok(s.anrede_lesen("b", "anna.berg@firma.de")), std::nullopt);
  EXPECT_TRUE(ok(s.anreden("b")).empty());
}

TEST(Anreden, GesetztSchlaegtErschlossen) {
  Store s = speicher();
  struct Schritt {
    const char* was;
    bool gesetzt;  // anrede_setzen, else anrede_vormerken
    Anrede anrede;
    int64_t wann;
    bool antwort;
    std::optional<AnredeEintrag> danach;
  };
  using H = AnredeHerkunft;
  const char* adr = "x@y.de";
  const std::vector<Schritt> schritte = {
      {"erste Vermutung", false, Anrede::sie, 10, true, AnredeEintrag{adr, Anrede::sie, H::erschlossen, 10}},
      {"ältere Vermutung", false, Anrede::du, 9, false, AnredeEintrag{adr, Anrede::sie, H::erschlossen, 10}},
      {"gleich alte Vermutung", false, Anrede::du, 10, true, AnredeEintrag{adr, Anrede::du, H::erschlossen, 10}},
      {"Nutzer setzt", true, Anrede::sie, 5, true, AnredeEintrag{adr, Anrede::sie, H::gesetzt, 5}},
      {"neuere Vermutung", false, Anrede::du, 99, false, AnredeEintrag{adr, Anrede::sie, H::gesetzt, 5}},
      {"Nutzer setzt neu", true, Anrede::du, 6, true, AnredeEintrag{adr, Anrede::du, H::gesetzt, 6}},
  };
  for (const auto& sch : schritte) {
    const bool antwort = sch.gesetzt ? ok(s.anrede_setzen("a", adr, sch.anrede, sch.wann))
                                     : ok(s.anrede_vormerken("a", adr, sch.anrede, sch.wann));
    EXPECT_EQ(antwort, sch.antwort) << sch.was;
    EXPECT_EQ(ok(s.anrede_lesen("a", adr)), sch.danach) << sch.was;
  }
  EXPECT_TRUE(ok(s.anrede_vergessen("a", "X@Y.DE")));
  EXPECT_FALSE(ok(s.anrede_vergessen("a", adr)));
  EXPECT_TRUE(ok(s.anrede_vormerken("a", adr, Anrede::sie, 1)));
}

TEST(Anreden, OhneSchluesselGeschiehtNichts) {
  Store s = speicher();
  for (const char* falsch : {"ohne-at", "a@b@c.de", "", "a b@c.de"}) {
    EXPECT_FALSE(ok(s.anrede_setzen("a", falsch, Anrede::du, 1))) << falsch;
    EXPECT_FALSE(ok(s.anrede_vormerken("a", falsch, Anrede::du, 1))) << falsch;
    EXPECT_FALSE(ok(s.anrede_vergessen("a", falsch))) << falsch;
    EXPECT_EQ(ok(s.anrede_lesen("a", falsch)), std::nullopt) << falsch;
  }
  EXPECT_TRUE(ok(s.anreden("a")).empty());
  // A key the table's check refuses is a database error.
  auto r = s.anrede_setzen("a", "x<y@z.de", Anrede::du, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().ist_db());
}

TEST(Anreden, LesenIstNachsichtig) {
  Store s = speicher();
  ok(s.anrede_setzen("a", "b@x.de", Anrede::du, 1));
  ok(s.anrede_setzen("a", "a@x.de", Anrede::sie, 2));
  // The table's checks keep other spellings out; reading still falls back when it meets one.
  ok(
      s.verbindung().skript("PRAGMA ignore_check_constraints = ON;"
                            "UPDATE anreden SET anrede = ' DU ', herkunft = 'Erschlossen ' WHERE adresse = 'b@x.de';"
                            "UPDATE anreden SET anrede = 'ihr', herkunft = 'irgendwas' WHERE adresse = 'a@x.de';"));
  EXPECT_EQ(ok(s.anreden("a")), (std::vector<AnredeEintrag>{
                                    {"a@x.de", Anrede::sie, AnredeHerkunft::gesetzt, 2},
                                    {"b@x.de", Anrede::du, AnredeHerkunft::erschlossen, 1},
                                }));
  EXPECT_EQ(anrede_herkunft_aus_text("ERSCHLOSSEN"), AnredeHerkunft::erschlossen);
  EXPECT_EQ(anrede_herkunft_aus_text(""), AnredeHerkunft::gesetzt);
}

}  // namespace
}  // namespace korbel_store
