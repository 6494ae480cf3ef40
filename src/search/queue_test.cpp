#include "search/queue.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/zitat.hpp"
#include "search/einbettung.hpp"
#include "search/testverzeichnis.hpp"
#include "search/volltext.hpp"
#include "store/store.hpp"
#include "testing/fake_einbettung.hpp"

namespace korbel_search::queue {
namespace {

using korbel_agent::einbetten::EinbettAnbieter;
using korbel_store::Store;
using korbel_testing::EinbettSchritt;
using korbel_testing::FakeEinbettung;
using Vektoren = std::vector<std::vector<float>>;

constexpr std::size_t breite = 4;

// An embedder whose answer the test decides.
class Skript final : public Embedder {
 public:
  explicit Skript(std::function<std::expected<Vektoren, EmbedError>(std::span<const std::string>)> f)
      : f_(std::move(f)) {}
  std::expected<Vektoren, EmbedError> embed(std::span<const std::string> texte) override { return f_(texte); }

 private:
  std::function<std::expected<Vektoren, EmbedError>(std::span<const std::string>)> f_;
};

struct Zeile {
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  friend bool operator==(const Zeile&, const Zeile&) = default;
};

class Warteschlange : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store.emplace(std::move(*s));
    ASSERT_TRUE(store->ensure_account("a", "A", "a@x.de", "ews").has_value());
    SearchOptions optionen;
    optionen.vektorbreite = breite;
    auto i = SearchIndex::in_memory(optionen);
    ASSERT_TRUE(i.has_value()) << i.error().text();
    index.emplace(std::move(*i));
    einbetter.setzen(endpunkt(std::chrono::seconds{10}));
  }

  std::unique_ptr<einbettung::Endpunkteinbetter> endpunkt(std::chrono::milliseconds zeitlimit) {
    return std::make_unique<einbettung::Endpunkteinbetter>(
        EinbettAnbieter::mit_zeitlimit(fake.basis_url(), "m", std::nullopt, zeitlimit), breite);
  }

  void einreihen(const std::string& key, const std::string& text, std::int64_t zeit, std::uint32_t versuche = 0) {
    ASSERT_TRUE(store->enqueue_embedding(key, "a", text, zeit).has_value());
    for (std::uint32_t i = 0; i < versuche; ++i) ASSERT_TRUE(store->embed_failed(key, "vorher").has_value());
  }

  std::optional<Zeile> zeile(const std::string& key) {
    auto r = store->verbindung().erste(
        "SELECT attempts, last_error FROM embed_queue WHERE doc_key = ?1",
        [](korbel_store::sqlite::Anweisung& st) -> korbel_store::sqlite::Ergebnis<Zeile> {
          auto a = st.u32(0);
          if (!a) return std::unexpected(a.error());
          auto e = st.text_opt(1);
          if (!e) return std::unexpected(e.error());
          return Zeile{*a, *e};
        },
        key);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }

  RunReport lauf(Embedder& e, std::uint32_t batch = 64) {
    auto r = run_once(*store, *index, e, batch);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r.value_or(RunReport{});
  }

  std::optional<Store> store;
  std::optional<SearchIndex> index;
  FakeEinbettung fake{breite};
  einbettung::Einbetter einbetter;
};

TEST_F(Warteschlange, EmptyQueueCallsNoEmbedder) {
  EXPECT_EQ(lauf(einbetter), RunReport{});
  EXPECT_TRUE(fake.aufrufe().empty());
}

TEST_F(Warteschlange, TakesTheOldestRowsInOneRequestPerBatch) {
  const std::vector<std::pair<std::string, std::int64_t>> zeilen = {
      {"a/5", 50}, {"a/1", 10}, {"a/4", 40}, {"a/2", 20}, {"a/3", 30}};
  for (const auto& [key, zeit] : zeilen) einreihen(key, "Text " + key, zeit);

  EXPECT_EQ(lauf(einbetter, 2), (RunReport{2, 0, 0, 3}));
  ASSERT_EQ(fake.aufrufe().size(), 1U);
  EXPECT_EQ(fake.aufrufe()[0].texte, (std::vector<std::string>{"Text a/1", "Text a/2"}));
  EXPECT_EQ(index->vector_count(), 2U);
  EXPECT_TRUE(index->vektoren().vektorschluessel("a/1").has_value());
  EXPECT_EQ(zeile("a/1"), std::nullopt);
  const auto treffer = index->vector_search(FakeEinbettung::vektor("Text a/2", breite), 1);
  ASSERT_TRUE(treffer.has_value());
  ASSERT_EQ(treffer->size(), 1U);
  EXPECT_EQ((*treffer)[0].key, "a/2");

  EXPECT_EQ(lauf(einbetter), (RunReport{3, 0, 0, 0}));
  EXPECT_EQ(fake.aufrufe().size(), 2U);
  EXPECT_EQ(index->vector_count(), 5U);
  EXPECT_EQ(lauf(einbetter), RunReport{});
}

