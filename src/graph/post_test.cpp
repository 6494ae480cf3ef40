// Mail side of the Graph backend against the fake Graph server: delta sync, batches, changes and sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "basis/base64.hpp"
#include "basis/warten.hpp"
#include "graph/testhilfe.hpp"
#include "testing/fake_backend.hpp"

namespace korbel_graph {
namespace {

using korbel_testing::GraphPost;
using korbel_testing::GraphStoerung;
using korbel_testing::StapelEigenart;
using testhilfe::Umgebung;
namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;
namespace km = korbel_core::model;
namespace ke = korbel_core::error;

GraphPost post(std::string betreff, std::int64_t empfangen = 1'700'000'000'000) {
  GraphPost p;
  p.betreff = std::move(betreff);
  p.text = "Inhalt von " + p.betreff;
  p.empfangen = empfangen;
  return p;
}

// `anzahl` messages filed in `ordner`, "Post 0" onwards.
std::vector<ki::ItemId> posten(Umgebung& u, const std::string& ordner, int anzahl) {
  std::vector<ki::ItemId> ids;
  for (int i = 0; i < anzahl; ++i) ids.emplace_back(u.server.ablegen(ordner, post("Post " + std::to_string(i))));
  return ids;
}

const km::Message* nachricht(const kb::Change& c) {
  const auto* u = std::get_if<kb::Change::Upsert>(&c.wert);
  return u && u->item ? std::get_if<km::Message>(&*u->item) : nullptr;
}

TEST(GraphAbgleich, SeitenweiseVollUndDannNurDasDelta) {
  Umgebung u(korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 3});
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(u.server.ablegen(eingang, post("Brief " + std::to_string(i))));
  GraphPost mit_anhang = post("Mit Anhang");
  mit_anhang.anhaenge = {{"bild.png", "image/png", "PNG", true}, {"vertrag.pdf", "application/pdf", "%PDF-1.4", false}};
  ids.push_back(u.server.ablegen(eingang, mit_anhang));

  std::vector<kb::ChangeBatch> seiten;
  std::optional<std::string> stand;
  do {
    auto s = b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = std::nullopt, .state = stand});
    ASSERT_TRUE(s) << s.error().text();
    stand = s->state;
    seiten.push_back(std::move(*s));
  } while (seiten.back().more);
  ASSERT_EQ(seiten.size(), 3u);
  EXPECT_TRUE(seiten[0].full);
  EXPECT_FALSE(seiten[1].full);
  EXPECT_TRUE(seiten[0].state.starts_with(u.server.basis_url()));
  std::vector<km::Message> alle;
  for (const auto& s : seiten) {
    for (const auto& c : s.changes) {
      ASSERT_NE(nachricht(c), nullptr);
      alle.push_back(*nachricht(c));
    }
  }
  ASSERT_EQ(alle.size(), 8u);
  EXPECT_EQ(alle[0].subject, "Brief 0");
  EXPECT_EQ(alle[0].folder.text(), eingang);
  EXPECT_EQ(alle[0].body_text, "Inhalt von Brief 0");
  EXPECT_EQ(alle[0].account.text(), u.ich);
  ASSERT_EQ(alle[7].anhaenge.size(), 1u);
  EXPECT_EQ(alle[7].anhaenge[0].filename, "vertrag.pdf");
  EXPECT_EQ(alle[7].anhaenge[0].size, 8u);
  for (const auto& a : u.server.anfragen("/messages/delta")) {
    EXPECT_EQ(a.prefer, "");
    EXPECT_EQ(a.autorisierung, "Bearer zugangs-token");
  }

  // At the server: one read, one deleted, one new.
  ASSERT_TRUE(u.server.aendern(ids[1], {{"isRead", true}}));
  ASSERT_TRUE(u.server.loeschen(ids[2]));
  u.server.ablegen(eingang, post("Nachtrag"));
  u.server.protokoll_leeren();
  auto delta = b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = std::nullopt, .state = stand});
  ASSERT_TRUE(delta) << delta.error().text();
  EXPECT_FALSE(delta->full);
  EXPECT_FALSE(delta->more);
  ASSERT_EQ(delta->changes.size(), 3u);
  EXPECT_TRUE(nachricht(delta->changes[0])->is_read);
  EXPECT_EQ(std::get<kb::Change::Remove>(delta->changes[1].wert).id.text(), ids[2]);
  EXPECT_EQ(nachricht(delta->changes[2])->subject, "Nachtrag");
  // The stored link was requested exactly as handed out.
  ASSERT_EQ(u.server.anfragen("/messages/delta").size(), 1u);
  EXPECT_EQ(u.server.basis_url().substr(0, u.server.basis_url().size() - 5) + u.server.anfragen()[0].ziel, *stand);
}

TEST(GraphAbgleich, AbgelaufenerStandFaengtNeuAnUndFremdeVerweiseWerdenAbgelehnt) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  u.server.ablegen(eingang, post("Erster"));
  auto erst = b->sync(ki::CollectionId(eingang), {});
  ASSERT_TRUE(erst);

  u.server.delta_verfallen();
  auto neu = b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = std::nullopt, .state = erst->state});
  ASSERT_TRUE(neu) << neu.error().text();
  EXPECT_TRUE(neu->full);
  EXPECT_EQ(neu->changes.size(), 1u);

  // A stored link to another host (say, from an older setting) is not used: the listing starts afresh.
  u.server.protokoll_leeren();
  auto gespeichert = b->sync(ki::CollectionId(eingang),
                             kb::SyncOptions{.since = std::nullopt, .state = "https://127.0.0.2:9/v1.0/me/x"});
  ASSERT_TRUE(gespeichert);
  EXPECT_TRUE(gespeichert->full);
  EXPECT_EQ(u.server.anfragen().front().ziel.find("/v1.0/me/mailFolders/"), 0u);

  // A page that links elsewhere is refused; the link is neither followed nor handed out.
  u.server.verweis_ursprung("https://127.0.0.2:9");
  auto fremd = b->sync(ki::CollectionId(eingang), {});
  ASSERT_FALSE(fremd);
  EXPECT_TRUE(fremd.error().ist<ke::Protocol>()) << fremd.error().text();
}

