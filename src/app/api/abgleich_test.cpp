#include "app/api/abgleich.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/api/lauf_testhilfe.hpp"
#include "core/mutation_json.hpp"

namespace korbel_app::api {
namespace {

using namespace lauf_test;
using korbel_testing::FakeBackend;
using testhilfe::kern;
using testhilfe::Verzeichnis;
using Rolle = km::FolderRole;

constexpr std::int64_t jetzt = 400 * tag_ms;

// Every report of a run, in order.
struct Mitschrift {
  std::vector<dto::FortschrittDto> berichte;
  Api::Meldung meldung() {
    return [this](const dto::FortschrittDto& f) { berichte.push_back(f); };
  }
};

TEST(Kontoabgleich, AufbewahrungstageLesen) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint32_t>>> faelle{
      {"30", 30},         {"+7", 7},   {"4294967295", 4294967295u},
      {std::nullopt, {}}, {"0", {}},   {" 30", {}},
      {"30 ", {}},        {"-1", {}},  {"+", {}},
      {"", {}},           {"abc", {}}, {"4294967296", {}},
  };
  for (const auto& [text, tage] : faelle) EXPECT_EQ(aufbewahrung_aus_text(text), tage) << text.value_or("(keiner)");
  EXPECT_EQ(aufbewahrung_grenze(jetzt, 30), jetzt - 2'592'000'000);
}

TEST(Kontoabgleich, Restzeit) {
  struct Fall {
    std::uint64_t neu;
    std::int64_t dauer;
    std::uint64_t erwartet, geholt;
    std::optional<std::int64_t> rest;
  };
  const std::vector<Fall> faelle{
      {19, 1000, 100, 60, {}},   {20, 500, 100, 60, {}},    {20, 501, 60, 60, {}},
      {20, 1000, 100, 60, 2000}, {30, 1000, 100, 60, 1333},  // truncated toward zero
  };
  for (const auto& f : faelle)
    EXPECT_EQ(rest_ms(f.neu, f.dauer, f.erwartet, f.geholt), f.rest) << f.neu << " " << f.dauer;
}

TEST(Kontoabgleich, OhnePostfachGeschiehtNichts) {
  auto api = Api::ohne_konto(std::nullopt);
  ASSERT_TRUE(api);
  Mitschrift m;
  auto r = api->sync_now_mit_meldung(m.meldung(), jetzt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, dto::SyncResultDto{});
  EXPECT_TRUE(m.berichte.empty());
  EXPECT_TRUE(api->nachtrag_faellig());
}

TEST(Kontoabgleich, PostfachOhneOrdnerMeldetNurDenSchluss) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);
  // Without folders the run still deletes for age and replays the outbox.
  ASSERT_TRUE(api.store().set_konto_wert("ich@firma.de", "aufbewahrung_tage", "30"));
  auto alt = nachricht("alt", "weg", "Altpapier", jetzt - 40 * tag_ms);
  alt.account = ki::AccountId("ich@firma.de");
  ASSERT_TRUE(api.store().upsert_message(alt));
  ASSERT_TRUE(api.store().enqueue("lesen-1", "ich@firma.de",
                                  kb::mutation_json(kb::Mutation{kb::Mutation::MarkRead{ki::ItemId("alt"), true}}),
                                  jetzt));
  Mitschrift m;
  auto r = wert(api.sync_now_mit_meldung(m.meldung(), jetzt));
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_EQ(r.versandt, 1u);
  ASSERT_EQ(m.berichte.size(), 1u);
  const auto& b = m.berichte.front();
  EXPECT_TRUE(b.laeuft);
  EXPECT_EQ(b.ordner, "");
  EXPECT_EQ(b.ordnerFertig, 0u);
  EXPECT_EQ(b.ordnerGesamt, 0u);
  EXPECT_EQ(b.erwartet, 0u);
  EXPECT_FALSE(api.nachtrag_faellig());
}

