#pragma once
// For the Graph backend's tests only: a backend over the real HTTP transport against the fake Graph server, and a
// token source the tests control.
#include <atomic>
#include <memory>
#include <stop_token>
#include <string>

#include "graph/backend.hpp"
#include "graph/transport.hpp"
#include "plattform/http.hpp"
#include "testing/fake_graph.hpp"

namespace korbel_graph::testhilfe {

class FesteQuelle final : public transport::TokenQuelle {
 public:
  explicit FesteQuelle(std::string token) : token_(std::move(token)) {}
  std::expected<std::string, transport::TransportFehler> token() override {
    ++abrufe;
    if (versagen) return std::unexpected(transport::TransportFehler::anmeldung("Die Anmeldung ist abgelaufen."));
    return token_;
  }
  std::atomic<bool> versagen{false};
  std::atomic<int> abrufe{0};

 private:
  std::string token_;
};

struct Umgebung {
  // How long an answer may keep silent; answers of tens of megabytes take their time on a loaded machine.
  std::chrono::milliseconds geduld{10'000};
  // What one answer may cost; small ones let the paths of answers too large run in moments.
  transport::Grenzen grenzen;
  korbel_testing::FakeGraph server;
  // Stopped, the waits between the transport's calls end: the program quits.
  std::stop_source halt;
  std::shared_ptr<FesteQuelle> quelle = std::make_shared<FesteQuelle>(server.optionen().token);
  std::shared_ptr<transport::HttpTransport> transport = transport::HttpTransport::neu(
      quelle, transport::Optionen{.basis_url = server.basis_url(),
                                  .client = korbel_plattform::http::curl_client({.ca_datei = server.ca_datei()}),
                                  .verbindungsfrist = std::chrono::seconds(5),
                                  .stillstandsfrist = geduld,
                                  .grenzen = grenzen,
                                  .stopp = halt.get_token()});
  std::string ich = "nutzer@example.org";

  Umgebung() = default;
  explicit Umgebung(korbel_testing::FakeGraph::Optionen o, std::chrono::milliseconds g = std::chrono::seconds(10),
                    transport::Grenzen gr = {})
      : geduld(g), grenzen(gr), server(std::move(o)) {}

  std::shared_ptr<backend::GraphBackend> backend() { return backend::GraphBackend::neu(transport, ich); }
};

}  // namespace korbel_graph::testhilfe
