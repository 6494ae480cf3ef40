#include "shell/front/seitenschemata.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <thread>

#include "basis/base64.hpp"
#include "plattform/leitungen.hpp"

namespace korbel::front {

using korbel_plattform::leitungen::anhalten;
using korbel_plattform::leitungen::WachServer;
namespace {

constexpr std::string_view kVerweigert = "Zugriff verweigert.";

bool gleich_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool gleich_geheim(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Hands one request to the handler and waits for its one answer (the first, if it answers twice).
std::optional<Seitenantwort> bedienen_lassen(const Schema& schema, Seitenanfrage anfrage,
                                             std::chrono::milliseconds frist) {
  auto versprechen = std::make_shared<std::promise<Seitenantwort>>();
  auto einmal = std::make_shared<std::once_flag>();
  auto zukunft = versprechen->get_future();
  schema.bedienen(std::move(anfrage), [versprechen, einmal](Seitenantwort a) {
    std::call_once(*einmal, [&] { versprechen->set_value(std::move(a)); });
  });
  if (zukunft.wait_for(frist) != std::future_status::ready) return std::nullopt;
  return zukunft.get();
}

void text(httplib::Response& res, int status, std::string_view inhalt) {
  res.status = status;
  res.set_content(std::string(inhalt), "text/plain; charset=utf-8");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

struct Seitenserver::Innen {
  Schema schema;
  std::string app_herkunft;
  Seitenregeln regeln;
  std::string host;
  std::string herkunft;
  unsigned short port = 0;
  WachServer server{WachServer::Zeiten{.kopf_frist = std::chrono::milliseconds(10'000),
                                       .leerlauf = std::chrono::milliseconds(2'000),
                                       .verbindungen = 16}};
  std::thread faden;

  /// Decided from the request head alone: the exact host (the capability), no body.
  httplib::Server::HandlerResponse vorpruefen(const httplib::Request& req, httplib::Response& res) {
    WachServer::kopf_gelesen();
    const auto abweisen = [&](int status, std::string_view inhalt) {
      text(res, status, inhalt);
      res.set_header("Connection", "close");
      WachServer::nach_antwort_schliessen();
      return httplib::Server::HandlerResponse::Handled;
    };
    if (req.get_header_value_count("Host") != 1 || !gleich_geheim(req.get_header_value("Host"), host)) {
      return abweisen(403, kVerweigert);
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST")
      return abweisen(405, "Methode nicht erlaubt.");
    // A body only where the scheme takes one, by POST and of an announced length within its limit; any other is
    // refused before it is read.
    if (req.has_header("Transfer-Encoding") || req.has_header("Content-Encoding"))
      return abweisen(400, "Ungültige Anfrage.");
    const auto laenge_text = req.get_header_value("Content-Length");
    if (laenge_text.empty() || laenge_text == "0") return httplib::Server::HandlerResponse::Unhandled;
    std::size_t laenge = 0;
    const auto [ende, fehler] = std::from_chars(laenge_text.data(), laenge_text.data() + laenge_text.size(), laenge);
    if (fehler != std::errc{} || ende != laenge_text.data() + laenge_text.size() ||
        req.get_header_value_count("Content-Length") != 1) {
      return abweisen(400, "Ungültige Anfrage.");
    }
    if (req.method != "POST" || laenge > regeln.rumpf) return abweisen(413, "Die Anfrage ist zu groß.");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  /// A header as the scheme's handler would see it in the desktop window: this listener's origin in the scheme's
  /// form, so that the handler's own origin checks hold unchanged.
  std::string als_schema(std::string_view name, const std::string& wert) const {
    const std::string eigen = schema.name + "://localhost";
    if (gleich_ci(name, "Origin") && wert == herkunft) return eigen;
    if (gleich_ci(name, "Referer") && wert.starts_with(herkunft + "/")) return eigen + wert.substr(herkunft.size());
    return wert;
  }

  void bearbeiten(const httplib::Request& req, httplib::Response& res) {
    Seitenanfrage anfrage;
    anfrage.methode = req.method;
    const std::string_view ziel = req.target;
    anfrage.uri = schema.name + "://localhost" + (ziel.empty() || ziel.front() != '/' ? "/" : "") + std::string(ziel);
    for (const auto& [k, v] : req.headers) anfrage.kopfzeilen.emplace_back(k, als_schema(k, v));
    anfrage.rumpf.assign(req.body.begin(), req.body.end());
    auto antwort = bedienen_lassen(schema, std::move(anfrage), regeln.frist);
    if (!antwort) return text(res, 504, "Die Seite hat nicht geantwortet.");

    res.status = antwort->status;
    std::string art = "application/octet-stream";
    bool regel = false;
    bool nosniff = false;
    for (const auto& [k, v] : antwort->kopfzeilen) {
      if (gleich_ci(k, "Content-Type")) {
        art = v;
      } else if (gleich_ci(k, "Content-Security-Policy")) {
        // Framed by the app's own origin only.
        res.set_header(k, v + "; frame-ancestors " + app_herkunft);
        regel = true;
      } else {
        nosniff = nosniff || gleich_ci(k, "X-Content-Type-Options");
        res.set_header(k, v);
      }
    }
    if (!regel) res.set_header("Content-Security-Policy", "frame-ancestors " + app_herkunft);
    if (!nosniff) res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::string(antwort->rumpf.begin(), antwort->rumpf.end()), art);
  }
};

std::expected<std::unique_ptr<Seitenserver>, std::string> Seitenserver::starten(Schema schema, std::string app_herkunft,
                                                                                Seitenregeln regeln) {
  auto innen = std::make_unique<Innen>();
  innen->schema = std::move(schema);
  innen->app_herkunft = std::move(app_herkunft);
  innen->regeln = regeln;
  std::string zufall(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(zufall.data()), static_cast<int>(zufall.size())) != 1) {
    return std::unexpected(std::string("Für die Plugin-Seiten fehlt ein Zufallsschlüssel."));
  }
  Innen* roh = innen.get();
  auto& s = innen->server;
  auto weiter = [roh](const httplib::Request& req, httplib::Response& res) { roh->bearbeiten(req, res); };
  s.Get(".*", weiter);
  s.Post(".*", weiter);
  s.set_pre_routing_handler(
      [roh](const httplib::Request& req, httplib::Response& res) { return roh->vorpruefen(req, res); });
  // Requests within the page's own origin carry their page (the editor's checks need it); no other learns the host.
  s.set_default_headers({{"Referrer-Policy", "same-origin"}});
  s.set_payload_max_length(regeln.rumpf);
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
    text(res, res.status, "Ungültige Anfrage.");
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Reached by a name below `localhost`, which browsers try on [::1] first: the port is held on both loopbacks.
  const auto port = s.loopback_binden();
  if (!port)
    return std::unexpected(std::string("Die Plugin-Seiten fanden keinen freien Port auf 127.0.0.1 und [::1]."));
  innen->port = *port;
  innen->host = fmt::format("{}.localhost:{}", korbel_basis::hex::kodieren(zufall), *port);
  innen->herkunft = "http://" + innen->host;
  innen->faden = std::thread([roh] { roh->server.listen_after_bind(); });
  return std::unique_ptr<Seitenserver>(new Seitenserver(std::move(innen)));
}

Seitenserver::Seitenserver(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

Seitenserver::~Seitenserver() { stoppen(); }

const std::string& Seitenserver::name() const { return innen_->schema.name; }

const std::string& Seitenserver::herkunft() const { return innen_->herkunft; }

unsigned short Seitenserver::port() const { return innen_->port; }

void Seitenserver::stoppen() { anhalten(innen_->server, innen_->faden); }

std::string rahmenquellen_ergaenzen(std::string regel, const std::string& quellen) {
  constexpr std::string_view kRahmen = "frame-src 'self'";
  if (quellen.empty()) return regel;
  const auto stelle = regel.find(kRahmen);
  if (stelle == std::string::npos) return regel;
  regel.insert(stelle + kRahmen.size(), " " + quellen);
  return regel;
}

}  // namespace korbel::front
