// The core over the Graph backend against the fake Graph server, through the real HTTP transport: a mailbox
// synchronised into store and indexes, the outbox replayed, and a send whose answer was lost not repeated.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/api/lauf_testhilfe.hpp"
#include "app/mime.hpp"
#include "app/sicht/leser.hpp"
#include "basis/unicode.hpp"
#include "core/mutation_json.hpp"
#include "graph/testhilfe.hpp"
#include "sync/outbox.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
using korbel_app::api::lauf_test::im_index;
using korbel_app::api::lauf_test::wert;
using korbel_testing::GraphPost;
using korbel_testing::GraphStoerung;
namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;
namespace km = korbel_core::model;

constexpr std::int64_t jetzt = 1'700'000'000'000;

GraphPost post(std::string betreff, bool gelesen = false) {
  GraphPost p;
  p.betreff = std::move(betreff);
  p.text = "Hallo, hier geht es um " + p.betreff + ".";
  p.gelesen = gelesen;
  p.empfangen = jetzt - 3'600'000;
  return p;
}

struct GraphKern {
  testhilfe::Umgebung u;
  korbel_app::api::testhilfe::Verzeichnis dir;
  std::optional<Api> api;

  explicit GraphKern(std::size_t seitengroesse = 3, std::chrono::seconds geduld = std::chrono::seconds(10),
                     transport::Grenzen grenzen = {}, bool seitenwunsch_beachten = true)
      : u(korbel_testing::FakeGraph::Optionen{.token = "zugangs-token",
                                              .seitengroesse = seitengroesse,
                                              .seitenwunsch_beachten = seitenwunsch_beachten},
          geduld, grenzen) {
    starten();
  }
  // A new core with a new backend instance over the same data directory, as after a restart.
  void starten() {
    api.reset();
    auto a = Api::mit_backend(dir.pfad(), std::make_unique<kb::Geteilt>(u.backend()), u.ich, u.ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
  korbel_app::dto::SyncResultDto abgleichen() { return wert(api->sync_now(jetzt)); }
  korbel_store::Store& store() { return api->store(); }
  void einreihen(const std::string& token, kb::Mutation m, std::int64_t wann = jetzt) {
    ASSERT_TRUE(store().enqueue(token, u.ich, kb::mutation_json(m), wann));
  }
};

TEST(GraphEndeZuEnde, AbgleichFuelltSpeicherUndIndexUndFolgtDemDelta) {
  GraphKern k;
  const std::string eingang = k.u.server.ordner_id("inbox");
  const std::string projekte = k.u.server.ordner_anlegen(eingang, "Projekte");
  const std::string bericht = k.u.server.ablegen(eingang, post("Quartalsbericht"));
  k.u.server.ablegen(eingang, post("Urlaubsantrag", true));
  const std::string reise = k.u.server.ablegen(eingang, post("Reisekosten"));
  for (int i = 0; i < 4; ++i) k.u.server.ablegen(projekte, post("Baustelle " + std::to_string(i)));

  const auto erst = k.abgleichen();
  EXPECT_EQ(erst.upserted, 7u);
  EXPECT_EQ(erst.teilFehler, std::nullopt);
  EXPECT_EQ(k.store().message_count(k.u.ich).value(), 7);
  EXPECT_TRUE(im_index(*k.api, k.u.ich, bericht, "Quartalsbericht"));
  const auto ordner = k.store().folders(k.u.ich).value();
  const auto eing =
      std::find_if(ordner.begin(), ordner.end(), [&](const km::Folder& f) { return f.id.text() == eingang; });
  ASSERT_NE(eing, ordner.end());
  EXPECT_EQ(eing->role, km::FolderRole::inbox);

  ASSERT_TRUE(k.u.server.aendern(bericht, {{"isRead", true}}));
  ASSERT_TRUE(k.u.server.loeschen(reise));
  const std::string neu = k.u.server.ablegen(eingang, post("Nachtrag"));
  const auto zweit = k.abgleichen();
  EXPECT_EQ(zweit.upserted, 2u);
  EXPECT_EQ(zweit.deleted, 1u);
  EXPECT_TRUE(k.store().message_row(k.u.ich, bericht).value()->is_read);
  EXPECT_FALSE(k.store().message_row(k.u.ich, reise).value().has_value());
  EXPECT_TRUE(im_index(*k.api, k.u.ich, neu, "Nachtrag"));
  EXPECT_FALSE(im_index(*k.api, k.u.ich, reise, "Reisekosten"));

  // An expired delta token: the folder is listed afresh and nothing is lost.
  k.u.server.delta_verfallen();
  const auto dritt = k.abgleichen();
  EXPECT_EQ(dritt.teilFehler, std::nullopt);
  EXPECT_EQ(k.store().message_count(k.u.ich).value(), 7);
}

TEST(GraphEndeZuEnde, MitAufbewahrungNurJuengerePostUeberStapel) {
  GraphKern k;
  ASSERT_TRUE(k.api->set_aufbewahrung(30));
  const std::string eingang = k.u.server.ordner_id("inbox");
  GraphPost alt = post("Uralt");
  alt.empfangen = jetzt - 40LL * 86'400'000;
  k.u.server.ablegen(eingang, alt);
  const std::string frisch = k.u.server.ablegen(eingang, post("Frisch"));
  k.u.server.ablegen(eingang, post("Auch frisch"));

  const auto r = k.abgleichen();
  EXPECT_EQ(r.teilFehler, std::nullopt);
  EXPECT_EQ(k.store().message_count(k.u.ich).value(), 2);
  EXPECT_EQ(k.store().message_row(k.u.ich, frisch).value()->subject, "Frisch");
  EXPECT_TRUE(im_index(*k.api, k.u.ich, frisch, "Frisch"));
  EXPECT_FALSE(k.u.server.anfragen("POST /v1.0/$batch").empty());
}

// A mailbox whose every batch fails with the server's own error (a stand-in once answered 500 so): every round says
// so; after three readings a delta page's messages stand in as their ids and the listing reads on, so that the folder
// shows, page by page, every message its listing names, never fewer. Once the server answers again they arrive whole.
TEST(GraphEndeZuEnde, JederStapelScheitertMitFuenfhundert) {
  GraphKern k;                               // three messages per delta page
  ASSERT_TRUE(k.api->set_aufbewahrung(30));  // the messages' content comes by batch
  const std::string eingang = k.u.server.ordner_id("inbox");
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(k.u.server.ablegen(eingang, post(fmt::format("Grüße {}", i))));
  k.u.server.einspeisen("POST /v1.0/$batch", GraphStoerung::fehler(500, "incomplete UTF-8 string"), 1'000'000);
  const auto zaehlen = [&] {
    std::pair<std::size_t, std::size_t> da_ganz{0, 0};
    for (const auto& id : ids) {
      const auto zeile = k.store().message_row(k.u.ich, id).value();
      if (zeile) ++da_ganz.first;
      if (zeile && !zeile->unvollstaendig && zeile->subject.starts_with("Grüße ")) ++da_ganz.second;
    }
    return da_ganz;
  };
  for (std::size_t runde = 1; runde <= 9; ++runde) {
    SCOPED_TRACE(runde);
    const auto r = k.abgleichen();
    ASSERT_TRUE(r.teilFehler);
    EXPECT_EQ(*r.teilFehler,
              "Ordner nicht abgeglichen: „Posteingang“: Synchronisierung: Adapter: Der Server meldet einen Fehler "
              "(500): /$batch: incomplete UTF-8 string");
    EXPECT_EQ(zaehlen(), (std::pair<std::size_t, std::size_t>{std::min<std::size_t>(7, runde / 3 * 3), 0}));
  }
  const auto steht_ein = k.store().message_row(k.u.ich, ids[0]).value();
  ASSERT_TRUE(steht_ein);
  ASSERT_TRUE(steht_ein->unvollstaendig);

  k.u.server.einspeisungen_leeren();
  for (int runde = 0; runde < 3 && zaehlen().second < ids.size(); ++runde) k.abgleichen();
  EXPECT_EQ(zaehlen(), (std::pair<std::size_t, std::size_t>{7, 7}));
  EXPECT_EQ(k.abgleichen().teilFehler, std::nullopt);
}

// Graph serves one mailbox only four requests at once: in a batch of ten, the sub-requests past the fourth answer 429.
// Every mail is stored in the first round, none is left out.
TEST(GraphEndeZuEnde, ZehnNachrichtenTrotzGleichzeitigkeitsgrenze) {
  GraphKern k(20);
  ASSERT_TRUE(k.api->set_aufbewahrung(30));
  const std::string eingang = k.u.server.ordner_id("inbox");
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(k.u.server.ablegen(eingang, post(fmt::format("Post {}", i))));
  korbel_testing::StapelEigenart e;
  e.gleichzeitig = 4;
  k.u.server.stapel_eigenart(e);
  const auto r = k.abgleichen();
  EXPECT_EQ(r.teilFehler, std::nullopt) << *r.teilFehler;
  for (const auto& id : ids) {
    const auto zeile = k.store().message_row(k.u.ich, id).value();
    ASSERT_TRUE(zeile) << id;
    EXPECT_FALSE(zeile->unvollstaendig) << *zeile->unvollstaendig;
    EXPECT_TRUE(zeile->subject.starts_with("Post ")) << zeile->subject;
  }
}

TEST(GraphEndeZuEnde, PostausgangWirdNachgespieltUndNichtDoppeltVersandt) {
  GraphKern k;
  const std::string brief = k.u.server.ablegen(k.u.server.ordner_id("inbox"), post("Einladung"));
  k.abgleichen();

  k.einreihen("lesen-1", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(brief), true}});
  const auto r = k.abgleichen();
  EXPECT_EQ(r.versandt, 1u);
  EXPECT_TRUE((*k.u.server.nachricht(brief))["isRead"].get<bool>());
  EXPECT_TRUE(k.store().outbox_stand_von("lesen-1").value()->done());