TEST(Kontoabgleich, ErsterLaufFuelltSpeicherUndIndexZweiterNurDasDelta) {
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 3), ordner("pk", "Papierkorb", Rolle::trash, 1)});
  ablegen(*fake, "in",
          {nachricht("m1", "in", "Apfelkuchen"), nachricht("m2", "in", "Birnenkompott"),
           nachricht("m3", "in", "Kirschtorte")});
  ablegen(*fake, "pk", {nachricht("m4", "pk", "Pflaumenmus")});
  Api api = kern(fake);
  Mitschrift m;

  auto r = wert(api.sync_now_mit_meldung(m.meldung(), jetzt));
  EXPECT_EQ(r.upserted, 4u);
  EXPECT_EQ(r.embedded, 3u);  // the trash stays out of the queue
  EXPECT_EQ(r.embedBacklog, 0u);
  EXPECT_EQ(r.restored, 0u);  // everything new was queued by the sync itself
  EXPECT_EQ(api.store().message_count("ich@firma.de").value(), 4);
  EXPECT_TRUE(im_index(api, "ich@firma.de", "m1", "Apfelkuchen"));
  EXPECT_FALSE(im_index(api, "ich@firma.de", "m4", "Pflaumenmus"));
  EXPECT_EQ(api.index().vector_count(), 3u);

  ASSERT_EQ(m.berichte.size(), 3u);
  EXPECT_EQ(m.berichte[0].ordner, "Posteingang");
  EXPECT_EQ(m.berichte[0].ordnerFertig, 0u);
  EXPECT_EQ(m.berichte[1].ordner, "Papierkorb");
  EXPECT_EQ(m.berichte[1].geholt, 3u);
  EXPECT_EQ(m.berichte[2].ordner, "");
  EXPECT_EQ(m.berichte[2].ordnerFertig, 2u);
  for (const auto& b : m.berichte) {
    EXPECT_EQ(b.ordnerGesamt, 2u);
    EXPECT_EQ(b.erwartet, 4u);
  }
  EXPECT_EQ(m.berichte[2].geholt, 4u);

  // The second run continues from the stored tokens; the fake answers them with empty pages.
  auto zweiter = wert(api.sync_now(jetzt + 1));
  EXPECT_EQ(zweiter.upserted, 0u);
  EXPECT_EQ(zweiter.deleted, 0u);
  EXPECT_EQ(fake->anzahl("sync"), 4u);
}

TEST(Kontoabgleich, OrdnerzahlenAusDemSpeicherOderGeschaetzt) {
  struct Fall {
    std::string name;
    std::uint32_t total_a;                                             // what the server reports for A
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gespeichert;  // total, unread of A, B, C
    std::size_t schaetzungen;
  };
  const std::vector<Fall> faelle{
      {"keine Zahl vom Server", 0, {{3, 1}, {42, 0}, {0, 0}}, 1},
      {"eine Zahl vom Server", 5, {{5, 0}, {0, 0}, {0, 0}}, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto fake = std::make_shared<FakeBackend>();
    fake->folders_setzen({ordner("A", "A", Rolle::inbox, f.total_a), ordner("B", "B"), ordner("C", "C")});
    fake->estimate_setzen(42);
    Api api = kern(fake);
    for (auto [id, gelesen] : {std::pair{"a1", true}, {"a2", true}, {"a3", false}}) {
      auto n = nachricht(id, "A", "x", 1000, gelesen);
      n.account = ki::AccountId("ich@firma.de");
      ASSERT_TRUE(api.store().upsert_message(n));
    }
    ASSERT_TRUE(api.store().set_sync_state("ich@firma.de", "C", "", 1));
    Mitschrift m;
    wert(api.sync_now_mit_meldung(m.meldung(), jetzt));

    auto gespeichert = api.store().folders("ich@firma.de");
    ASSERT_TRUE(gespeichert);
    ASSERT_EQ(gespeichert->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*gespeichert)[i].total, f.gespeichert[i].first) << i;
      EXPECT_EQ((*gespeichert)[i].unread, f.gespeichert[i].second) << i;
    }
    EXPECT_EQ(fake->anzahl("estimate"), f.schaetzungen);
    EXPECT_EQ(m.berichte.front().erwartet, f.gespeichert[0].first + f.gespeichert[1].first);
  }
}

