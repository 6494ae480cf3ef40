#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

namespace model = korbel_core::model;
using korbel_core::ids::AccountId;
using korbel_core::ids::CollectionId;
using korbel_core::ids::ItemId;
using testhilfe::ok;
using testhilfe::speicher;
using Ids = std::vector<std::string>;

model::Contact kontakt(const char* id, const char* name, std::vector<std::string> emails = {}, const char* ordner = "",
                       const char* konto = "a") {
  model::Contact k;
  k.id = ItemId(id);
  k.account = AccountId(konto);
  k.collection = CollectionId(ordner);
  k.display_name = name;
  k.emails = std::move(emails);
  return k;
}

Ids ids_von(const std::vector<model::Contact>& liste) {
  Ids ids;
  for (const auto& k : liste) ids.push_back(k.id.text());
  return ids;
}

std::string sortier_name(Store& s, const char* id) {
  auto r = ok(s.verbindung().erste(
      "SELECT sortier_name FROM kontakte WHERE id = ?1", [](sqlite::Anweisung& st) { return st.text(0); }, id));
  return r.value_or("<fehlt>");
}

TEST(Kontakte, SpeichernUndLesen) {
  Store s = speicher();
  model::Contact k = kontakt("k1", "Anna Berg", {"anna@firma.de"}, "ordner1");
  k.phones = {"+49 30 1234", "0170 555"};
  k.organization = "Firma GmbH";
  k.address = model::Anschrift{model::Anschriftsart::privat, "Hauptstr. 1", "10115", "Berlin", "", "DE"};
  k.extensions = {{"z", "letzte"}, {"ews.change_key", "CK1"}};
  EXPECT_EQ(ok(s.kontakt_merken(k)), 1u);
  EXPECT_EQ(ok(s.kontakt("a", "k1")), std::optional<model::Contact>(k));
  EXPECT_EQ(ok(s.kontakt("a", "fehlt")), std::nullopt);
  EXPECT_EQ(ok(s.kontakt("b", "k1")), std::nullopt);

  auto json = ok(s.verbindung().erste("SELECT telefone || '|' || extensions || '|' || anschrift FROM kontakte",
                                      [](sqlite::Anweisung& st) { return st.text(0); }));
  EXPECT_EQ(json,
            std::optional<std::string>(
                R"(["+49 30 1234","0170 555"]|{"ews.change_key":"CK1","z":"letzte"}|)"
                R"({"art":"privat","strasse":"Hauptstr. 1","plz":"10115","ort":"Berlin","region":"","land":"DE"})"));
}