  // The server sends the mail, but its answer never arrives.
  k.einreihen("senden-1", kb::Mutation{kb::Mutation::Send{"senden-1", "Subject: Angebot\r\n\r\nAnbei.\r\n"}});
  k.u.server.einspeisen("/sendMail", GraphStoerung::antwort_verlieren());
  const auto verloren = k.abgleichen();
  EXPECT_EQ(verloren.versandt, 0u);
  ASSERT_EQ(k.u.server.gesendet().size(), 1u);
  EXPECT_FALSE(k.store().outbox_stand_von("senden-1").value()->done());

  // Replayed by a core started anew, which remembers nothing of the attempt.
  k.starten();
  const auto nachgespielt = k.abgleichen();
  EXPECT_EQ(nachgespielt.versandt, 1u);
  EXPECT_TRUE(k.store().outbox_stand_von("senden-1").value()->done());
  EXPECT_EQ(k.abgleichen().versandt, 0u);
  EXPECT_EQ(k.u.server.gesendet().size(), 1u);
  EXPECT_EQ(k.u.server.anfragen("POST /v1.0/me/sendMail").size(), 1u);
}

// A look for the copy of an earlier attempt that fails sends nothing and counts no attempt, whatever the entry: a
// flaky network fails it many times in a row, and the entry still waits, neither given up nor marked failed. The
// next replay against a working server finishes it: the draft at the server is found, the mail never sent goes out
// once.
TEST(GraphEndeZuEnde, GescheiterteSucheZaehltKeinenVersuch) {
  struct Fall {
    const char* titel;
    bool senden;
    const char* hochladen;  // the upload whose answer is lost first, none when the entry was never tried
  };
  for (const Fall& f : {Fall{"Entwurf ohne Antwort", false, "POST /v1.0/me/messages"},
                        Fall{"Mail nie versucht", true, nullptr}, Fall{"Mail ohne Antwort", true, "/sendMail"}}) {
    SCOPED_TRACE(f.titel);
    GraphKern k;
    const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
    k.einreihen("t-1", f.senden ? kb::Mutation{kb::Mutation::Send{"t-1", mime}}
                                : kb::Mutation{kb::Mutation::SaveDraft{"t-1", mime}});
    const auto zeile = [&] {
      auto offen = k.store().outbox_offen(k.u.ich).value();
      EXPECT_EQ(offen.size(), 1u);
      return offen.empty() ? korbel_store::OutboxEintrag{} : offen.front();
    };
    if (f.hochladen != nullptr) {
      k.u.server.einspeisen(f.hochladen, GraphStoerung::antwort_verlieren());
      ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
      k.starten();  // only the row remembers the uncertain attempt
    }
    const std::uint32_t versuche = zeile().attempts;
    const auto hochgeladen = k.u.server.uploads().size();

    for (int i = 0; i < 2 * static_cast<int>(korbel_store::versuche_grenze); ++i) {
      k.u.server.einspeisen("GET /v1.0/me/messages?", i % 2 == 0 ? GraphStoerung::antwort_verlieren()
                                                                 : GraphStoerung::fehler(503, "Beschäftigt"));
      ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
      const auto z = zeile();
      EXPECT_EQ(z.attempts, versuche) << i;
      EXPECT_TRUE(z.last_error) << i;
    }
    EXPECT_EQ(k.u.server.uploads().size(), hochgeladen);

    EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 1u);
    EXPECT_TRUE(k.store().outbox_offen(k.u.ich).value().empty());
    EXPECT_EQ(k.u.server.uploads().size(), 1u);  // one copy delivered, in all
    if (f.senden) {
      EXPECT_EQ(k.u.server.gesendet().size(), 1u);
    } else {
      const auto entwuerfe = k.u.server.nachrichten(k.u.server.ordner_id("drafts"));
      ASSERT_EQ(entwuerfe.size(), 1u);
      EXPECT_EQ(k.store().outbox_stand_von("t-1").value()->new_id, entwuerfe[0]["id"].get<std::string>());
    }
  }
}

