// The core killed (SIGKILL) at random points of its sync and outbox replay against the fake Graph server, with lost
// answers, busy probes and refusals injected between them; afterwards the outbox is drained as a user would and the
// server is compared with what was queued: every mail sent once, every draft stored once, every mark as last set,
// every move and deletion carried out. Each run is a child process (this test binary, filtered to the child test
// below), so that the kill leaves the data directory exactly as a crash would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/api/lauf_testhilfe.hpp"
#include "core/mutation_json.hpp"
#include "graph/testhilfe.hpp"

extern char** environ;

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
using korbel_testing::GraphPost;
using korbel_testing::GraphStoerung;
namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;

constexpr std::int64_t jetzt = 1'700'000'000'000;
constexpr int runden = 30;
constexpr int nachrichten = 6;
const std::string ich = "nutzer@example.org";

std::vector<std::string> zerlegen(const std::string& text) {
  std::vector<std::string> r;
  std::size_t ab = 0;
  while (ab <= text.size()) {
    const auto komma = text.find(',', ab);
    r.push_back(text.substr(ab, komma == std::string::npos ? std::string::npos : komma - ab));
    if (komma == std::string::npos) break;
    ab = komma + 1;
  }
  return r;
}

// What round `r` queues, the same in every run: a mail, a draft, a flag and a read mark of message r % 6 (each
// set to a value that changes from round to round), and in some rounds a move or a deletion of a message of its
// own. `ids`: the six inbox messages, then the messages to move and to delete.
struct Auftrag {
  std::string token;
  kb::Mutation mutation;
};
std::vector<Auftrag> auftraege(int r, const std::vector<std::string>& ids, const std::string& archiv) {
  const std::string n = std::to_string(r);
  const std::string& ziel = ids.at(static_cast<std::size_t>(r % nachrichten));
  std::vector<Auftrag> a{
      {"senden-" + n, kb::Mutation{kb::Mutation::Send{"senden-" + n, "Subject: Runde " + n + "\r\n\r\nText\r\n"}}},
      {"entwurf-" + n,
       kb::Mutation{kb::Mutation::SaveDraft{"entwurf-" + n, "Subject: Entwurf " + n + "\r\n\r\nText\r\n"}}},
      // Each mark twice, the first time the other way round: the last one queued decides.
      {"stern-" + n + "-1", kb::Mutation{kb::Mutation::Flag{ki::ItemId(ziel), (r / nachrichten) % 2 == 1}}},
      {"stern-" + n + "-2", kb::Mutation{kb::Mutation::Flag{ki::ItemId(ziel), (r / nachrichten) % 2 == 0}}},
      {"lesen-" + n + "-1", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(ziel), (r / nachrichten) % 2 == 0}}},
      {"lesen-" + n + "-2", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(ziel), (r / nachrichten) % 2 == 1}}},
  };
  if (r % 5 == 1) {
    a.push_back({"ruecke-" + n,
                 kb::Mutation{kb::Mutation::Move{ki::ItemId(ids.at(nachrichten + r / 5)), ki::FolderId(archiv)}}});
  }
  if (r % 5 == 3) {
    a.push_back({"weg-" + n, kb::Mutation{kb::Mutation::Delete{ki::ItemId(ids.at(nachrichten + 6 + r / 5))}}});
  }
  return a;
}