TEST(Kontakte, OhneKennungAbgewiesen) {
  Store s = speicher();
  auto r = s.kontakt_merken(kontakt("", "Niemand", {"n@x.de"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Beschädigter Datensatz: Kontakt ohne Kennung");
  EXPECT_EQ(ok(s.kontakt_anzahl("a")), 0);
  // The table refuses an empty id on its own as well.
  auto roh = s.verbindung().ausfuehren("INSERT INTO kontakte (id, account) VALUES ('', 'a')");
  EXPECT_FALSE(roh.has_value());
}

TEST(Kontakte, SortierName) {
  struct Fall {
    const char* name;
    std::vector<std::string> emails;
    std::string sortier_name;
  };
  const std::vector<Fall> faelle = {
      {"  Max ÄRGER  ", {}, "max Ärger"},
      {"Zoë Ångström", {}, "zoë Ångström"},
      {"   ", {"kein schluessel", "Zweite@Firma.de", "dritte@x.de"}, "zweite@firma.de"},
      {"", {"ungültig"}, ""},
  };
  Store s = speicher();
  int n = 0;
  for (const auto& f : faelle) {
    const std::string id = "k" + std::to_string(n++);
    ok(s.kontakt_merken(kontakt(id.c_str(), f.name, f.emails)));
    EXPECT_EQ(sortier_name(s, id.c_str()), f.sortier_name) << f.name;
  }
}

TEST(Kontakte, AdressenNormalisiertUndOhneDoppelte) {
  Store s = speicher();
  const std::vector<std::string> emails = {"kaputt", " A@Firma.de ", "Bea <b@firma.de>", "a@FIRMA.DE", "x<y@firma.de"};
  // The last entry has a key, but the column's check refuses "<": skipped, not counted.
  EXPECT_EQ(ok(s.kontakt_merken(kontakt("k1", "K", emails))), 2u);
  EXPECT_EQ(ok(s.adressen_von("a", "k1")), (Ids{"A@Firma.de", "Bea <b@firma.de>"}));
  auto raenge = ok(s.verbindung().alle("SELECT adresse || ':' || rang FROM kontakt_adressen ORDER BY rang",
                                       [](sqlite::Anweisung& st) { return st.text(0); }));
  EXPECT_EQ(raenge, (Ids{"a@firma.de:1", "b@firma.de:2"}));

  // Stored again with fewer addresses: exactly the new rows remain.
  EXPECT_EQ(ok(s.kontakt_merken(kontakt("k1", "K", {"b@firma.de"}))), 1u);
  EXPECT_EQ(ok(s.adressen_von("a", "k1")), (Ids{"b@firma.de"}));
  EXPECT_EQ(ok(s.kontakt_merken(kontakt("k1", "K", {}))), 0u);
  EXPECT_TRUE(ok(s.adressen_von("a", "k1")).empty());
}

TEST(Kontakte, AnschriftUndUnlesbaresJson) {
  Store s = speicher();
  model::Contact leer = kontakt("k1", "Leer");
  leer.address = model::Anschrift{model::Anschriftsart::privat, " ", "\t", "", "", "  "};
  ok(s.kontakt_merken(leer));
  EXPECT_EQ(ok(s.kontakt("a", "k1"))->address, std::nullopt);

  model::Contact nur_ort = kontakt("k2", "Ort");
  nur_ort.address = model::Anschrift{model::Anschriftsart::sonstige, "", "", "Köln", "", ""};
  ok(s.kontakt_merken(nur_ort));
  EXPECT_EQ(ok(s.kontakt("a", "k2"))->address, nur_ort.address);

  ok(s.verbindung().ausfuehren(
      "UPDATE kontakte SET telefone = '[1,2]', extensions = '[]', anschrift = 'kaputt' WHERE id = 'k2'"));
  auto gelesen = ok(s.kontakt("a", "k2"));
  ASSERT_TRUE(gelesen.has_value());
  EXPECT_TRUE(gelesen->phones.empty());
  EXPECT_TRUE(gelesen->extensions.empty());
  EXPECT_EQ(gelesen->address, std::nullopt);
  EXPECT_EQ(gelesen->display_name, "Ort");
}

void standardordner(Store& s, const char* id) {
  ok(s.kontaktordner_merken(model::Sammelordner{id, AccountId("a"), "Kontakte", true}));
}

TEST(Kontakte, ListenNachOrdnerregel) {
  Store s = speicher({"a", "b"});
  standardordner(s, "std");
  ok(s.kontaktordner_merken(model::Sammelordner{"privat", AccountId("a"), "Privat", false}));
  ok(s.kontakt_merken(kontakt("k3", "Carla", {"c@x.de", "c2@x.de"}, "std")));
  ok(s.kontakt_merken(kontakt("k2", "bert", {"b@x.de"}, "")));
  ok(s.kontakt_merken(kontakt("k1", "Bert", {}, "privat")));
  ok(s.kontakt_merken(kontakt("k0", "", {}, "privat")));
  ok(s.kontakt_merken(kontakt("kb", "Anderes Konto", {"c@x.de"}, "std", "b")));

  struct Fall {
    std::optional<std::string_view> ordner;
    Ids ids;
  };
  const std::vector<Fall> faelle = {
      {std::nullopt, {"k0", "k1", "k2", "k3"}},  // empty sort name first; "bert" ties broken by id
      {"std", {"k2", "k3"}},                     // the standard folder takes the contacts without folder id
      {"privat", {"k0", "k1"}},
      {"unbekannt", {}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(ids_von(ok(s.kontakte_in("a", f.ordner))), f.ids) << f.ordner.value_or("-");
    auto bestand = ok(s.kontaktbestand("a", f.ordner.value_or("")));
    std::sort(bestand.begin(), bestand.end());
    if (f.ordner) {
      EXPECT_EQ(bestand, f.ids) << *f.ordner;
    }
  }
  auto alle = ok(s.kontakte_in("a", std::nullopt));
  EXPECT_EQ(alle[3].emails, (Ids{"c@x.de", "c2@x.de"}));
  EXPECT_EQ(alle[2].emails, (Ids{"b@x.de"}));
  EXPECT_TRUE(alle[0].emails.empty());
  EXPECT_EQ(ok(s.kontakt_anzahl("a")), 4);
}

// The list hands every contact its own addresses in their stored order, also when the order of names, of ids and
// of addresses all differ, and when another account holds a contact with the same id.
TEST(Kontakte, ListeMitAdressenJedesKontakts) {
  Store s = speicher({"a", "b"});
  standardordner(s, "std");
  ok(s.kontakt_merken(kontakt("k1", "Zora", {"z@x.de", "a@x.de", "m@x.de"}, "std")));
  ok(s.kontakt_merken(kontakt("k2", "Anton", {"b@x.de"}, "privat")));
  ok(s.kontakt_merken(kontakt("k10", "Max", {"y@x.de", "c@x.de"})));
  ok(s.kontakt_merken(kontakt("k3", "Berta")));
  ok(s.kontakt_merken(kontakt("k1", "Fremd", {"fremd@x.de"}, "std", "b")));

  struct Fall {
    std::optional<std::string_view> ordner;
    std::vector<std::pair<std::string, Ids>> erwartet;
  };
  const std::vector<Fall> faelle = {
      {std::nullopt,
       {{"k2", {"b@x.de"}}, {"k3", {}}, {"k10", {"y@x.de", "c@x.de"}}, {"k1", {"z@x.de", "a@x.de", "m@x.de"}}}},
      {"std", {{"k3", {}}, {"k10", {"y@x.de", "c@x.de"}}, {"k1", {"z@x.de", "a@x.de", "m@x.de"}}}},
      {"privat", {{"k2", {"b@x.de"}}}},
  };
  for (const auto& f : faelle) {
    std::vector<std::pair<std::string, Ids>> gelesen;
    for (auto& k : ok(s.kontakte_in("a", f.ordner))) {
      EXPECT_EQ(k.emails, ok(s.adressen_von("a", k.id.text()))) << k.id.text();
      gelesen.emplace_back(k.id.text(), k.emails);
    }
    EXPECT_EQ(gelesen, f.erwartet) << f.ordner.value_or("-");
  }
  EXPECT_EQ(ok(s.kontakte_in("b", std::nullopt)).at(0).emails, (Ids{"fremd@x.de"}));
}

TEST(Kontakte, Suche) {
  Store s = speicher();
  standardordner(s, "std");
  model::Contact firma = kontakt("k1", "Zora", {"zora@küche.de"}, "andere");
  firma.organization = "Großküche AG";
  ok(s.kontakt_merken(firma));
  ok(s.kontakt_merken(kontakt("k2", "Jörg KÜCHLER", {"j@x.de"})));
  ok(s.kontakt_merken(kontakt("k3", "Anna", {"anna@x.de"})));

  struct Fall {
    const char* anfrage;
    std::optional<std::string_view> ordner;
    uint32_t limit;
    Ids ids;
  };
  const std::vector<Fall> faelle = {
      {"küch", std::nullopt, 10, {"k2", "k1"}},  // name and organisation, in sort order
      {"  KÜCH ", std::nullopt, 1, {"k2"}},
      {"küch", "std", 10, {"k2"}},
      {"", std::nullopt, 2, {"k3", "k2"}},
      {"   ", std::nullopt, 10, {"k3", "k2", "k1"}},
      {"anna@x.de", std::nullopt, 10, {}},  // addresses are not searched
      {"anna", std::nullopt, 0, {}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(ids_von(ok(s.kontakte_suchen("a", f.anfrage, f.ordner, f.limit))), f.ids) << f.anfrage;
  }
  EXPECT_EQ(ok(s.kontakte_suchen("a", "anna", std::nullopt, 5))[0].emails, (Ids{"anna@x.de"}));
}

TEST(Kontakte, KontaktZuAdresse) {
  Store s = speicher();
  ok(s.kontakt_merken(kontakt("k9", "Neun", {"geteilt@x.de"})));
  ok(s.kontakt_merken(kontakt("k10", "Zehn", {"Geteilt@X.de", "nur@x.de"})));
  auto k = ok(s.kontakt_zu_adresse("a", "Jemand <GETEILT@x.de>"));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->id.text(), "k10");  // byte order: "k10" < "k9"
  EXPECT_EQ(k->emails, (Ids{"Geteilt@X.de", "nur@x.de"}));
  EXPECT_EQ(ok(s.kontakt_zu_adresse("a", "keine adresse")), std::nullopt);
  EXPECT_EQ(ok(s.kontakt_zu_adresse("a", "fremd@x.de")), std::nullopt);
  EXPECT_EQ(ok(s.kontakt_zu_adresse("b", "nur@x.de")), std::nullopt);
}

TEST(Kontakte, Loeschen) {
  Store s = speicher();
  ok(s.kontakt_merken(kontakt("k1", "Eins", {"eins@x.de"})));
  EXPECT_FALSE(ok(s.kontakt_loeschen("a", "fehlt")));
  EXPECT_TRUE(ok(s.kontakt_loeschen("a", "k1")));
  EXPECT_EQ(ok(s.verbindung().erste("SELECT COUNT(*) FROM kontakt_adressen",
                                    [](sqlite::Anweisung& st) { return st.ganzzahl(0); })),
            std::optional<int64_t>(0));
}

TEST(Kontaktabgleich, LoeschtNurWasDerServerNichtMehrNennt) {
  Store s = speicher();
  standardordner(s, "std");
  ok(s.kontakt_merken(kontakt("k1", "Eins", {"e@x.de"}, "std")));
  ok(s.kontakt_merken(kontakt("k2", "Zwei", {}, "")));
  ok(s.kontakt_merken(kontakt("k3", "Drei", {}, "std")));
  ok(s.kontakt_merken(kontakt("k4", "Vier", {}, "anderer")));
  auto lokal = ok(s.kontaktbestand("a", "std"));
  std::sort(lokal.begin(), lokal.end());
  ASSERT_EQ(lokal, (Ids{"k1", "k2", "k3"}));

  // Meanwhile k3 was filed elsewhere; k4 was never in the folder.
  ok(s.kontakt_merken(kontakt("k3", "Drei", {}, "anderer")));
  lokal.push_back("k4");
  EXPECT_EQ(ok(s.kontaktbestand_abgleichen("a", "std", lokal, Ids{"k1"})), 1u);
  EXPECT_EQ(ids_von(ok(s.kontakte_in("a", std::nullopt))), (Ids{"k3", "k1", "k4"}));

  EXPECT_EQ(ok(s.kontaktbestand_abgleichen("a", "std", Ids{"k1"}, Ids{"k1"})), 0u);
  EXPECT_EQ(ok(s.kontaktbestand_abgleichen("a", "std", Ids{"k1"}, Ids{})), 1u);
  EXPECT_EQ(ok(s.verbindung().erste("SELECT COUNT(*) FROM kontakt_adressen",
                                    [](sqlite::Anweisung& st) { return st.ganzzahl(0); })),
            std::optional<int64_t>(0));
}

}  // namespace
}  // namespace korbel_store