TEST(Kontoabgleich, PapierkorbNimmtNachrichtAusIndexUndWarteschlange) {
  // m1 is listed in the inbox and, moved meanwhile, in the trash of the same run.
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 1), ordner("sp", "Werbung", Rolle::junk, 1)});
  ablegen(*fake, "in", {nachricht("m1", "in", "Gewinnspiel")});
  ablegen(*fake, "sp", {nachricht("m1", "sp", "Gewinnspiel")});
  Api api = kern(fake);

  wert(api.sync_now(jetzt));

  EXPECT_FALSE(im_index(api, "ich@firma.de", "m1", "Gewinnspiel"));
  EXPECT_FALSE(api.store().embed_queued(schluessel("ich@firma.de", "m1")).value());
  EXPECT_EQ(api.index().vector_count(), 0u);
  EXPECT_EQ(api.store().message_row("ich@firma.de", "m1").value()->folder, "sp");
}

TEST(Kontoabgleich, AufbewahrungLoeschtAlteNachrichtenAberKeineWartendenZeilen) {
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 5)});
  std::vector<km::Message> liste;
  for (int i = 0; i < 4; ++i)
    liste.push_back(nachricht(fmt::format("alt{}", i), "in", "Altpapier", jetzt - 40 * tag_ms));
  liste.push_back(nachricht("neu", "in", "Frischware", jetzt - tag_ms));
  ablegen(*fake, "in", liste);
  Api api = kern(fake);
  wert(api.sync_now(jetzt));
  ASSERT_EQ(api.index().vector_count(), 5u);

  ASSERT_TRUE(api.store().set_konto_wert("ich@firma.de", "aufbewahrung_tage", "30"));
  // A row whose content was not fetched yet, and queued texts of the old messages.
  km::Message wartet;
  wartet.id = ki::ItemId("wartet");
  wartet.account = ki::AccountId("ich@firma.de");
  wartet.folder = ki::FolderId("in");
  ASSERT_TRUE(api.store().upsert_message(wartet));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(api.store().enqueue_embedding(schluessel("ich@firma.de", fmt::format("alt{}", i)), "ich@firma.de",
                                              "Altpapier", jetzt));
  }

  auto r = wert(api.sync_now(jetzt));

  EXPECT_EQ(r.deleted, 4u);
  const std::int64_t grenze = jetzt - 30 * tag_ms;
  const auto aufrufe = fake->aufrufe();
  EXPECT_NE(std::find(aufrufe.begin(), aufrufe.end(), fmt::format("sync(in, state=t1, since={})", grenze)),
            aufrufe.end());
  EXPECT_TRUE(api.store().message_row("ich@firma.de", "wartet").value().has_value());
  EXPECT_TRUE(api.store().message_row("ich@firma.de", "neu").value().has_value());
  for (int i = 0; i < 4; ++i) {
    const std::string id = fmt::format("alt{}", i);
    EXPECT_FALSE(api.store().message_row("ich@firma.de", id).value().has_value()) << id;
    EXPECT_FALSE(api.store().embed_queued(schluessel("ich@firma.de", id)).value()) << id;
  }
  EXPECT_FALSE(im_index(api, "ich@firma.de", "alt0", "Altpapier"));
  EXPECT_EQ(api.index().vector_count(), 1u);
}

