#include <gtest/gtest.h>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"
#include "core/docs.hpp"

namespace korbel_app::api {
namespace {

using korbel_testing::FakeBackend;
using testhilfe::fehlertext;
using testhilfe::kern;
using testhilfe::Verzeichnis;

using Werte = std::vector<std::tuple<std::string, std::string, std::string>>;  // account, key, value

// Writes accounts, account settings and "ms_konto" into korbel.db of `dir` on a connection of its own.
void ablegen(const std::filesystem::path& dir, const Werte& werte, std::optional<std::string> ms_konto = std::nullopt) {
  auto store = korbel_store::Store::open((dir / "korbel.db").string());
  ASSERT_TRUE(store) << store.error().text();
  for (const auto& [konto, key, value] : werte) {
    ASSERT_TRUE(store->ensure_account(konto, konto, konto, "graph"));
    ASSERT_TRUE(store->set_konto_wert(konto, key, value));
  }
  if (ms_konto) {
    ASSERT_TRUE(store->set_meta("ms_konto", *ms_konto));
  }
}

TEST(ApiVerbindungen, GemerkteHauptverbindung) {
  using V = Verbindung;
  struct Fall {
    std::string name;
    std::optional<std::string> ms_konto;
    Werte werte;
    std::string erwartet;  // "keine", the error text, or empty when `verbindung` holds
    std::optional<Verbindung> verbindung;
  };
  const std::vector<Fall> faelle{
      {"nichts gemerkt", std::nullopt, {}, "keine", {}},
      {"nur Blanks", "   ", {}, "keine", {}},
      {"Blanks bleiben", " a@x.de ", {}, "", V{V::Graph{" a@x.de "}}},
      {"anderes Protokoll ist Graph", "a@x.de", {{"a@x.de", "protokoll", "EWS"}}, "", V{V::Graph{"a@x.de"}}},
      {"EWS ohne Benutzer",
       "a@x.de",
       {{"a@x.de", "protokoll", "ews"}, {"a@x.de", "eas_server", "https://ex/EWS"}},
       "",
       V{V::Ews{"a@x.de", "https://ex/EWS", "a@x.de"}}},
      {"EWS ohne Server",
       "a@x.de",
       {{"a@x.de", "protokoll", "ews"}, {"a@x.de", "eas_benutzer", "a"}},
       "Ablage: Zum gemerkten EWS-Postfach a@x.de fehlt die Serveradresse. Bitte neu verbinden.",
       {}},
      {"ActiveSync vollstaendig",
       "a@x.de",
       {{"a@x.de", "protokoll", "eas"},
        {"a@x.de", "eas_server", "ex"},
        {"a@x.de", "eas_benutzer", "dom\\a"},
        {"a@x.de", "eas_geraet", "G1"}},
       "",
       V{V::ActiveSync{"a@x.de", "ex", "dom\\a", "G1"}}},
      {"ActiveSync ohne Geraet",
       "a@x.de",
       {{"a@x.de", "protokoll", "eas"}, {"a@x.de", "eas_server", "ex"}},
       "Ablage: Zum gemerkten ActiveSync-Postfach a@x.de fehlt die Geraetekennung. Bitte neu verbinden.",
       {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Verzeichnis dir;
    ablegen(dir.pfad(), f.werte, f.ms_konto);
    auto v = gemerkte_verbindung(dir.pfad());
    if (f.erwartet == "keine") {
      ASSERT_TRUE(v) << v.error().text();
      EXPECT_EQ(*v, std::nullopt);
      EXPECT_EQ(gemerktes_konto(dir.pfad()).value(), std::nullopt);
    } else if (!f.erwartet.empty()) {
      EXPECT_EQ(fehlertext(v), f.erwartet);
    } else {
      ASSERT_TRUE(v) << v.error().text();
      EXPECT_EQ(*v, f.verbindung);
      EXPECT_EQ(gemerktes_konto(dir.pfad()).value(), f.ms_konto);
    }
  }
}

TEST(ApiVerbindungen, HauptverbindungLegtDasVerzeichnisAn) {
  Verzeichnis dir;
  const auto neu = dir.pfad() / "a" / "b";
  auto v = gemerkte_verbindung(neu);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(neu));
}

TEST(ApiVerbindungen, GeteilteUndWeitereEigene) {
  using V = Verbindung;
  Verzeichnis dir;
  ablegen(dir.pfad(), {
                          {"haupt@x.de", "protokoll", "ews"},
                          {"s1@x.de", "eas_haupt", "haupt@x.de"},
                          {"s1@x.de", "protokoll", "ews-geteilt"},
                          {"s1@x.de", "eas_server", "ex"},
                          {"s1@x.de", "eas_benutzer", "u"},
                          {"s2@x.de", "eas_haupt", "haupt@x.de"},  // EWS without user: skipped
                          {"s2@x.de", "protokoll", "ews-geteilt"},
                          {"s2@x.de", "eas_server", "ex"},
                          {"s3@x.de", "eas_haupt", "anders@x.de"},  // belongs to another main mailbox
                          {"s3@x.de", "protokoll", "graph-geteilt"},
                          {"s4@x.de", "eas_haupt", "haupt@x.de"},
                          {"s4@x.de", "protokoll", "graph-geteilt"},
                          {"s5@x.de", "eas_haupt", "haupt@x.de"},
                          {"s5@x.de", "protokoll", "eas-geteilt"},
                          {"s5@x.de", "eas_server", "ex"},
                          {"s5@x.de", "eas_benutzer", "u"},
                          {"s5@x.de", "eas_geraet", ""},
                          {"w1@x.de", "sonstwas", "1"},  // no protocol: Graph
                          {"w2@x.de", "protokoll", "eas"},
                          {"w3@x.de", "protokoll", "ews"},
                          {"w3@x.de", "eas_server", "ex3"},
                          {"w3@x.de", "eas_benutzer", "u3"},
                          {"w4@x.de", "protokoll", "ews"},  // no user: skipped
                          {"w4@x.de", "eas_server", "ex4"},
                      });
  auto geteilt = geteilte_verbindungen(dir.pfad(), "haupt@x.de");
  ASSERT_TRUE(geteilt) << geteilt.error().text();
  EXPECT_EQ(*geteilt, (std::vector<Verbindung>{V{V::Ews{"s1@x.de", "ex", "u"}}, V{V::Graph{"s4@x.de"}},
                                               V{V::ActiveSync{"s5@x.de", "ex", "u", ""}}}));

  auto weitere = weitere_eigene_verbindungen(dir.pfad(), "haupt@x.de");
  ASSERT_TRUE(weitere) << weitere.error().text();
  EXPECT_EQ(*weitere, (std::vector<Verbindung>{V{V::Graph{"w1@x.de"}}, V{V::Ews{"w3@x.de", "ex3", "u3"}}}));
}

TEST(ApiVerbindungen, EntzugZaehlenUndVerwerfen) {
  Verzeichnis dir;
  ablegen(dir.pfad(), {{"s@x.de", "entzug_verdacht", "kaputt"}});
  EXPECT_EQ(entzug_zaehlen(dir.pfad(), "s@x.de").value(), 1u);
  EXPECT_EQ(entzug_zaehlen(dir.pfad(), "s@x.de").value(), 2u);
  EXPECT_EQ(entzug_zaehlen(dir.pfad(), "s@x.de").value(), 3u);
  ASSERT_TRUE(entzug_verwerfen(dir.pfad(), "s@x.de"));
  EXPECT_EQ(entzug_zaehlen(dir.pfad(), "s@x.de").value(), 1u);
}

TEST(ApiVerbindungen, GeteiltMerkenUebernimmtDieAufbewahrung) {
  Api api = kern(std::make_shared<FakeBackend>(), "haupt@x.de");
  auto& s = api.store();
  // Settings belong to a registered account (attaching registers it).
  for (const char* k : {"s1@x.de", "s2@x.de", "fremd@x.de"}) ASSERT_TRUE(s.ensure_account(k, k, k, "eas"));
  ASSERT_TRUE(api.geteilt_merken_fuer("s1@x.de", "ews-geteilt", "ex", "u", "", "haupt@x.de"));
  EXPECT_EQ(s.konto_wert("s1@x.de", "aufbewahrung_tage").value(), std::optional<std::string>("0"));
  EXPECT_EQ(s.konto_wert("s1@x.de", "protokoll").value(), std::optional<std::string>("ews-geteilt"));
  EXPECT_EQ(s.konto_wert("s1@x.de", "eas_haupt").value(), std::optional<std::string>("haupt@x.de"));
  EXPECT_EQ(s.konto_wert("s1@x.de", "eas_geraet").value(), std::optional<std::string>(""));

  ASSERT_TRUE(s.set_konto_wert("haupt@x.de", "aufbewahrung_tage", "30"));
  ASSERT_TRUE(api.geteilt_merken_fuer("s2@x.de", "graph-geteilt", "", "", "", "haupt@x.de"));
  EXPECT_EQ(s.konto_wert("s2@x.de", "aufbewahrung_tage").value(), std::optional<std::string>("30"));

  // Setting the retention later reaches the shared mailboxes of the main one, and no other account.
  ASSERT_TRUE(s.set_konto_wert("fremd@x.de", "aufbewahrung_tage", "5"));
  ASSERT_TRUE(api.set_aufbewahrung(14));
  EXPECT_EQ(api.aufbewahrung().value(), 14u);
  EXPECT_EQ(s.konto_wert("s1@x.de", "aufbewahrung_tage").value(), std::optional<std::string>("14"));
  EXPECT_EQ(s.konto_wert("s2@x.de", "aufbewahrung_tage").value(), std::optional<std::string>("14"));
  EXPECT_EQ(s.konto_wert("fremd@x.de", "aufbewahrung_tage").value(), std::optional<std::string>("5"));

  ASSERT_TRUE(s.set_konto_wert("haupt@x.de", "aufbewahrung_tage", "viele"));
  EXPECT_EQ(api.aufbewahrung().value(), 0u);
}

TEST(ApiVerbindungen, HauptkontoMerkenUndVergessen) {
  Api api = kern(std::make_shared<FakeBackend>(), "haupt@x.de");
  EXPECT_EQ(api.konto().value(), std::nullopt);
  ASSERT_TRUE(api.konto_merken("haupt@x.de"));
  EXPECT_EQ(api.konto().value(), std::optional<std::string>("haupt@x.de"));
  ASSERT_TRUE(api.konto_vergessen());
  EXPECT_EQ(api.konto().value(), std::nullopt);
  ASSERT_TRUE(api.store_schreiben("ms_konto", "  "));
  EXPECT_EQ(api.konto().value(), std::nullopt);
}

TEST(ApiVerbindungen, TrennenVerlust) {
  auto haupt = std::make_shared<FakeBackend>();
  korbel_core::backend::Capabilities c;
  c.mail = true;
  c.notes = true;
  haupt->capabilities_setzen(c);
  Api api = kern(haupt, "haupt@x.de");
  auto& s = api.store();
  ASSERT_TRUE(s.ensure_account("leer@x.de", "l", "leer@x.de", "eas"));
  ASSERT_TRUE(s.ensure_account("fremd@x.de", "f", "fremd@x.de", "eas"));

  korbel_core::model::Note n;
  n.id = korbel_core::ids::ItemId{"n1"};
  n.account = korbel_core::ids::AccountId{"haupt@x.de"};
  ASSERT_TRUE(s.notiz_merken(n));
  korbel_core::model::Task t;
  t.id = korbel_core::ids::TaskId{"t1"};
  t.account = korbel_core::ids::AccountId{"fremd@x.de"};
  ASSERT_TRUE(s.aufgabe_merken(t));

  auto v = api.trennen_verlust();
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, (std::vector<dto::VerlustDto>{{"fremd@x.de", 0, 1, false, false}, {"haupt@x.de", 1, 0, true, false}}));
}

TEST(ApiVerbindungen, EigeneAdressen) {
  auto store = korbel_store::Store::open_in_memory();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ensure_account("ICH@Firma.de", "i", "ICH@Firma.de", "graph"));
  ASSERT_TRUE(store->ensure_account("ohneat", "o", "ohneat", "graph"));
  ASSERT_TRUE(store->eigene_adresse_setzen(" ich@firma.de ", 1));
  ASSERT_TRUE(store->eigene_adresse_setzen("b@firma.de", 1));
  auto a = eigene_adressen(*store);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, (std::vector<std::string>{"b@firma.de", "ich@firma.de"}));
}

