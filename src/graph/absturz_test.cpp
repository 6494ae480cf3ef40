// The core killed (SIGKILL) at random points of its sync and outbox replay against the fake Graph server, with lost
// answers, busy probes and refusals injected between them; afterwards the outbox is drained as a user would and the
// server is compared with what was queued: every mail sent once, every draft stored once, every mark as last set,
// every move and deletion carried out. Each run is a child process (this test binary, filtered to the child test
// below), so that the kill leaves the data directory exactly as a crash would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/api/absturz_testhilfe.hpp"
#include "app/api/lauf_testhilfe.hpp"
#include "core/mutation_json.hpp"
#include "graph/testhilfe.hpp"
#include "testing/durchreiche.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
using korbel_app::api::absturz::einreihen;
using korbel_app::api::absturz::nachrichten;
using korbel_testing::GraphPost;
using korbel_testing::GraphStoerung;
namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;

constexpr std::int64_t jetzt = 1'700'000'000'000;
constexpr int runden = 30;
const std::string ich = "nutzer@example.org";

std::shared_ptr<transport::HttpTransport> transport_zu(const std::string& url, const std::string& ca,
                                                       const std::string& token) {
  return transport::HttpTransport::neu(
      std::make_shared<testhilfe::FesteQuelle>(token),
      transport::Optionen{.basis_url = url,
                          .client = korbel_plattform::http::curl_client({.ca_datei = ca}),
                          .verbindungsfrist = std::chrono::seconds(5),
                          .stillstandsfrist = std::chrono::seconds(10)});
}

std::optional<Api> kern_zu(const std::filesystem::path& dir, std::shared_ptr<transport::HttpTransport> t) {
  auto a =
      Api::mit_backend(dir, std::make_unique<kb::Geteilt>(backend::GraphBackend::neu(std::move(t), ich)), ich, ich);
  if (!a) {
    ADD_FAILURE() << a.error().text();
    return std::nullopt;
  }
  return std::move(*a);
}

