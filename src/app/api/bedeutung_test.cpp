#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "agent/einbetten.hpp"
#include "app/api/lauf_testhilfe.hpp"
#include "search/einbettung.hpp"
#include "testing/fake_einbettung.hpp"

namespace korbel_app::api {
namespace {

using namespace lauf_test;
using korbel_search::einbettung::embed_text;
using korbel_testing::FakeBackend;
using sicht::Suchweite;
using testhilfe::kern;
using Rolle = km::FolderRole;

const std::string ich = "ich@firma.de";
constexpr std::int64_t jetzt = 1'700'000'000'000;

// Stores a message of `konto` directly, with `vektor_text` as its body and that text's vector under its key
// (`ohne_konto`: the bare id, as keys of the main account may be).
void ablegen_mit_vektor(Api& api, const std::string& konto, km::Message m, const std::string& vektor_text,
                        bool ohne_konto = false) {
  m.account = ki::AccountId(konto);
  m.body_text = vektor_text;
  ASSERT_TRUE(api.store().upsert_message(m));
  const std::string key = ohne_konto ? m.id.text() : schluessel(konto, m.id.text());
  ASSERT_TRUE(api.index().put_vector(key, embed_text(vektor_text)));
}

std::set<std::string> ids(const std::optional<std::vector<dto::SuchtrefferDto>>& treffer) {
  std::set<std::string> r;
  if (treffer) {
    for (const auto& t : *treffer) r.insert(t.konto + "/" + t.id);
  }
  return r;
}

TEST(Bedeutungssuche, NurWennVektorenDaUndNichtsMehrWartet) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);
  EXPECT_EQ(wert(api.bedeutung_suchen("  \t", Suchweite::Alles, "", "", 8)), std::vector<dto::SuchtrefferDto>{});
  EXPECT_EQ(wert(api.bedeutung_suchen("Apfel", Suchweite::Alles, "", "", 8)), std::nullopt);  // no vectors

  ablegen_mit_vektor(api, ich, nachricht("m1", "in", "Apfel"), "Apfel");
  const std::string key = schluessel(ich, "m2");
  ASSERT_TRUE(api.store().enqueue_embedding(key, ich, "Birne", jetzt));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(api.store().embed_failed(key, "kaputt"));  // given up, still queued
  EXPECT_EQ(wert(api.bedeutung_suchen("Apfel", Suchweite::Alles, "", "", 8)), std::nullopt);

  ASSERT_TRUE(api.store().embed_done(key));
  EXPECT_EQ(ids(wert(api.bedeutung_suchen("Apfel", Suchweite::Alles, "", "", 8))), std::set<std::string>{ich + "/m1"});
}

// The built-in embedding knows words, not meaning, and its buckets collide: its nearest neighbours are hits only
// when they share a word with the query. A word found nowhere finds nothing.
TEST(Bedeutungssuche, EingebauteEinbettungBrauchtEinGemeinsamesWort) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);
  ablegen_mit_vektor(api, ich, nachricht("m1", "in", "Quartalszahlen"), "Die Quartalszahlen liegen vor");
  ablegen_mit_vektor(api, ich, nachricht("m2", "in", "Sommerfest"), "Einladung zum Sommerfest im Hof");
  ablegen_mit_vektor(api, ich, nachricht("m3", "in", "Kantine"), "Neuer Speiseplan der Kantine");
  struct Fall {
    std::string anfrage;
    std::set<std::string> erwartet;
  };
  for (const auto& f : std::vector<Fall>{{"Zwetschgendatschi", {}},
                                         {"sommerfest", {ich + "/m2"}},
                                         {"Kantine Quartalszahlen", {ich + "/m1", ich + "/m3"}}}) {
    EXPECT_EQ(ids(wert(api.bedeutung_suchen(f.anfrage, Suchweite::Alles, "", "", 8))), f.erwartet) << f.anfrage;
  }
  EXPECT_TRUE(korbel_search::einbettung::teilt_ein_wort(korbel_search::einbettung::woerter("GRÜSSE, Anna"), "anna"));
}