// A gateway that answers 502 after a mail or draft left may have passed it on before it gave up. The next replay,
// also after a restart and after the gateway kept answering so meanwhile, looks for it first and delivers it only
// when no copy is there: exactly one copy reaches the server, and no attempt is spent on the gateway.
TEST(GraphEndeZuEnde, VomGatewayBeantworteteZustellungWirdErstGesucht) {
  for (const auto& f : korbel_app::api::lauf_test::gateway_faelle) {
    SCOPED_TRACE(f.titel);
    GraphKern k;
    const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
    k.einreihen("g-1", f.senden ? kb::Mutation{kb::Mutation::Send{"g-1", mime}}
                                : kb::Mutation{kb::Mutation::SaveDraft{"g-1", mime}});
    const std::string hochladen = f.senden ? "/sendMail" : "POST /v1.0/me/messages";
    k.u.server.einspeisen(
        hochladen, f.angekommen ? GraphStoerung::weitergereicht(502) : GraphStoerung::fehler(502, "Bad Gateway"));
    ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
    const auto offen = k.store().outbox_offen(k.u.ich).value();
    ASSERT_EQ(offen.size(), 1u);
    EXPECT_EQ(offen[0].attempts, 0u);

    k.starten();  // only the row remembers that the gateway answered
    k.u.server.einspeisen("GET /v1.0/me/messages?", GraphStoerung::fehler(502, "Bad Gateway"));
    ASSERT_TRUE(k.api->postausgang_leeren(jetzt));
    const auto wartet = k.store().outbox_offen(k.u.ich).value();
    ASSERT_EQ(wartet.size(), 1u);
    EXPECT_EQ(wartet[0].attempts, 0u);
    EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 1u);
    EXPECT_TRUE(k.store().outbox_offen(k.u.ich).value().empty());
    EXPECT_EQ(k.u.server.anfragen(hochladen).size(), f.angekommen ? 1u : 2u);
    EXPECT_EQ(k.u.server.uploads().size(), 1u);
    if (f.senden) {
      EXPECT_EQ(k.u.server.gesendet().size(), 1u);
    } else {
      const auto entwuerfe = k.u.server.nachrichten(k.u.server.ordner_id("drafts"));
      ASSERT_EQ(entwuerfe.size(), 1u);
      EXPECT_EQ(k.store().outbox_stand_von("g-1").value()->new_id, entwuerfe[0]["id"].get<std::string>());
    }
  }
}

// A reply threads under the original: Graph reports its Message-ID, the uploaded MIME names it in In-Reply-To
// and References (Graph has no References of its own, so the chain starts there), and the sent copy keeps its id.
TEST(GraphEndeZuEnde, AntwortFaedeltSichEin) {
  GraphKern k;
  auto original = post("Angebot");
  original.zusatz["internetMessageId"] = "<angebot-2@lieferant.example>";
  const std::string brief = k.u.server.ablegen(k.u.server.ordner_id("inbox"), original);
  k.abgleichen();
  EXPECT_EQ(k.store().kennung_von(k.u.ich, brief).value().internet_id, "<angebot-2@lieferant.example>");

  auto leser = korbel_app::sicht::Leser::oeffnen(k.dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  korbel_app::sicht::NeueSendung s{{"absender@example.org"}, {}, {}, "AW: Angebot", "<p>Danke</p>", {}};
  s.bezug = korbel_app::sicht::NeueSendung::Bezug{k.u.ich, brief};
  ASSERT_TRUE(leser->senden_voll(k.u.ich, s, jetzt));
  EXPECT_EQ(k.abgleichen().versandt, 1u);

  const auto uploads = k.u.server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  namespace mime = korbel_app::mime;
  EXPECT_EQ(mime::kopf_feld(uploads[0].mime, "In-Reply-To"), "<angebot-2@lieferant.example>");
  EXPECT_EQ(mime::kopf_feld(uploads[0].mime, "References"), "<angebot-2@lieferant.example>");
  const auto gesendet = k.u.server.nachrichten(k.u.server.ordner_id("sentitems"));
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_EQ(gesendet[0]["internetMessageId"], mime::kopf_feld(uploads[0].mime, "Message-ID"));
}

// A move whose answer was lost is confirmed at the next replay by the message's absence; the message is then
// found in the target by its Message-ID, and a change queued after the move reaches it there.
TEST(GraphEndeZuEnde, AenderungFolgtEinerVerschiebungOhneAntwort) {
  GraphKern k;
  const std::string brief = k.u.server.ablegen(k.u.server.ordner_id("inbox"), post("Angebot"));
  k.abgleichen();
  const std::string archiv = k.u.server.ordner_id("archive");

  auto leser = korbel_app::sicht::Leser::oeffnen(k.dir.pfad());
  ASSERT_TRUE(leser) << leser.error().text();
  ASSERT_TRUE(leser->verschieben(k.u.ich, brief, archiv, jetzt));
  ASSERT_TRUE(leser->markiert_setzen(k.u.ich, brief, true, jetzt + 1));
  k.u.server.einspeisen("/move", GraphStoerung::antwort_verlieren());
  k.abgleichen();
  const auto im_archiv = k.u.server.nachrichten(archiv);
  ASSERT_EQ(im_archiv.size(), 1u);
  EXPECT_EQ(im_archiv[0]["flag"]["flagStatus"], "notFlagged");

  k.starten();
  k.abgleichen();
  const auto danach = k.u.server.nachrichten(archiv);
  ASSERT_EQ(danach.size(), 1u);
  EXPECT_EQ(danach[0]["flag"]["flagStatus"], "flagged");
  EXPECT_TRUE(k.store().outbox_offen(k.u.ich).value().empty());
}

// A change the server turned away does not overtake a later change of the same message: the message ends as the
// user left it.
TEST(GraphEndeZuEnde, AenderungenEinerNachrichtBleibenInReihenfolge) {
  GraphKern k;
  const std::string brief = k.u.server.ablegen(k.u.server.ordner_id("inbox"), post("Einladung"));
  k.abgleichen();

  k.einreihen("stern-an", kb::Mutation{kb::Mutation::Flag{ki::ItemId(brief), true}}, jetzt);
  k.einreihen("lesen", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(brief), true}}, jetzt + 1);
  k.einreihen("stern-aus", kb::Mutation{kb::Mutation::Flag{ki::ItemId(brief), false}}, jetzt + 2);
  k.u.server.einspeisen("PATCH", GraphStoerung::fehler(503, "Beschäftigt"));
  k.abgleichen();
  k.abgleichen();

  EXPECT_EQ((*k.u.server.nachricht(brief))["flag"]["flagStatus"], "notFlagged");
  EXPECT_TRUE(k.store().outbox_stand_von("stern-an").value()->done());
  EXPECT_TRUE(k.store().outbox_stand_von("stern-aus").value()->done());
  EXPECT_TRUE((*k.u.server.nachricht(brief))["isRead"].get<bool>());
}

