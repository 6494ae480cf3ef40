#include "plattform/http_server.hpp"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "plattform/leitungen.hpp"

namespace korbel_plattform::http_server {

struct HttpServer::Innen {
  std::unique_ptr<httplib::Server> server;
  std::thread faden;
  std::uint16_t port = 0;
  bool tls = false;
  Behandler behandler;

  std::mutex sperre;
  std::condition_variable wecker;
  bool endet = false;
  std::atomic<bool> fertig{false};
};

namespace {

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (klein(a[i]) != klein(b[i])) return false;
  }
  return true;
}

class SenkenSchreiber final : public Schreiber {
 public:
  SenkenSchreiber(httplib::DataSink& senke, HttpServer::Innen& innen) : senke_(senke), innen_(innen) {}

  bool schreiben(std::string_view stueck) override {
    {
      std::lock_guard lock(innen_.sperre);
      if (innen_.endet) return false;
    }
    if (stueck.empty()) return true;  // an empty chunk would end the chunked body
    return senke_.write(stueck.data(), stueck.size());
  }

  bool warten(std::chrono::milliseconds dauer) override {
    std::unique_lock lock(innen_.sperre);
    return !innen_.wecker.wait_for(lock, dauer, [this] { return innen_.endet; });
  }

 private:
  httplib::DataSink& senke_;
  HttpServer::Innen& innen_;
};

void beantworten(HttpServer::Innen& innen, const httplib::Request& req, httplib::Response& res) {
  Anfrage anfrage;
  anfrage.methode = req.method;
  anfrage.pfad = req.path;
  anfrage.ziel = req.target;
  anfrage.rumpf = req.body;
  for (const auto& [name, wert] : req.headers) anfrage.kopfzeilen.emplace_back(name, wert);

  Antwort antwort = innen.behandler(anfrage);
  res.status = antwort.status;
  for (const auto& [name, wert] : antwort.kopfzeilen) res.set_header(name, wert);
  if (antwort.strom) {
    auto erzeuger = std::make_shared<std::function<void(Schreiber&)>>(std::move(antwort.strom));
    res.set_chunked_content_provider(antwort.art, [&innen, erzeuger](std::size_t, httplib::DataSink& senke) {
      SenkenSchreiber schreiber(senke, innen);
      (*erzeuger)(schreiber);
      senke.done();
      return true;
    });
  } else {
    res.set_content(antwort.rumpf, antwort.art);
  }
}

std::unique_ptr<httplib::Server> tls_server(const Optionen& o, std::string& fehler) {
  BIO* zert_bio = BIO_new_mem_buf(o.zertifikat_pem.data(), static_cast<int>(o.zertifikat_pem.size()));
  BIO* schl_bio = BIO_new_mem_buf(o.schluessel_pem.data(), static_cast<int>(o.schluessel_pem.size()));
  X509* zert = zert_bio ? PEM_read_bio_X509(zert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* schluessel = schl_bio ? PEM_read_bio_PrivateKey(schl_bio, nullptr, nullptr, nullptr) : nullptr;
  std::unique_ptr<httplib::Server> server;
  if (zert != nullptr && schluessel != nullptr) {
    auto ssl = std::make_unique<httplib::SSLServer>(zert, schluessel);
    if (ssl->is_valid()) server = std::move(ssl);
  }
  if (!server) fehler = "Zertifikat oder Schlüssel für den Testserver sind unbrauchbar.";
  X509_free(zert);
  EVP_PKEY_free(schluessel);
  BIO_free(zert_bio);
  BIO_free(schl_bio);
  return server;
}

}  // namespace

std::string Anfrage::kopf(std::string_view name) const {
  for (const auto& [n, w] : kopfzeilen) {
    if (gleich_ohne_gross(n, name)) return w;
  }
  return {};
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::starten(Behandler behandler, Optionen optionen) {
  auto innen = std::make_unique<Innen>();
  innen->behandler = std::move(behandler);
  if (!optionen.zertifikat_pem.empty() || !optionen.schluessel_pem.empty()) {
    std::string fehler;
    innen->server = tls_server(optionen, fehler);
    if (!innen->server) return std::unexpected(fehler);
    innen->tls = true;
  } else {
    innen->server = std::make_unique<httplib::Server>();
  }

  Innen* roh = innen.get();
  auto weiter = [roh](const httplib::Request& req, httplib::Response& res) { beantworten(*roh, req, res); };
  const std::string alles = ".*";
  innen->server->Get(alles, weiter);
  innen->server->Post(alles, weiter);
  innen->server->Put(alles, weiter);
  innen->server->Patch(alles, weiter);
  innen->server->Delete(alles, weiter);
  innen->server->Options(alles, weiter);
  // One request per connection: an idle keep-alive connection would otherwise hold stoppen() for seconds.
  innen->server->set_keep_alive_max_count(1);
  innen->server->set_socket_options(leitungen::exklusiv);

  const int port = innen->server->bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(std::string("Der Testserver fand keinen freien Port auf 127.0.0.1."));
  innen->port = static_cast<std::uint16_t>(port);
  innen->faden = std::thread([roh] {
    roh->server->listen_after_bind();
    roh->fertig = true;
  });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(innen)));
}

HttpServer::HttpServer(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

HttpServer::~HttpServer() { stoppen(); }

std::uint16_t HttpServer::port() const { return innen_->port; }

std::string HttpServer::basis_url() const {
  return fmt::format("{}://127.0.0.1:{}", innen_->tls ? "https" : "http", innen_->port);
}

void HttpServer::stoppen() {
  {
    std::lock_guard lock(innen_->sperre);
    innen_->endet = true;
  }
  innen_->wecker.notify_all();
  if (innen_->faden.joinable()) {
    // stop() only takes effect once the listening loop runs; the thread may also have ended on its own.
    while (!innen_->server->is_running() && !innen_->fertig.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    innen_->server->stop();
    innen_->faden.join();
  }
}

}  // namespace korbel_plattform::http_server