TEST(Bedeutungssuche, Suchweiten) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);
  auto& s = api.store();
  ASSERT_TRUE(s.ensure_account("b@x.de", "b", "b@x.de", "eas"));
  ASSERT_TRUE(
      s.set_folders(ich, std::vector<km::Folder>{ordner("in", "Posteingang", Rolle::inbox),
                                                 ordner("pk", "Papierkorb", Rolle::trash), ordner("ab", "Ablage")}));
  ASSERT_TRUE(s.set_folders("b@x.de", std::vector<km::Folder>{ordner("in", "Eingang", Rolle::inbox)}));
  auto mit_anlass = nachricht("i1", "in", "Apfel");
  mit_anlass.from.name = "Anna Apfel";
  mit_anlass.anlass = km::AnlassTermin{.start = 5, .einladung = km::Einladungsart::anfrage};
  ablegen_mit_vektor(api, ich, mit_anlass, "Apfel");
  auto blank = nachricht("i2", "ab", "Apfelsaft");
  blank.from.name = " ";
  ablegen_mit_vektor(api, ich, blank, "Apfel Saft");
  ablegen_mit_vektor(api, ich, nachricht("i3", "weg", "Apfelbaum"), "Apfel Baum", true);  // folder not listed
  ablegen_mit_vektor(api, ich, nachricht("t1", "pk", "Apfelrest"), "Apfel Rest");
  ablegen_mit_vektor(api, "b@x.de", nachricht("b1", "in", "Apfelkorb"), "Apfel Korb");
  ASSERT_TRUE(api.index().put_vector(schluessel(ich, "geloescht"), embed_text("Apfel")));

  struct Fall {
    Suchweite weite;
    std::string konto, ordner;
    std::set<std::string> erwartet;
  };
  const std::vector<Fall> faelle{
      {Suchweite::Konto, ich, "", {ich + "/i1", ich + "/i2", ich + "/i3"}},
      {Suchweite::Ordner, ich, "in", {ich + "/i1"}},
      {Suchweite::Ordner, "b@x.de", "ab", {}},
      {Suchweite::Alles, "", "", {ich + "/i1", ich + "/i2", ich + "/i3", "b@x.de/b1"}},
      {Suchweite::Konto, "b@x.de", "", {"b@x.de/b1"}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(ids(wert(api.bedeutung_suchen("Apfel", f.weite, f.konto, f.ordner, 8))), f.erwartet)
        << static_cast<int>(f.weite.wert()) << " " << f.konto << " " << f.ordner;
  }
  EXPECT_EQ(wert(api.bedeutung_suchen("Apfel", Suchweite::Alles, "", "", 2))->size(), 2u);

  const auto treffer = wert(api.bedeutung_suchen("Apfel", Suchweite::Konto, ich, "", 8));
  ASSERT_TRUE(treffer);
  for (const auto& t : *treffer) {
    EXPECT_EQ(t.quelle, "bedeutung");
    EXPECT_EQ(t.ausschnitt, "");
    if (t.id == "i1") {
      EXPECT_EQ(t.fromLabel, "Anna Apfel");
      EXPECT_EQ(t.ordnerName, "Posteingang");
      ASSERT_TRUE(t.anlass);
      EXPECT_EQ(t.anlass->art, "termin");
      EXPECT_TRUE(t.anlass->beantwortbar);
    } else if (t.id == "i2") {
      EXPECT_EQ(t.fromLabel, "absender@example.org");
      EXPECT_EQ(t.ordnerName, "Ablage");
      EXPECT_FALSE(t.anlass);
    } else {
      EXPECT_EQ(t.ordnerName, "");
    }
  }
}

// With limit 8 the search asks for 32, 128 and at most 512 neighbours until it has enough rows.
TEST(Bedeutungssuche, NachbarschaftWaechstBis512) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);
  const std::vector<float> q = embed_text("Apfel");
  const auto b = static_cast<std::size_t>(std::max_element(q.begin(), q.end()) - q.begin());
  const auto richtung = [&](std::size_t i) { return (b + 1 + i % 60) % 64; };
  // 200 decoys close to the query but without a stored message, 796 unrelated ones.
  for (std::size_t i = 0; i < 996; ++i) {
    std::vector<float> v(64, 0.0F);
    if (i < 200) {
      v[b] = 1.0F;
      v[richtung(i)] = 0.05F + 0.001F * static_cast<float>(i);
    } else {
      v[richtung(i)] = 1.0F;
      v[richtung(i + 7)] = 0.001F * static_cast<float>(i);
    }
    ASSERT_TRUE(api.index().put_vector(schluessel(ich, fmt::format("leer{}", i)), v));
  }
  // Three stored messages halfway to the query, one pointing away from it.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string id = fmt::format("echt{}", i);
    auto m = nachricht(id, "in", "Echt Apfel");
    m.account = ki::AccountId(ich);
    ASSERT_TRUE(api.store().upsert_message(m));
    std::vector<float> v(64, 0.0F);
    v[b] = i < 3 ? 1.0F : -1.0F;
    v[richtung(i)] = i < 3 ? 1.0F : 0.0F;
    ASSERT_TRUE(api.index().put_vector(schluessel(ich, id), v));
  }
  ASSERT_EQ(api.index().vector_count(), 1000u);

  EXPECT_EQ(ids(wert(api.bedeutung_suchen("Apfel", Suchweite::Konto, ich, "", 8))),
            (std::set<std::string>{ich + "/echt0", ich + "/echt1", ich + "/echt2"}));
}

