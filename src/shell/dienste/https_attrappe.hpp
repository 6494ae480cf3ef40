// For the tests of the services: a loopback HTTPS server (throw-away certificate) whose answers a test sets per
// path, and the HTTP client that trusts it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plattform/http.hpp"
#include "testing/tls_server.hpp"

namespace korbel::testhilfe {

class HttpsAttrappe {
 public:
  struct Seite {
    int status = 200;
    std::string rumpf = {};
    std::string art = "application/json";
    bool haengt = false;                // sends the headers, then nothing more until the client gives up
    std::chrono::milliseconds takt{0};  // when set, the body goes out in 30 pieces, one per `takt`
    std::vector<std::pair<std::string, std::string>> kopfzeilen = {};  // further response headers (Location, …)
    // When set, the body is `rumpf` followed by this many zero bytes, made as they go out and sent without an
    // announced length, so that the server holds none of it.
    std::uint64_t nullen = 0;
  };
  struct Eingang {
    std::string methode, pfad, art, rumpf;
  };

  HttpsAttrappe() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Seite s;
      {
        std::lock_guard l(m_);
        eingang_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
        auto it = seiten_.find(req.path);
        if (it == seiten_.end()) {
          res.status = 404;
          return;
        }
        s = it->second;
      }
      res.status = s.status;
      for (const auto& [name, wert] : s.kopfzeilen) res.set_header(name, wert);
      if (s.takt.count() > 0) {
        auto rumpf = std::make_shared<std::string>(std::move(s.rumpf));
        res.set_content_provider(rumpf->size(), s.art,
                                 [this, rumpf, takt = s.takt](std::size_t ab, std::size_t, httplib::DataSink& sink) {
                                   if (ende_) return false;
                                   std::this_thread::sleep_for(takt);
                                   const auto stueck = std::max<std::size_t>(1, rumpf->size() / 30);
                                   return sink.write(rumpf->data() + ab, std::min(stueck, rumpf->size() - ab));
                                 });
        return;
      }
      if (s.nullen > 0) {
        res.set_chunked_content_provider(s.art, [this, rumpf = std::move(s.rumpf), rest = s.nullen](
                                                    std::size_t ab, httplib::DataSink& sink) mutable {
          if (ende_) return false;
          if (ab < rumpf.size()) return sink.write(rumpf.data() + ab, rumpf.size() - ab);
          static const std::string stueck(std::size_t{1} << 16, '\0');
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(stueck.size(), rest));
          if (n == 0) {
            sink.done();
            return true;
          }
          rest -= n;
          return sink.write(stueck.data(), n);
        });
        return;
      }
      if (!s.haengt) {
        res.set_content(s.rumpf, s.art);
        return;
      }
      res.set_content_provider(s.art, [this](std::size_t, httplib::DataSink& sink) {
        // Silence until the client hangs up or the server ends.
        for (int i = 0; i < 100 && sink.is_writable() && !ende_; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      });
    };
    t_.server->Get(".*", handler);
    t_.server->Post(".*", handler);
    port_ = t_.server->bind_to_any_port("127.0.0.1");
    faden_ = std::thread([this] { t_.server->listen_after_bind(); });
    for (int i = 0; i < 5000 && !t_.server->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpsAttrappe() {
    ende_ = true;
    t_.server->stop();
    faden_.join();
    std::remove(t_.ca_datei.c_str());
  }

  void setzen(const std::string& pfad, Seite s) {
    std::lock_guard l(m_);
    seiten_[pfad] = std::move(s);
  }
  std::vector<Eingang> eingang() {
    std::lock_guard l(m_);
    return eingang_;
  }
  std::string url(const std::string& pfad) const { return "https://127.0.0.1:" + std::to_string(port_) + pfad; }
  const std::string& ca_datei() const { return t_.ca_datei; }
  std::shared_ptr<korbel_plattform::http::HttpClient> client() const {
    return korbel_plattform::http::curl_client({.ca_datei = t_.ca_datei});
  }

 private:
  korbel_testing::TlsServer t_ = korbel_testing::tls_server();
  int port_ = 0;
  std::thread faden_;
  std::atomic<bool> ende_{false};
  std::mutex m_;
  std::map<std::string, Seite> seiten_;
  std::vector<Eingang> eingang_;
};

/// A client that notes how long each request may take to connect, and passes the request on.
class Verbindungsfristen final : public korbel_plattform::http::HttpClient {
 public:
  explicit Verbindungsfristen(std::shared_ptr<korbel_plattform::http::HttpClient> echt) : echt_(std::move(echt)) {}
  std::expected<korbel_plattform::http::Antwort, korbel_plattform::http::Fehler> senden(
      const korbel_plattform::http::Anfrage& a) override {
    merken(a);
    return echt_->senden(a);
  }
  std::expected<std::unique_ptr<korbel_plattform::http::Antwortstrom>, korbel_plattform::http::Fehler> oeffnen(
      const korbel_plattform::http::Anfrage& a) override {
    merken(a);
    return echt_->oeffnen(a);
  }
  std::vector<std::chrono::milliseconds> fristen() {
    std::lock_guard l(m_);
    return fristen_;
  }

 private:
  void merken(const korbel_plattform::http::Anfrage& a) {
    std::lock_guard l(m_);
    fristen_.push_back(a.verbindungsfrist);
  }
  std::shared_ptr<korbel_plattform::http::HttpClient> echt_;
  std::mutex m_;
  std::vector<std::chrono::milliseconds> fristen_;
};

}  // namespace korbel::testhilfe