TEST_F(Warteschlange, EmbedderFailuresBecomeAttemptsOfEveryRow) {
  EinbettSchritt nicht_da;
  nicht_da.status = 503;
  nicht_da.rumpf = "später";
  EinbettSchritt abgelehnt;
  abgelehnt.status = 400;
  abgelehnt.rumpf = "nein";
  EinbettSchritt zu_langsam;
  zu_langsam.verzoegerung = std::chrono::seconds{30};
  EinbettSchritt einer_fehlt;
  einer_fehlt.fehlende = 1;
  struct Fall {
    std::string name;
    EinbettSchritt schritt;
    RunReport bericht;
    std::string fehler_anfang;
    std::size_t danach_gewaehlt;  // rows the next run picks
  };
  const std::vector<Fall> faelle = {
      {"503 passes", nicht_da, {0, 2, 1, 3}, "Modell nicht erreichbar: Modell meldet einen Fehler (503): später", 2},
      {"time-out passes", zu_langsam, {0, 2, 1, 3}, "Modell nicht erreichbar: Modell nicht erreichbar: Zeit", 2},
      {"400 lasts", abgelehnt, {0, 0, 3, 3}, "Modell meldet einen Fehler: Modell meldet einen Fehler (400): nein", 2},
      {"unusable answer lasts",
       einer_fehlt,
       {0, 0, 3, 3},
       "Modell meldet einen Fehler: Antwort des Modells unlesbar: 2 Vektoren für 3 Texte",
       2},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    SetUp();
    einreihen("a/0", "null", 1, 0);
    einreihen("a/3", "drei", 2, 3);
    einreihen("a/4", "vier", 3, 4);
    if (f.schritt.verzoegerung.count() > 0) einbetter.setzen(endpunkt(std::chrono::milliseconds{200}));
    fake.planen(f.schritt);

    EXPECT_EQ(lauf(einbetter), f.bericht);
    const std::vector<std::pair<std::string, std::uint32_t>> erwartet = {{"a/0", 1}, {"a/3", 4}, {"a/4", 5}};
    for (const auto& [key, versuche] : erwartet) {
      const auto z = zeile(key);
      ASSERT_TRUE(z.has_value()) << key;
      EXPECT_EQ(z->attempts, versuche) << key;
      EXPECT_TRUE(z->last_error.value_or("").starts_with(f.fehler_anfang)) << z->last_error.value_or("");
    }
    // The given-up row stays in the table and in the backlog but is not sent again.
    const auto vorher = fake.aufrufe().size();
    einbetter.setzen(endpunkt(std::chrono::seconds{10}));
    EXPECT_EQ(lauf(einbetter), (RunReport{f.danach_gewaehlt, 0, 0, 1}));
    ASSERT_EQ(fake.aufrufe().size(), vorher + 1);
    EXPECT_EQ(fake.aufrufe().back().texte, (std::vector<std::string>{"null", "drei"}));
  }
}

TEST_F(Warteschlange, AnEmbedderReturningTheWrongNumberOfVectorsAttachesNothing) {
  einreihen("a/1", "eins", 1, 0);
  einreihen("a/2", "zwei", 2, 4);
  Skript einer_weniger([](std::span<const std::string>) -> std::expected<Vektoren, EmbedError> {
    return Vektoren{std::vector<float>(breite, 1.0F)};
  });
  EXPECT_EQ(lauf(einer_weniger), (RunReport{0, 1, 1, 2}));
  EXPECT_EQ(zeile("a/1"), (Zeile{1, "Modell lieferte 1 Vektoren für 2 Texte"}));
  EXPECT_EQ(zeile("a/2"), (Zeile{5, "Modell lieferte 1 Vektoren für 2 Texte"}));
  EXPECT_EQ(index->vector_count(), 0U);
}

