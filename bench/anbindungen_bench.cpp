// Company integrations: an MCP tool call round trip against a server built with the official TypeScript SDK, a
// REST call against the loopback HTTPS fake (p50/p95 of RUNS runs each), reading a 2 MiB event stream, and reading
// a key of 64 pieces from the in-memory keychain.
//   anbindungen_bench [RUNS]      (run from the checkout or its build folder, so ui/e2e is found)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/anbindungen.hpp"
#include "app/anbindungen/testhilfe.hpp"
#include "app/anbindungen/transport.hpp"
#include "plattform/schluesselbund.hpp"
#include "testing/fake_firmensystem.hpp"

namespace ab = korbel_app::anbindungen;
namespace tp = korbel_app::anbindungen::transport;
namespace http = korbel_plattform::http;
using nlohmann::json;
using Uhr = std::chrono::steady_clock;

namespace {

double ms_seit(Uhr::time_point t) { return std::chrono::duration<double, std::milli>(Uhr::now() - t).count(); }

void melden(const char* was, std::vector<double> werte) {
  std::sort(werte.begin(), werte.end());
  const auto p = [&](double q) {
    return werte[std::min(werte.size() - 1, static_cast<std::size_t>(q * werte.size()))];
  };
  std::printf("%-46s n=%3zu  p50 %8.2f ms  p95 %8.2f ms\n", was, werte.size(), p(0.5), p(0.95));
}

template <class F>
std::vector<double> messen(int runden, F&& f) {
  std::vector<double> werte;
  for (int i = 0; i < runden; ++i) {
    const auto t = Uhr::now();
    if (!f()) {
      std::fprintf(stderr, "Lauf %d fehlgeschlagen\n", i);
      std::exit(1);
    }
    werte.push_back(ms_seit(t));
  }
  return werte;
}

// An answer stream that hands out a prepared body in pieces of 16 KiB.
class Strom final : public http::Antwortstrom {
 public:
  explicit Strom(const std::string& text) : text_(text) {}
  std::uint16_t status() const override { return 200; }
  const http::Kopfzeilen& kopfzeilen() const override { return kopf_; }
  std::expected<http::Stueck, http::Fehler> lesen(std::chrono::milliseconds) override {
    if (pos_ >= text_.size()) return http::Stueck{http::Stueck::Art::Ende, {}};
    const auto n = std::min<std::size_t>(16 * 1024, text_.size() - pos_);
    http::Stueck s{http::Stueck::Art::Daten, text_.substr(pos_, n)};
    pos_ += n;
    return s;
  }

 private:
  const std::string& text_;
  http::Kopfzeilen kopf_;
  std::size_t pos_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;

  // REST against the loopback HTTPS fake.
  {
    korbel_testing::FakeFirmensystem fake;
    fake.behandeln([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"treffer":[{"text":"Brückner Hochbau GmbH","titel":"K-1001"}]})", "application/json");
    });
    tp::client_einstellungen_setzen({fake.ca_datei()});
    auto v = ab::testhilfe::lesende_verbindung(fake.url("/api"));
    auto& t = v.werkzeuge[0];
    t.pfad = "/suche";
    t.parameter = {{"q", "frage"}};
    melden("REST-Aufruf (HTTPS-Attrappe)", messen(runden, [&] {
             json a = {{"frage", "Brückner"}};
             return v.vorbereiten(t, a) && v.ausfuehren(t, a, std::nullopt);
           }));
    tp::client_einstellungen_setzen({});
  }

  // MCP against the SDK server: a whole execution (initialize, initialized, tools/list, tools/call, DELETE).
  {
    korbel_testing::SdkFirmensystem server;
    if (!server.laeuft()) {
      std::printf("MCP-Aufruf: übersprungen (node oder ui/node_modules fehlt)\n");
    } else {
      ab::Verbindung v;
      v.kennung = "sdk";
      v.name = "SDK";
      v.protokoll = ab::Protokoll::Mcp;
      v.basisUrl = server.url();
      v.aktiv = true;
      auto w = v.entdecken(std::nullopt);
      if (!w) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
      }
      v.werkzeuge = {(*w)[0]};
      v.werkzeuge[0].aktiv = true;
      melden("MCP-Werkzeugaufruf (SDK-Server, ganze Sitzung)", messen(runden, [&] {
               json a = {{"frage", "brückner"}};
               return v.vorbereiten(v.werkzeuge[0], a) && v.ausfuehren(v.werkzeuge[0], a, std::nullopt);
             }));
    }
  }

  // A 2 MiB event stream: progress notifications, then the answer.
  {
    std::string text;
    const std::string fortschritt = "event: message\ndata: " +
                                    json{{"jsonrpc", "2.0"},
                                         {"method", "notifications/progress"},
                                         {"params", {{"progress", 1}, {"message", std::string(180, 'x')}}}}
                                        .dump() +
                                    "\n\n";
    const std::string antwort =
        "data: " + json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"ok", true}}}}.dump() + "\n\n";
    while (text.size() + fortschritt.size() + antwort.size() <= tp::kHoechstAntwort) text += fortschritt;
    text += antwort;
    melden("Ereignisstrom lesen (2 MiB)", messen(std::max(10, runden / 5), [&] {
             Strom s(text);
             auto r = tp::ereignisse_lesen(s, 7);
             return r.has_value();
           }));
  }

  // A key of 64 pieces (the most a reader accepts) from the in-memory keychain.
  {
    const auto dir = std::filesystem::temp_directory_path() / "anbindungen-bench";
    std::filesystem::create_directories(dir);
    auto bund = std::make_shared<korbel_plattform::schluesselbund::Speicherschluesselbund>();
    ab::schluesselbund_setzen(bund);
    const auto haupt = ab::tresor(dir, "crm");
    for (int i = 0; i < 64; ++i) {
      auto e = ab::tresor(dir, "crm#" + std::to_string(i));
      (void)bund->schreiben(e->dienst, e->konto, std::string(500, static_cast<char>('a' + i % 26)));
    }
    (void)bund->schreiben(haupt->dienst, haupt->konto, "#pavon-anbindung-v1:64");
    melden("Schlüssel aus 64 Teilen lesen (Speicher)", messen(runden, [&] {
             auto k = ab::schluessel_lesen(dir, "crm");
             return k && *k && (*k)->size() == 32'000;
           }));
    ab::schluesselbund_setzen(nullptr);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
