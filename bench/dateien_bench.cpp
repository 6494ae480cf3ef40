// File-side benchmark:
//   1. forwarding a mail with 25 MB of attachments (five of 5 MB): the worker fetches them through the core over a
//      fake mailbox, then `senden` takes them over and queues the message; time and growth of the peak resident size;
//   2. the media server on a 64 MB file: latency of a seek (a 64 KB range at a random place), p50/p99 over 200
//      requests, and the throughput of one whole-file GET.
//
//   dateien_bench
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "app/api.hpp"
#include "basis/json/baum.hpp"
#include "shell/app_state.hpp"
#include "shell/dateien/medienserver.hpp"
#include "shell/dateien/weiterleitung.hpp"
#include "shell/laufzeit.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_backend.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
namespace km = korbel_core::model;

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

long spitze_kb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

korbel::Antwort rufen(korbel::Verteiler& v, std::string befehl, std::string argumente) {
  std::promise<korbel::Antwort> p;
  auto f = p.get_future();
  auto geteilt = std::make_shared<std::promise<korbel::Antwort>>(std::move(p));
  v.aufrufen(korbel::Aufruf{"main", std::move(befehl), std::move(argumente)},
             [geteilt](korbel::Antwort a) { geteilt->set_value(std::move(a)); });
  return f.get();
}

// Bytes read from one request on a fresh connection, until the server closes.
std::size_t holen(std::uint16_t port, const std::string& anfrage) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  (void)::send(fd, anfrage.data(), anfrage.size(), MSG_NOSIGNAL);
  std::vector<char> b(256 * 1024);
  std::size_t n = 0;
  for (;;) {
    const auto r = ::recv(fd, b.data(), b.size(), 0);
    if (r <= 0) break;
    n += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return n;
}

}  // namespace

int main() {
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-dateien-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) return 1;
  const std::filesystem::path dir = muster;
  const std::string konto = "ich@firma.de";
  std::mt19937 zufall(7);
  {
    auto fake = std::make_shared<korbel_testing::FakeBackend>();
    auto api =
        korbel_app::api::Api::mit_backend(dir, std::make_unique<korbel_core::backend::Geteilt>(fake), konto, konto);
    auto leser = korbel::Leser::oeffnen(dir);
    if (!api || !leser) return 1;
    (void)api->konto_merken(konto);
    km::Message m;
    m.id = korbel_core::ids::ItemId("M1");
    m.account = korbel_core::ids::AccountId(konto);
    m.folder = korbel_core::ids::FolderId("INBOX");
    m.from = km::Address{"Anna", "anna@x.de"};
    m.subject = "Pläne";
    m.has_attachments = true;
    for (int i = 0; i < 5; ++i) {
      std::string daten(5u * 1024 * 1024, '\0');
      for (auto& c : daten) c = static_cast<char>(zufall());
      m.anhaenge.push_back({fmt::format("a{}", i), fmt::format("plan-{}.pdf", i), "application/pdf", daten.size()});
      fake->anhang_setzen(m.id, fmt::format("a{}", i), {"application/pdf", std::move(daten)});
    }
    (void)leser->store().upsert_message(m);

    korbel::AppState s;
    s.kern = std::make_shared<korbel::Kern>(std::move(*api));
    s.leser = korbel::geteilt<korbel::Leser>(std::move(*leser));
    s.leser_hintergrund = s.leser;
    s.hinweis = korbel::geteilt<std::optional<std::string>>();
    s.stand = std::make_shared<std::atomic<std::uint64_t>>(0);
    s.fortschritt = korbel::geteilt<korbel_app::dto::FortschrittDto>();
    korbel::Laufzeit laufzeit{2, 8};
    korbel::Verteiler v(&s, laufzeit);

    const long vorher = spitze_kb();
    const auto t = Uhr::now();
    auto a = rufen(v, "weiterleitung_vorbereiten", R"({"id":"M1"})");
    laufzeit.abwarten();
    const double geholt_ms = ms_seit(t);
    const auto marke = korbel_basis::json::aus_eigenem_text(a.json).at("marke").get<std::string>();
    const auto t2 = Uhr::now();
    auto gesendet = rufen(
        v, "senden",
        nlohmann::json{{"an", {"bea@x.de"}}, {"betreff", "WG: Pläne"}, {"html", "<p>s.u.</p>"}, {"uebernahme", marke}}
            .dump());
    const double senden_ms = ms_seit(t2);
    laufzeit.abwarten();
    std::printf("forward 25 MB (5 x 5 MB): fetched in %.0f ms, senden answered in %.0f ms (%s), peak +%ld MB\n",
                geholt_ms, senden_ms, gesendet.ok ? "ok" : gesendet.json.c_str(), (spitze_kb() - vorher) / 1024);
  }

  {
    const auto film = dir / "film.mp4";
    {
      std::ofstream f(film, std::ios::binary);
      std::string block(1024 * 1024, 'v');
      for (int i = 0; i < 64; ++i) f << block;
    }
    auto server = korbel::medien::Server::starten();
    if (!server) return 1;
    const auto url = *(*server)->freigeben(film, "video/mp4");
    const auto token = url.substr(url.rfind('/') + 1);
    std::vector<double> zeiten;
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t start = zufall() % (64u * 1024 * 1024 - 65536);
      const auto t = Uhr::now();
      holen((*server)->port(),
            fmt::format("GET /{} HTTP/1.1\r\nRange: bytes={}-{}\r\n\r\n", token, start, start + 65535));
      zeiten.push_back(ms_seit(t));
    }
    std::sort(zeiten.begin(), zeiten.end());
    const auto t = Uhr::now();
    const auto n = holen((*server)->port(), fmt::format("GET /{} HTTP/1.1\r\n\r\n", token));
    const double ms = ms_seit(t);
    std::printf(
        "media server: seek (64 KB range) p50 %.2f ms, p99 %.2f ms; whole 64 MB file %.0f ms (%.0f MB/s, %zu bytes)\n",
        zeiten[100], zeiten[198], ms, 64.0 / (ms / 1000.0), n);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