std::shared_ptr<transport::HttpTransport> transport_zu(const std::string& url, const std::string& ca,
                                                       const std::string& token) {
  return transport::HttpTransport::neu(
      std::make_shared<testhilfe::FesteQuelle>(token),
      transport::Optionen{.basis_url = url,
                          .client = korbel_plattform::http::curl_client({.ca_datei = ca}),
                          .verbindungsfrist = std::chrono::seconds(5),
                          .gesamtfrist = std::chrono::seconds(20),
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

// Queues everything up to round `r` (queuing again adds nothing: the tokens make it idempotent).
void einreihen(Api& api, int r, const std::vector<std::string>& ids, const std::string& archiv) {
  std::int64_t folge = 0;
  for (int i = 0; i <= r; ++i) {
    for (const Auftrag& a : auftraege(i, ids, archiv)) {
      ASSERT_TRUE(api.store().enqueue(a.token, ich, kb::mutation_json(a.mutation), ++folge));
    }
  }
}

// The child: opens the core over the data directory, queues, reports readiness on the pipe and syncs until killed.
TEST(Absturz, Kind) {
  const char* dir = std::getenv("KORBEL_ABSTURZ_DIR");
  if (dir == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const int runde = std::atoi(std::getenv("KORBEL_ABSTURZ_RUNDE"));
  const int meldung = std::atoi(std::getenv("KORBEL_ABSTURZ_FD"));
  const auto ids = zerlegen(std::getenv("KORBEL_ABSTURZ_IDS"));
  auto api = kern_zu(dir, transport_zu(std::getenv("KORBEL_ABSTURZ_URL"), std::getenv("KORBEL_ABSTURZ_CA"),
                                       std::getenv("KORBEL_ABSTURZ_TOKEN")));
  ASSERT_TRUE(api);
  einreihen(*api, runde, ids, std::getenv("KORBEL_ABSTURZ_ARCHIV"));
  const char bereit = 'b';
  ASSERT_EQ(::write(meldung, &bereit, 1), 1);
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
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    std::vector<std::string> umgebung{
        "KORBEL_ABSTURZ_DIR=" + dir.pfad().string(),         "KORBEL_ABSTURZ_RUNDE=" + std::to_string(runde),
        "KORBEL_ABSTURZ_FD=" + std::to_string(rohr[1]),      "KORBEL_ABSTURZ_IDS=" + id_liste,
        "KORBEL_ABSTURZ_URL=" + u.server.basis_url(),        "KORBEL_ABSTURZ_CA=" + u.server.ca_datei(),
        "KORBEL_ABSTURZ_TOKEN=" + u.server.optionen().token, "KORBEL_ABSTURZ_ARCHIV=" + archiv};
    // The child's own run of the test program reports nowhere the parent's does.
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("GTEST_")) umgebung.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : umgebung) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string programm = "/proc/self/exe";
    std::string filter = "--gtest_filter=Absturz.Kind";
    std::vector<char*> argv{programm.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
    pid_t kind = 0;
    ASSERT_EQ(::posix_spawn(&kind, programm.c_str(), &aktionen, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(rohr[1]);

    // Killed at a random point after it queued: mostly while it syncs and replays, sometimes after it ended.
    pollfd p{rohr[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "Kindprozess meldet sich nicht";
    std::this_thread::sleep_for(std::chrono::microseconds(zufall() % 60'000));
    if (::kill(kind, SIGKILL) == 0) ++getoetet;
    int status = 0;
    ::waitpid(kind, &status, 0);
    ::close(rohr[0]);
  }
  EXPECT_GT(getoetet, runden / 2);

  // Drained by the core as a user would: a mail that asks whether it went out is sent again (here it never did,
  // since nobody removes a sent copy).
  auto api = kern_zu(dir.pfad(), u.transport);
  ASSERT_TRUE(api);
  einreihen(*api, runden - 1, ids, archiv);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(api->sync_now(jetzt + runden + i));
    const auto offen = api->store().outbox_offen(ich).value();
    for (const auto& e : offen) {
      if (e.last_error == std::string(kb::rueckfrage_senden) || e.attempts >= korbel_store::versuche_grenze) {
        auto r = api->store().outbox_zuruecksetzen(e.client_token);
        ASSERT_TRUE(r) << r.error().text();
      }
    }
  }
  const auto uebrig = api->store().outbox_offen(ich).value();
  for (const auto& e : uebrig) {
    ADD_FAILURE() << "offen: " << e.client_token << ": " << e.last_error.value_or("");
  }

  std::map<std::string, int> gesendet;
  for (const auto& betreff : u.server.gesendet()) ++gesendet[betreff];
  std::map<std::string, int> entwuerfe;
  for (const auto& j : u.server.nachrichten(u.server.ordner_id("drafts"))) ++entwuerfe[j["subject"]];
  int doppelt = 0;
  int verloren = 0;
  for (int r = 0; r < runden; ++r) {
    for (const auto& [zaehler, betreff] :
         {std::pair{&gesendet, "Runde " + std::to_string(r)}, std::pair{&entwuerfe, "Entwurf " + std::to_string(r)}}) {
      const int n = (*zaehler)[betreff];
      if (n > 1) ADD_FAILURE() << betreff << " " << n << "-mal";
      doppelt += n > 1 ? n - 1 : 0;
      verloren += n == 0 ? 1 : 0;
      if (n == 0) ADD_FAILURE() << betreff << " fehlt";
    }
  }
  // Marks as last queued.
  for (int i = 0; i < nachrichten; ++i) {
    int letzte = i;
    while (letzte + nachrichten < runden) letzte += nachrichten;
    const auto j = u.server.nachricht(ids[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(j) << i;
    const bool stern = (letzte / nachrichten) % 2 == 0;
    const bool gelesen = (letzte / nachrichten) % 2 == 1;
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
    if (r % 5 == 1) {
      const std::string betreff = "Brief " + std::to_string(nachrichten + r / 5);
      EXPECT_EQ(im_archiv[betreff], 1) << betreff;
      EXPECT_FALSE(u.server.nachricht(ids[static_cast<std::size_t>(nachrichten + r / 5)]));
    }
    if (r % 5 == 3) {
      EXPECT_FALSE(u.server.nachricht(ids[static_cast<std::size_t>(nachrichten + 6 + r / 5)]));
    }
  }
  EXPECT_EQ(doppelt, 0);
  EXPECT_EQ(verloren, 0);
}

}  // namespace
}  // namespace korbel_graph
