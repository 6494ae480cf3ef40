#include "shell/sendrik.hpp"

#include <cstdlib>
#include <mutex>

#include "auth/vorgang.hpp"
#include "plattform/http.hpp"
#include "plattform/schluesselbund.hpp"
#include "shell/konten/kerne.hpp"

namespace korbel {
namespace {

namespace http = korbel_plattform::http;

// Loopback HTTPS peers through the test trust of the mail peers when it is set, everything else through the
// system's trust store.
class Testvertrauen final : public http::HttpClient {
 public:
  std::expected<http::Antwort, http::Fehler> senden(const http::Anfrage& a) override { return fuer(a.url)->senden(a); }
  std::expected<std::unique_ptr<http::Antwortstrom>, http::Fehler> oeffnen(const http::Anfrage& a) override {
    return fuer(a.url)->oeffnen(a);
  }

 private:
  std::shared_ptr<http::HttpClient> fuer(std::string_view url) {
    if (auto test = client_fuer(url)) return test;
    return system_;
  }
  std::shared_ptr<http::HttpClient> system_ = http::curl_client();
};

std::mutex& sperre() {
  static std::mutex m;
  return m;
}
std::shared_ptr<korbel_app::sendrik::Relais>& relais() {
  static std::shared_ptr<korbel_app::sendrik::Relais> r;
  return r;
}

class Werkzeuge final : public werkzeug::Relais {
 public:
  std::expected<nlohmann::json, std::string> rufen(std::string_view name, const nlohmann::json& argumente) override {
    return sendrik_relais()->rufen(name, argumente);
  }
};

}  // namespace

std::shared_ptr<korbel_app::sendrik::Relais> sendrik_relais() {
  std::lock_guard l(sperre());
  if (!relais()) {
    korbel_app::sendrik::Umgebung u;
    u.http = std::make_shared<Testvertrauen>();
    u.schluesselbund = korbel_plattform::schluesselbund::secret_service();
    u.browser = [befehl = browserbefehl_aus_umgebung()](const std::string& url) -> std::expected<void, std::string> {
      if (auto r = korbel_auth::vorgang::im_browser_oeffnen(url, befehl); !r) return std::unexpected(r.error().text());
      return {};
    };
    relais() = std::make_shared<korbel_app::sendrik::Relais>(std::move(u));
  }
  return relais();
}

void sendrik_relais_setzen(std::shared_ptr<korbel_app::sendrik::Relais> neu) {
  std::lock_guard l(sperre());
  relais() = std::move(neu);
}

std::shared_ptr<werkzeug::Relais> sendrik_werkzeuge() { return std::make_shared<Werkzeuge>(); }

}  // namespace korbel