// A server that takes a change's request and never answers it in time may have carried it out each time: the change
// is not sent blindly for ever. After the fifth such silence it waits for the user's word, kept, with the reason; the
// user's "try again" sends it once more.
TEST(GraphEndeZuEnde, ImmerVerstummendeAenderungWartetAufDenNutzer) {
  GraphKern k(3, std::chrono::seconds(1));
  const std::string brief = k.u.server.ablegen(k.u.server.ordner_id("inbox"), post("Einladung"));
  k.abgleichen();
  k.einreihen("stern", kb::Mutation{kb::Mutation::Flag{ki::ItemId(brief), true}});
  k.u.server.stocken_fuer(std::chrono::milliseconds(1500));
  k.u.server.einspeisen("PATCH", GraphStoerung::stockend(), static_cast<int>(korbel_store::versuche_grenze));
  for (std::uint32_t i = 1; i <= korbel_store::versuche_grenze; ++i) {
    EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 0u);
    const auto offen = k.store().outbox_offen(k.u.ich).value();
    ASSERT_EQ(offen.size(), 1u);
    EXPECT_EQ(offen[0].attempts, i);
    EXPECT_TRUE(offen[0].last_error && offen[0].last_error->starts_with(korbel_sync::verstummt_text))
        << offen[0].last_error.value_or("");
  }
  EXPECT_EQ(k.store().outbox_stand().value().aufgegeben, 1u);
  EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 0u);
  EXPECT_EQ(k.u.server.anfragen("PATCH").size(), korbel_store::versuche_grenze);

  ASSERT_TRUE(k.store().outbox_zuruecksetzen("stern"));
  EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 1u);
  EXPECT_EQ(k.u.server.anfragen("PATCH").size(), korbel_store::versuche_grenze + 1);
  EXPECT_EQ((*k.u.server.nachricht(brief))["flag"]["flagStatus"], "flagged");
}

// A lapsed sign-in judges no change: a change and a mail answered 401 pass after pass keep their rows and spend no
// attempt, however long it lasts, with the reason shown; once signing in works again each goes exactly once.
TEST(GraphEndeZuEnde, AbgelaufeneAnmeldungVerbrauchtKeineVersuche) {
  GraphKern k;
  const std::string brief = k.u.server.ablegen(k.u.server.ordner_id("inbox"), post("Angebot"));
  k.abgleichen();
  k.einreihen("stern", kb::Mutation{kb::Mutation::Flag{ki::ItemId(brief), true}});
  k.einreihen("mail", kb::Mutation{kb::Mutation::Send{"mail", "Subject: Zusage\r\n\r\nGerne.\r\n"}});
  const int mal = 2 * static_cast<int>(korbel_store::versuche_grenze);
  k.u.server.einspeisen("PATCH", GraphStoerung::fehler(401, "Anmeldung abgelaufen"), 1000);
  k.u.server.einspeisen("/sendMail", GraphStoerung::fehler(401, "Anmeldung abgelaufen"), 1000);
  for (int i = 0; i < mal; ++i) {
    EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 0u) << i;
    const auto offen = k.store().outbox_offen(k.u.ich).value();
    ASSERT_EQ(offen.size(), 2u) << i;
    for (const auto& z : offen) {
      EXPECT_EQ(z.attempts, 0u) << z.client_token << " " << i;
      EXPECT_TRUE(z.last_error) << z.client_token << " " << i;
    }
  }
  EXPECT_EQ(k.store().outbox_stand().value().aufgegeben, 0u);
  EXPECT_TRUE(k.u.server.gesendet().empty());

  k.u.server.einspeisungen_leeren();
  EXPECT_EQ(wert(k.api->postausgang_leeren(jetzt)), 2u);
  EXPECT_TRUE(k.store().outbox_offen(k.u.ich).value().empty());
  EXPECT_EQ(k.u.server.gesendet().size(), 1u);
  EXPECT_EQ((*k.u.server.nachricht(brief))["flag"]["flagStatus"], "flagged");
}

// A draft whose answer was lost is not stored twice by a core started anew.
TEST(GraphEndeZuEnde, EntwurfNachNeustartHoechstensEinmal) {
  GraphKern k;
  k.abgleichen();
  k.einreihen("entwurf-1", kb::Mutation{kb::Mutation::SaveDraft{"entwurf-1", "Subject: Notiz\r\n\r\nText\r\n"}});
  k.u.server.einspeisen("POST /v1.0/me/messages", GraphStoerung::antwort_verlieren());
  k.abgleichen();
  EXPECT_FALSE(k.store().outbox_stand_von("entwurf-1").value()->done());

  k.starten();
  k.abgleichen();
  k.abgleichen();
  const auto entwuerfe = k.u.server.nachrichten(k.u.server.ordner_id("drafts"));
  ASSERT_EQ(entwuerfe.size(), 1u);
  const auto s = k.store().outbox_stand_von("entwurf-1").value();
  ASSERT_TRUE(s && s->done());
  EXPECT_EQ(s->new_id, entwuerfe[0]["id"].get<std::string>());
}

// A note created while the server's answers get lost is kept on this computer; edited before the server is back, the
// kept note holds other words than the note the lost answer created. Once the server answers, that note is found
// and changed, not made a second time, whatever the edit changed.
TEST(GraphEndeZuEnde, BehalteneNotizMitVerlorenerAntwortEntstehtNurEinmal) {
  struct Fall {
    const char* name;
    const char* titel;  // after the edit
    const char* text;
  };
  for (const Fall& f : {Fall{"Text geändert", "Idee", "Text, weiter"}, Fall{"Titel geändert", "Neue Idee", "Text"}}) {
    SCOPED_TRACE(f.name);
    GraphKern k;
    k.u.server.einspeisen("POST /v1.0/me/notes", GraphStoerung::antwort_verlieren());
    EXPECT_FALSE(k.api->notiz_speichern(std::nullopt, std::nullopt, "Idee", "Text", "", false, jetzt, "m-1"));
    ASSERT_EQ(k.u.server.sammlung("/me/notes").size(), 1u);

    k.u.server.einspeisen("/notes", GraphStoerung::fehler(503, "Beschäftigt"), 10);
    EXPECT_FALSE(k.api->notiz_speichern(std::nullopt, std::nullopt, f.titel, f.text, "", false, jetzt + 1, "m-1"));
    k.u.server.einspeisungen_leeren();

    k.starten();
    EXPECT_EQ(wert(k.api->entwuerfe_nachtragen(jetzt + 2)).gespeichert, 1u);
    const auto notizen = k.u.server.sammlung("/me/notes");
    ASSERT_EQ(notizen.size(), 1u);
    EXPECT_EQ(notizen[0].value("subject", ""), f.titel);
    EXPECT_EQ(notizen[0]["body"].value("content", ""), f.text);
    EXPECT_TRUE(wert(k.api->notizentwuerfe(std::nullopt)).empty());
    EXPECT_EQ(k.u.server.anfragen("POST /v1.0/me/notes").size(), 1u);
  }
}