TEST(GraphAbgleich, MitStichtagNurPlatzhalterUndLeereAntwortIstFehler) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const std::int64_t stichtag = 1'700'000'000'000;
  u.server.ablegen(eingang, post("Alt", stichtag - 1));
  const std::string genau = u.server.ablegen(eingang, post("Genau", stichtag));
  auto s = b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = stichtag, .state = std::nullopt});
  ASSERT_TRUE(s);
  ASSERT_EQ(s->changes.size(), 1u);
  const auto& u1 = std::get<kb::Change::Upsert>(s->changes[0].wert);
  EXPECT_EQ(u1.id.text(), genau);
  EXPECT_FALSE(u1.item);
  EXPECT_NE(u.server.anfragen().back().ziel.find("$select=id,receivedDateTime"), std::string::npos);

  u.server.einspeisen("/messages/delta", GraphStoerung::fehler(200, ""));
  auto leer = b->sync(ki::CollectionId(eingang), {});
  ASSERT_FALSE(leer);
  EXPECT_TRUE(leer.error().ist<ke::Protocol>());
}

// Delta pages far larger in entries or values than Graph sends, served through the real transport: refused with
// a German reason before they become changes, while a page of the largest size Graph sends still reads, and an
// entry of more values than one entry may hold comes as far as it goes.
TEST(GraphAbgleich, UebergrosseSeitenWerdenAbgewiesen) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const auto seite = [&](std::size_t n, std::string_view eintrag) {
    std::string s = "{\"value\":[";
    for (std::size_t i = 0; i < n; ++i) s += std::string(i > 0 ? "," : "") + std::string(eintrag);
    return s + "],\"@odata.deltaLink\":\"" + u.server.basis_url() + "/me/delta?t=1\"}";
  };
  const std::string erste_adresse =
      "/me/mailFolders/" + backend::segment(eingang) + "/messages/delta?$select=" + std::string(backend::auswahl);
  // With the page's object, its list and its link, 999,997 empty objects are a million values.
  const std::string zu_viele_werte = seite(999'998, "{}");
  // An entry of `n` values: its object, its id and a list of n - 3 empty objects.
  const auto eintrag = [](std::size_t n) {
    std::string e = R"({"id":"x","p":[)";
    for (std::size_t i = 0; i + 3 < n; ++i) e += i > 0 ? ",{}" : "{}";
    return e + "]}";
  };
  const std::string zu_grosser_eintrag = seite(1, eintrag(20'001));
  // Numbers no double holds cost only the entry holding them, which comes without them.
  const std::string riesenzahlen =
      seite(1, R"({"id":"a"},{"id":"b","groesse":1e400,"n":[-1)" + std::string(400, '0') + R"(]},{"id":"c"})");
  struct Fall {
    std::string name;
    std::string rumpf;
    std::optional<ke::Error> fehler;  // none: the page reads, one placeholder per entry
    std::size_t eintraege = 1'000;
    int mal = 1;  // answers alike in a row: a page refused for its size is asked for again with fewer entries
  };
  const std::vector<Fall> faelle = {
      {"tausend Einträge", seite(1'000, R"({"id":"x"})"), std::nullopt},
      {"tausendundein Eintrag", seite(1'001, R"({"id":"x"})"),
       ke::Error::protocol(backend::kurz(erste_adresse) + ": mehr als 1.000 Einträge auf einer Seite")},
      {"eine Million Werte", seite(999'997, "{}"),
       ke::Error::protocol(backend::kurz(erste_adresse) + ": mehr als 1.000 Einträge auf einer Seite")},
      {"eine Million Werte und einer mehr", zu_viele_werte,
       ke::Error::protocol("Die Antwort enthält mehr als 1.000.000 Werte: " + transport::kurz(zu_viele_werte)), 1'000,
       3},
      {"Einträge von 20.000 Werten", seite(49, eintrag(20'000)), std::nullopt, 49},
      {"ein Eintrag von 20.001 Werten", zu_grosser_eintrag, std::nullopt, 1},
      {"Zahlen jenseits von double", riesenzahlen, std::nullopt, 3},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    u.server.einspeisen("/messages/delta", GraphStoerung::roh_antwort(200, f.rumpf), f.mal);
    auto r = b->sync(ki::CollectionId(eingang), {});
    if (!f.fehler) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->changes.size(), f.eintraege);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *f.fehler) << r.error().text();
  }
}

TEST(GraphAbgleich, EinSchlechtesElementBetrifftNurDiesesUndBesprechungenKommenMitTermin) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  GraphPost anlage = post("Anlage");
  anlage.anhaenge = {{"a.txt", "text/plain", "A", false}};
  const std::string mit = u.server.ablegen(eingang, anlage);
  GraphPost einladung = post("Einladung");
  einladung.zusatz = {{"@odata.type", "#microsoft.graph.eventMessageRequest"},
                      {"meetingMessageType", "meetingRequest"},
                      {"event", {{"start", {{"dateTime", "2025-05-01T10:00:00"}, {"timeZone", "UTC"}}}}}};
  u.server.ablegen(eingang, einladung);
  u.server.ablegen(eingang, post("Normal"));
  u.server.einspeisen("/attachments", GraphStoerung::fehler(403, "Verboten"));
  auto s = b->sync(ki::CollectionId(eingang), {});
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_EQ(s->changes.size(), 3u);
  EXPECT_EQ(nachricht(s->changes[0]), nullptr);  // left for a later fetch
  EXPECT_EQ(std::get<kb::Change::Upsert>(s->changes[0].wert).id.text(), mit);
  ASSERT_NE(nachricht(s->changes[1]), nullptr);
  EXPECT_TRUE(nachricht(s->changes[1])->anlass);
  for (const auto& a : u.server.anfragen("GET /v1.0/me/messages/")) {
    const bool erweitert = a.ziel.find("$expand=microsoft.graph.eventMessage/event") != std::string::npos;
    EXPECT_EQ(a.prefer, erweitert ? "outlook.timezone=\"UTC\"" : "") << a.ziel;
  }
  EXPECT_EQ(nachricht(s->changes[2])->subject, "Normal");

  // A passing failure, too, leaves the message to the fetch, which asks for it alone: the page and the folder's
  // other mail go on.
  u.server.einspeisen("/attachments", GraphStoerung::fehler(503, "Wartung"));
  auto vorbei = b->sync(ki::CollectionId(eingang), {});
  ASSERT_TRUE(vorbei) << vorbei.error().text();
  EXPECT_EQ(nachricht(vorbei->changes[0]), nullptr);
  EXPECT_EQ(nachricht(vorbei->changes[2])->subject, "Normal");
  // The fetch then keeps the message with its subject and body, says its attachments are missing and leaves it to be
  // asked for again, however its list fails every time: refused, the server's own trouble, or a stall.
  for (const auto& [name, stoerung] : {std::pair{"403", GraphStoerung::fehler(403, "Verboten")},
                                       {"500", GraphStoerung::fehler(500, "Kaputt")},
                                       {"502", GraphStoerung::fehler(502, "Gateway")}}) {
    SCOPED_TRACE(name);
    u.server.einspeisen("/attachments", stoerung, 100);
    auto geholt = b->fetch(std::vector<ki::ItemId>{ki::ItemId(mit)});
    u.server.einspeisungen_leeren();
    ASSERT_TRUE(geholt) << geholt.error().text();
    ASSERT_EQ(geholt->size(), 1u);
    const auto& m = std::get<km::Message>(geholt->front());
    EXPECT_EQ(m.subject, "Anlage");
    EXPECT_TRUE(m.body_text && m.body_text->find("Inhalt von Anlage") != std::string::npos);
    EXPECT_TRUE(m.extensions.at(std::string(km::unvollstaendig_erweiterung))
                    .starts_with("Die Anhänge der Nachricht ließen sich nicht auflisten und fehlen hier."));
    EXPECT_FALSE(m.extensions.contains(std::string(km::endgueltig_erweiterung)));
  }
  // Signed out: Auth; forbidden: a server error.
  u.server.einspeisen("/messages/delta", GraphStoerung::fehler(401, "Abgelaufen"));
  EXPECT_TRUE(b->sync(ki::CollectionId(eingang), {}).error().ist<ke::Auth>());
  u.server.einspeisen("/messages/delta", GraphStoerung::fehler(403, "Verboten"));
  EXPECT_EQ(b->sync(ki::CollectionId(eingang), {}).error().als<ke::Server>()->status, 403);
}

// A message too large even with its texts cut — more than the cut may take in all, or more than may be read as it
// streams in (a mail to two million addresses) — stops neither the fetch nor the messages beside it: it stands in
// with what a message list shows of it and the note, and is not asked for again.
TEST(GraphStapel, EineNachrichtZuGrossAuchGekuerztStehtMitIhremKopf) {
  struct Fall {
    std::string name;
    transport::Grenzen grenzen;
  };
  const std::vector<Fall> faelle = {
      {"gekürzt noch zu groß", {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt = 32 << 10}},
      {"schon im Strom zu groß", {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt_roh = 64 << 10}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Umgebung u({}, std::chrono::seconds(10), f.grenzen);
    auto b = u.backend();
    const std::string eingang = u.server.ordner_id("inbox");
    GraphPost riesig = post("Riesig");
    for (int i = 0; i < 3'000; ++i) riesig.an.push_back("empfaenger" + std::to_string(i) + "@example.org");
    const std::vector<ki::ItemId> ids{ki::ItemId(u.server.ablegen(eingang, post("Vorher"))),
                                      ki::ItemId(u.server.ablegen(eingang, riesig)),
                                      ki::ItemId(u.server.ablegen(eingang, post("Nachher")))};
    auto geholt = b->fetch(ids);
    ASSERT_TRUE(geholt) << geholt.error().text();
    ASSERT_EQ(geholt->size(), 3u);
    std::map<std::string, km::Message> nach_id;
    for (auto& item : *geholt) {
      auto& m = std::get<km::Message>(item);
      nach_id[m.id.text()] = m;
    }
    for (const std::size_t i : {0u, 2u}) {
      const auto& m = nach_id[ids[i].text()];
      EXPECT_FALSE(m.extensions.contains(std::string(km::unvollstaendig_erweiterung))) << m.subject;
      EXPECT_TRUE(m.body_text && !m.body_text->empty()) << m.subject;
    }
    const auto& gross = nach_id[ids[1].text()];
    EXPECT_EQ(gross.subject, "Riesig");
    EXPECT_EQ(gross.from.email, "absender@example.org");
    EXPECT_NE(gross.received_at, 0);
    const auto hinweis = gross.extensions.find(std::string(km::unvollstaendig_erweiterung));
    ASSERT_NE(hinweis, gross.extensions.end());
    EXPECT_TRUE(hinweis->second.starts_with(
        "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt, Anhänge und Empfänger fehlen."))
        << hinweis->second;
    EXPECT_TRUE(gross.extensions.contains(std::string(km::endgueltig_erweiterung)));
  }
}

TEST(GraphStapel, GruppenVonZwanzigUndEigenheitenDerAntworten) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const std::vector<ki::ItemId> ids = posten(u, eingang, 45);
  auto alle = b->fetch(ids);
  ASSERT_TRUE(alle) << alle.error().text();
  EXPECT_EQ(alle->size(), 45u);
  const auto stapel = u.server.anfragen("POST /v1.0/$batch");
  ASSERT_EQ(stapel.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(stapel[2].rumpf)["requests"].size(), 5u);
  EXPECT_EQ(nlohmann::json::parse(stapel[1].rumpf)["requests"][0]["id"], "0");

  const std::vector<ki::ItemId> drei(ids.begin(), ids.begin() + 3);
  // Reversed, doubled and with a stranger: every message once, in the order answered.
  u.server.stapel_eigenart(StapelEigenart{.umgekehrt = true,
                                          .doppelt = true,
                                          .unbekannte_id = true,
                                          .eine_fehlt = false,
                                          .status_fuer = {},
                                          .gleichzeitig = 0,
                                          .retry_after = std::nullopt,
                                          .umformen = {}});
  auto seltsam = b->fetch(drei);
  ASSERT_TRUE(seltsam) << seltsam.error().text();
  ASSERT_EQ(seltsam->size(), 3u);
  EXPECT_EQ(korbel_core::backend::item_id_text((*seltsam)[0]), ids[2].text());

  // A message that is gone is left out; a passing 503 costs one more batch, not the call.
  StapelEigenart teil;
  teil.status_fuer[ids[0].text()] = {404};
  teil.status_fuer[ids[1].text()] = {503};
  u.server.stapel_eigenart(teil);
  u.server.protokoll_leeren();
  auto teils = b->fetch(drei);
  ASSERT_TRUE(teils) << teils.error().text();
  ASSERT_EQ(teils->size(), 2u);
  EXPECT_EQ(u.server.anfragen("$batch").size(), 2u);

  // Still failing on the second try: what came is kept and a failing message the folder's listing named stands in as
  // its id, so that nothing is taken for deleted; asked for alone, or not named by a listing, the call fails.
  const auto steht_ein = [](const kb::Item& item, std::string_view grund) {
    const auto* m = std::get_if<km::Message>(&item);
    if (m == nullptr || !m->subject.empty()) return false;
    const auto h = m->extensions.find(std::string(km::unvollstaendig_erweiterung));
    return h != m->extensions.end() && h->second.find(grund) != std::string::npos;
  };
  teil.status_fuer.erase(ids[0].text());
  teil.status_fuer[ids[1].text()] = {503, 503, 503, 503, 503, 503};
  u.server.stapel_eigenart(teil);
  const auto nicht_genannt = b->fetch(drei);
  ASSERT_FALSE(nicht_genannt);
  ASSERT_TRUE(b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = 1, .state = std::nullopt}));
  auto dauernd = b->fetch(drei);
  ASSERT_TRUE(dauernd) << dauernd.error().text();
  ASSERT_EQ(dauernd->size(), 3u);
  EXPECT_TRUE(steht_ein(dauernd->back(), "Teilfehler"));
  auto allein = b->fetch(std::vector<ki::ItemId>{ids[1]});
  ASSERT_FALSE(allein);
  EXPECT_EQ(allein.error().text(), "Der Server meldet einen Fehler (503): Nachricht nachladen: Teilfehler");

  // A sub-request left unanswered is asked again; unanswered twice, it stands in (named anew by the listing, as a
  // message that came is no longer counted).
  ASSERT_TRUE(b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = 1, .state = std::nullopt}));
  u.server.stapel_eigenart(StapelEigenart{.umgekehrt = false,
                                          .doppelt = false,
                                          .unbekannte_id = false,
                                          .eine_fehlt = true,
                                          .status_fuer = {},
                                          .gleichzeitig = 0,
                                          .retry_after = std::nullopt,
                                          .umformen = {}});
  auto fehlt = b->fetch(drei);
  ASSERT_TRUE(fehlt) << fehlt.error().text();
  ASSERT_EQ(fehlt->size(), 3u);
  EXPECT_TRUE(steht_ein(fehlt->back(), "Graph-Stapel hat nicht alle Teilanfragen beantwortet"));
}

// Umlauts where the server cuts its preview: every message of the batch comes whole, its preview a whole text.
TEST(GraphStapel, UmlauteAnDerVorschaugrenzeKommenDurch) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  std::vector<ki::ItemId> ids;
  for (std::size_t vorne = 45; vorne < 50; ++vorne) {
    GraphPost p = post("Grüße zum Übergabetermin");
    p.text = std::string(vorne, 'x') + "äöüßÄÖÜ Grüße";
    ids.emplace_back(u.server.ablegen(eingang, p));
  }
  ASSERT_TRUE(b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = 1, .state = std::nullopt}));
  auto r = b->fetch(ids);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), ids.size());
  for (const kb::Item& i : *r) {
    const auto* m = std::get_if<km::Message>(&i);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->subject, "Grüße zum Übergabetermin");
    EXPECT_FALSE(m->extensions.contains(std::string(km::unvollstaendig_erweiterung)));
  }
}

