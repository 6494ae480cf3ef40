// Every mail change a user makes while Microsoft 365 is away waits for it: the core over the Graph backend against
// the fake Graph server behind a relay that cuts and refuses every connection, for half a minute, for ten minutes
// and across a restart of the core. Once the server is back, each change reaches it exactly once, none is given up,
// and the list shows what the server has.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/api/lauf_testhilfe.hpp"
#include "app/sicht/leser.hpp"
#include "graph/testhilfe.hpp"
#include "testing/durchreiche.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
using korbel_app::api::lauf_test::wert;
using korbel_testing::GraphPost;
using nlohmann::json;
namespace kb = korbel_core::backend;

constexpr std::int64_t jetzt = 1'700'000'000'000;

// How many passes the outbox makes while the server stays away for `sekunden`: the first after 5 s, each pause
// twice the one before, at most two minutes.
int laeufe_in(int sekunden) {
  int laeufe = 0;
  for (int pause = 5, vergangen = 5; vergangen <= sekunden; pause = std::min(2 * pause, 120), vergangen += pause) {
    ++laeufe;
  }
  return laeufe;
}

struct AusfallKern {
  korbel_testing::FakeGraph server{korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 20}};
  korbel_testing::Durchreiche durch{{.ziel_port = korbel_testing::Durchreiche::port_aus(server.basis_url())}};
  std::shared_ptr<transport::HttpTransport> transport = transport::HttpTransport::neu(
      std::make_shared<testhilfe::FesteQuelle>(server.optionen().token),
      transport::Optionen{.basis_url = durch.umleiten(server.basis_url()),
                          .client = korbel_plattform::http::curl_client({.ca_datei = server.ca_datei()}),
                          .verbindungsfrist = std::chrono::seconds(5),
                          .stillstandsfrist = std::chrono::seconds(10)});
  korbel_app::api::testhilfe::Verzeichnis dir;
  std::string ich = "nutzer@example.org";
  std::optional<Api> api;

  AusfallKern() {
    // Next and delta links lead through the relay too.
    const std::string basis = durch.umleiten(server.basis_url());
    server.verweis_ursprung(basis.substr(0, basis.rfind("/v1.0")));
    starten();
  }
  // A new core with a new backend over the same data directory, as after a restart.
  void starten() {
    api.reset();
    auto a = Api::mit_backend(dir.pfad(), std::make_unique<kb::Geteilt>(backend::GraphBackend::neu(transport, ich)),
                              ich, ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
  korbel_store::Store& store() { return api->store(); }
  // One pass as the program makes it while changes wait: the outbox, then the account run.
  void lauf(std::int64_t wann) {
    (void)api->postausgang_leeren(wann);
    (void)api->sync_now(wann);
  }
};

// What the list shows of each message of the account, and what the server has: id → folder, read, flagged,
// categories, subject.
using Stand = std::map<std::string, std::string>;

Stand liste(AusfallKern& k) {
  Stand s;
  const auto zeilen = k.store().messages_in_account(k.ich, 1000).value();
  for (const auto& z : zeilen) {
    s[z.id] = fmt::format("{} | {} | {} | {} | {}", z.folder, z.is_read, z.is_flagged, fmt::join(z.kategorien, ","),
                          z.subject);
  }
  return s;
}

Stand am_server(AusfallKern& k) {
  Stand s;
  for (const char* name : {"inbox", "drafts", "sentitems", "deleteditems", "archive", "junkemail"}) {
    for (const json& j : k.server.nachrichten(k.server.ordner_id(name))) {
      std::vector<std::string> kategorien = j.value("categories", std::vector<std::string>{});
      s[j["id"].get<std::string>()] =
          fmt::format("{} | {} | {} | {} | {}", j.value("parentFolderId", ""), j.value("isRead", false),
                      j.contains("flag") && j["flag"].value("flagStatus", "") == "flagged", fmt::join(kategorien, ","),
                      j.value("subject", ""));
    }
  }
  return s;
}

TEST(GraphAusfall, JedeAenderungErreichtDenServerGenauEinmal) {
  struct Aenderung {
    const char* name;
    const char* ablage;  // where the message `brief` lies
    // Made through the read side, as the user makes it; `brief` is the id of a read, unflagged message.
    std::function<void(korbel_app::sicht::Leser&, AusfallKern&, const std::string& brief)> tun;
    // The requests that carry it out ("METHOD path" contains it), and whether the server has it.
    std::function<std::string(AusfallKern&, const std::string& brief)> anfrage;
    std::function<bool(AusfallKern&, const std::string& brief)> angekommen;
  };
  const auto nachricht = [](AusfallKern& k, const std::string& id) { return k.server.nachricht(id).value_or(json{}); };
  const auto im_ordner = [](AusfallKern& k, const char* ordner) {
    std::size_t n = 0;
    for (const json& j : k.server.nachrichten(k.server.ordner_id(ordner))) n += j.value("subject", "") == "Angebot";
    return n;
  };
  const korbel_app::sicht::NeueSendung brief_an{{"empfaenger@example.org"}, {}, {}, "Antwort", "<p>Gern</p>", {}};
  const std::vector<Aenderung> aenderungen{
      {"senden", "inbox", [&](auto& l, auto& k, auto&) { ASSERT_TRUE(l.senden_voll(k.ich, brief_an, jetzt)); },
       [](auto&, auto&) { return std::string("POST /v1.0/me/sendMail"); },
       [](auto& k, auto&) { return k.server.gesendet() == std::vector<std::string>{"Antwort"}; }},
      {"Entwurf", "inbox", [&](auto& l, auto& k, auto&) { ASSERT_TRUE(l.entwurf_speichern(k.ich, brief_an, jetzt)); },
       [](auto&, auto&) { return std::string("POST /v1.0/me/messages"); },
       [](auto& k, auto&) {
         const auto entwuerfe = k.server.nachrichten(k.server.ordner_id("drafts"));
         return entwuerfe.size() == 1 && entwuerfe[0].value("subject", "") == "Antwort";
       }},
      {"verschieben", "inbox",
       [](auto& l, auto& k, auto& b) { ASSERT_TRUE(l.verschieben(k.ich, b, k.server.ordner_id("junkemail"), jetzt)); },
       [](auto&, auto& b) { return "/messages/" + backend::segment(b) + "/move"; },
       [&](auto& k, auto&) { return im_ordner(k, "junkemail") == 1 && im_ordner(k, "inbox") == 0; }},
      {"archivieren", "inbox",
       [](auto& l, auto& k, auto& b) { ASSERT_TRUE(l.verschieben(k.ich, b, k.server.ordner_id("archive"), jetzt)); },
       [](auto&, auto& b) { return "/messages/" + backend::segment(b) + "/move"; },
       [&](auto& k, auto&) { return im_ordner(k, "archive") == 1 && im_ordner(k, "inbox") == 0; }},
      {"löschen", "inbox", [](auto& l, auto& k, auto& b) { ASSERT_TRUE(l.loeschen(k.ich, b, jetzt)); },
       [](auto&, auto& b) { return "/messages/" + backend::segment(b) + "/move"; },
       [&](auto& k, auto&) { return im_ordner(k, "deleteditems") == 1 && im_ordner(k, "inbox") == 0; }},
      {"endgültig löschen", "deleteditems", [](auto& l, auto& k, auto& b) { ASSERT_TRUE(l.loeschen(k.ich, b, jetzt)); },
       [](auto&, auto& b) { return "DELETE /v1.0/me/messages/" + backend::segment(b); },
       [&](auto& k, auto&) { return im_ordner(k, "deleteditems") == 0; }},
      {"ungelesen", "inbox", [](auto& l, auto& k, auto& b) { ASSERT_TRUE(l.gelesen_setzen(k.ich, b, false, jetzt)); },
       [](auto&, auto& b) { return "PATCH /v1.0/me/messages/" + backend::segment(b); },
       [&](auto& k, auto& b) { return nachricht(k, b).value("isRead", true) == false; }},
      {"gelesen", "inbox",
       [](auto& l, auto& k, auto& b) {
         ASSERT_TRUE(l.gelesen_setzen(k.ich, b, false, jetzt));
         ASSERT_TRUE(l.gelesen_setzen(k.ich, b, true, jetzt + 1));
       },
       [](auto&, auto& b) { return "PATCH /v1.0/me/messages/" + backend::segment(b); },
       [&](auto& k, auto& b) { return nachricht(k, b).value("isRead", false) == true; }},
      {"markieren", "inbox", [](auto& l, auto& k, auto& b) { ASSERT_TRUE(l.markiert_setzen(k.ich, b, true, jetzt)); },
       [](auto&, auto& b) { return "PATCH /v1.0/me/messages/" + backend::segment(b); },
       [&](auto& k, auto& b) { return nachricht(k, b)["flag"]["flagStatus"] == "flagged"; }},
      {"Kategorie", "inbox",
       [](auto& l, auto& k, auto& b) {
         const std::vector<std::string> kategorien{"Projekt"};
         ASSERT_TRUE(l.kategorien_setzen(k.ich, b, kategorien, jetzt));
       },
       [](auto&, auto& b) { return "PATCH /v1.0/me/messages/" + backend::segment(b); },
       [&](auto& k, auto& b) { return nachricht(k, b)["categories"] == json::array({"Projekt"}); }},
  };
  struct Ausfall {
    const char* name;
    int laeufe;     // passes while the server is away
    bool neustart;  // the core is started anew halfway through
  };
  const std::vector<Ausfall> ausfaelle{
      {"30 s", laeufe_in(30), false}, {"10 min", laeufe_in(600), false}, {"über einen Neustart", laeufe_in(30), true}};

  for (const Aenderung& a : aenderungen) {
    for (const Ausfall& aus : ausfaelle) {
      SCOPED_TRACE(fmt::format("{}, {}", a.name, aus.name));
      AusfallKern k;
      GraphPost p;
      p.betreff = "Angebot";
      p.text = "Anbei das Angebot.";
      p.gelesen = true;
      p.empfangen = jetzt - 3'600'000;
      const std::string brief = k.server.ablegen(k.server.ordner_id(a.ablage), p);
      const auto erster = k.api->sync_now(jetzt);
      ASSERT_TRUE(erster) << erster.error().text();
      ASSERT_FALSE(erster->teilFehler) << *erster->teilFehler;
      ASSERT_TRUE(k.store().message_row(k.ich, brief).value().has_value());

      k.durch.abwesend(true);
      auto leser = korbel_app::sicht::Leser::oeffnen(k.dir.pfad());
      ASSERT_TRUE(leser) << leser.error().text();
      a.tun(*leser, k, brief);
      const std::string anfrage = a.anfrage(k, brief);
      for (int i = 0; i < aus.laeufe; ++i) {
        if (aus.neustart && i == aus.laeufe / 2) k.starten();
        k.lauf(jetzt + 1 + i);
        const auto offen = k.store().outbox_offen(k.ich).value();
        EXPECT_FALSE(offen.empty()) << i;
        for (const auto& e : offen) EXPECT_EQ(e.attempts, 0u) << i << " " << e.last_error.value_or("");
        EXPECT_EQ(k.store().outbox_stand().value().aufgegeben, 0u) << i;
      }
      EXPECT_TRUE(k.server.anfragen(anfrage).empty());

      k.durch.abwesend(false);
      k.lauf(jetzt + 1'000);
      EXPECT_TRUE(k.store().outbox_offen(k.ich).value().empty());
      k.lauf(jetzt + 1'001);
      EXPECT_TRUE(a.angekommen(k, brief));
      EXPECT_EQ(k.server.anfragen(anfrage).size(), 1u);
      EXPECT_EQ(liste(k), am_server(k));
    }
  }
}

}  // namespace
}  // namespace korbel_graph
