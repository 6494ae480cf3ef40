#include "shell/front/browser.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "basis/base64.hpp"
#include "shell/front/dateien.hpp"
#include "shell/front/extern.hpp"
#include "shell/front/fensterlabel.hpp"

namespace korbel::front {

namespace {

constexpr std::string_view kVerweigert = "Zugriff verweigert.";
constexpr std::string_view kKeks = "korbel_sitzung";
constexpr std::string_view kBrueckePfad = "/__korbel/bruecke";
constexpr std::string_view kAufrufPfad = "/__korbel/aufruf";
/// Longest a bridge request waits for its answer before the page is told the core did not answer.
constexpr auto kAntwortFrist = std::chrono::minutes(15);

bool gleich_geheim(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view keks_wert(std::string_view kopf, std::string_view name) {
  while (!kopf.empty()) {
    const auto ende = kopf.find(';');
    std::string_view teil = kopf.substr(0, ende);
    kopf = ende == std::string_view::npos ? std::string_view{} : kopf.substr(ende + 1);
    while (!teil.empty() && teil.front() == ' ') teil.remove_prefix(1);
    if (teil.size() > name.size() && teil.starts_with(name) && teil[name.size()] == '=') {
      return teil.substr(name.size() + 1);
    }
  }
  return {};
}

// Bodies go out through a content provider of known length: the server library would otherwise
// compress every text answer anew on each request.
void senden(httplib::Response& res, std::string inhalt, std::string_view art) {
  auto geteilt = std::make_shared<std::string>(std::move(inhalt));
  if (geteilt->empty()) return res.set_content("", std::string(art));
  res.set_content_provider(geteilt->size(), std::string(art),
                           [geteilt](std::size_t anfang, std::size_t laenge, httplib::DataSink& senke) {
                             return senke.write(geteilt->data() + anfang, std::min(laenge, geteilt->size() - anfang));
                           });
}

void text_antwort(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  senden(res, std::string(text), "text/plain; charset=utf-8");
}

/// Where answers are handed over from whatever thread the core answers on. Shared with the answer
/// callbacks, so that a late answer after the front-end stopped touches nothing that is gone.
struct Post {
  std::mutex sperre;
  std::condition_variable wecker;
  bool endet = false;
};

}  // namespace

struct BrowserFront::Innen {
  Befehlsziel& ziel;
  const Dateitabelle& dateien;
  httplib::Server server;
  std::thread faden;
  unsigned short port = 0;
  std::string schluessel;
  std::string host;
  std::string herkunft;
  std::atomic<bool> fertig{false};
  std::shared_ptr<Post> post = std::make_shared<Post>();

  Innen(Befehlsziel& z, const Dateitabelle& d) : ziel(z), dateien(d) {}

  void bearbeiten(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (req.get_header_value("Host") != host) return text_antwort(res, 403, kVerweigert);
    if (req.path == "/" && req.has_param("schluessel")) return anmelden(req, res);
    if (!gleich_geheim(keks_wert(req.get_header_value("Cookie"), kKeks), schluessel)) {
      return text_antwort(res, 403, kVerweigert);
    }
    if (req.method == "POST") {
      if (req.get_header_value("Origin") != herkunft) return text_antwort(res, 403, kVerweigert);
      if (req.path == kAufrufPfad) return aufrufen(req, res);
      return text_antwort(res, 404, "Nicht gefunden.");
    }
    if (req.method != "GET" && req.method != "HEAD") return text_antwort(res, 405, "Methode nicht erlaubt.");
    res.set_header("Cache-Control", "no-cache");
    if (req.path == kBrueckePfad) return senden(res, R"({"live":true})", "application/json");
    auto datei = ausliefern(dateien, req.path);
    if (!datei) return text_antwort(res, 404, "Nicht gefunden.");
    if (!datei->sicherheitsregel.empty()) res.set_header("Content-Security-Policy", datei->sicherheitsregel);
    senden(res, std::move(datei->inhalt), datei->art);
  }