korbel_core::model::Message nachricht(std::string konto, std::string id, std::string ordner = "INBOX") {
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId{std::move(id)};
  m.account = korbel_core::ids::AccountId{std::move(konto)};
  m.folder = korbel_core::ids::FolderId{std::move(ordner)};
  m.subject = "Betreff";
  m.received_at = 1'700'000'000'000;
  return m;
}

void indizieren(Api& api, const std::string& konto, const std::string& id) {
  korbel_search::Document d;
  d.key = korbel_core::docs::doc_key(korbel_core::ids::AccountId{konto}, korbel_core::ids::ItemId{id});
  d.account = konto;
  d.subject = "Betreff";
  ASSERT_TRUE(api.index().upsert(d));
}

TEST(ApiVerbindungen, KontoEntfernenRaeumtStoreUndIndexAuf) {
  Verzeichnis dir;
  Api api = kern(std::make_shared<FakeBackend>(), "haupt@x.de", dir.pfad());
  ASSERT_TRUE(api.geteilt_anbinden("team@x.de", std::make_unique<FakeBackend>()));
  for (const char* id : {"m1", "m2"}) {
    ASSERT_TRUE(api.store().upsert_message(nachricht("team@x.de", id)));
    indizieren(api, "team@x.de", id);
  }
  ASSERT_TRUE(api.store().upsert_message(nachricht("haupt@x.de", "h1")));
  indizieren(api, "haupt@x.de", "h1");
  ASSERT_TRUE(api.index().commit());
  ASSERT_EQ(api.index().doc_count(), 3u);

  auto weg = api.konto_entfernen("team@x.de");
  ASSERT_TRUE(weg) << weg.error().text();
  EXPECT_EQ(*weg, 2u);
  EXPECT_TRUE(api.teilkonten().empty());
  EXPECT_EQ(api.konten().value(), (std::vector<std::string>{"haupt@x.de"}));
  EXPECT_EQ(api.index().doc_count(), 1u);
  EXPECT_EQ(fehlertext(api.backend_von(std::string("team@x.de"))), "Ablage: team@x.de ist hier nicht angebunden.");

  ASSERT_TRUE(api.konto_merken("haupt@x.de"));
  auto alle = api.alles_entfernen();
  ASSERT_TRUE(alle) << alle.error().text();
  EXPECT_EQ(*alle, (std::vector<std::string>{"haupt@x.de"}));
  EXPECT_EQ(api.index().doc_count(), 0u);
  EXPECT_EQ(api.konto().value(), std::nullopt);
}

