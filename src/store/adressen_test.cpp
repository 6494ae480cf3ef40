#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "basis/unicode.hpp"

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

namespace model = korbel_core::model;
using testhilfe::ok;
using testhilfe::speicher;

TEST(Adressen, Schluessel) {
  struct Fall {
    const char* eingabe;
    std::optional<std::string> schluessel;
  };
  const std::vector<Fall> faelle = {
      {"anna@firma.de", "anna@firma.de"},
      {"  Anna.Berg@Firma.DE \t", "anna.berg@firma.de"},
      {"Anna Berg <Anna.Berg@Firma.de>", "anna.berg@firma.de"},
      {"\"Berg, Anna\" < anna@firma.de >", "anna@firma.de"},
      {"MAILTO:Anna@firma.de", "anna@firma.de"},
      {"SMTP: anna@firma.de", "anna@firma.de"},
      {"smtp:mailto:Anna@firma.de", "mailto:anna@firma.de"},  // only one prefix goes
      {"JÜrgen.Öz@CafÉ.de", "jÜrgen.Öz@cafÉ.de"},             // non-ASCII letters keep their case
      {"a@b@c.de", std::nullopt},
      {"@firma.de", std::nullopt},
      {"anna@", std::nullopt},
      {"anna berg@firma.de", std::nullopt},
      {"anna\u00a0berg@firma.de", std::nullopt},  // Unicode white space too
      {"anna.firma.de", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"anna@firma.de <Büro>", std::nullopt},  // the bracketed part is taken
      {"a@b.de<>", "a@b.de<>"},                // nothing between the brackets: the text stays whole
      {"X>a@b.de<Y", "x>a@b.de<y"},            // ">" before "<": no bracketed part
  };
  for (const auto& f : faelle) EXPECT_EQ(Store::adresse_schluessel(f.eingabe), f.schluessel) << f.eingabe;
}

struct Bekannt {
  std::string adresse;
  std::optional<std::string> name;
  int64_t anzahl;
  friend bool operator==(const Bekannt&, const Bekannt&) = default;
};

std::vector<Bekannt> bekannt(Store& s, const char* konto) {
  return ok(s.verbindung().alle(
      "SELECT adresse, name, anzahl FROM adressen_bekannt WHERE account = ?1 ORDER BY schluessel",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<Bekannt> {
        return Bekannt{*st.text(0), *st.text_opt(1), *st.ganzzahl(2)};
      },
      konto));
}

TEST(Adressen, GesehenZaehltUndFuelltNamen) {
  Store s = speicher({"a", "b"});
  ok(s.adresse_gesehen("a", " Anna@Firma.de ", std::nullopt));
  ok(s.adresse_gesehen("a", "anna@firma.de", "  "));
  ok(s.adresse_gesehen("a", "Anna <anna@FIRMA.de>", " Anna Berg "));
  ok(s.adresse_gesehen("a", "anna@firma.de", "Andere"));
  ok(s.adresse_gesehen("a", "kein Schluessel", "X"));
  ok(s.adresse_gesehen("b", "anna@firma.de", std::nullopt));
  EXPECT_EQ(bekannt(s, "a"), (std::vector<Bekannt>{{"Anna@Firma.de", "Anna Berg", 4}}));
  EXPECT_EQ(bekannt(s, "b"), (std::vector<Bekannt>{{"anna@firma.de", std::nullopt, 1}}));
}

void nachricht(Store& s, const char* konto, const char* id, const char* von, const char* an, const char* cc) {
  ok(s.verbindung().ausfuehren(
      "INSERT INTO messages (id, account, folder, thread, from_email, from_name, received_at, an_liste, cc_liste)"
      " VALUES (?1, ?2, 'in', 't', ?3, NULL, 1, ?4, ?5)",
      id, konto, von, an, cc));
}