TEST(Kontoabgleich, AngebundenePostfaecherLaufenWeiterWennEinesScheitert) {
  Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  haupt->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 2)});
  ablegen(*haupt, "in", {nachricht("h1", "in", "Haupt eins"), nachricht("h2", "in", "Haupt zwei")});
  Api api = kern(haupt, "ich@firma.de", dir.pfad());

  auto b = std::make_shared<FakeBackend>();
  b->fehler_einreihen("folders", korbel_core::error::Error::network("b weg"));
  auto c = std::make_shared<FakeBackend>();
  c->fehler_einreihen("folders", korbel_core::error::Error::network("c weg"));
  auto d = std::make_shared<FakeBackend>();
  d->folders_setzen({ordner("din", "Posteingang", Rolle::inbox, 1)});
  ablegen(*d, "din", {nachricht("h1", "din", "Geteilte Post")});  // same id as in the main mailbox
  for (auto [name, fake] : {std::pair{"b@x.de", b}, {"c@x.de", c}, {"d@x.de", d}}) {
    ASSERT_TRUE(api.geteilt_anbinden(name, testhilfe::geteilt(fake)));
  }
  Mitschrift m;

  auto r = wert(api.sync_now_mit_meldung(m.meldung(), jetzt));

  // Each failing mailbox on a line of its own.
  EXPECT_EQ(r.teilFehler,
            "Freigegebenes Postfach b@x.de: Synchronisierung: Adapter: Netzwerkfehler: b weg\n"
            "Freigegebenes Postfach c@x.de: Synchronisierung: Adapter: Netzwerkfehler: c weg");
  EXPECT_EQ(r.upserted, 3u);
  EXPECT_EQ(r.embedded, 3u);
  EXPECT_EQ(r.embedBacklog, 0u);
  EXPECT_EQ(api.store().message_row("d@x.de", "h1").value()->subject, "Geteilte Post");
  EXPECT_EQ(api.store().message_row("ich@firma.de", "h1").value()->subject, "Haupt eins");
  EXPECT_TRUE(im_index(api, "d@x.de", "h1", "Geteilte"));
  EXPECT_TRUE(std::any_of(m.berichte.begin(), m.berichte.end(),
                          [](const auto& f) { return f.ordner == "d@x.de · Posteingang"; }));
  EXPECT_FALSE(api.nachtrag_faellig());
}

std::string lesen(const std::string& id) {
  return kb::mutation_json(kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(id), true}});
}

// A folder the server will not give ends neither the run nor the outbox replay; the run names it.
TEST(Kontoabgleich, GescheiterterOrdnerHaeltDenLaufNichtAuf) {
  Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  haupt->folders_setzen({ordner("gs", "Gesperrt", Rolle::other, 1), ordner("in", "Posteingang", Rolle::inbox, 1)});
  haupt->fehler_einreihen("sync", korbel_core::error::Error::server(403, "kein Zugriff"));
  ablegen(*haupt, "in", {nachricht("m1", "in", "Erdbeerkuchen")});
  Api api = kern(haupt, "ich@firma.de", dir.pfad());
  auto b = std::make_shared<FakeBackend>();
  b->folders_setzen({ordner("x", "Weg", Rolle::other, 1)});
  b->fehler_einreihen("sync", korbel_core::error::Error::server(403, "auch nicht"));
  b->fehler_einreihen("sync", korbel_core::error::Error::server(403, "auch nicht"));
  ASSERT_TRUE(api.geteilt_anbinden("b@x.de", testhilfe::geteilt(b)));
  ASSERT_TRUE(api.store().enqueue("t1", "ich@firma.de", lesen("m1"), 1));

  auto r = wert(api.sync_now(jetzt));

  EXPECT_EQ(r.upserted, 1u);
  EXPECT_EQ(r.versandt, 1u);
  EXPECT_TRUE(im_index(api, "ich@firma.de", "m1", "Erdbeerkuchen"));
  ASSERT_TRUE(r.teilFehler.has_value());
  EXPECT_TRUE(r.teilFehler->starts_with("Ordner nicht abgeglichen: „Gesperrt“: Synchronisierung: Adapter: "))
      << *r.teilFehler;
  EXPECT_NE(r.teilFehler->find("kein Zugriff"), std::string::npos) << *r.teilFehler;
  // The attached mailbox's failed folder is not hidden behind the main mailbox's note: it has a line of its own.
  EXPECT_NE(r.teilFehler->find("\nFreigegebenes Postfach b@x.de: Ordner nicht abgeglichen: „Weg“: "), std::string::npos)
      << *r.teilFehler;
  EXPECT_FALSE(api.nachtrag_faellig());

  // The attached mailbox's failed folder is reported when the main mailbox had none.
  auto zweiter = wert(api.sync_now(jetzt + 1));
  ASSERT_TRUE(zweiter.teilFehler.has_value());
  EXPECT_TRUE(zweiter.teilFehler->starts_with("Freigegebenes Postfach b@x.de: Ordner nicht abgeglichen: „Weg“: "))
      << *zweiter.teilFehler;
}

