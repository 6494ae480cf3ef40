#include <gtest/gtest.h>

#include "agent/einbetten.hpp"
#include "agent/provider.hpp"
#include "app/api.hpp"
#include "app/api/testhilfe.hpp"

namespace korbel_app::api {
namespace {

using korbel_agent::anrede::Anrede;
using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;
using testhilfe::Verzeichnis;

TEST(ApiModell, GemerktesModell) {
  struct Fall {
    std::string name;
    std::vector<std::pair<std::string, std::string>> meta;
    std::optional<ModellEinstellung> erwartet;
  };
  const std::vector<Fall> faelle{
      {"nichts", {}, std::nullopt},
      {"URL aus Blanks", {{"llm_url", "   "}, {"llm_modell", "m"}}, std::nullopt},
      {"Modell fehlt", {{"llm_url", " http://h/v1 "}}, ModellEinstellung{" http://h/v1 ", "qwen3", false}},
      {"Modell blank",
       {{"llm_url", "u"}, {"llm_modell", " "}, {"llm_denken", "1"}},
       ModellEinstellung{"u", "qwen3", true}},
      {"Denken nur bei 1",
       {{"llm_url", "u"}, {"llm_modell", "m"}, {"llm_denken", "ja"}},
       ModellEinstellung{"u", "m", false}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Verzeichnis dir;
    {
      auto store = korbel_store::Store::open((dir.pfad() / "korbel.db").string());
      ASSERT_TRUE(store);
      for (const auto& [k, v] : f.meta) ASSERT_TRUE(store->set_meta(k, v));
    }
    EXPECT_EQ(gemerktes_modell(dir.pfad()), f.erwartet);
  }
  Verzeichnis dir;
  EXPECT_EQ(gemerktes_modell(dir.pfad() / "fehlt"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.pfad() / "fehlt"));
}

TEST(ApiModell, MerkenLesenUndTauschen) {
  Api api = kern(std::make_shared<FakeBackend>());
  EXPECT_EQ(api.modell_einstellung().value(), (ModellEinstellung{"", "", false}));
  ASSERT_TRUE(api.modell_merken({" http://127.0.0.1:8080/v1 ", " gross ", true}));
  EXPECT_EQ(api.modell_einstellung().value(), (ModellEinstellung{"http://127.0.0.1:8080/v1", "gross", true}));
  ASSERT_TRUE(api.modell_merken({"u", "m", false}));
  EXPECT_EQ(api.store().meta("llm_denken").value(), std::optional<std::string>("0"));

  auto aus = modell_anbieter({"http://h/v1/", "klein", false}, "k");
  auto p = std::dynamic_pointer_cast<korbel_agent::provider::OpenAiCompatible>(aus);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->denken());
  EXPECT_EQ(p->url(), "http://h/v1");
  EXPECT_EQ(p->schluessel(), std::optional<std::string>("k"));
  EXPECT_TRUE(std::dynamic_pointer_cast<korbel_agent::provider::OpenAiCompatible>(
                  modell_anbieter({"u", "m", true}, std::nullopt))
                  ->denken());

  api.modell_tauschen(aus);
  EXPECT_EQ(api.modell()->name(), "klein");
  api.modell_tauschen(nullptr);
  EXPECT_EQ(api.modell(), nullptr);
}

korbel_agent::einbetten::EinbettAnbieter anbieter(std::string modell) {
  return korbel_agent::einbetten::EinbettAnbieter::mit_zeitlimit("http://127.0.0.1:9/v1", std::move(modell),
                                                                 std::nullopt, std::chrono::seconds(45));
}

TEST(ApiModell, EinbetterSetzenUndVektorbreite) {
  Api api = kern(std::make_shared<FakeBackend>());
  const std::vector<float> v(64, 0.125f);
  ASSERT_TRUE(api.index().put_vector("ich@firma.de/m1", v));
  ASSERT_TRUE(api.index().put_vector("ich@firma.de/m2", v));
  ASSERT_TRUE(api.sync_now(1));  // clears the catch-up a new core asks for
  ASSERT_FALSE(api.nachtrag_faellig());

  // The same width keeps the vectors and asks for no catch-up.
  auto gleich = api.einbetter_setzen(anbieter("emb-a"), 64);
  ASSERT_TRUE(gleich) << gleich.error().text();
  EXPECT_EQ(*gleich, 0u);
  EXPECT_EQ(api.index().vector_count(), 2u);
  EXPECT_FALSE(api.nachtrag_faellig());
  ASSERT_NE(api.einbetter().endpunkt(), nullptr);
  EXPECT_EQ(api.einbetter().endpunkt()->client().modell(), "emb-a");
  EXPECT_EQ(api.store().meta("llm_einbett_modell").value(), std::optional<std::string>("emb-a"));

  // A new width discards them and asks for the catch-up.
  auto neu = api.einbetter_setzen(anbieter("emb-b"), 128);
  ASSERT_TRUE(neu) << neu.error().text();
  EXPECT_EQ(*neu, 2u);
  EXPECT_EQ(api.index().vector_count(), 0u);
  EXPECT_EQ(api.index().vektorbreite(), 128u);
  EXPECT_TRUE(api.nachtrag_faellig());
  EXPECT_EQ(api.store().meta("llm_einbett_breite").value(), std::optional<std::string>("128"));
  EXPECT_EQ(api.einbetter().endpunkt()->breite(), 128u);
  EXPECT_EQ(indexbau(api.store()).vektorbreite, 128u);

  // Width 0 leaves the index alone.
  auto null = api.einbetter_setzen(anbieter("emb-c"), 0);
  ASSERT_TRUE(null) << null.error().text();
  EXPECT_EQ(*null, 0u);
  EXPECT_EQ(api.index().vektorbreite(), 128u);

  EXPECT_EQ(api.einbetter_setzen(std::nullopt, 32).value(), 0u);
  EXPECT_EQ(api.einbetter().endpunkt(), nullptr);
  EXPECT_EQ(api.index().vektorbreite(), 128u);
}

korbel_core::model::Message mail(std::string id, std::string thread, std::int64_t zeit, std::string von,
                                 std::optional<std::string> text, std::optional<std::string> name = std::nullopt) {
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId{std::move(id)};
  m.account = korbel_core::ids::AccountId{"ich@firma.de"};
  m.folder = korbel_core::ids::FolderId{"INBOX"};
  m.thread = std::move(thread);
  m.from = korbel_core::model::Address{std::move(name), std::move(von)};
  m.subject = "Angebot";
  m.received_at = zeit;
  m.body_text = std::move(text);
  return m;
}

class ApiAuftrag : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = korbel_store::Store::open_in_memory();
    ASSERT_TRUE(s);
    store_.emplace(std::move(*s));
    ASSERT_TRUE(store_->ensure_account("ich@firma.de", "Ich", "ich@firma.de", "graph"));
  }
  korbel_store::Store& store() { return *store_; }
  ModellGriff modell = modell_anbieter({"http://127.0.0.1:9/v1", "denker", true}, std::nullopt);