TEST(Adressen, NachtragenEinmalig) {
  Store s = speicher({"a", "b"});
  nachricht(s, "a", "1", "Chef@firma.de", R"([{"name":"Anna","email":"anna@firma.de"},["Bob","bob@x.de"]])",
            R"([{"email":"CHEF@firma.de"}])");
  nachricht(s, "a", "2", "anna@firma.de", "kein json", R"([{"name":"","email":"bob@x.de"}])");
  nachricht(s, "b", "1", "chef@firma.de", "[]", "[]");
  // A count learned before the back-fill is replaced by the recount; a known name stays.
  ok(s.adresse_gesehen("a", "anna@firma.de", "Anna Alt"));
  ok(s.adresse_gesehen("a", "anna@firma.de", std::nullopt));
  ok(s.adresse_gesehen("a", "anna@firma.de", std::nullopt));

  EXPECT_TRUE(ok(s.adressen_nachtragen()));
  EXPECT_EQ(bekannt(s, "a"), (std::vector<Bekannt>{
                                 {"anna@firma.de", "Anna Alt", 2},
                                 {"bob@x.de", "Bob", 2},
                                 {"Chef@firma.de", std::nullopt, 2},
                             }));
  EXPECT_EQ(bekannt(s, "b"), (std::vector<Bekannt>{{"chef@firma.de", std::nullopt, 1}}));
  EXPECT_EQ(ok(s.meta("adressen_nachgetragen")), std::optional<std::string>("1"));

  nachricht(s, "a", "3", "neu@x.de", "[]", "[]");
  EXPECT_FALSE(ok(s.adressen_nachtragen()));
  EXPECT_EQ(bekannt(s, "a").size(), 3u);
}

TEST(Adressen, VorschlaegeNachGewicht) {
  Store s = speicher({"a", "b"});
  const std::vector<model::Address> gesendet = {
      {std::nullopt, " Gesendet@X.de "}, {"Sven", "sven@x.de"}, {std::nullopt, "  "}};
  ok(s.gesendet_vermerken(gesendet, 100));
  for (int i = 0; i < 4; ++i) ok(s.adresse_gesehen("a", "viermal@x.de", "Vier"));
  ok(s.adresse_gesehen("b", "Kontakt@x.de", "Aus Mail"));
  ok(s.adresse_gesehen("a", "gesendet@x.de", "Mailname"));
  ok(s.adresse_gesehen("a", "sven@x.de", std::nullopt));

  model::Contact k;
  k.id = korbel_core::ids::ItemId("k1");
  k.account = korbel_core::ids::AccountId("a");
  k.display_name = "Kontakt Name";
  k.emails = {"kontakt@x.de"};
  ok(s.kontakt_merken(k));

  // sent once: 5 (+1 seen); contact: 3 + 1 seen; seen four times: 4.
  EXPECT_EQ(ok(s.bekannte_adressen(20000)), (std::vector<BekannteAdresse>{
                                                {"Gesendet@X.de", "Mailname"},
                                                {"sven@x.de", "Sven"},
                                                {"kontakt@x.de", "Kontakt Name"},
                                                {"viermal@x.de", "Vier"},
                                            }));
  EXPECT_EQ(ok(s.bekannte_adressen(1)).size(), 1u);
  EXPECT_TRUE(ok(s.bekannte_adressen(0)).empty());
}

TEST(Adressen, GesendetZaehltInEinerTransaktion) {
  Store s = speicher();
  ok(s.gesendet_vermerken(std::vector<model::Address>{{std::nullopt, "Ü@x.de"}, {"Üli", "ü@x.de"}}, 10));
  ok(s.gesendet_vermerken(std::vector<model::Address>{{"Anderer", "ü@X.DE"}}, 5));
  struct Gesendet {
    std::string schluessel, adresse;
    std::optional<std::string> name;
    int64_t anzahl, zuletzt;
    bool operator==(const Gesendet&) const = default;
  };
  auto zeilen = ok(s.verbindung().alle(
      "SELECT schluessel, adresse, name, anzahl, zuletzt_ms FROM gesendet_an",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<Gesendet> {
        return Gesendet{*st.text(0), *st.text(1), *st.text_opt(2), *st.ganzzahl(3), *st.ganzzahl(4)};
      }));
  // The key lowers non-ASCII letters too; the time is the last sending's, even when it is earlier.
  EXPECT_EQ(zeilen, (std::vector<Gesendet>{{"ü@x.de", "Ü@x.de", "Üli", 3, 5}}));
}