// A server that asks the mailbox to wait is left alone for the rest of the run: the folders after the throttled one
// are not asked, the note says so, and the next run starts with them, so that none waits behind a folder the server
// throttles run after run.
TEST(Kontoabgleich, EinGedrosselterOrdnerLaesstDieFolgendenWarten) {
  Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  haupt->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 1), ordner("a", "Archiv", Rolle::other, 1),
                         ordner("p", "Projekte", Rolle::other, 1)});
  haupt->fehler_einreihen("sync", korbel_core::error::Error::rate_limited(120));
  ablegen(*haupt, "a", {nachricht("m1", "a", "Erdbeerkuchen")});
  ablegen(*haupt, "p", {nachricht("m2", "p", "Blaubeeren")});
  Api api = kern(haupt, "ich@firma.de", dir.pfad());

  auto r = wert(api.sync_now(jetzt));
  EXPECT_EQ(r.upserted, 0u);
  ASSERT_TRUE(r.teilFehler.has_value());
  EXPECT_NE(r.teilFehler->find("„Posteingang“: "), std::string::npos) << *r.teilFehler;
  EXPECT_NE(r.teilFehler->find("Zu viele Anfragen, frühestens in 120 s erneut"), std::string::npos) << *r.teilFehler;
  EXPECT_NE(r.teilFehler->find("2 weitere Ordner warten bis zum nächsten Abgleich"), std::string::npos)
      << *r.teilFehler;

  // The next run starts with the folders left waiting, and they arrive; the run after it starts as usual.
  const auto ordnerfolge = [&] {
    std::vector<std::string> folge;
    for (const auto& a : haupt->aufrufe()) {
      if (a.starts_with("sync(")) folge.push_back(a.substr(5, a.find(',') - 5));
    }
    return folge;
  };
  auto vorher = ordnerfolge().size();
  auto zweiter = wert(api.sync_now(jetzt + 1));
  EXPECT_EQ(zweiter.upserted, 2u);
  EXPECT_FALSE(zweiter.teilFehler.has_value()) << *zweiter.teilFehler;
  auto folge = ordnerfolge();
  EXPECT_EQ(std::vector<std::string>(folge.begin() + static_cast<std::ptrdiff_t>(vorher), folge.end()),
            (std::vector<std::string>{"a", "p", "in"}));
  vorher = folge.size();
  wert(api.sync_now(jetzt + 2));
  folge = ordnerfolge();
  EXPECT_EQ(std::vector<std::string>(folge.begin() + static_cast<std::ptrdiff_t>(vorher), folge.end()),
            (std::vector<std::string>{"in", "a", "p"}));
}

// A page that removes a message and adds it again leaves it stored and findable.
TEST(Kontoabgleich, EntfernenUndWiederAnlegenInEinerSeite) {
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 1)});
  ablegen(*fake, "in", {nachricht("m1", "in", "Zitronenkuchen")});
  Api api = kern(fake);
  wert(api.sync_now(jetzt));
  ASSERT_TRUE(im_index(api, "ich@firma.de", "m1", "Zitronenkuchen"));

  kb::ChangeBatch seite;
  seite.changes.push_back(kb::Change{kb::Change::Remove{ki::ItemId("m1")}});
  const km::Message wieder = nachricht("m1", "in", "Orangenkuchen");
  seite.changes.push_back(kb::Change{kb::Change::Upsert{wieder.id, kb::Item{wieder}}});
  seite.state = "t2";
  fake->seite_setzen(ki::CollectionId("in"), "t1", seite);
  wert(api.sync_now(jetzt + 1));

  EXPECT_TRUE(api.store().message_row("ich@firma.de", "m1").value().has_value());
  EXPECT_TRUE(im_index(api, "ich@firma.de", "m1", "Orangenkuchen"));
  EXPECT_FALSE(im_index(api, "ich@firma.de", "m1", "Zitronenkuchen"));
}