// Graph serves a mailbox only a few requests at once: sub-requests past the fourth answer 429. What came whole is
// kept, the throttled ones are asked again fewer at a time after the server's wait, and a server that asks to wait
// longer than a fetch waits leaves them standing in as their ids marked with that wait, to be asked for by a later
// round.
TEST(GraphStapel, GedrosselteTeilanfragenKommenInKleinerenStapeln) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const std::vector<ki::ItemId> ids = posten(u, eingang, 10);
  const auto ganze = [](const std::vector<kb::Item>& items) {
    return std::ranges::count_if(items, [](const kb::Item& i) {
      const auto* m = std::get_if<km::Message>(&i);
      return m != nullptr && !m->subject.empty() &&
             !m->extensions.contains(std::string(km::unvollstaendig_erweiterung));
    });
  };
  struct Fall {
    std::string name;
    std::optional<int> retry_after;
    long ganz;
    std::size_t stapel;
    std::string warten;
  };
  // A wait of more than a day is taken as a day.
  for (const Fall& f : {Fall{"ohne Wartezeit", std::nullopt, 10, 3, ""}, Fall{"eine Sekunde", 1, 10, 3, ""},
                        Fall{"eine Stunde", 3600, 4, 1, "3600"}, Fall{"ein Tag", 86'400, 4, 1, "86400"},
                        Fall{"63 Jahre", 2'000'000'000, 4, 1, "86400"}}) {
    SCOPED_TRACE(f.name);
    // Named by the folder's listing, as every message a sync fetches is.
    ASSERT_TRUE(b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = 1, .state = std::nullopt}));
    StapelEigenart e;
    e.gleichzeitig = 4;
    e.retry_after = f.retry_after;
    u.server.stapel_eigenart(e);
    u.server.protokoll_leeren();
    auto r = b->fetch(ids);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->size(), 10u);
    EXPECT_EQ(ganze(*r), f.ganz);
    const auto stapel = u.server.anfragen("POST /v1.0/$batch");
    ASSERT_EQ(stapel.size(), f.stapel);
    for (std::size_t i = 1; i < stapel.size(); ++i) {
      EXPECT_LE(nlohmann::json::parse(stapel[i].rumpf)["requests"].size(), 4u);
    }
    for (const kb::Item& i : *r) {
      const auto* m = std::get_if<km::Message>(&i);
      if (m == nullptr || !m->subject.empty()) continue;
      EXPECT_NE(m->extensions.at(std::string(km::unvollstaendig_erweiterung)).find("zu vieler Anfragen"),
                std::string::npos);
      // It carries the server's wait, which the sync keeps before asking again.
      EXPECT_EQ(m->extensions.at(std::string(km::warten_erweiterung)), f.warten);
    }
  }
}