// A first sync broken off after its first page; meanwhile a message that page stored is deleted at the server.
// The resumed round reports the deletion, as Graph does, and the store ends as the server is. A mailbox empty at
// the first sync reports its first message.
TEST(GraphEndeZuEnde, UnterbrochenerErstabgleichHinterlaesstKeineGeister) {
  GraphKern k;
  const std::string eingang = k.u.server.ordner_id("inbox");
  k.abgleichen();
  const std::string erste = k.u.server.ablegen(eingang, post("Erste"));
  k.abgleichen();
  EXPECT_TRUE(k.store().message_row(k.u.ich, erste).value().has_value());

  const std::string projekte = k.u.server.ordner_anlegen(eingang, "Projekte");
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(k.u.server.ablegen(projekte, post("Brief " + std::to_string(i))));
  k.u.server.einspeisen("skiptoken", GraphStoerung::fehler(503, "Beschäftigt"));
  EXPECT_TRUE(k.abgleichen().teilFehler.has_value());
  ASSERT_TRUE(k.store().message_row(k.u.ich, ids[1]).value().has_value());
  ASSERT_TRUE(k.u.server.loeschen(ids[1]));
  k.abgleichen();

  std::vector<std::string> gespeichert;
  for (const auto& id : ids) {
    if (k.store().message_row(k.u.ich, id).value().has_value()) gespeichert.push_back(id);
  }
  std::vector<std::string> erwartet = ids;
  erwartet.erase(erwartet.begin() + 1);
  EXPECT_EQ(gespeichert, erwartet);
  EXPECT_EQ(k.store().message_count(k.u.ich).value(), 7);
}