TEST(Adressen, EigeneAdressen) {
  Store s = speicher();
  ok(s.eigene_adresse_setzen(" Ich@Firma.DE ", 1));
  ok(s.eigene_adresse_setzen("ich@firma.de", 2));
  ok(s.eigene_adresse_setzen("   ", 3));
  ok(s.eigene_adresse_setzen("auch.ich@x.de", 4));
  EXPECT_EQ(ok(s.eigene_adressen()), (std::vector<std::string>{"auch.ich@x.de", "ich@firma.de"}));
  auto zeit = ok(s.verbindung().erste("SELECT wann_ms FROM eigene_adressen WHERE adresse = 'ich@firma.de'",
                                      [](sqlite::Anweisung& st) { return st.ganzzahl(0); }));
  EXPECT_EQ(zeit, std::optional<int64_t>(1));

  for (const char* falsch : {"ohne-at", "a@b@c", "@x.de", "a b@x.de", "<a@x.de>"}) {
    auto r = s.eigene_adresse_setzen(falsch, 5);
    ASSERT_FALSE(r.has_value()) << falsch;
    EXPECT_TRUE(r.error().ist_db()) << falsch;
  }
  EXPECT_TRUE(ok(s.eigene_adresse_vergessen(" ICH@firma.de")));
  EXPECT_FALSE(ok(s.eigene_adresse_vergessen("ich@firma.de")));
  EXPECT_EQ(ok(s.eigene_adressen()), (std::vector<std::string>{"auch.ich@x.de"}));
}

// The suggestions merged the plain way: every row of the three sources into a map by lower-case address, then all
// entries sorted.
std::vector<BekannteAdresse> schlicht_gemischt(Store& s, uint32_t limit) {
  struct Eintrag {
    std::string adresse;
    std::optional<std::string> name;
    uint64_t punkte = 0;
    bool vom_kontakt = false;
  };
  std::unordered_map<std::string, Eintrag> karte;
  const auto quelle = [&](const char* sql, uint64_t faktor, bool kontakt) {
    struct Zeile {
      std::string adresse;
      std::optional<std::string> name;
      int64_t anzahl;
    };
    const auto zeilen = ok(s.verbindung().alle(sql, [](sqlite::Anweisung& st) -> sqlite::Ergebnis<Zeile> {
      return Zeile{*st.text(0), *st.text_opt(1), *st.ganzzahl(2)};
    }));
    for (const auto& z : zeilen) {
      const std::string a(korbel_basis::unicode::trimmen(z.adresse));
      if (a.empty()) continue;
      auto [it, neu] = karte.try_emplace(korbel_basis::unicode::klein(a));
      if (neu) it->second.adresse = a;
      it->second.punkte += static_cast<uint64_t>(std::max<int64_t>(z.anzahl, 0)) * faktor;
      const std::string n = z.name ? std::string(korbel_basis::unicode::trimmen(*z.name)) : "";
      if (!n.empty() && (!it->second.name || (kontakt && !it->second.vom_kontakt))) {
        it->second.name = n;
        it->second.vom_kontakt = kontakt;
      }
    }
  };
  quelle("SELECT adresse, name, anzahl FROM gesendet_an", 5, false);
  quelle(
      "SELECT a.adresse, k.display_name, 1 FROM kontakt_adressen a "
      "JOIN kontakte k ON k.account = a.account AND k.id = a.kontakt",
      3, true);
  quelle("SELECT adresse, name, anzahl FROM adressen_bekannt", 1, false);
  std::vector<std::pair<std::string, Eintrag>> alle(karte.begin(), karte.end());
  std::sort(alle.begin(), alle.end(), [](const auto& a, const auto& b) {
    if (a.second.punkte != b.second.punkte) return a.second.punkte > b.second.punkte;
    return a.first < b.first;
  });
  std::vector<BekannteAdresse> aus;
  for (std::size_t i = 0; i < alle.size() && i < limit; ++i)
    aus.push_back({alle[i].second.adresse, alle[i].second.name});
  return aus;
}