// The wait for the server's Retry-After between two batches ends as soon as the program quits: the fetch answers
// that it was cancelled instead of sleeping the wait out and asking again.
TEST(GraphStapel, DasWartenAufDenServerEndetMitDemProgramm) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const std::vector<ki::ItemId> ids = posten(u, eingang, 6);
  ASSERT_TRUE(b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = 1, .state = std::nullopt}));
  StapelEigenart e;
  e.gleichzeitig = 4;
  e.retry_after = 10;
  u.server.stapel_eigenart(e);
  u.server.protokoll_leeren();
  std::optional<kb::Ergebnis<std::vector<kb::Item>>> r;
  {
    std::jthread abruf([&] { r = b->fetch(ids); });
    while (u.server.anfragen("POST /v1.0/$batch").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    u.halt.request_stop();
  }
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r) << "der Abruf wartete die Frist des Servers ab";
  EXPECT_EQ(r->error().text(), ke::Error::network(std::string(backend::abruf_abgebrochen)).text());
  EXPECT_EQ(u.server.anfragen("POST /v1.0/$batch").size(), 1u);

  // The wait itself ends when the stop comes, however long it was to last.
  std::stop_source halt;
  std::optional<bool> ganz;
  {
    std::jthread warten([&] { ganz = korbel_basis::abwarten(halt.get_token(), std::chrono::hours(1)); });
    halt.request_stop();
  }
  EXPECT_EQ(ganz, false);
  EXPECT_TRUE(korbel_basis::abwarten(std::stop_token(), std::chrono::milliseconds(1)));
}