  void anmelden(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" || !gleich_geheim(req.get_param_value("schluessel"), schluessel)) {
      return text_antwort(res, 403, kVerweigert);
    }
    res.status = 303;
    res.set_header("Location", "/");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kKeks, schluessel));
  }

  void aufrufen(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const auto rumpf = nlohmann::ordered_json::parse(req.body, nullptr, false);
    const auto fenster = req.get_header_value("X-Korbel-Fenster");
    if (rumpf.is_discarded() || !rumpf.is_object() || !rumpf.contains("cmd") || !rumpf["cmd"].is_string() ||
        (rumpf.contains("args") && !rumpf["args"].is_object() && !rumpf["args"].is_null()) ||
        (!fenster.empty() && !ist_fensterlabel(fenster))) {
      return text_antwort(res, 400, "Ungültiger Aufruf.");
    }
    Aufruf aufruf{fenster.empty() ? "main" : fenster, rumpf["cmd"].get<std::string>(), "{}"};
    if (rumpf.contains("args") && rumpf["args"].is_object()) aufruf.argumente = rumpf["args"].dump();

    auto kasten = std::make_shared<std::optional<Antwort>>();
    ziel.aufrufen(std::move(aufruf), [p = post, kasten](Antwort antwort) {
      {
        std::lock_guard lock(p->sperre);
        if (kasten->has_value()) return;
        *kasten = std::move(antwort);
      }
      p->wecker.notify_all();
    });
    std::unique_lock lock(post->sperre);
    post->wecker.wait_for(lock, kAntwortFrist, [&] { return kasten->has_value() || post->endet; });
    if (!kasten->has_value()) {
      // The program ends or the core never answered: the page still gets its one answer. A plain
      // body, since the server stops streaming bodies once it is told to stop.
      return res.set_content(post->endet ? R"({"err":"Die Verbindung zum Kern ist abgerissen."})"
                                         : R"({"err":"Der Kern hat nicht rechtzeitig geantwortet."})",
                             "application/json");
    }
    const Antwort& a = **kasten;
    senden(res, fmt::format(R"({{"{}":{}}})", a.ok ? "ok" : "err", a.json.empty() ? "null" : a.json),
           "application/json");
  }
};

std::expected<std::unique_ptr<BrowserFront>, std::string> BrowserFront::starten(Befehlsziel& ziel,
                                                                                const Dateitabelle& dateien,
                                                                                unsigned short port,
                                                                                std::size_t rumpf_grenze) {
  auto innen = std::make_unique<Innen>(ziel, dateien);
  std::string zufall(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(zufall.data()), static_cast<int>(zufall.size())) != 1) {
    return std::unexpected(std::string("Für die Browser-Oberfläche fehlt ein Zufallsschlüssel."));
  }
  innen->schluessel = korbel_basis::hex::kodieren(zufall);

  Innen* roh = innen.get();
  auto weiter = [roh](const httplib::Request& req, httplib::Response& res) { roh->bearbeiten(req, res); };
  const std::string alles = ".*";
  auto& s = innen->server;
  s.Get(alles, weiter);
  s.Post(alles, weiter);
  s.Put(alles, weiter);
  s.Patch(alles, weiter);
  s.Delete(alles, weiter);
  s.Options(alles, weiter);
  s.set_payload_max_length(rumpf_grenze);
  s.set_keep_alive_timeout(2);
  s.set_tcp_nodelay(true);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(30, 0);
  // Calls wait for their answer on a server thread: room for slow commands beside the polls.
  s.new_task_queue = [] { return new httplib::ThreadPool(24); };
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
    text_antwort(res, res.status, res.status == 413 ? "Die Anfrage ist zu groß." : "Ungültige Anfrage.");
    return httplib::Server::HandlerResponse::Handled;
  }));

  const int gebunden = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
  if (gebunden <= 0) {
    return std::unexpected(port == 0 ? std::string("Die Browser-Oberfläche fand keinen freien Port auf 127.0.0.1.")
                                     : fmt::format("Der Port {} auf 127.0.0.1 ist belegt.", port));
  }
  innen->port = static_cast<unsigned short>(gebunden);
  innen->host = fmt::format("127.0.0.1:{}", gebunden);
  innen->herkunft = "http://" + innen->host;
  innen->faden = std::thread([roh] {
    roh->server.listen_after_bind();
    roh->fertig = true;
  });
  return std::unique_ptr<BrowserFront>(new BrowserFront(std::move(innen)));
}

BrowserFront::BrowserFront(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

BrowserFront::~BrowserFront() { stoppen(); }

unsigned short BrowserFront::port() const { return innen_->port; }

const std::string& BrowserFront::schluessel() const { return innen_->schluessel; }

std::string BrowserFront::adresse() const {
  return fmt::format("http://127.0.0.1:{}/?schluessel={}", innen_->port, innen_->schluessel);
}

void BrowserFront::stoppen() {
  if (!innen_->faden.joinable()) return;
  {
    std::lock_guard lock(innen_->post->sperre);
    innen_->post->endet = true;
  }
  innen_->post->wecker.notify_all();
  // stop() only takes effect once the listening loop runs; it may also have ended on its own.
  while (!innen_->server.is_running() && !innen_->fertig.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  innen_->server.stop();
  innen_->faden.join();
}

void BrowserFront::extern_oeffnen(const std::string& adresse) { front::extern_oeffnen(adresse); }

}  // namespace korbel::front
