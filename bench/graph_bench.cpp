// Graph benchmark: fills the fake Graph server with N synthetic messages in three folders, then runs the first
// account synchronisation through the core (Graph backend over the real HTTPS transport into a fresh data
// directory: store, full-text index, vectors), and replays an outbox of read marks, flags, moves and sends with
// 20 ms added to every answer. Prints messages per second of the run and changes per second of the replay.
//
//   graph_bench [N]   (N defaults to 20000)
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "app/api.hpp"
#include "core/mutation_json.hpp"
#include "graph/backend.hpp"
#include "graph/transport.hpp"
#include "testing/fake_graph.hpp"

namespace {

namespace api = korbel_app::api;
namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;
using Uhr = std::chrono::steady_clock;

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr std::string_view themen[] = {"Angebot",   "Rechnung", "Projektplan",     "Besprechung", "Urlaubsantrag",
                                       "Lieferung", "Vertrag",  "Quartalsbericht", "Einladung",   "Reisekosten"};

class Verzeichnis {
 public:
  Verzeichnis() {
    std::string muster = (std::filesystem::temp_directory_path() / "korbel-graph-bench-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  ~Verzeichnis() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

class Quelle final : public korbel_graph::transport::TokenQuelle {
 public:
  explicit Quelle(std::string t) : t_(std::move(t)) {}
  std::expected<std::string, korbel_graph::transport::TransportFehler> token() override { return t_; }

 private:
  std::string t_;
};

korbel_testing::GraphPost nachricht(std::size_t i, std::int64_t jetzt) {
  korbel_testing::GraphPost p;
  const std::string_view thema = themen[i % std::size(themen)];
  p.betreff = std::string(thema) + " Nr. " + std::to_string(i);
  p.von = "absender" + std::to_string(i % 97) + "@example.org";
  p.text = "Guten Tag,\n\nanbei die Unterlagen zu " + p.betreff +
           ". Bitte prüfen Sie die Zahlen bis Freitag und melden Sie sich bei Rückfragen.\n\nViele Grüße";
  p.gelesen = i % 3 != 0;
  p.empfangen = jetzt - static_cast<std::int64_t>(i) * 60'000;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
  const std::int64_t jetzt = 1'700'000'000'000;
  korbel_testing::FakeGraph server(korbel_testing::FakeGraph::Optionen{.token = "bench-token", .seitengroesse = 100});
  const std::string ordner[] = {server.ordner_id("inbox"), server.ordner_anlegen(server.ordner_id("inbox"), "Projekte"),
                                server.ordner_id("archive")};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(server.ablegen(ordner[i % 3], nachricht(i, jetzt)));

  auto transport = korbel_graph::transport::HttpTransport::neu(
      std::make_shared<Quelle>("bench-token"),
      korbel_graph::transport::Optionen{.basis_url = server.basis_url(),
                                        .client = korbel_plattform::http::curl_client({.ca_datei = server.ca_datei()}),
                                        .verbindungsfrist = std::chrono::seconds(10),
                                        .stillstandsfrist = std::chrono::seconds(60)});
  const std::string ich = "nutzer@example.org";
  Verzeichnis dir;
  auto kern = api::Api::mit_backend(
      dir.pfad(), std::make_unique<kb::Geteilt>(korbel_graph::backend::GraphBackend::neu(transport, ich)), ich, ich);
  if (!kern) {
    std::fprintf(stderr, "%s\n", kern.error().text().c_str());
    return 1;
  }
  const auto t0 = Uhr::now();
  auto erst = kern->sync_now(jetzt);
  const double dauer = sekunden(Uhr::now() - t0);
  if (!erst) {
    std::fprintf(stderr, "%s\n", erst.error().text().c_str());
    return 1;
  }
  std::printf("Erster Abgleich: %zu Nachrichten in %.2f s, %.0f Nachrichten/s (%zu Anfragen)\n",
              static_cast<std::size_t>(erst->upserted), dauer, static_cast<double>(erst->upserted) / dauer,
              server.anfragen().size());

  // Outbox replay: every answer 20 ms late.
  const std::size_t aenderungen = std::min<std::size_t>(n, 200);
  for (std::size_t i = 0; i < aenderungen; ++i) {
    const std::string token = "bench-" + std::to_string(i);
    kb::Mutation m;
    switch (i % 4) {
      case 0: m = kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(ids[i]), true}}; break;
      case 1: m = kb::Mutation{kb::Mutation::Flag{ki::ItemId(ids[i]), true}}; break;
      case 2: m = kb::Mutation{kb::Mutation::Move{ki::ItemId(ids[i]), ki::FolderId(ordner[2])}}; break;
      default:
        m = kb::Mutation{kb::Mutation::Send{token, "Subject: Antwort " + std::to_string(i) + "\r\n\r\nDanke.\r\n"}};
        break;
    }
    if (!kern->store().enqueue(token, ich, kb::mutation_json(m), jetzt)) return 1;
  }
  server.verzoegerung(std::chrono::milliseconds(20));
  server.protokoll_leeren();
  const auto t1 = Uhr::now();
  auto flush = kern->engine().flush_outbox(jetzt, static_cast<std::uint32_t>(aenderungen));
  const double replay = sekunden(Uhr::now() - t1);
  if (!flush) return 1;
  std::printf("Postausgang mit 20 ms Verzögerung: %zu von %zu Änderungen in %.2f s, %.1f Änderungen/s (%zu Anfragen)\n",
              static_cast<std::size_t>(flush->applied), aenderungen, replay,
              static_cast<double>(flush->applied) / replay, server.anfragen().size());
  return 0;
}