// A message the listing named that the server then says it does not find stands in as its id for a few readings
// (Exchange answers so for a moment while an item moves); still not found after them, or removed by the listing, it
// is left out. One no listing named is left out at once.
TEST(GraphStapel, NichtGefundenNachDerNennungStehtEinigeRundenEin) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const std::int64_t stichtag = 1'600'000'000'000;
  const std::string genannt = u.server.ablegen(eingang, post("Genannt"));
  const std::string fremd = u.server.ablegen(u.server.ordner_id("drafts"), post("Fremd"));
  ASSERT_TRUE(b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = stichtag, .state = std::nullopt}));
  StapelEigenart e;
  e.status_fuer[genannt] = std::vector<int>(20, 404);
  e.status_fuer[fremd] = std::vector<int>(20, 404);
  u.server.stapel_eigenart(e);
  const std::vector<ki::ItemId> beide{ki::ItemId(genannt), ki::ItemId(fremd)};
  std::vector<std::size_t> je_runde;
  for (int runde = 0; runde < 4; ++runde) {
    // Asked for twice in a reading (its page, then the repair after the listing) it counts once.
    for (int mal = 0; mal < 2; ++mal) {
      auto r = b->fetch(beide);
      ASSERT_TRUE(r) << r.error().text();
      if (mal == 0) je_runde.push_back(r->size());
      for (const auto& item : *r) EXPECT_EQ(kb::item_id_text(item), genannt);
    }
    ASSERT_TRUE(b->sync(ki::CollectionId(eingang), kb::SyncOptions{.since = stichtag, .state = std::nullopt}));
  }
  // The listing named it again each reading, which does not restart its count.
  EXPECT_EQ(je_runde, (std::vector<std::size_t>{1, 1, 0, 0}));
}

// Batch answers are read one sub-answer at a time through the real transport: a strange sub-answer of more values
// than one entry may hold is passed over like any strange one, a batch of a million strange sub-answers beside the
// real ones still reads, and an answer without sub-answers says so.
TEST(GraphStapel, FeindlicheStapelantworten) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const ki::ItemId id(u.server.ablegen(eingang, post("Einzeln")));
  auto echt = b->fetch(std::vector<ki::ItemId>{id});
  ASSERT_TRUE(echt) << echt.error().text();
  ASSERT_EQ(echt->size(), 1u);
  const auto stapel = u.server.anfragen("POST /v1.0/$batch");
  ASSERT_FALSE(stapel.empty());
  // The server's own answer for this batch, to put beside hostile sub-answers.
  const auto antwort = [&](std::string_view vorn) {
    return std::string(R"({"responses":[)") + std::string(vorn) + R"({"id":"0","status":404,"body":{}}]})";
  };
  std::string riesig = R"({"id":"7","status":200,"body":{"p":[)";
  for (int i = 0; i < 20'000; ++i) riesig += i > 0 ? ",{}" : "{}";
  riesig += "]}},";
  std::string fremde;
  for (int i = 0; i < 999'000; ++i) fremde += "{},";
  const std::string zu_gross = antwort(riesig);
  struct Fall {
    std::string name;
    std::string rumpf;
    std::optional<std::string> fehler;  // none: reads, the message counted as gone
  };
  const std::vector<Fall> faelle = {
      {"eine fremde Teilantwort von mehr als 20.000 Werten", zu_gross, std::nullopt},
      {"fast eine Million fremde Teilantworten", antwort(fremde), std::nullopt},
      {"keine Teilantworten", R"({"value":[]})", "Unerwartete Antwort des Anbieters: Graph-Stapel ohne Teilantworten"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    u.server.einspeisen("/$batch", GraphStoerung::roh_antwort(200, f.rumpf));
    auto r = b->fetch(std::vector<ki::ItemId>{id});
    if (!f.fehler) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_TRUE(r->empty());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), *f.fehler);
  }
}

TEST(GraphAenderungen, JedeArtUndIhrErgebnis) {
  Umgebung u;
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const std::string ziel = u.server.ordner_anlegen(eingang, "Ablage");
  const std::string brief = u.server.ablegen(eingang, post("Brief"));
  const std::string weg = u.server.ablegen(eingang, post("Weg"));

  std::vector<kb::Mutation> m{
      {kb::Mutation::MarkRead{ki::ItemId(brief), true}},
      {kb::Mutation::Flag{ki::ItemId(brief), true}},
      {kb::Mutation::MarkAnswered{ki::ItemId(brief), km::Antwort::keine}},
      {kb::Mutation::SetCategories{ki::ItemId(brief), {"Rot", "Blau"}}},
      {kb::Mutation::Delete{ki::ItemId("gibts-nicht")}},
      {kb::Mutation::Delete{ki::ItemId(weg)}},
      {kb::Mutation::Move{ki::ItemId(brief), ki::FolderId(ziel)}},
  };
  auto r = b->apply(m);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 7u);
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) {
    EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Applied>((*r)[i].wert)) << i;
  }
  const auto& fehlt = std::get<kb::MutationResult::Failed>((*r)[4].wert);
  EXPECT_FALSE(fehlt.retryable);
  EXPECT_TRUE(fehlt.message.starts_with("Nicht gefunden: /me/messages/gibts-nicht")) << fehlt.message;
  const auto& verschoben = std::get<kb::MutationResult::Applied>((*r)[6].wert);
  ASSERT_TRUE(verschoben.new_id);
  const auto neu = u.server.nachricht(*verschoben.new_id);
  ASSERT_TRUE(neu);
  EXPECT_TRUE((*neu)["isRead"].get<bool>());
  EXPECT_EQ((*neu)["flag"]["flagStatus"], "flagged");
  EXPECT_EQ((*neu)["categories"], (nlohmann::json{"Rot", "Blau"}));
  EXPECT_EQ((*neu)["singleValueExtendedProperties"][0]["value"], "0");
  // The id in the path is encoded, the folder id in the body is not.
  const auto bewegt = u.server.anfragen("/move");
  ASSERT_EQ(bewegt.size(), 1u);
  EXPECT_NE(bewegt[0].ziel.find(korbel_graph::backend::segment(brief)), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(bewegt[0].rumpf)["destinationId"], ziel);

  // A server that asks to wait judged nothing: the call fails with its wait, so that the change spends no attempt.
  for (const int status : {429, 502, 503, 504}) {
    SCOPED_TRACE(status);
    u.server.einspeisen("PATCH", GraphStoerung::fehler(status), 10);
    auto warten = b->apply({{kb::Mutation::MarkRead{ki::ItemId(*verschoben.new_id), false}}});
    u.server.einspeisungen_leeren();
    ASSERT_FALSE(warten);
    EXPECT_TRUE(warten.error().nicht_erreicht()) << warten.error().text();
    if (status == 429) {
      EXPECT_EQ(warten.error().text(), "Zu viele Anfragen, frühestens in 30 s erneut");
    }
  }
  u.server.einspeisen("PATCH", GraphStoerung::fehler(400, "Ungültig"));
  auto fehler = b->apply({{kb::Mutation::MarkRead{ki::ItemId(*verschoben.new_id), false}}});
  ASSERT_TRUE(fehler);
  EXPECT_FALSE(std::get<kb::MutationResult::Failed>((*fehler)[0].wert).retryable);
}