// A mail to thousands of named addresses, which any outside sender can deliver, holds more values than one entry
// of a page may: it is stored with the first of its recipients and a note saying what it lost, which the reading
// view hands on with the message, the mails beside it on the page are stored, and the folder moves on to later
// mail. Once the server's copy fits, the note goes with the next round. Alike when the contents come through a
// batch (with a retention period the delta names ids only).
TEST(GraphEndeZuEnde, EineNachrichtAnTausendeHaeltDenOrdnerNichtAuf) {
  nlohmann::json viele = nlohmann::json::array();
  for (int i = 0; i < 6'000; ++i) {
    viele.push_back(
        {{"emailAddress",
          {{"name", fmt::format("Empfänger {}", i)}, {"address", fmt::format("empfaenger{}@example.org", i)}}}});
  }
  for (const bool aufbewahrung : {false, true}) {
    SCOPED_TRACE(aufbewahrung ? "Inhalt über den Stapel" : "Inhalt in der Delta-Seite");
    GraphKern k;
    if (aufbewahrung) {
      ASSERT_TRUE(k.api->set_aufbewahrung(30));
    }
    const std::string eingang = k.u.server.ordner_id("inbox");
    const std::string vorher = k.u.server.ablegen(eingang, post("Vorher"));
    GraphPost rund = post("Rundschreiben");
    rund.zusatz["toRecipients"] = viele;
    const std::string gross = k.u.server.ablegen(eingang, rund);
    const std::string nachher = k.u.server.ablegen(eingang, post("Nachher"));

    EXPECT_EQ(k.abgleichen().teilFehler, std::nullopt);
    EXPECT_TRUE(k.store().message_row(k.u.ich, vorher).value().has_value());
    EXPECT_TRUE(k.store().message_row(k.u.ich, nachher).value().has_value());
    const auto zeile = k.store().message_row(k.u.ich, gross).value();
    ASSERT_TRUE(zeile.has_value());
    EXPECT_EQ(zeile->subject, "Rundschreiben");
    const auto an = k.store().empfaenger_von(k.u.ich, gross).value().an;
    ASSERT_GT(an.size(), 4'000u);
    ASSERT_LT(an.size(), 6'000u);
    for (std::size_t i = 0; i < an.size(); i += 997) {
      EXPECT_EQ(an[i].email, fmt::format("empfaenger{}@example.org", i));
    }
    const std::string behalten = fmt::format("{}.{:03}", an.size() / 1'000, an.size() % 1'000);
    auto leser = korbel_app::sicht::Leser::oeffnen(k.dir.pfad());
    ASSERT_TRUE(leser) << leser.error().text();
    const auto detail = [&](const std::string& id) {
      auto d = leser->message_von(k.u.ich, id);
      EXPECT_TRUE(d && *d) << (d ? "keine Nachricht" : d.error().text());
      return d && *d ? std::move(**d) : korbel_app::dto::MessageDetailDto{};
    };
    const auto gekuerzt = detail(gross);
    EXPECT_EQ(gekuerzt.anListe.size(), an.size());
    EXPECT_EQ(gekuerzt.hinweis,
              "Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: " + behalten + " von 6.000 Empfängern.");
    EXPECT_EQ(detail(vorher).hinweis, std::nullopt);

    const std::string spaeter = k.u.server.ablegen(eingang, post("Später"));
    ASSERT_TRUE(k.u.server.aendern(gross, {{"toRecipients", nlohmann::json::array({viele[0], viele[1]})}}));
    EXPECT_EQ(k.abgleichen().teilFehler, std::nullopt);
    EXPECT_TRUE(k.store().message_row(k.u.ich, spaeter).value().has_value());
    const auto ganz = detail(gross);
    EXPECT_EQ(ganz.anListe.size(), 2u);
    EXPECT_EQ(ganz.hinweis, std::nullopt);
  }
}

// A delta page whose next link points back to a page of the same round, to itself, across another page or to
// itself with a parameter that changes every time, or a run of empty pages that link onward for ever: the round
// stops at the first repeat (or after a short run) with a German error naming the circle, instead of following it
// a thousand times and reporting success. The folder's token stays where it was, and once the server has found
// its way again the next round brings the folder up to date from there.
TEST(GraphEndeZuEnde, DeltaVerweisImKreisWirdBenannt) {
  struct Fall {
    std::string name;
    // The link named in a page's request -> its next link; {} in the next link stands for the request's number.
    std::vector<std::pair<std::string, std::string>> kreis;
    std::string fehler;
    std::ptrdiff_t anfragen;  // requests into the circle
  };
  const std::vector<Fall> faelle = {
      {"auf sich selbst", {{"kreis=a", "kreis=a"}}, "Nach Seite 2 käme wieder Seite 2", 1},
      {"über eine andere Seite",
       {{"kreis=a", "kreis=b"}, {"kreis=b", "kreis=a"}},
       "Nach Seite 3 käme wieder Seite 2",
       2},
      {"auf sich selbst mit wechselndem Zusatz",
       {{"$skiptoken=0.0.0&kreis=", "$skiptoken=0.0.0&kreis={}"}},
       "Nach Seite 2 käme wieder Seite 2",
       1},
      {"leere Seiten ohne Ende", {{"kreis=", "kreis={}"}}, "20 Seiten in Folge ohne einen Eintrag", 19},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    GraphKern k;
    const std::string eingang = k.u.server.ordner_id("inbox");
    const std::string erste = k.u.server.ablegen(eingang, post("Erste"));
    const std::string delta =
        k.u.server.basis_url() + "/me/mailFolders/" + backend::segment(eingang) + "/messages/delta?$select=id&";
    const auto seite = [&](std::string_view weiter, int nummer) {
      return fmt::format(R"({{"value":[],"@odata.nextLink":"{}{}"}})", delta,
                         fmt::format(fmt::runtime(weiter), nummer));
    };
    // The first page of the folder's listing leads into the circle, which goes round for one round: for as long as
    // it is followed, up to a thousand pages.
    k.u.server.einspeisen("GET /v1.0/me/mailFolders/" + backend::segment(eingang) + "/messages/delta?$select=id,",
                          GraphStoerung::roh_antwort(200, seite(f.kreis.front().first, 0)));
    for (int i = 1; i <= 1'000; ++i) {
      for (const auto& [hier, weiter] : f.kreis) {
        k.u.server.einspeisen(hier, GraphStoerung::roh_antwort(200, seite(weiter, i)));
      }
    }
    const auto r = k.abgleichen();
    ASSERT_TRUE(r.teilFehler.has_value());
    EXPECT_NE(r.teilFehler->find("„Posteingang“: Synchronisierung: Adapter: Der Server verweist im Kreis: " + f.fehler +
                                 ". Der nächste Abgleich setzt beim zuletzt gespeicherten Stand fort."),
              std::string::npos)
        << *r.teilFehler;
    const auto im_kreis = [&] {
      const auto alle = k.u.server.anfragen();
      return std::count_if(alle.begin(), alle.end(),
                           [](const auto& a) { return a.ziel.find("kreis=") != a.ziel.npos; });
    };
    EXPECT_EQ(im_kreis(), f.anfragen);
    EXPECT_FALSE(k.store().message_row(k.u.ich, erste).value().has_value());
    const auto stand = k.store().sync_state(k.u.ich, eingang).value();
    ASSERT_TRUE(stand.has_value());
    EXPECT_NE(stand->find("kreis="), std::string::npos) << *stand;

    // The server has found its way: the stored link leads on from where the folder stood.
    k.u.server.einspeisungen_leeren();
    k.u.server.protokoll_leeren();
    const auto danach = k.abgleichen();
    EXPECT_EQ(danach.teilFehler, std::nullopt);
    EXPECT_TRUE(k.store().message_row(k.u.ich, erste).value().has_value());
    EXPECT_EQ(im_kreis(), 1);
  }
}

// The limits of one answer a hundredth of the real ones, so that answers over them are made and read in moments: a
// whole answer of 640 KiB or 10,000 values, an entry of 200 values, texts cut at 80 KiB of an answer of up to 10 MiB.
// The real limits hold the same way (the transport's own tests and the answers benchmark read answers of their
// size).
constexpr transport::Grenzen kleine_grenzen{.rumpf = std::size_t{640} << 10,
                                            .antwort_werte = 10'000,
                                            .eintrag_werte = 200,
                                            .text = std::size_t{80} << 10,
                                            .gekuerzt_roh = std::size_t{10} << 20,
                                            .gekuerzt = std::size_t{640} << 10};

// Mails that are each within what the service delivers, in the same folder, whose page or batch together is over
// the limits of one whole answer (640 KiB, 10,000 values).
struct GrosseMails {
  std::string name;
  bool stapel;  // with a retention period the delta names ids only and the contents come through $batch
  std::size_t mails;
  std::size_t text;  // bytes of each body
  std::size_t an;    // recipients of each
};

// The page or batch is asked for again with fewer entries (Graph's `Prefer: odata.maxpagesize`, fewer ids a batch),
// down to one, and every mail is stored in the same round, a body of 70 or 400 KiB whole and byte for byte, a mail to
// more addresses than one entry may hold cut with its note.
void gross_abgleichen(const GrosseMails& f) {
  SCOPED_TRACE(f.name);
  // Pages of 20: the contents of a page's placeholders come in one batch of 20.
  GraphKern k(20, std::chrono::seconds(10), kleine_grenzen);
  if (f.stapel) {
    ASSERT_TRUE(k.api->set_aufbewahrung(30));
  }
  // In the junk folder, whose mail is stored like any other but not indexed: indexing is not what this test is about.
  const std::string ordner = k.u.server.ordner_id("junkemail");
  nlohmann::json an = nlohmann::json::array();
  for (std::size_t i = 0; i < f.an; ++i) {
    an.push_back(
        {{"emailAddress", {{"name", fmt::format("E {}", i)}, {"address", fmt::format("e{}@example.org", i)}}}});
  }
  // A body of words, as mail has: `text` bytes of them.
  const auto inhalt = [&](std::size_t i) {
    const std::string satz = fmt::format("Satz der Mail {} ", i);
    std::string t;
    t.reserve(f.text);
    while (t.size() + satz.size() <= f.text) t += satz;
    t.resize(f.text, '.');
    return t;
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < f.mails; ++i) {
    GraphPost p = post(fmt::format("Groß {}", i));
    p.text = inhalt(i);
    p.zusatz["toRecipients"] = an;
    ids.push_back(k.u.server.ablegen(ordner, std::move(p)));
  }
  an = nlohmann::json();
  // A mail beside the large ones on their page, save beside the largest, which is a page of its own.
  const auto nachher = f.mails > 1 ? std::optional(k.u.server.ablegen(ordner, post("Nachher"))) : std::nullopt;

  EXPECT_EQ(k.abgleichen().teilFehler, std::nullopt);
  if (nachher) {
    EXPECT_TRUE(k.store().message_row(k.u.ich, *nachher).value().has_value());
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const auto zeile = k.store().message_row(k.u.ich, ids[i]).value();
    ASSERT_TRUE(zeile.has_value());
    EXPECT_EQ(zeile->subject, fmt::format("Groß {}", i));
    EXPECT_EQ(zeile->body_text.value_or("").size(), f.text);
    EXPECT_TRUE(zeile->body_text == inhalt(i));
    if (f.an <= 1) {
      EXPECT_EQ(zeile->unvollstaendig, std::nullopt);
      continue;
    }
    ASSERT_TRUE(zeile->unvollstaendig.has_value());
    EXPECT_TRUE(zeile->unvollstaendig->starts_with("Die Nachricht war zu groß und ist nur gekürzt gespeichert — An: "))
        << *zeile->unvollstaendig;
    EXPECT_TRUE(zeile->unvollstaendig->ends_with(fmt::format(" von {} Empfängern.", transport::zahl_text(f.an))))
        << *zeile->unvollstaendig;
    EXPECT_GT(k.store().empfaenger_von(k.u.ich, ids[i]).value().an.size(), 10u);
  }
  // Smaller pieces were asked for.
  if (!nachher) return;
  if (f.stapel) {
    const auto stapel = k.u.server.anfragen("POST /v1.0/$batch");
    EXPECT_TRUE(std::any_of(stapel.begin(), stapel.end(), [](const auto& a) {
      const auto n = nlohmann::json::parse(a.rumpf)["requests"].size();
      return n > 0 && n < 20;
    }));
  } else {
    const auto seiten = k.u.server.anfragen("/messages/delta");
    EXPECT_TRUE(std::any_of(seiten.begin(), seiten.end(),
                            [](const auto& a) { return a.prefer.find("odata.maxpagesize=") != std::string::npos; }));
  }
}

// A mail whose HTML body alone is larger than a whole answer may be (800 KiB), between two others: asked for alone it
// is still too large, so it is read once more as it streams in, its body cut to its first kilobytes at a character
// boundary. All three are stored in the first round, the large one with its subject, sender and date, the start of
// its body and a note saying how much of the body it kept; the folder's delta link moves on, and the next round
// asks for nothing of it again.
void riese_abgleichen(bool stapel) {
  SCOPED_TRACE(stapel ? "Inhalt über den Stapel" : "Inhalt in der Delta-Seite");
  GraphKern k(20, std::chrono::seconds(10), kleine_grenzen);
  if (stapel) {
    ASSERT_TRUE(k.api->set_aufbewahrung(30));
  }
  const std::string ordner = k.u.server.ordner_id("junkemail");
  const std::string vorher = k.u.server.ablegen(ordner, post("Vorher"));
  // Two bytes for "ß": a cut may fall into the middle of a character.
  const std::string satz = "<p>Zeile der großen Mail</p>\n";
  const std::size_t saetze = (std::size_t{800} << 10) / satz.size();
  GraphPost riesig = post("Riesig");
  riesig.von = "riese@example.org";
  riesig.html = true;
  riesig.text.clear();
  riesig.text.reserve(saetze * satz.size());
  for (std::size_t i = 0; i < saetze; ++i) riesig.text += satz;
  const std::string riese = k.u.server.ablegen(ordner, std::move(riesig));
  const std::string nachher = k.u.server.ablegen(ordner, post("Nachher"));

  EXPECT_EQ(k.abgleichen().teilFehler, std::nullopt);
  EXPECT_TRUE(k.store().message_row(k.u.ich, vorher).value().has_value());
  EXPECT_TRUE(k.store().message_row(k.u.ich, nachher).value().has_value());
  const auto zeile = k.store().message_row(k.u.ich, riese).value();
  ASSERT_TRUE(zeile.has_value());
  EXPECT_EQ(zeile->subject, "Riesig");
  EXPECT_EQ(zeile->from_email, "riese@example.org");
  EXPECT_EQ(zeile->received_at, jetzt - 3'600'000);
  ASSERT_TRUE(zeile->body_html.has_value());
  const std::string& html = *zeile->body_html;
  EXPECT_GT(html.size(), std::size_t{70} << 10);
  EXPECT_LE(html.size(), kleine_grenzen.text);
  // Its start as the server has it, up to a whole character.
  std::string anfang;
  while (anfang.size() < html.size()) anfang += satz;
  anfang.resize(html.size());
  EXPECT_TRUE(html == anfang);
  EXPECT_TRUE(korbel_basis::unicode::ist_gueltig(html));
  const std::size_t zeichen_je_satz = korbel_basis::unicode::skalare_zaehlen(satz);
  EXPECT_EQ(zeile->unvollstaendig,
            fmt::format("Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt: {} von {} Zeichen.",
                        transport::zahl_text(korbel_basis::unicode::skalare_zaehlen(html)),
                        transport::zahl_text(saetze * zeichen_je_satz)));
  const auto stand = k.store().sync_state(k.u.ich, ordner).value();
  ASSERT_TRUE(stand.has_value());
  EXPECT_NE(stand->find("$deltatoken="), std::string::npos) << *stand;

  k.u.server.protokoll_leeren();
  const auto danach = k.abgleichen();
  EXPECT_EQ(danach.teilFehler, std::nullopt);
  EXPECT_EQ(danach.upserted, 0u);
  EXPECT_TRUE(k.u.server.anfragen("POST /v1.0/$batch").empty());
  for (const auto& a : k.u.server.anfragen("/messages/delta")) {
    EXPECT_EQ(a.prefer.find("odata.maxpagesize="), std::string::npos) << a.ziel;
  }
}

TEST(GraphEndeZuEnde, ZuGrosseSeitenWerdenKleinerErfragt) {
  for (const auto& f : {GrosseMails{"10 Mails zu 70 KiB auf einer Seite", false, 10, std::size_t{70} << 10, 1},
                        GrosseMails{"2 Mails zu 400 KiB auf einer Seite", false, 2, std::size_t{400} << 10, 1},
                        GrosseMails{"10 Mails an je 251 auf einer Seite", false, 10, 100, 251},
                        GrosseMails{"eine Mail an 5.000", false, 1, 100, 5'000}}) {
    gross_abgleichen(f);
  }
  riese_abgleichen(false);
}

TEST(GraphEndeZuEnde, ZuGrosseStapelWerdenKleinerErfragt) {
  for (const auto& f : {GrosseMails{"20 Mails zu 40 KiB in einem Stapel", true, 20, std::size_t{40} << 10, 1},
                        GrosseMails{"20 Mails an je 126 in einem Stapel", true, 20, 100, 126}}) {
    gross_abgleichen(f);
  }
  riese_abgleichen(true);
}

// A message of a delta page too large even with its texts cut — more than the cut may take in all, or more than may
// be read as it streams in (a mail to two million addresses) — stops neither its folder nor the mail beside it: its
// page of one is read for its id alone, it stands in with what a message list shows of it and the note, as from a
// batch, the folder's delta link moves on, and the next round brings new mail and does not ask for it again. A
// server that does not shrink its pages when asked costs the mail beside it nothing either: only the message too
// large stands in, the others arrive whole.
TEST(GraphEndeZuEnde, EineNachrichtZuGrossAuchGekuerztStehtImDeltaMitIhremKopf) {
  struct Fall {
    std::string name;
    transport::Grenzen grenzen;
    bool seitenwunsch_beachten = true;
  };
  const std::vector<Fall> faelle = {
      {"gekürzt noch zu groß", {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt = 32 << 10}},
      {"schon im Strom zu groß", {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt_roh = 64 << 10}},
      {"gekürzt noch zu groß, Seiten bleiben groß", {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt = 32 << 10}, false},
      {"im Strom zu groß, Seiten bleiben groß", {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt_roh = 64 << 10}, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    GraphKern k(3, std::chrono::seconds(10), f.grenzen, f.seitenwunsch_beachten);
    const std::string eingang = k.u.server.ordner_id("inbox");
    GraphPost riesig = post("Riesig");
    for (int i = 0; i < 3'000; ++i) riesig.an.push_back("empfaenger" + std::to_string(i) + "@example.org");
    const std::string vorher = k.u.server.ablegen(eingang, post("Vorher"));
    const std::string riese = k.u.server.ablegen(eingang, std::move(riesig));
    const std::string nachher = k.u.server.ablegen(eingang, post("Nachher"));

    k.abgleichen();
    for (const auto& id : {vorher, nachher}) {
      const auto zeile = k.store().message_row(k.u.ich, id).value();
      ASSERT_TRUE(zeile.has_value());
      EXPECT_EQ(zeile->unvollstaendig, std::nullopt) << zeile->subject;
      EXPECT_NE(zeile->body_text.value_or("").find("Hallo, hier geht es um"), std::string::npos) << zeile->subject;
    }
    const auto zeile = k.store().message_row(k.u.ich, riese).value();
    ASSERT_TRUE(zeile.has_value());
    EXPECT_EQ(zeile->subject, "Riesig");
    EXPECT_EQ(zeile->from_email, "absender@example.org");
    EXPECT_EQ(zeile->received_at, jetzt - 3'600'000);
    ASSERT_TRUE(zeile->unvollstaendig.has_value());
    EXPECT_TRUE(zeile->unvollstaendig->starts_with(
        "Die Nachricht war zu groß und ist nur gekürzt gespeichert — Inhalt, Anhänge und Empfänger fehlen."))
        << *zeile->unvollstaendig;
    const auto stand = k.store().sync_state(k.u.ich, eingang).value();
    ASSERT_TRUE(stand.has_value());
    EXPECT_NE(stand->find("$deltatoken="), std::string::npos) << *stand;

    const std::string danach = k.u.server.ablegen(eingang, post("Danach"));
    k.u.server.protokoll_leeren();
    const auto zweit = k.abgleichen();
    EXPECT_EQ(zweit.teilFehler, std::nullopt);
    EXPECT_EQ(zweit.upserted, 1u);
    EXPECT_TRUE(k.store().message_row(k.u.ich, danach).value().has_value());
    EXPECT_TRUE(k.u.server.anfragen("GET /v1.0/me/messages/" + backend::segment(riese)).empty());
  }
}

// An entry of a delta page nested deeper than a tree may be, and one whose many one-value members stand before its
// id: each is stored with its id, subject and body, cut with a German note, and the mails beside them on the page
// are stored too; nothing of the reader's English reaches the user.
TEST(GraphEndeZuEnde, TiefeUndUeberladeneEintraegeWerdenGekuerztGespeichert) {
  GraphKern k;
  const std::string eingang = k.u.server.ordner_id("inbox");
  const std::string danach = k.u.server.ablegen(eingang, post("Danach"));
  const auto eintrag = [&](std::string_view id, std::string_view betreff, std::string_view vorn,
                           std::string_view hinten) {
    return fmt::format(R"({{{}"id":"{}","subject":"{}","receivedDateTime":"2023-11-14T21:13:20Z","isRead":false,)"
                       R"("from":{{"emailAddress":{{"address":"absender@example.org"}}}},)"
                       R"("toRecipients":[{{"emailAddress":{{"address":"nutzer@example.org"}}}}],)"
                       R"("body":{{"contentType":"text","content":"Inhalt von {}"}}{}}})",
                       vorn, id, betreff, betreff, hinten);
  };
  std::string tief = ",\"tief\":";
  for (int i = 0; i < 200; ++i) tief += "{\"a\":";
  tief += "1";
  for (int i = 0; i < 200; ++i) tief += "}";
  std::string ballast;
  for (int i = 0; i < 25'000; ++i) ballast += fmt::format(R"("x{}":{},)", i, i);
  const std::string seite = fmt::format(
      R"({{"value":[{},{}],"@odata.nextLink":"{}/me/mailFolders/{}/messages/delta?$skiptoken=0.0.0&$select={}"}})",
      eintrag("TIEF-1", "Tief verschachtelt", "", tief), eintrag("BALLAST-1", "Mit Ballast", ballast, ""),
      k.u.server.basis_url(), backend::segment(eingang), backend::auswahl);
  k.u.server.einspeisen("GET /v1.0/me/mailFolders/" + backend::segment(eingang) + "/messages/delta?$select=id,",
                        GraphStoerung::roh_antwort(200, seite));

  const auto r = k.abgleichen();
  EXPECT_EQ(r.teilFehler, std::nullopt);
  for (const auto& [id, betreff] : {std::pair{"TIEF-1", "Tief verschachtelt"}, std::pair{"BALLAST-1", "Mit Ballast"}}) {
    SCOPED_TRACE(id);
    const auto zeile = k.store().message_row(k.u.ich, id).value();
    ASSERT_TRUE(zeile.has_value());
    EXPECT_EQ(zeile->subject, betreff);
    EXPECT_EQ(zeile->body_text, std::string("Inhalt von ") + betreff);
    EXPECT_EQ(zeile->from_email, "absender@example.org");
    ASSERT_TRUE(zeile->unvollstaendig.has_value());
    EXPECT_TRUE(zeile->unvollstaendig->starts_with("Die Nachricht war zu groß und ist nur gekürzt gespeichert — "))
        << *zeile->unvollstaendig;
    EXPECT_EQ(zeile->unvollstaendig->find("„"), std::string::npos) << *zeile->unvollstaendig;
    EXPECT_EQ(zeile->unvollstaendig->find("recursion"), std::string::npos) << *zeile->unvollstaendig;
  }
  EXPECT_TRUE(k.store().message_row(k.u.ich, danach).value().has_value());
}

// A delta page whose one message holds more plain members than its skeleton may keep (only a hostile server sends
// one) does not stop its folder: the skeleton keeps the message's id, and the folder reads on.
TEST(GraphEndeZuEnde, EineNachrichtMitZuVielenSchlichtenFeldernHaeltDenOrdnerNichtAuf) {
  GraphKern k(3, std::chrono::seconds(10), {.rumpf = 16 << 10, .text = 1 << 10, .gekuerzt = 32 << 10});
  const std::string eingang = k.u.server.ordner_id("inbox");
  const std::string platt = k.u.server.ablegen(eingang, post("Platt"));
  const std::string danach = k.u.server.ablegen(eingang, post("Danach"));
  std::string ballast;
  for (int i = 0; i < 4'000; ++i) ballast += fmt::format(R"("feld{}":"{}",)", i, std::string(16, 'x'));
  const std::string seite = fmt::format(
      R"({{"value":[{{{}"id":"{}","subject":"Platt"}}],"@odata.nextLink":"{}/me/mailFolders/{}/messages/delta?$skiptoken=0.0.0&$select={}"}})",
      ballast, platt, k.u.server.basis_url(), backend::segment(eingang), backend::auswahl);
  // Every smaller reading of the first page gets the same answer.
  k.u.server.einspeisen("GET /v1.0/me/mailFolders/" + backend::segment(eingang) + "/messages/delta?$select=id,",
                        GraphStoerung::roh_antwort(200, seite), 10);

  const auto r = k.abgleichen();
  EXPECT_EQ(r.teilFehler, std::nullopt) << *r.teilFehler;
  for (const auto& id : {platt, danach}) {
    const auto zeile = k.store().message_row(k.u.ich, id).value();
    ASSERT_TRUE(zeile.has_value()) << id;
  }
  const auto stand = k.store().sync_state(k.u.ich, eingang).value();
  ASSERT_TRUE(stand.has_value());
  EXPECT_NE(stand->find("$deltatoken="), std::string::npos) << *stand;
}

// A 500 after the mail left (the server sent it) is a lost answer by the shared rule; only looked for
// from then on. The sent copy is not in view yet at the next replay (Graph files it later).
TEST(GraphEndeZuEnde, EinFuenfhundertNachDemSendenGiltAlsVerloreneAntwort) {
  for (const int status : {504, 500}) {
    SCOPED_TRACE(status);
    GraphKern k;
    const std::string mime = "Subject: Angebot\r\n\r\nAnbei.\r\n";
    k.einreihen("g-1", kb::Mutation{kb::Mutation::Send{"g-1", mime}});
    k.u.server.einspeisen("/sendMail", GraphStoerung::weitergereicht(status));
    (void)k.api->postausgang_leeren(jetzt);
    for (const auto& n : k.u.server.nachrichten(k.u.server.ordner_id("sentitems"))) {
      k.u.server.loeschen(n["id"].get<std::string>());
    }
    (void)k.api->postausgang_leeren(jetzt);
    (void)k.api->postausgang_leeren(jetzt);
    EXPECT_EQ(k.u.server.anfragen("/sendMail").size(), 1u) << "die Mail ging zweimal hinaus";
  }
}
}  // namespace
}  // namespace korbel_graph