// The child: opens the core over the data directory, queues, reports readiness on the pipe and syncs until killed.
// With KORBEL_ABSTURZ_PROBE it queues only the mail of that token (KORBEL_ABSTURZ_GROESSE bytes long, when given)
// and replays the outbox, nothing else.
TEST(Absturz, Kind) {
  const char* dir = std::getenv("KORBEL_ABSTURZ_DIR");
  if (dir == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  auto api = kern_zu(dir, transport_zu(std::getenv("KORBEL_ABSTURZ_URL"), std::getenv("KORBEL_ABSTURZ_CA"),
                                       std::getenv("KORBEL_ABSTURZ_TOKEN")));
  ASSERT_TRUE(api);
  if (const char* token = std::getenv("KORBEL_ABSTURZ_PROBE")) {
    const char* groesse = std::getenv("KORBEL_ABSTURZ_GROESSE");
    korbel_app::api::absturz::nur_senden(*api, ich, token, groesse ? std::strtoull(groesse, nullptr, 10) : 0);
    korbel_app::api::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
    for (int i = 0; i < 100; ++i) (void)api->postausgang_leeren(jetzt);
    return;
  }
  const int runde = std::atoi(std::getenv("KORBEL_ABSTURZ_RUNDE"));
  const auto ids = korbel_app::api::absturz::zerlegen(std::getenv("KORBEL_ABSTURZ_IDS"));
  einreihen(*api, ich, runde, ids, std::getenv("KORBEL_ABSTURZ_ARCHIV"));
  korbel_app::api::absturz::bereit_melden("KORBEL_ABSTURZ_FD");
  for (int i = 0; i < 3; ++i) (void)api->sync_now(jetzt + runde);
}

TEST(Absturz, HoechstensEinmalUndNichtsVerloren) {
  testhilfe::Umgebung u{korbel_testing::FakeGraph::Optionen{.token = "zugangs-token", .seitengroesse = 3}};
  korbel_app::api::testhilfe::Verzeichnis dir;
  const std::string eingang = u.server.ordner_id("inbox");
  const std::string archiv = u.server.ordner_anlegen(eingang, "Archiv");
  std::vector<std::string> ids;
  for (int i = 0; i < nachrichten + 12; ++i) {
    GraphPost p;
    p.betreff = "Brief " + std::to_string(i);
    p.text = "Inhalt " + std::to_string(i);
    p.empfangen = jetzt - 3'600'000;
    ids.push_back(u.server.ablegen(eingang, std::move(p)));
  }
  std::string id_liste;
  for (const auto& id : ids) id_liste += (id_liste.empty() ? "" : ",") + id;

  std::mt19937 zufall(20261214);
  const std::vector<std::pair<std::string, GraphStoerung>> stoerungen{
      {"/sendMail", GraphStoerung::antwort_verlieren()},
      {"POST /v1.0/me/messages", GraphStoerung::antwort_verlieren()},
      {"PATCH", GraphStoerung::antwort_verlieren()},
      {"PATCH", GraphStoerung::fehler(503, "Beschäftigt")},
      {"/move", GraphStoerung::antwort_verlieren()},
      {"DELETE", GraphStoerung::antwort_verlieren()},
      {"GET /v1.0/me/messages?", GraphStoerung::fehler(503, "Beschäftigt")},
      {"skiptoken", GraphStoerung::fehler(503, "Beschäftigt")},
  };
  int getoetet = 0;
  for (int runde = 0; runde < runden; ++runde) {
    for (int i = 0; i < 2; ++i) {
      const auto& [muster, s] = stoerungen[zufall() % stoerungen.size()];
      u.server.einspeisen(muster, s);
    }
    const std::vector<std::string> umgebung{"KORBEL_ABSTURZ_DIR=" + dir.pfad().string(),
                                            "KORBEL_ABSTURZ_RUNDE=" + std::to_string(runde),
                                            "KORBEL_ABSTURZ_IDS=" + id_liste,
                                            "KORBEL_ABSTURZ_URL=" + u.server.basis_url(),
                                            "KORBEL_ABSTURZ_CA=" + u.server.ca_datei(),
                                            "KORBEL_ABSTURZ_TOKEN=" + u.server.optionen().token,
                                            "KORBEL_ABSTURZ_ARCHIV=" + archiv};
    if (korbel_app::api::absturz::starten_und_toeten("Absturz.Kind", umgebung, "KORBEL_ABSTURZ_FD", zufall)) {
      ++getoetet;
    }
  }
  EXPECT_GT(getoetet, runden / 2);

  // Drained by the core as a user would: a mail that asks whether it went out is sent again (here it never did,
  // since nobody removes a sent copy). A mail asks only when a request to send it may have reached the server.
  const auto angekommen = [&](const std::string& token) {
    const auto hochgeladen = u.server.uploads();
    return std::any_of(hochgeladen.begin(), hochgeladen.end(), [&](const korbel_testing::GraphUpload& h) {
      return h.pfad.ends_with("/sendMail") &&
             h.mime.find("X-Korbel-Sendemarke: " + token + "\r\n") != std::string::npos;
    });
  };
  std::size_t grundlos = 0;
  {
    auto api = kern_zu(dir.pfad(), u.transport);
    ASSERT_TRUE(api);
    einreihen(*api, ich, runden - 1, ids, archiv);
    grundlos += korbel_app::api::absturz::ausschoepfen(*api, ich, jetzt + runden, angekommen);
  }
  // Killed while the server holds back its answer to the probe that looks for an earlier copy of a mail: no
  // request to send it has left, so it must not ask later whether it went out.
  for (const std::string token : {"probe-0", "probe-1", "probe-2"}) {
    u.server.verzoegerung(std::chrono::seconds(2));
    const bool in_der_probe = korbel_app::api::absturz::starten_und_toeten_bei(
        "Absturz.Kind",
        {"KORBEL_ABSTURZ_DIR=" + dir.pfad().string(), "KORBEL_ABSTURZ_URL=" + u.server.basis_url(),
         "KORBEL_ABSTURZ_CA=" + u.server.ca_datei(), "KORBEL_ABSTURZ_TOKEN=" + u.server.optionen().token,
         "KORBEL_ABSTURZ_PROBE=" + token},
        "KORBEL_ABSTURZ_FD", [&] {
          const auto alle = u.server.anfragen();
          return std::any_of(alle.begin(), alle.end(), [&](const korbel_testing::GraphAnfrage& a) {
            return a.methode == "GET" && a.ziel.find(token) != std::string::npos;
          });
        });
    u.server.verzoegerung(std::chrono::milliseconds(0));
    EXPECT_TRUE(in_der_probe) << token;
  }
  auto api = kern_zu(dir.pfad(), u.transport);
  ASSERT_TRUE(api);
  grundlos += korbel_app::api::absturz::ausschoepfen(*api, ich, jetzt + runden + 10, angekommen);
  EXPECT_EQ(grundlos, 0u);

  std::map<std::string, int> gesendet;
  for (const auto& betreff : u.server.gesendet()) ++gesendet[betreff];
  std::map<std::string, int> entwuerfe;
  for (const auto& j : u.server.nachrichten(u.server.ordner_id("drafts"))) ++entwuerfe[j["subject"]];
  int doppelt = 0;
  int verloren = 0;
  korbel_app::api::absturz::post_zaehlen(gesendet, entwuerfe, runden, doppelt, verloren);
  for (const char* probe : {"Probe probe-0", "Probe probe-1", "Probe probe-2"}) EXPECT_EQ(gesendet[probe], 1) << probe;
  // Marks as last queued.
  for (int i = 0; i < nachrichten; ++i) {
    const auto [stern, gelesen] = korbel_app::api::absturz::letzte_marken(i, runden);
    const auto j = u.server.nachricht(ids[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(j) << i;
    if (((*j)["flag"]["flagStatus"] == "flagged") != stern) {
      ADD_FAILURE() << "Markierung von Brief " << i;
      ++verloren;
    }
    if ((*j)["isRead"].get<bool>() != gelesen) {
      ADD_FAILURE() << "Lesemarke von Brief " << i;
      ++verloren;
    }
  }
  // Moves and deletions carried out exactly once.
  std::map<std::string, int> im_archiv;
  for (const auto& j : u.server.nachrichten(archiv)) ++im_archiv[j["subject"]];
  for (int r = 0; r < runden; ++r) {
    if (korbel_app::api::absturz::verschiebt(r)) {
      const auto nr = korbel_app::api::absturz::verschoben_nr(r);
      EXPECT_EQ(im_archiv["Brief " + std::to_string(nr)], 1) << nr;
      EXPECT_FALSE(u.server.nachricht(ids[nr]));
    }
    if (korbel_app::api::absturz::loescht(r)) {
      EXPECT_FALSE(u.server.nachricht(ids[korbel_app::api::absturz::geloescht_nr(r)]));
    }
  }
  EXPECT_EQ(doppelt, 0);
  EXPECT_EQ(verloren, 0);
}

// Killed while a mail of 8 MB goes up, at a random point of its upload (a relay in front of the server hands the
// bytes on slowly and counts them): killed before the request's last piece can have left, the mail is not marked
// as possibly sent and goes out later without a question; killed later, it may ask. Never is it sent twice.
TEST(Absturz, ImHochladenGetoetetFragtNurWennDieGanzeAnfrageHinausSeinKann) {
  testhilfe::Umgebung u{korbel_testing::FakeGraph::Optionen{.token = "zugangs-token"}};
  korbel_app::api::testhilfe::Verzeichnis dir;
  constexpr std::size_t groesse = 8'000'000;
  constexpr int runden_hoch = 6;
  korbel_testing::Durchreiche durch({.ziel_port = korbel_testing::Durchreiche::port_aus(u.server.basis_url()),
                                     .pause = std::chrono::milliseconds(2),
                                     .empfangspuffer = 64 * 1024});
  std::mt19937 zufall(20261217);
  const int frueh = korbel_app::api::absturz::im_hochladen_toeten(
      durch, groesse / 3 * 4, runden_hoch, zufall, "Absturz.Kind",
      [&](const std::string& token) {
        return std::vector<std::string>{"KORBEL_ABSTURZ_DIR=" + dir.pfad().string(),
                                        "KORBEL_ABSTURZ_URL=" + durch.umleiten(u.server.basis_url()),
                                        "KORBEL_ABSTURZ_CA=" + u.server.ca_datei(),
                                        "KORBEL_ABSTURZ_TOKEN=" + u.server.optionen().token,
                                        "KORBEL_ABSTURZ_PROBE=" + token,
                                        "KORBEL_ABSTURZ_GROESSE=" + std::to_string(groesse)};
      },
      [&](const std::string& token) {
        auto api = kern_zu(dir.pfad(), u.transport);
        return api && korbel_app::api::absturz::versucht(*api, ich, token);
      });
  EXPECT_GT(frueh, 0);
  auto api = kern_zu(dir.pfad(), u.transport);
  ASSERT_TRUE(api);
  korbel_app::api::absturz::nur_ausgang_leeren(*api, ich, jetzt);
  std::map<std::string, int> gesendet;
  for (const auto& betreff : u.server.gesendet()) ++gesendet[betreff];
  EXPECT_EQ(u.server.gesendet().size(), static_cast<std::size_t>(runden_hoch));
  for (int r = 0; r < runden_hoch; ++r) EXPECT_EQ(gesendet["Probe gross-" + std::to_string(r)], 1) << r;
}

}  // namespace
}  // namespace korbel_graph