// The marked text is encoded without a seam for every length of the header line and of the text modulo three,
// texts shorter than the bytes the line takes over included.
TEST(GraphSenden, MarkeUndTextAlsEinBase64) {
  for (const std::string token : {"t", "tk", "tok"}) {
    for (const std::string mime : {"", "S", "Su", "Sub", "Subject: x\r\n\r\n\xff\x01", "a\nb"}) {
      SCOPED_TRACE(token + "/" + mime);
      const std::string zeile = "X-Korbel-Sendemarke: " + token + (mime == "a\nb" ? "\n" : "\r\n");
      EXPECT_EQ(korbel_basis::base64::dekodieren(backend::mit_marke_base64(mime, token)), zeile + mime);
    }
  }
}

TEST(GraphSenden, MimeGenauUndHoechstensEinmal) {
  Umgebung u;
  const std::string mime = "From: nutzer@example.org\r\nSubject: Angebot\r\n\r\nAnbei \xC3\xA4\x00 Bytes.\r\n";
  auto b = u.backend();
  auto entwurf = b->apply({{kb::Mutation::SaveDraft{"entwurf-1", mime}}});
  ASSERT_TRUE(entwurf);
  const auto& gespeichert = std::get<kb::MutationResult::Applied>((*entwurf)[0].wert);
  ASSERT_TRUE(gespeichert.new_id);
  ASSERT_EQ(u.server.uploads().size(), 1u);
  EXPECT_EQ(u.server.uploads()[0].mime, "X-Korbel-Sendemarke: entwurf-1\r\n" + mime);
  EXPECT_EQ(u.server.anfragen("POST /v1.0/me/messages")[0].inhaltstyp, "text/plain");

  // The answer to the send is lost; the message went out all the same.
  u.server.einspeisen("/sendMail", GraphStoerung::antwort_verlieren());
  auto verloren = b->apply({{kb::Mutation::Send{"senden-1", mime}}});
  ASSERT_FALSE(verloren);
  EXPECT_TRUE(verloren.error().ausgang_ungewiss());
  ASSERT_EQ(u.server.gesendet().size(), 1u);
  EXPECT_EQ(u.server.uploads()[1].mime, "X-Korbel-Sendemarke: senden-1\r\n" + mime);

  // A new instance (as after a restart) finds the message among the sent items and does not send it again.
  auto danach = u.backend();
  auto nochmal = danach->apply({{kb::Mutation::Send{"senden-1", mime}}});
  ASSERT_TRUE(nochmal);
  EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Applied>((*nochmal)[0].wert));
  EXPECT_EQ(u.server.gesendet().size(), 1u);

  // A refused send is not retryable; an accepted one is not repeated by the same instance.
  u.server.einspeisen("/sendMail", GraphStoerung::fehler(400, "Empfänger fehlt"));
  auto abgelehnt = danach->apply({{kb::Mutation::Send{"senden-2", "Subject: B\n\nText\n"}}});
  EXPECT_EQ(std::get<kb::MutationResult::Failed>((*abgelehnt)[0].wert),
            (kb::MutationResult::Failed{"Der Server meldet einen Fehler (400): /me/sendMail: Empfänger fehlt", false}));
  ASSERT_TRUE(danach->apply({{kb::Mutation::Send{"senden-2", "Subject: B\n\nText\n"}}}));
  EXPECT_EQ(u.server.uploads().back().mime, "X-Korbel-Sendemarke: senden-2\nSubject: B\n\nText\n");
  u.server.protokoll_leeren();
  ASSERT_TRUE(danach->apply({{kb::Mutation::Send{"senden-2", "Subject: B\n\nText\n"}}}));
  EXPECT_TRUE(u.server.anfragen().empty());
  EXPECT_EQ(u.server.gesendet(), (std::vector<std::string>{"Angebot", "B"}));
}

kb::Mutation frueher(kb::Mutation::Wert w) { return kb::Mutation{.wert = std::move(w), .frueher_versucht = true}; }

// A draft whose answer was lost is found again by its client token, wherever the user has put it meanwhile, and
// is not stored a second time.
TEST(GraphSenden, EntwurfNachVerlorenerAntwortHoechstensEinmal) {
  Umgebung u;
  const std::string mime = "Subject: Entwurf\r\n\r\nText\r\n";
  u.server.einspeisen("POST /v1.0/me/messages", GraphStoerung::antwort_verlieren());
  auto verloren = u.backend()->apply({{kb::Mutation::SaveDraft{"entwurf-1", mime}}});
  ASSERT_FALSE(verloren);
  const auto entwuerfe = u.server.nachrichten(u.server.ordner_id("drafts"));
  ASSERT_EQ(entwuerfe.size(), 1u);
  const auto im_papierkorb = u.server.verschieben(entwuerfe[0]["id"].get<std::string>(), "deleteditems");
  ASSERT_TRUE(im_papierkorb);

  auto danach = u.backend()->apply({frueher(kb::Mutation::SaveDraft{"entwurf-1", mime})});
  ASSERT_TRUE(danach);
  EXPECT_EQ(std::get<kb::MutationResult::Applied>((*danach)[0].wert).new_id, *im_papierkorb);
  EXPECT_EQ(u.server.uploads().size(), 1u);
  // A first attempt stores without looking.
  u.server.protokoll_leeren();
  ASSERT_TRUE(u.backend()->apply({{kb::Mutation::SaveDraft{"entwurf-2", mime}}}));
  EXPECT_TRUE(u.server.anfragen("GET /v1.0/me/messages").empty());
  EXPECT_EQ(u.server.uploads().size(), 2u);
}