TEST(ApiVerbindungen, HauptAufEwsUmstellen) {
  Api api = kern(std::make_shared<FakeBackend>(), "haupt@x.de");
  auto& s = api.store();
  ASSERT_TRUE(s.set_konto_wert("haupt@x.de", "protokoll", "eas"));
  ASSERT_TRUE(s.set_konto_wert("haupt@x.de", "eas_benutzer", "dom\\haupt"));
  ASSERT_TRUE(s.upsert_message(nachricht("haupt@x.de", "h1")));
  indizieren(api, "haupt@x.de", "h1");
  ASSERT_TRUE(api.index().commit());

  ASSERT_TRUE(api.haupt_auf_ews_merken("https://ex/EWS/Exchange.asmx"));
  EXPECT_EQ(s.message_count("haupt@x.de").value(), 0);
  EXPECT_EQ(api.index().doc_count(), 0u);
  EXPECT_EQ(s.konto_wert("haupt@x.de", "protokoll").value(), std::optional<std::string>("ews"));
  EXPECT_EQ(s.konto_wert("haupt@x.de", "eas_server").value(),
            std::optional<std::string>("https://ex/EWS/Exchange.asmx"));
  EXPECT_EQ(s.konto_wert("haupt@x.de", "eas_benutzer").value(), std::optional<std::string>("dom\\haupt"));

  ASSERT_TRUE(api.ews_verbindung_merken("srv", "neu"));
  EXPECT_EQ(s.konto_wert("haupt@x.de", "eas_benutzer").value(), std::optional<std::string>("neu"));
}

