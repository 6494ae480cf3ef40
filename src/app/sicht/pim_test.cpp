#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/sicht/kennung.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/pim_testhilfe.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;
namespace ki = korbel_core::ids;

constexpr std::string_view kIch = "ich@firma.de";

km::Contact kontakt(std::string id, std::string name, std::vector<std::string> adressen,
                    std::string konto = "ich@firma.de", std::string ordner = "") {
  km::Contact k;
  k.id = ki::ItemId(std::move(id));
  k.account = ki::AccountId(std::move(konto));
  k.collection = ki::CollectionId(std::move(ordner));
  k.display_name = std::move(name);
  k.emails = std::move(adressen);
  return k;
}

std::vector<std::string> ids_von(const std::vector<dto::KontaktDto>& liste) {
  std::vector<std::string> ids;
  for (const auto& k : liste) ids.push_back(k.id);
  return ids;
}

TEST(PimSicht, KontakteMitAnredeUndEigenerAdresse) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.kontakt_merken(kontakt("K1", "Berta", {"erst@x.de", "zweit@x.de"})));
  ASSERT_TRUE(s.kontakt_merken(kontakt("K2", "Anton", {"a@x.de", "b@x.de"})));
  ASSERT_TRUE(s.kontakt_merken(kontakt("K3", "Cäsar", {" Privat@Firma.DE "})));
  ASSERT_TRUE(s.anrede_setzen(std::string(kIch), "zweit@x.de", korbel_store::Anrede::sie, 1));
  ASSERT_TRUE(s.anrede_vormerken(std::string(kIch), "a@x.de", korbel_store::Anrede::du, 1));
  ASSERT_TRUE(s.anrede_setzen(std::string(kIch), "b@x.de", korbel_store::Anrede::sie, 1));

  const auto liste = wert(l.kontakte(std::nullopt, std::nullopt));
  ASSERT_EQ(ids_von(liste), (std::vector<std::string>{"K2", "K1", "K3"}));
  EXPECT_EQ(liste[0].anrede, "du");  // the first address with an entry decides, inferred
  EXPECT_FALSE(liste[0].anredeGesetzt);
  EXPECT_EQ(liste[1].anrede, "sie");  // only the second address has an entry
  EXPECT_TRUE(liste[1].anredeGesetzt);
  EXPECT_EQ(liste[2].anrede, "");
  EXPECT_FALSE(liste[2].binIch);
  ASSERT_TRUE(s.eigene_adresse_setzen("privat@firma.de", 1));
  EXPECT_TRUE(wert(l.kontakte(std::nullopt, std::nullopt))[2].binIch);

  // Search looks at name and company, not at addresses.
  EXPECT_EQ(ids_von(wert(l.kontakte_suchen(std::nullopt, " BER", std::nullopt, 10))), std::vector<std::string>{"K1"});
  EXPECT_EQ(ids_von(wert(l.kontakte_suchen(std::nullopt, "zweit", std::nullopt, 10))), std::vector<std::string>{});
  EXPECT_EQ(wert(l.kontakte_suchen(std::nullopt, "", std::nullopt, 0)).size(), 0u);

  const auto k = wert(l.kontakt_zu_adresse(std::nullopt, "Berta <ZWEIT@x.de>"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->id, "K1");
  EXPECT_FALSE(wert(l.kontakt_zu_adresse(std::nullopt, "kein Adresse")));

  // A given account is used as passed (not trimmed).
  EXPECT_EQ(wert(l.kontakte(" ich@firma.de", std::nullopt)).size(), 0u);
}

TEST(PimSicht, KontaktordnerUndIhreReihenfolge) {
  auto l = leser();
  auto& s = l.store();
  for (const auto& [id, name, standard] :
       {std::tuple{"A", "Alpha", true}, {"B", "Beta", false}, {"C", "Gamma", false}}) {
    ASSERT_TRUE(s.kontaktordner_merken({id, ki::AccountId(std::string(kIch)), name, standard}));
  }
  ASSERT_TRUE(s.kontakt_merken(kontakt("K1", "Ohne Ordner", {})));
  ASSERT_TRUE(s.kontakt_merken(kontakt("K2", "In B", {}, std::string(kIch), "B")));
  EXPECT_EQ(ids_von(wert(l.kontakte(std::nullopt, "A"))), std::vector<std::string>{"K1"});
  EXPECT_EQ(ids_von(wert(l.kontakte(std::nullopt, "B"))), std::vector<std::string>{"K2"});

  const std::vector<std::string> reihe{"C", "B", "fehlt"};
  ASSERT_TRUE(l.kontaktordner_rang(std::nullopt, reihe));
  const auto ordner = wert(l.kontaktordner(std::nullopt));
  ASSERT_EQ(ordner.size(), 3u);
  EXPECT_EQ(ordner[0], (dto::KontaktordnerDto{"C", std::string(kIch), "Gamma", false}));
  EXPECT_EQ(ordner[1].id, "B");
  EXPECT_EQ(ordner[2], (dto::KontaktordnerDto{"A", std::string(kIch), "Alpha", true}));
}

TEST(PimSicht, TermineImFenster) {
  auto l = leser();
  const auto termin = [&](std::string id, std::int64_t von, std::int64_t bis) {
    km::CalendarEvent t;
    t.id = ki::ItemId(std::move(id));
    t.account = ki::AccountId(std::string(kIch));
    t.beginn_ms = von;
    t.ende_ms = bis;
    return t;
  };
  ASSERT_TRUE(l.store().termin_merken(termin("endet-am-anfang", 0, 100)));
  ASSERT_TRUE(l.store().termin_merken(termin("ohne-dauer", 100, 100)));
  ASSERT_TRUE(l.store().termin_merken(termin("drin", 150, 160)));
  ASSERT_TRUE(l.store().termin_merken(termin("am-ende", 200, 300)));
  const auto liste = wert(l.termine(std::nullopt, 100, 200));
  std::vector<std::string> ids;
  for (const auto& t : liste) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ohne-dauer", "drin"}));
  EXPECT_EQ(liste[0].konto, kIch);
}