// The copy of a mail whose answer was lost counts wherever it lies; when it is nowhere, after an uncertain attempt
// the mail waits for the user's word instead of going out again, and goes out once they give it.
TEST(GraphSenden, SendeprobeUeberDasGanzePostfachUndRueckfrage) {
  Umgebung u;
  const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
  u.server.einspeisen("/sendMail", GraphStoerung::antwort_verlieren());
  ASSERT_FALSE(u.backend()->apply({{kb::Mutation::Send{"s-1", mime}}}));
  const auto kopie = u.server.nachrichten(u.server.ordner_id("sentitems")).at(0)["id"].get<std::string>();
  const auto verschoben = u.server.verschieben(kopie, "deleteditems");
  ASSERT_TRUE(verschoben);

  auto gefunden = u.backend()->apply({frueher(kb::Mutation::Send{"s-1", mime})});
  ASSERT_TRUE(gefunden);
  EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Applied>((*gefunden)[0].wert));
  EXPECT_EQ(u.server.gesendet().size(), 1u);

  ASSERT_TRUE(u.server.loeschen(*verschoben));
  auto frage = u.backend()->apply({frueher(kb::Mutation::Send{"s-1", mime})});
  ASSERT_TRUE(frage);
  EXPECT_EQ(std::get<kb::MutationResult::Failed>((*frage)[0].wert),
            (kb::MutationResult::Failed{std::string(kb::rueckfrage_senden), false, true}));
  EXPECT_EQ(u.server.gesendet().size(), 1u);

  // A busy probe decides nothing.
  u.server.einspeisen("GET /v1.0/me/messages", GraphStoerung::fehler(503, "Beschäftigt"));
  auto beschaeftigt = u.backend()->apply({frueher(kb::Mutation::Send{"s-1", mime})});
  ASSERT_TRUE(beschaeftigt);
  EXPECT_TRUE(std::get<kb::MutationResult::Failed>((*beschaeftigt)[0].wert).retryable);
  EXPECT_TRUE(std::get<kb::MutationResult::Failed>((*beschaeftigt)[0].wert).nur_gesucht);
  EXPECT_EQ(u.server.gesendet().size(), 1u);

  ASSERT_TRUE(u.backend()->apply({{kb::Mutation::Send{"s-1", mime}}}));
  EXPECT_EQ(u.server.gesendet().size(), 2u);
}

// The word that a delivery may reach the server comes after the probe, right before the upload leaves: a probe
// that fails never gives it, and a delivery kept back at that word sends nothing.
TEST(GraphSenden, AbsendenWirdErstNachDerProbeGemeldet) {
  Umgebung u;
  const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
  auto zeuge = std::make_shared<korbel_testing::Absendezeuge>();
  zeuge->dabei = [&] {
    EXPECT_FALSE(u.server.anfragen("GET /v1.0/me/messages").empty());
    EXPECT_TRUE(u.server.uploads().empty());
  };
  const auto gemeldet = [&](kb::Mutation::Wert w) {
    return kb::Mutation{.wert = std::move(w), .absendemelder = zeuge};
  };
  auto b = u.backend();
  u.server.einspeisen("GET /v1.0/me/messages", GraphStoerung::fehler(503, "Beschäftigt"));
  auto probe_scheitert = b->apply({gemeldet(kb::Mutation::Send{"s-9", mime})});
  ASSERT_TRUE(probe_scheitert);
  EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Failed>((*probe_scheitert)[0].wert));
  EXPECT_EQ(zeuge->gemeldet, 0);

  zeuge->lassen = false;
  auto zurueck = b->apply({gemeldet(kb::Mutation::Send{"s-9", mime})});
  ASSERT_TRUE(zurueck);
  EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Failed>((*zurueck)[0].wert));
  EXPECT_EQ(zeuge->gemeldet, 1);
  EXPECT_TRUE(u.server.uploads().empty());

  zeuge->lassen = true;
  auto gesendet = b->apply({gemeldet(kb::Mutation::Send{"s-9", mime})});
  ASSERT_TRUE(gesendet);
  EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Applied>((*gesendet)[0].wert));
  EXPECT_EQ(zeuge->gemeldet, 2);
  EXPECT_EQ(u.server.gesendet(), (std::vector<std::string>{"Angebot"}));
}

// A move or deletion whose earlier attempt reached the server finds its message gone from the source: done.
TEST(GraphAenderungen, NichtGefundenNachUngewissemVersuchIstErledigt) {
  Umgebung u;
  const std::string eingang = u.server.ordner_id("inbox");
  const std::string archiv = u.server.ordner_anlegen(eingang, "Archiv");
  for (const bool verschieben : {true, false}) {
    SCOPED_TRACE(verschieben);
    const std::string id = u.server.ablegen(eingang, post("Brief"));
    const kb::Mutation::Wert w = verschieben
                                     ? kb::Mutation::Wert{kb::Mutation::Move{ki::ItemId(id), ki::FolderId(archiv)}}
                                     : kb::Mutation::Wert{kb::Mutation::Delete{ki::ItemId(id)}};
    u.server.einspeisen(verschieben ? "/move" : "DELETE", GraphStoerung::antwort_verlieren());
    auto verloren = u.backend()->apply({{w}});
    ASSERT_FALSE(verloren);
    EXPECT_TRUE(verloren.error().ausgang_ungewiss());

    auto danach = u.backend()->apply({frueher(w)});
    ASSERT_TRUE(danach);
    EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Applied>((*danach)[0].wert));
    // Without an uncertain attempt "not found" stays a failure.
    auto ohne = u.backend()->apply({{w}});
    ASSERT_TRUE(ohne);
    EXPECT_TRUE(std::holds_alternative<kb::MutationResult::Failed>((*ohne)[0].wert));
  }
  EXPECT_EQ(u.server.nachrichten(archiv).size(), 1u);
}