 private:
  std::optional<korbel_store::Store> store_;
};

TEST_F(ApiAuftrag, NachrichtMitFadenUndAnrede) {
  const std::int64_t basis = 1'709'629'679'000;  // 05.03.2024 09:07:59 UTC
  // 25 earlier thread messages, the newest of them with only blanks, one of them the user's own.
  for (int i = 0; i < 25; ++i) {
    std::string text = i == 24 ? std::string("   ") : "Teil " + std::to_string(i);
    const std::string von = i == 23 ? "ICH@Firma.de" : "kunde@x.de";
    ASSERT_TRUE(store().upsert_message(mail("f" + std::to_string(100 + i), "T", basis - (25 - i) * 60'000, von, text)));
  }
  ASSERT_TRUE(store().upsert_message(mail("ziel", "T", basis, "kunde@x.de", "Bitte um Angebot.", "Kunde K")));
  ASSERT_TRUE(store().anrede_setzen("ich@firma.de", "kunde@x.de", korbel_store::Anrede::du, 1));

  auto a = auftrag_bauen(store(), "ich@firma.de", "ziel", modell);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->modell(), "denker");
  EXPECT_EQ(a->konto, "ich@firma.de");
  EXPECT_EQ(a->von, "Kunde K");
  EXPECT_EQ(a->betreff, "Angebot");
  EXPECT_EQ(a->text, "Bitte um Angebot.");
  EXPECT_EQ(a->anrede, std::optional<Anrede>(Anrede::du));
  // The 20 newest of the thread, the message itself and the blank one left out.
  ASSERT_EQ(a->faden.size(), 18u);
  EXPECT_EQ(a->faden.front().text, "Teil 6");
  EXPECT_EQ(a->faden.back().text, "Teil 23");
  EXPECT_TRUE(a->faden.back().von_mir);
  EXPECT_FALSE(a->faden.front().von_mir);
  EXPECT_EQ(a->faden.back().name, "ICH@Firma.de");
  EXPECT_EQ(a->faden.back().zeit, "05.03.2024 09:05");

  EXPECT_EQ(fehlertext(auftrag_bauen(store(), "ich@firma.de", "fehlt", modell)), "Nachricht fehlt nicht gefunden");
}

TEST_F(ApiAuftrag, OhneGemerkteAnredeUndOhneText) {
  ASSERT_TRUE(store().upsert_message(mail("m", "", 1, "a@x.de", std::nullopt)));
  auto a = auftrag_bauen(store(), "ich@firma.de", "m", modell);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->von, "a@x.de");
  EXPECT_EQ(a->text, "");
  EXPECT_EQ(a->anrede, std::nullopt);
  EXPECT_TRUE(a->faden.empty());
}

TEST_F(ApiAuftrag, OhneGemerkteAnredeZaehltNurEinSichererBefund) {
  ASSERT_TRUE(store().upsert_message(mail("sicher", "", 1, "a@x.de", "Kannst du dir das bis morgen ansehen?")));
  ASSERT_TRUE(store().upsert_message(mail("vermutet", "", 1, "b@x.de", "Kannst du morgen?")));
  EXPECT_EQ(auftrag_bauen(store(), "ich@firma.de", "sicher", modell)->anrede, std::optional<Anrede>(Anrede::du));
  EXPECT_EQ(auftrag_bauen(store(), "ich@firma.de", "vermutet", modell)->anrede, std::nullopt);
}

TEST_F(ApiAuftrag, SchreibauftragLiestDieAnredeNurBeiEinemEmpfaenger) {
  ASSERT_TRUE(store().anrede_setzen("ich@firma.de", "a@x.de", korbel_store::Anrede::sie, 1));
  struct Fall {
    std::string empfaenger;
    std::optional<Anrede> anrede;
  };
  const std::vector<Fall> faelle{
      {" a@x.de, ", Anrede::sie}, {"Anna <a@x.de>", Anrede::sie}, {"a@x.de; b@x.de", std::nullopt},
      {"", std::nullopt},         {"b@x.de", std::nullopt},
  };
  for (const auto& f : faelle) {
    auto s = schreibauftrag_bauen(store(), "ich@firma.de", "Neuer Text", "  Betreff ", f.empfaenger, modell);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->anrede, f.anrede) << f.empfaenger;
  }
  auto s = schreibauftrag_bauen(store(), "ich@firma.de", "Danke!\n\nAm 03.03.2024 um 10:00 schrieb Anna:\n> alt",
                                " Re: Frage ", " a@x.de, ", modell);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "Danke!");
  EXPECT_EQ(s->betreff, "Re: Frage");
  EXPECT_EQ(s->empfaenger, "a@x.de,");
  EXPECT_EQ(s->modell(), "denker");

  auto w = wunschauftrag_bauen("ich@firma.de", "  kuerzer  ", " Vorlage ", modell);
  EXPECT_EQ(w.anweisung, "kuerzer");
  EXPECT_EQ(w.vorlage, " Vorlage ");
  EXPECT_EQ(w.modell(), "denker");
}

TEST(ApiZeitpunkt, TagUndUhrzeitInUtc) {
  EXPECT_EQ(zeitpunkt(0), "01.01.1970 00:00");
  EXPECT_EQ(zeitpunkt(1'709'629'679'000), "05.03.2024 09:07");
  EXPECT_EQ(zeitpunkt(-1), "31.12.1969 23:59");
}

}  // namespace
}  // namespace korbel_app::api