TEST(PimSicht, AufgabenNotizenUndIhreOrdner) {
  auto l = leser();
  auto& s = l.store();
  const auto aufgabe = [&](std::string id, std::string ordner, bool erledigt) {
    km::Task a;
    a.id = ki::TaskId(std::move(id));
    a.account = ki::AccountId(std::string(kIch));
    a.title = "T";
    a.completed = erledigt;
    a.collection = ki::CollectionId(std::move(ordner));
    return a;
  };
  const auto eigene = neue_kennung("n", 5);
  ASSERT_TRUE(s.aufgabe_merken(aufgabe(eigene, "", false)));
  ASSERT_TRUE(s.aufgabe_merken(aufgabe("A2", "S", true)));
  ASSERT_TRUE(s.aufgabe_merken(aufgabe("A3", "X", false)));
  ASSERT_TRUE(s.aufgabe_merken(aufgabe(neue_kennung("a", 5), "fremd", false)));
  ASSERT_TRUE(s.aufgabenordner_merken({"S", ki::AccountId(std::string(kIch)), "Aufgaben", true}));
  ASSERT_TRUE(s.aufgabenordner_merken({"X", ki::AccountId(std::string(kIch)), "Extra", false}));

  const auto aufgaben = wert(l.aufgaben(std::nullopt, 10));
  ASSERT_EQ(aufgaben.size(), 4u);
  EXPECT_EQ(aufgaben.back().id, "A2");  // done tasks last
  for (const auto& a : aufgaben) EXPECT_EQ(a.nurHier, a.id.starts_with("a")) << a.id;
  EXPECT_EQ(wert(l.aufgaben_offen(std::nullopt, 10)).size(), 3u);

  const auto ordner = wert(l.aufgabenordner(std::nullopt));
  ASSERT_EQ(ordner.size(), 2u);
  EXPECT_EQ(ordner[0], (dto::SammelordnerDto{"S", std::string(kIch), "Aufgaben", true, 2}));
  EXPECT_EQ(ordner[1], (dto::SammelordnerDto{"X", std::string(kIch), "Extra", false, 1}));
  const std::vector<std::string> reihe{"X"};
  ASSERT_TRUE(l.aufgabenordner_rang(std::nullopt, reihe));
  EXPECT_EQ(wert(l.aufgabenordner(std::nullopt))[0].id, "X");

  km::Note n;
  n.id = ki::ItemId(eigene);
  n.account = ki::AccountId(std::string(kIch));
  n.title = "Einkauf";
  n.body = "Milch und BROT";
  n.updated_at = 7;
  ASSERT_TRUE(s.notiz_merken(n));
  const auto notizen = wert(l.notizen(std::nullopt, 10));
  ASSERT_EQ(notizen.size(), 1u);
  EXPECT_TRUE(notizen[0].nurHier);  // the same id is no local task id, but a local note id
  EXPECT_EQ(notizen[0].geaendertMs, 7);
  EXPECT_EQ(wert(l.notizen_suchen(std::nullopt, " brot ", 10)).size(), 1u);
  EXPECT_EQ(wert(l.notizen_suchen(std::nullopt, "käse", 10)).size(), 0u);
  ASSERT_TRUE(s.notizordner_merken({"N", ki::AccountId(std::string(kIch)), "Notizen", true}));
  EXPECT_EQ(wert(l.notizordner(std::nullopt)),
            (std::vector<dto::SammelordnerDto>{{"N", std::string(kIch), "Notizen", true, 1}}));
}

TEST(PimSicht, BueroObjekte) {
  auto l = leser();
  ASSERT_TRUE(l.store().kontakt_merken(kontakt("K1", "Anna", {"anna@x.de"})));
  const auto k = wert(l.buero_objekt(std::nullopt, "kontakte.lesen", "K1"));
  EXPECT_EQ(k.dump(), R"({"id":"K1","account":"ich@firma.de","collection":"","display_name":"Anna",)"
                      R"("emails":["anna@x.de"],"phones":[],"organization":null,"address":null,"extensions":{}})");
  EXPECT_EQ(fehlertext(l.buero_objekt(std::nullopt, "notizen.lesen", "N9")), "Nachricht N9 nicht gefunden");
  EXPECT_EQ(fehlertext(l.buero_objekt(std::nullopt, "aufgaben.lesen", "K1")), "Nachricht K1 nicht gefunden");
  EXPECT_EQ(fehlertext(l.buero_objekt(std::nullopt, "kalender.lesen", "K1")), "Unbekannte Büroobjektart.");
}

TEST(PimSicht, OhneVerbundenesKontoIstDasKontoLeer) {
  auto l = leser("");
  ASSERT_TRUE(l.store().set_meta("ms_konto", "   "));
  ASSERT_TRUE(l.store().ensure_account("", "", "", "ews"));
  ASSERT_TRUE(l.store().kontakt_merken(kontakt("K1", "Leer", {}, "")));
  EXPECT_EQ(wert(l.kontakte(std::nullopt, std::nullopt)).size(), 1u);
}

}  // namespace
}  // namespace korbel_app::sicht