TEST(GraphOrdner, BaumAnlegenUndLeeren) {
  Umgebung u(korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 4});
  auto b = u.backend();
  const std::string eingang = u.server.ordner_id("inbox");
  const std::string projekte = u.server.ordner_anlegen(eingang, "Projekte");
  const std::string alt = u.server.ordner_anlegen(projekte, "Alt");
  auto baum = b->folders();
  ASSERT_TRUE(baum) << baum.error().text();
  ASSERT_EQ(baum->size(), 8u);
  EXPECT_EQ((*baum)[6].id.text(), projekte);
  EXPECT_EQ((*baum)[6].parent->text(), eingang);
  EXPECT_EQ((*baum)[7].id.text(), alt);
  const auto rolle = [&](std::string_view id) {
    for (const auto& f : *baum) {
      if (f.id.text() == id) return f.role;
    }
    return km::FolderRole::other;
  };
  EXPECT_EQ(rolle(eingang), km::FolderRole::inbox);
  EXPECT_EQ(rolle(u.server.ordner_id("sentitems")), km::FolderRole::sent);

  EXPECT_EQ(b->folder_create("   ", std::nullopt).error().text(), "Ein Ordner braucht einen Namen.");
  auto neu = b->folder_create("  Belege ", ki::FolderId(projekte));
  ASSERT_TRUE(neu);
  EXPECT_EQ(neu->name, "Belege");
  EXPECT_EQ(neu->parent->text(), projekte);

  for (int i = 0; i < 6; ++i) u.server.ablegen(projekte, post("Alt " + std::to_string(i)));
  ASSERT_TRUE(b->folder_empty(ki::FolderId(projekte)));
  EXPECT_TRUE(u.server.nachrichten(projekte).empty());

  // A listing without `value` must not pass for an empty folder.
  u.server.ablegen(projekte, post("Bleibt"));
  u.server.einspeisen("/messages", GraphStoerung::fehler(200, ""));
  auto leer = b->folder_empty(ki::FolderId(projekte));
  ASSERT_FALSE(leer);
  EXPECT_TRUE(leer.error().ist<ke::Protocol>());
  EXPECT_EQ(u.server.nachrichten(projekte).size(), 1u);
}

TEST(GraphPostfach, AnhaengeRegelnUndAbwesenheit) {
  Umgebung u;
  auto b = u.backend();
  GraphPost p = post("Anlage");
  p.anhaenge = {{"daten.bin", "", std::string("\x00\x01\xFF", 3), false}};
  const std::string id = u.server.ablegen(u.server.ordner_id("inbox"), p);
  auto liste = b->anhaenge_liste(ki::ItemId(id));
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 1u);
  auto inhalt = b->attachment(ki::ItemId(id), (*liste)[0].id);
  ASSERT_TRUE(inhalt) << inhalt.error().text();
  EXPECT_EQ(inhalt->content, std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(inhalt->content_type, "application/octet-stream");

  ASSERT_TRUE(b->rule_create({"Chef", "chef@example.org", u.server.ordner_id("archive")}));
  auto regeln = b->rules();
  ASSERT_TRUE(regeln);
  ASSERT_EQ(regeln->size(), 1u);
  EXPECT_EQ((*regeln)[0].von, (std::vector<std::string>{"chef@example.org"}));
  EXPECT_TRUE((*regeln)[0].aktiv);
  ASSERT_TRUE(b->rule_delete((*regeln)[0].id));
  EXPECT_TRUE(b->rules()->empty());

  kb::Abwesenheit a{kb::Abwesenheitsstand::geplant, "Innen",           "Aussen",
                    kb::Aussenkreis::bekannte,      1'700'000'000'000, 1'700'000'000'000};
  EXPECT_EQ(b->abwesenheit_setzen(a).error().text(),
            "Eine geplante Abwesenheit braucht Beginn und Ende in richtiger Reihenfolge.");
  a.bis = *a.von + 86'400'000;
  ASSERT_TRUE(b->abwesenheit_setzen(a));
  auto gelesen = b->abwesenheit();
  ASSERT_TRUE(gelesen) << gelesen.error().text();
  EXPECT_EQ(*gelesen, a);
  for (const auto& anfrage : u.server.anfragen()) EXPECT_EQ(anfrage.prefer, "") << anfrage.ziel;

  auto ereignis = b->ereignis_nachricht(ki::ItemId(id));
  ASSERT_TRUE(ereignis);
  EXPECT_EQ(u.server.anfragen().back().prefer, "outlook.timezone=\"UTC\"");
}

// An attached mail and a link to a file in the cloud are listed with name, kind and size as a file is; only the
// file can be fetched, the others say in German why not. A picture shown in the text is no attachment.
TEST(GraphPostfach, AngehaengteNachrichtUndVerweisWerdenGelistet) {
  Umgebung u;
  auto b = u.backend();
  const std::string id = u.server.ablegen(u.server.ordner_id("inbox"), post("Anlagen"));
  const nlohmann::json liste{
      {"value",
       {{{"@odata.type", "#microsoft.graph.fileAttachment"},
         {"id", "d"},
         {"name", "a.txt"},
         {"contentType", "text/plain"},
         {"size", 10},
         {"isInline", false}},
        {{"@odata.type", "#microsoft.graph.itemAttachment"},
         {"id", "n"},
         {"name", "Weitergeleitet"},
         {"contentType", nullptr},
         {"size", 2048},
         {"isInline", false}},
        {{"@odata.type", "#microsoft.graph.referenceAttachment"}, {"id", "v"}, {"name", "Plan.xlsx"}, {"size", 0}},
        {{"@odata.type", "#microsoft.graph.fileAttachment"}, {"id", "b"}, {"name", "bild.png"}, {"isInline", true}}}}};
  u.server.einspeisen("/attachments", GraphStoerung::roh_antwort(200, liste.dump()));
  auto anhaenge = b->anhaenge_liste(ki::ItemId(id));
  ASSERT_TRUE(anhaenge) << anhaenge.error().text();
  EXPECT_EQ(*anhaenge, (std::vector<km::Attachment>{{"d", "a.txt", "text/plain", 10},
                                                    {"n", "Weitergeleitet", "application/octet-stream", 2048},
                                                    {"v", "Plan.xlsx", "application/octet-stream", 0}}));

  u.server.einspeisen("/attachments/", GraphStoerung::roh_antwort(200, liste["value"][1].dump()));
  auto inhalt = b->attachment(ki::ItemId(id), "n");
  ASSERT_FALSE(inhalt);
  EXPECT_EQ(inhalt.error().text(), ke::Error::unsupported("Dieser Anhang ist keine herunterladbare Datei.").text());
}

}  // namespace
}  // namespace korbel_graph