void kontakt(Store& s, const char* konto, const std::string& id, std::string name, std::vector<std::string> mails) {
  model::Contact k;
  k.id = korbel_core::ids::ItemId(id);
  k.account = korbel_core::ids::AccountId(konto);
  k.display_name = std::move(name);
  k.emails = std::move(mails);
  ok(s.kontakt_merken(k));
}

// The merge answers what the plain merge answers: case and umlauts folded into one entry, the first spelling and the
// contact's name kept, ties by address, blank names and addresses passed over, and every limit.
TEST(Adressen, VorschlaegeWieSchlichtGemischt) {
  Store s = speicher({"a", "b"});
  EXPECT_EQ(ok(s.bekannte_adressen(20000)), std::vector<BekannteAdresse>{});  // nothing known yet

  ok(s.gesendet_vermerken(
      std::vector<model::Address>{
          {"Jürgen", "JÜRGEN@Café.de"}, {std::nullopt, "  "}, {"  ", "leer@x.de"}, {"Bea", "bea@x.de"}},
      1));
  kontakt(s, "a", "k1", "Jürgen Öz", {"jürgen@café.de", "bea@X.de"});
  kontakt(s, "b", "k2", "  ", {"Zweimal@x.de"});
  kontakt(s, "b", "k3", "Zweiter Kontakt", {"zweimal@x.de", "   "});
  const std::pair<const char*, const char*> gesehen[] = {
      {"jürgen@CAFÉ.de", "Mail-Jürgen"}, {"Leer@x.de", "Leer aus Mail"}, {"ÄRGER@x.de", nullptr},
      {"ärger@x.de", "Ärger"},           {"gleich-b@x.de", "B"},         {"gleich-a@x.de", "A"},
      {"Gleich-C@x.de", nullptr},        {"zweimal@x.de", "Aus Mail"},
  };
  for (const auto& [adresse, name] : gesehen) {
    for (const char* konto : {"a", "b"}) {
      ok(s.adresse_gesehen(konto, adresse, name ? std::optional<std::string_view>(name) : std::nullopt));
    }
  }
  const auto ganz = schlicht_gemischt(s, 20000);
  EXPECT_EQ(ganz.front(), (BekannteAdresse{"JÜRGEN@Café.de", "Jürgen Öz"}));
  for (uint32_t limit : {0u, 1u, 3u, 5u, 20000u}) {
    EXPECT_EQ(ok(s.bekannte_adressen(limit)), schlicht_gemischt(s, limit)) << limit;
  }

  // Thousands of entries, many equal in points, spelled in mixed case.
  std::mt19937 zufall(7);
  ok(s.verbindung().skript("BEGIN"));
  for (int i = 0; i < 6000; ++i) {
    std::string adresse = "p" + std::to_string(zufall() % 4000) + (zufall() % 2 ? "@Ä.de" : "@ä.de");
    if (zufall() % 3 == 0) adresse[0] = 'P';
    ok(s.adresse_gesehen(zufall() % 2 ? "a" : "b", adresse, "N" + std::to_string(zufall() % 5)));
  }
  ok(s.verbindung().skript("COMMIT"));
  for (uint32_t limit : {100u, 20000u}) EXPECT_EQ(ok(s.bekannte_adressen(limit)), schlicht_gemischt(s, limit));
}

}  // namespace
}  // namespace korbel_store