TEST_F(Warteschlange, VectorsOfTheWrongWidthFailAloneWhileTheOthersAreAttached) {
  struct Fall {
    std::string name;
    bool demo;  // the built-in embedding (64 values) against an index of width 4
    RunReport bericht;
    std::vector<std::optional<Zeile>> zeilen;
  };
  const std::string falsch3 = "Falsche Vektorlänge: erwartet 4, bekommen 3";
  const std::string falsch64 = "Falsche Vektorlänge: erwartet 4, bekommen 64";
  const std::vector<Fall> faelle = {
      {"one vector too short", false, {2, 0, 1, 1}, {std::nullopt, Zeile{1, falsch3}, std::nullopt}},
      {"built-in embedding", true, {0, 0, 3, 3}, {Zeile{1, falsch64}, Zeile{1, falsch64}, Zeile{1, falsch64}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    SetUp();
    einreihen("a/0", "null", 1);
    einreihen("a/1", "eins", 2);
    einreihen("a/2", "zwei", 3);
    if (f.demo) einbetter.setzen(nullptr);
    EinbettSchritt s;
    s.breite_bei = {{1, 3}};
    fake.planen(s);

    EXPECT_EQ(lauf(einbetter), f.bericht);
    for (std::size_t i = 0; i < f.zeilen.size(); ++i) EXPECT_EQ(zeile("a/" + std::to_string(i)), f.zeilen[i]) << i;
    EXPECT_EQ(index->vector_count(), f.bericht.embedded);
  }
}

TEST_F(Warteschlange, GivesARowUpAfterFiveFailedAttempts) {
  einreihen("a/1", "eins", 1);
  for (int lauf_nr = 1; lauf_nr <= 5; ++lauf_nr) {
    EinbettSchritt s;
    s.status = 503;
    fake.planen(s);
    const RunReport erwartet = lauf_nr < 5 ? RunReport{0, 1, 0, 1} : RunReport{0, 0, 1, 1};
    EXPECT_EQ(lauf(einbetter), erwartet) << lauf_nr;
  }
  EXPECT_EQ(lauf(einbetter), (RunReport{0, 0, 0, 1}));
  EXPECT_EQ(fake.aufrufe().size(), 5U);

  // Queuing the message again revives it.
  einreihen("a/1", "eins, neu", 9);
  EXPECT_EQ(lauf(einbetter), (RunReport{1, 0, 0, 0}));
}

TEST_F(Warteschlange, AStoreFailureEndsTheRunAndLeavesLaterRowsAlone) {
  einreihen("a/1", "eins", 1);
  einreihen("a/2", "zwei", 2);
  einreihen("a/3", "drei", 3);
  // The second row disappears while the model is asked (its message was deleted meanwhile).
  Skript weg([this](std::span<const std::string>) -> std::expected<Vektoren, EmbedError> {
    EXPECT_TRUE(store->embed_cancel("a/2").has_value());
    return std::unexpected(EmbedError::unreachable("weg"));
  });
  const auto r = run_once(*store, *index, weg, 64);
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().store(), nullptr);
  EXPECT_TRUE(r.error().text().starts_with("Speicher: Datenbankfehler: ")) << r.error().text();
  EXPECT_EQ(zeile("a/1"), (Zeile{1, "Modell nicht erreichbar: weg"}));
  EXPECT_EQ(zeile("a/3"), (Zeile{0, std::nullopt}));
}

// A batch that stored vectors commits the index (what was written before becomes visible too), but saving the
// vector files waits until 5000 changes have gathered, so that a batch of 64 never rewrites them.
TEST(WarteschlangeAufPlatte, CommitsAfterABatchAndSavesVectorsOnlyAtTheThreshold) {
  test::Testverzeichnis dir;
  auto s = Store::open_in_memory();
  ASSERT_TRUE(s.has_value()) << s.error().text();
  ASSERT_TRUE(s->ensure_account("a", "A", "a@x.de", "ews").has_value());
  auto i = SearchIndex::open(dir.pfad() / "index", SearchOptions{});
  ASSERT_TRUE(i.has_value()) << i.error().text();
  einbettung::DemoEmbedder demo;
  const auto datei = dir.pfad() / "index" / std::string(vektordatei);

  Document d;
  d.key = "a/x";
  d.account = "a";
  d.subject = "Angebot";
  ASSERT_TRUE(i->upsert(d).has_value());
  ASSERT_TRUE(s->enqueue_embedding("a/1", "a", "eins", 1).has_value());
  ASSERT_TRUE(s->enqueue_embedding("a/2", "a", "zwei", 2).has_value());
  EXPECT_EQ(i->doc_count(), 0U);

  auto r = run_once(*s, *i, demo, 64);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->embedded, 2U);
  EXPECT_EQ(i->doc_count(), 1U);
  EXPECT_EQ(i->vektoren().ungesicherte_aenderungen(), 2U);
  EXPECT_FALSE(std::filesystem::exists(datei));

  const auto v = einbettung::embed_text("drei");
  for (std::uint64_t n = 2; n < sicherungsschwelle - 1; ++n) ASSERT_TRUE(i->put_vector("a/1", v).has_value());
  ASSERT_TRUE(s->enqueue_embedding("a/3", "a", "drei", 3).has_value());
  r = run_once(*s, *i, demo, 64);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->embedded, 1U);
  EXPECT_EQ(i->vektoren().ungesicherte_aenderungen(), 0U);
  EXPECT_TRUE(std::filesystem::exists(datei));
}