TEST(ApiVerbindungen, StatusUndFunktionen) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake, "haupt@x.de");
  ASSERT_TRUE(api.store().upsert_message(nachricht("haupt@x.de", "h1")));
  auto st = api.status();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->account, "haupt@x.de");
  EXPECT_EQ(st->messageCount, 1u);
  EXPECT_EQ(st->indexedVectors, 0u);
  EXPECT_FALSE(st->semanticReady);
  EXPECT_EQ(st->storage, "Arbeitsspeicher");
  EXPECT_EQ(st->vectorStart, "neu");
  EXPECT_FALSE(st->encrypted);

  EXPECT_EQ(api.buero_funktionen(std::nullopt).value(), fake->capabilities());
  EXPECT_EQ(fehlertext(api.buero_funktionen(std::string("x@y.de"))), "Ablage: x@y.de ist hier nicht angebunden.");
}

// A connected main mailbox is remembered whole or not at all: its account row, how it connects, its retention (and
// that of its shared mailboxes) and "ms_konto" go into one transaction. A write that fails half-way (as a crash
// would end it) leaves nothing of the new connection behind, so it can never come back under another protocol.
TEST(ApiVerbindungen, HauptverbindungWirdGanzOderGarNichtGemerkt) {
  using V = Verbindung;
  Verzeichnis dir;
  ablegen(dir.pfad(), {{"geteilt@x.de", "eas_haupt", "b@x.de"}, {"geteilt@x.de", "protokoll", "ews-geteilt"}});
  EXPECT_EQ(haupt_verbindung_merken(dir.pfad(), V{V::Ews{"a@x.de", "https://ex/EWS", "a"}}, 30).value(), std::nullopt);
  EXPECT_EQ(gemerkte_verbindung(dir.pfad()).value(), (V{V::Ews{"a@x.de", "https://ex/EWS", "a"}}));

  {
    // The settings' table refuses the user name of the next account: the write breaks off half-way.
    auto store = korbel_store::Store::open((dir.pfad() / "korbel.db").string());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->verbindung().skript(
        "CREATE TRIGGER bricht_ab BEFORE INSERT ON account_settings WHEN NEW.account = 'b@x.de' AND "
        "NEW.key = 'eas_benutzer' BEGIN SELECT RAISE(ABORT, 'abgebrochen'); END;"));
  }
  EXPECT_FALSE(haupt_verbindung_merken(dir.pfad(), V{V::Ews{"b@x.de", "https://ex/EWS", "b"}}, 7));
  EXPECT_EQ(gemerkte_verbindung(dir.pfad()).value(), (V{V::Ews{"a@x.de", "https://ex/EWS", "a"}}));
  auto store = korbel_store::Store::open((dir.pfad() / "korbel.db").string());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->accounts().value(), (std::vector<std::string>{"a@x.de", "geteilt@x.de"}));
  EXPECT_EQ(store->konto_wert("geteilt@x.de", "aufbewahrung_tage").value(), std::nullopt);
  ASSERT_TRUE(store->verbindung().skript("DROP TRIGGER bricht_ab;"));

  // Connected whole: the former main mailbox stays a further EWS one, the shared mailbox follows the retention.
  EXPECT_EQ(haupt_verbindung_merken(dir.pfad(), V{V::Ews{"b@x.de", "https://ex/EWS", "b"}}, 7).value(), "a@x.de");
  EXPECT_EQ(gemerkte_verbindung(dir.pfad()).value(), (V{V::Ews{"b@x.de", "https://ex/EWS", "b"}}));
  EXPECT_EQ(store->konto_wert("geteilt@x.de", "aufbewahrung_tage").value(), "7");
  EXPECT_EQ(weitere_eigene_verbindungen(dir.pfad(), "b@x.de").value(),
            (std::vector<V>{V{V::Ews{"a@x.de", "https://ex/EWS", "a"}}}));

  // The same address signed in with Microsoft 365 keeps no server or user name: it is Graph from then on.
  EXPECT_EQ(haupt_verbindung_merken(dir.pfad(), V{V::Graph{"b@x.de"}}, 0).value(), "b@x.de");
  EXPECT_EQ(gemerkte_verbindung(dir.pfad()).value(), (V{V::Graph{"b@x.de"}}));
  EXPECT_EQ(store->konto_wert("b@x.de", "eas_server").value(), "");

  // A core that could not be built gives the main mailbox back.
  ASSERT_TRUE(hauptkonto_zuruecksetzen(dir.pfad(), "a@x.de"));
  EXPECT_EQ(gemerktes_konto(dir.pfad()).value(), "a@x.de");
  ASSERT_TRUE(hauptkonto_zuruecksetzen(dir.pfad(), std::nullopt));
  EXPECT_EQ(gemerktes_konto(dir.pfad()).value(), std::nullopt);
}

}  // namespace
}  // namespace korbel_app::api