// The query is embedded by the embedder that embedded the stored texts, here an endpoint with 8 values.
TEST(Bedeutungssuche, AnfrageUndTexteVomSelbenEinbetter) {
  korbel_testing::FakeEinbettung endpunkt(8);
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 2)});
  ablegen(*fake, "in", {nachricht("m1", "in", "Apfelkuchen"), nachricht("m2", "in", "Birnenkompott")});
  Api api = kern(fake, ich);
  ASSERT_TRUE(api.einbetter_setzen(korbel_agent::einbetten::EinbettAnbieter::mit_zeitlimit(
                                       endpunkt.basis_url(), "einbett-modell", std::nullopt, std::chrono::seconds(5)),
                                   8));
  const auto r = wert(api.sync_now(jetzt));
  ASSERT_EQ(r.embedded, 2u);

  const std::string anfrage = "Birnenkompott\nInhalt zu Birnenkompott";  // m2's queued text
  const auto treffer = wert(api.bedeutung_suchen(anfrage, Suchweite::Konto, ich, "", 1));
  ASSERT_TRUE(treffer);
  ASSERT_EQ(treffer->size(), 1u);
  EXPECT_EQ(treffer->front().id, "m2");
  EXPECT_EQ(endpunkt.aufrufe().back().texte, std::vector<std::string>{anfrage});

  // The sync booked the embedding usage; the query's usage waits for the next booking.
  auto verbrauch = api.store().verbrauch_seit(0);
  ASSERT_TRUE(verbrauch);
  ASSERT_EQ(verbrauch->size(), 1u);
  EXPECT_EQ(verbrauch->front().konto, ich);
  EXPECT_EQ(verbrauch->front().anlass, "einbettung");
  EXPECT_EQ(verbrauch->front().anzahl, 1);
  EXPECT_EQ(api.einbettverbrauch_buchen(jetzt).requests, 1u);
  EXPECT_EQ(api.einbettverbrauch_buchen(jetzt).requests, 0u);  // taken: nothing more to book
  EXPECT_EQ(api.store().verbrauch_summe(0)->anzahl, 2);
}

// The query is embedded without the core's lock, and a hanging endpoint holds the search only for the bound.
TEST(Bedeutungssuche, AnfrageOhneKernsperreUndBegrenzt) {
  korbel_testing::FakeEinbettung endpunkt(8);
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);
  ASSERT_TRUE(api.einbetter_setzen(korbel_agent::einbetten::EinbettAnbieter::mit_zeitlimit(
                                       endpunkt.basis_url(), "einbett-modell", std::nullopt, std::chrono::seconds(45)),
                                   8));
  ASSERT_TRUE(api.store().upsert_message([] {
    auto m = nachricht("m1", "in", "Apfel");
    m.account = ki::AccountId(ich);
    return m;
  }()));
  ASSERT_TRUE(api.index().put_vector(schluessel(ich, "m1"), korbel_testing::FakeEinbettung::vektor("Apfel", 8)));
  // Far beyond the slow answer's 150 ms, also on a loaded machine under the sanitizers.
  api.anfrage_frist_setzen(std::chrono::seconds(10));
  Kern k(std::move(api));

  // While the endpoint is asked, another caller gets the core.
  korbel_testing::EinbettSchritt langsam;
  langsam.verzoegerung = std::chrono::milliseconds(150);
  endpunkt.planen(langsam);
  std::optional<bool> frei;
  std::jthread andere([&] {
    while (endpunkt.aufrufe().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frei = k.versuchen().has_value();
  });
  const auto treffer = wert(bedeutung_suchen(k, "Apfel", Suchweite::Alles, "", "", 5));
  andere.join();
  EXPECT_EQ(frei, std::optional<bool>(true));
  EXPECT_EQ(ids(treffer), std::set<std::string>{ich + "/m1"});

  // An endpoint that never finishes its answer makes the search unavailable once the bound has passed.
  ASSERT_TRUE(k.mit([](Api& a) { a.anfrage_frist_setzen(std::chrono::milliseconds(300)); }));
  korbel_testing::EinbettSchritt haengt;
  haengt.rumpf_haengt = true;
  endpunkt.planen(haengt);
  EXPECT_EQ(wert(bedeutung_suchen(k, "Apfel", Suchweite::Alles, "", "", 5)), std::nullopt);
  EXPECT_EQ(wert(k.mit([](Api& a) { return a.bedeutung_suchen("   ", Suchweite::Alles, "", "", 5); }).value()),
            std::vector<dto::SuchtrefferDto>{});
}

TEST(Bedeutungssuche, OhneEndpunktWirdNichtsGebucht) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, ich);
  EXPECT_EQ(api.einbettverbrauch_buchen(jetzt), (korbel_search::einbettung::Endpunkteinbetter::Verbrauch{}));
  EXPECT_EQ(api.store().verbrauch_summe(0)->anzahl, 0);
}

}  // namespace
}  // namespace korbel_app::api