// The outbox of every mailbox is replayed, the main one first; a store failure ends the call.
TEST(Kontoabgleich, PostausgangLeerenUeberAllePostfaecher) {
  Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  Api api = kern(haupt, "ich@firma.de", dir.pfad());
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(api.geteilt_anbinden("b@x.de", testhilfe::geteilt(b)));
  auto& s = api.store();
  for (int i = 0; i < 52; ++i)
    ASSERT_TRUE(s.enqueue(fmt::format("h{}", i), "ich@firma.de", lesen(fmt::format("m{}", i)), i));
  ASSERT_TRUE(s.enqueue("b1", "b@x.de", lesen("x"), 1));
  ASSERT_TRUE(s.enqueue("b2", "b@x.de", lesen("y"), 2));
  b->apply_einreihen({kb::MutationResult{kb::MutationResult::Failed{"Nein", false}}});

  EXPECT_EQ(wert(api.postausgang_leeren(jetzt)), 51u);  // 50 of the main mailbox, one of b
  EXPECT_EQ(haupt->anzahl("apply"), 50u);
  EXPECT_EQ(b->anzahl("apply"), 2u);
  EXPECT_EQ(wert(api.postausgang_leeren(jetzt)), 3u);  // the main mailbox's last two, b's refused row again

  ASSERT_TRUE(s.enqueue("b3", "b@x.de", lesen("z"), 3));
  ASSERT_TRUE(s.verbindung().skript("DROP TABLE outbox").has_value());
  auto r = api.postausgang_leeren(jetzt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Synchronisierung: Speicher: ")) << r.error().text();
  EXPECT_EQ(b->anzahl("apply"), 3u);
}

TEST(Kontoabgleich, FehlerDesHauptpostfachsBeendetAlles) {
  Verzeichnis dir;
  auto haupt = std::make_shared<FakeBackend>();
  haupt->fehler_einreihen("folders", korbel_core::error::Error::network("keine Leitung"));
  Api api = kern(haupt, "ich@firma.de", dir.pfad());
  auto b = std::make_shared<FakeBackend>();
  ASSERT_TRUE(api.geteilt_anbinden("b@x.de", testhilfe::geteilt(b)));

  auto r = api.sync_now(jetzt);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Synchronisierung: Adapter: Netzwerkfehler: keine Leitung");
  EXPECT_EQ(b->anzahl("folders"), 0u);
  EXPECT_TRUE(api.nachtrag_faellig());
}

TEST(Kontoabgleich, HaengendePostausgangseintraegeAllerKonten) {
  auto fake = std::make_shared<FakeBackend>();
  Api api = kern(fake);
  auto& s = api.store();
  ASSERT_TRUE(s.ensure_account("b@x.de", "b", "b@x.de", "eas"));
  for (auto [token, versuche] : {std::pair{"t5", 5}, {"t4", 4}}) {
    ASSERT_TRUE(s.enqueue(token, "b@x.de", "{}", 1));
    for (int i = 0; i < versuche; ++i) ASSERT_TRUE(s.mark_failed(token, "kaputt"));
  }
  EXPECT_EQ(wert(api.sync_now(jetzt)).haengtImPostausgang, 1u);
}

TEST(Kontoabgleich, IndexNachziehenInStuecken) {
  auto store = korbel_store::Store::open_in_memory();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ensure_account("k", "k", "k", "graph"));
  auto index = korbel_search::SearchIndex::in_memory({});
  ASSERT_TRUE(index);
  std::vector<std::string> ids;
  for (int i = 0; i < 1201; ++i) {
    auto n = nachricht(fmt::format("n{}", i), "in", "Sammelpost");
    n.account = ki::AccountId("k");
    ASSERT_TRUE(store->upsert_message(n));
    ids.push_back(n.id.text());
  }
  ids.push_back("unbekannt");

  ASSERT_TRUE(index_nachziehen(*store, *index, "k", {}, true));
  ASSERT_TRUE(index_nachziehen(*store, *index, "k", ids, true));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(index->doc_count(), 1201u);

  ASSERT_TRUE(index_nachziehen(*store, *index, "k", std::vector<std::string>{"n0", "nie-da"}, false));
  ASSERT_TRUE(index->commit());
  EXPECT_EQ(index->doc_count(), 1200u);
}

}  // namespace
}  // namespace korbel_app::api