TEST(QueueError, DisplayTexts) {
  EXPECT_EQ(QueueError(korbel_store::StoreError::db("kaputt")).text(), "Speicher: Datenbankfehler: kaputt");
  EXPECT_EQ(QueueError(SearchError::dimension(4, 3)).text(), "Index: Falsche Vektorlänge: erwartet 4, bekommen 3");
  EXPECT_EQ(EmbedError::unreachable("x").text(), "Modell nicht erreichbar: x");
  EXPECT_EQ(EmbedError::failed("x").text(), "Modell meldet einen Fehler: x");
}

korbel_core::model::Message nachricht(std::string id, std::string ordner, std::string betreff,
                                      std::optional<std::string> text, std::int64_t zeit) {
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId{std::move(id)};
  m.account = korbel_core::ids::AccountId{"a"};
  m.folder = korbel_core::ids::FolderId{std::move(ordner)};
  m.subject = std::move(betreff);
  m.body_text = std::move(text);
  m.received_at = zeit;
  m.from.email = "x@y.de";
  return m;
}

TEST_F(Warteschlange, CatchUpQueuesOnlyMessagesWithoutVectorOrQueueRow) {
  const std::vector<korbel_core::model::Message> nachrichten = {
      nachricht("neu", "eingang", "Angebot", "Guten Tag,\nanbei das Angebot.", 100),
      nachricht("leer", "eingang", "Nur Betreff", std::nullopt, 90),
      nachricht("muell", "papierkorb", "Alt", "weg", 80),
      nachricht("auto", "eingang", "Automatische Antwort: Urlaub", "bis Montag", 70),
      nachricht("hat_vektor", "eingang", "Schon da", "x", 60),
      nachricht("wartet", "eingang", "Wartet", "neu", 50),
      nachricht("zu_alt", "eingang", "Jenseits der Grenze", "x", 10),
  };
  for (const auto& m : nachrichten) ASSERT_TRUE(store->upsert_message(m).has_value());
  einreihen("a/auto", "Automatische Antwort: Urlaub", 1);
  einreihen("a/wartet", "alter Text", 1);
  ASSERT_TRUE(index->attach_embedding("a/hat_vektor", std::vector<float>(breite, 0.5F)).has_value());

  const auto r = nachtragen(*store, *index, "a", 6, 777, {"papierkorb"});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, 2U);

  const auto offen = store->embed_pending(64).value();
  std::map<std::string, std::pair<std::string, std::uint32_t>> gesehen;
  for (const auto& z : offen) gesehen[z.doc_key] = {z.text, z.attempts};
  const std::map<std::string, std::pair<std::string, std::uint32_t>> erwartet = {
      {"a/neu", {korbel_core::zitat::text_zum_einbetten("Angebot", "Guten Tag,\nanbei das Angebot.", 2000), 0}},
      {"a/leer", {"Nur Betreff", 0}},
      {"a/wartet", {"alter Text", 0}},
  };
  EXPECT_EQ(gesehen, erwartet);
  EXPECT_EQ(store->verbindung()
                .erste("SELECT enqueued_at FROM embed_queue WHERE doc_key = 'a/neu'",
                       [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); })
                .value(),
            std::optional<std::int64_t>(777));

  // Run again at once: everything is queued or has a vector.
  EXPECT_EQ(nachtragen(*store, *index, "a", 6, 778, {"papierkorb"}).value(), 0U);
}

TEST_F(Warteschlange, AutomaticRepliesAreCleanedOutOnce) {
  // More rows than one page, with automatic replies on the first page and as the very last key.
  for (int i = 0; i < 2001; ++i) {
    const std::string key = fmt::format("a/{:04}", i);
    std::string text = fmt::format("Betreff {}\nText", i);
    if (i == 5) text = "Automatische Antwort: Urlaub\nbis Montag";
    if (i == 2000) text = "Unzustellbar: Ihre Nachricht\nText";
    einreihen(key, text, i);
  }
  einreihen("a/zzz", "Hallo\nAutomatische Antwort: nicht im Betreff", 1);

  const auto r = autoantworten_austragen(*store);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, 2U);
  EXPECT_FALSE(store->embed_queued("a/0005").value());
  EXPECT_FALSE(store->embed_queued("a/2000").value());
  EXPECT_TRUE(store->embed_queued("a/zzz").value());
  EXPECT_EQ(store->embed_backlog().value(), 2000);
  EXPECT_EQ(store->meta(autoantwort_geputzt).value(), std::optional<std::string>("1"));

  einreihen("a/spaet", "Automatische Antwort: später", 1);
  EXPECT_EQ(autoantworten_austragen(*store).value(), 0U);
  EXPECT_TRUE(store->embed_queued("a/spaet").value());
}

}  // namespace
}  // namespace korbel_search::queue
