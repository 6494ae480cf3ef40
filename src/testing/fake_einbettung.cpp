#include "testing/fake_einbettung.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "basis/fnv.hpp"
#include "basis/json/baum.hpp"
#include "plattform/http_server.hpp"

namespace korbel_testing {

namespace http_server = korbel_plattform::http_server;

namespace {

constexpr std::string_view pfad_einbettungen = "/v1/embeddings";
constexpr const char* json_typ = "application/json";

std::uint64_t mischen(std::uint64_t x) {
  // splitmix64: spreads neighbouring seeds over the whole range.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

http_server::Antwort json_antwort(int status, std::string rumpf) {
  http_server::Antwort a;
  a.status = status;
  a.art = json_typ;
  a.rumpf = std::move(rumpf);
  return a;
}

http_server::Antwort fehler_antwort(int status, std::string_view meldung) {
  nlohmann::ordered_json j;
  j["error"] = {{"message", meldung}, {"type", "invalid_request_error"}};
  return json_antwort(status, j.dump());
}

}  // namespace

struct FakeEinbettung::Innen {
  mutable std::mutex m;
  std::condition_variable cv;
  bool endet = false;
  std::size_t breite = 8;
  std::deque<EinbettSchritt> plan;
  std::vector<EinbettAufruf> aufrufe;
  std::unique_ptr<http_server::HttpServer> server;

  http_server::Antwort beantworten(const http_server::Anfrage& anfrage) {
    EinbettAufruf aufruf;
    aufruf.methode = anfrage.methode;
    aufruf.pfad = anfrage.pfad;
    aufruf.autorisierung = anfrage.kopf("Authorization");
    aufruf.inhaltstyp = anfrage.kopf("Content-Type");
    aufruf.rumpf = anfrage.rumpf;
    const auto koerper = korbel_basis::json::lesen(anfrage.rumpf).value_or(nlohmann::json());
    bool lesbar = koerper.is_object();
    if (lesbar) {
      if (auto m = koerper.find("model"); m != koerper.end() && m->is_string()) aufruf.modell = m->get<std::string>();
      const auto input = koerper.find("input");
      if (input != koerper.end() && input->is_string()) {
        aufruf.texte.push_back(input->get<std::string>());
      } else if (input != koerper.end() && input->is_array()) {
        for (const auto& t : *input) {
          if (!t.is_string()) {
            lesbar = false;
            break;
          }
          aufruf.texte.push_back(t.get<std::string>());
        }
      } else {
        lesbar = false;
      }
    }

    EinbettSchritt schritt;
    std::size_t standardbreite = 0;
    {
      std::unique_lock lock(m);
      aufrufe.push_back(aufruf);
      if (anfrage.methode != "POST" || anfrage.pfad != pfad_einbettungen) {
        return fehler_antwort(404, "Unbekannter Pfad");
      }
      if (!plan.empty()) {
        schritt = std::move(plan.front());
        plan.pop_front();
      }
      standardbreite = breite;
      // The wait ends early when the fake shuts down, so that no test is held up by a long delay.
      if (schritt.verzoegerung.count() > 0) cv.wait_for(lock, schritt.verzoegerung, [this] { return endet; });
    }

    if (schritt.rumpf_haengt) {
      http_server::Antwort a;
      a.status = schritt.status;
      a.art = json_typ;
      a.strom = [](http_server::Schreiber& s) { s.warten(std::chrono::hours{1}); };
      return a;
    }
    if (schritt.rumpf) return json_antwort(schritt.status, *schritt.rumpf);
    if (schritt.status != 200) return fehler_antwort(schritt.status, "Geplanter Fehler");
    if (!lesbar) return fehler_antwort(400, "Anfrage ohne `input`");
    return json_antwort(200, antwort(aufruf, schritt, standardbreite));
  }

  static std::string antwort(const EinbettAufruf& aufruf, const EinbettSchritt& schritt, std::size_t standardbreite) {
    nlohmann::ordered_json daten = nlohmann::ordered_json::array();
    std::size_t token = 0;
    for (std::size_t i = 0; i < aufruf.texte.size(); ++i) {
      std::size_t b = schritt.breite.value_or(standardbreite);
      if (auto it = schritt.breite_bei.find(i); it != schritt.breite_bei.end()) b = it->second;
      nlohmann::ordered_json eintrag;
      eintrag["object"] = "embedding";
      if (!schritt.ohne_index) eintrag["index"] = i;
      eintrag["embedding"] = vektor(aufruf.texte[i], b);
      daten.push_back(std::move(eintrag));
      token += aufruf.texte[i].size();
    }
    if (schritt.umgekehrt) std::reverse(daten.begin(), daten.end());
    for (std::size_t n = 0; n < schritt.fehlende && !daten.empty(); ++n) daten.erase(daten.end() - 1);

    nlohmann::ordered_json j;
    j["object"] = "list";
    j["data"] = std::move(daten);
    j["model"] = aufruf.modell;
    std::string rumpf = j.dump();
    // "usage" goes in as raw text, so that tests can send any shape of it.
    const std::string usage =
        schritt.usage.value_or(nlohmann::ordered_json{{"prompt_tokens", token}, {"total_tokens", token}}.dump());
    if (!usage.empty()) {
      rumpf.pop_back();
      rumpf += ",\"usage\":" + usage + "}";
    }
    return rumpf;
  }
};

FakeEinbettung::FakeEinbettung(std::size_t breite) : innen_(std::make_unique<Innen>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test process
  innen_->breite = breite;
  Innen* roh = innen_.get();
  auto server = http_server::HttpServer::starten([roh](const http_server::Anfrage& a) { return roh->beantworten(a); });
  if (!server) {
    std::fprintf(stderr, "FakeEinbettung: %s\n", server.error().c_str());
    std::abort();
  }
  innen_->server = std::move(*server);
}

FakeEinbettung::~FakeEinbettung() {
  {
    std::lock_guard lock(innen_->m);
    innen_->endet = true;
  }
  innen_->cv.notify_all();
  innen_->server->stoppen();
}

std::string FakeEinbettung::basis_url() const { return innen_->server->basis_url() + "/v1"; }

void FakeEinbettung::breite_setzen(std::size_t breite) {
  std::lock_guard lock(innen_->m);
  innen_->breite = breite;
}

void FakeEinbettung::planen(EinbettSchritt schritt) {
  std::lock_guard lock(innen_->m);
  innen_->plan.push_back(std::move(schritt));
}

std::vector<EinbettAufruf> FakeEinbettung::aufrufe() const {
  std::lock_guard lock(innen_->m);
  return innen_->aufrufe;
}

std::vector<float> FakeEinbettung::vektor(std::string_view text, std::size_t breite) {
  const std::uint64_t saat = korbel_basis::fnv::fnv1a_64(text);
  std::vector<float> v(breite);
  // Multiples of 1/256 in (0, 1]: exact as floats and in decimal JSON, and never zero.
  for (std::size_t j = 0; j < breite; ++j) v[j] = static_cast<float>(mischen(saat + j) % 256 + 1) / 256.0F;
  return v;
}

}  // namespace korbel_testing
