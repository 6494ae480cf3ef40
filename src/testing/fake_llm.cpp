#include "testing/fake_llm.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"
#include "plattform/http_server.hpp"

namespace korbel_testing {

namespace http_server = korbel_plattform::http_server;

namespace {

constexpr std::string_view pfad_chat = "/v1/chat/completions";

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (klein(a[i]) != klein(b[i])) return false;
  }
  return true;
}

std::string kompakt(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json delta_chunk(nlohmann::ordered_json delta, nlohmann::ordered_json finish) {
  nlohmann::ordered_json wahl;
  wahl["index"] = 0;
  wahl["delta"] = std::move(delta);
  wahl["finish_reason"] = std::move(finish);
  nlohmann::ordered_json j;
  j["id"] = "chatcmpl-fake";
  j["object"] = "chat.completion.chunk";
  j["choices"] = nlohmann::ordered_json::array({std::move(wahl)});
  return j;
}

}  // namespace

struct FakeLlm::Innen {
  mutable std::mutex m;
  std::condition_variable cv;
  bool endet = false;
  int gehalten = 0;
  std::deque<LlmSchritt> plan;
  std::vector<std::pair<std::string, std::deque<LlmSchritt>>> nach_system;
  std::vector<std::pair<std::string, std::function<LlmSchritt(const std::string&)>>> antworter;
  std::vector<LlmAufruf> aufrufe;
  std::unique_ptr<http_server::HttpServer> server;

  // The answer for the request's system message: the first queue whose marker it contains and that still holds an
  // answer, else the first standing answer whose marker it contains; none when neither matches.
  std::optional<LlmSchritt> passende_antwort(const std::string& rumpf) {
    // A marker without characters that JSON escapes stands in the body as it is: most requests need no parsing.
    bool genannt = false;
    for (const auto& [marke, liste] : nach_system) {
      genannt = genannt || (!liste.empty() && rumpf.find(marke) != std::string::npos);
    }
    for (const auto& [marke, antwort] : antworter) genannt = genannt || rumpf.find(marke) != std::string::npos;
    if (!genannt) return std::nullopt;
    std::string system, nutzer;
    try {
      const auto body = korbel_basis::json::aus_eigenem_text(rumpf);
      for (const auto& m : body.at("messages")) {
        if (!m.contains("content") || !m["content"].is_string()) continue;
        if (m.value("role", "") == "system") system = m["content"].get<std::string>();
        if (m.value("role", "") == "user") nutzer = m["content"].get<std::string>();
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    for (auto& [marke, liste] : nach_system) {
      if (!liste.empty() && system.find(marke) != std::string::npos) {
        LlmSchritt s = std::move(liste.front());
        liste.pop_front();
        return s;
      }
    }
    for (auto& [marke, antwort] : antworter) {
      if (system.find(marke) != std::string::npos) return antwort(nutzer);
    }
    return std::nullopt;
  }

  http_server::Antwort beantworten(const http_server::Anfrage& anfrage) {
    LlmAufruf aufruf{anfrage.methode, anfrage.pfad, anfrage.kopfzeilen, anfrage.rumpf};
    LlmSchritt schritt;
    {
      std::unique_lock lock(m);
      aufrufe.push_back(std::move(aufruf));
      if (anfrage.methode != "POST" || anfrage.pfad != pfad_chat) {
        schritt = fehler(404, "<html><body>Not Found</body></html>", "text/html");
      } else if (auto eigen = passende_antwort(anfrage.rumpf)) {
        schritt = std::move(*eigen);
      } else if (!plan.empty()) {
        schritt = std::move(plan.front());
        plan.pop_front();
      } else {
        schritt = strom("{\"antwort\":\"ok\"}");
      }
      // Ends early when the fake shuts down, so that no test is held up by a long delay.
      if (schritt.kopf_verzoegerung.count() > 0) {
        cv.wait_for(lock, schritt.kopf_verzoegerung, [this] { return endet; });
      }
    }

    http_server::Antwort a;
    a.status = schritt.status;
    a.art = schritt.art;
    if (schritt.rumpf) {
      a.rumpf = std::move(*schritt.rumpf);
      return a;
    }
    auto teile = std::make_shared<std::vector<LlmTeil>>(std::move(schritt.teile));
    const bool halten = schritt.offen_halten;
    a.strom = [this, teile, halten](http_server::Schreiber& s) {
      if (halten && teile->empty()) {
        std::lock_guard lock(m);
        ++gehalten;
      }
      for (std::size_t i = 0; i < teile->size(); ++i) {
        const auto& teil = (*teile)[i];
        if (teil.vorher.count() > 0 && !s.warten(teil.vorher)) return;
        // Counted before the last piece goes out, so that a client that has read it sees the count.
        if (halten && i + 1 == teile->size()) {
          std::lock_guard lock(m);
          ++gehalten;
        }
        if (!s.schreiben(teil.daten)) break;
      }
      if (!halten) return;
      while (s.warten(std::chrono::milliseconds{50})) {}
      std::lock_guard lock(m);
      --gehalten;
    };
    return a;
  }
};

std::optional<std::string> LlmAufruf::kopf(std::string_view name) const {
  for (const auto& [n, w] : kopfzeilen) {
    if (gleich_ohne_gross(n, name)) return w;
  }
  return std::nullopt;
}

FakeLlm::FakeLlm() : innen_(std::make_unique<Innen>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test process
  Innen* roh = innen_.get();
  auto server = http_server::HttpServer::starten([roh](const http_server::Anfrage& a) { return roh->beantworten(a); });
  if (!server) {
    std::fprintf(stderr, "FakeLlm: %s\n", server.error().c_str());
    std::abort();
  }
  innen_->server = std::move(*server);
}

FakeLlm::~FakeLlm() {
  {
    std::lock_guard lock(innen_->m);
    innen_->endet = true;
  }
  innen_->cv.notify_all();
  innen_->server->stoppen();
}

std::string FakeLlm::basis_url() const { return innen_->server->basis_url() + "/v1"; }

void FakeLlm::planen_fuer(std::string system_marke, LlmSchritt schritt) {
  std::lock_guard lock(innen_->m);
  for (auto& [marke, liste] : innen_->nach_system) {
    if (marke == system_marke) {
      liste.push_back(std::move(schritt));
      return;
    }
  }
  innen_->nach_system.emplace_back(std::move(system_marke), std::deque<LlmSchritt>{std::move(schritt)});
}

LlmSchritt FakeLlm::entscheidung(std::string_view antwort, std::string_view werkzeug, std::string_view argumente) {
  const nlohmann::json d = {{"antwort", antwort}, {"werkzeug", werkzeug}, {"argumente", argumente}};
  return strom(d.dump());
}

void FakeLlm::antworten_fuer(std::string system_marke,
                             std::function<LlmSchritt(const std::string& nutzertext)> antwort) {
  std::lock_guard lock(innen_->m);
  innen_->antworter.emplace_back(std::move(system_marke), std::move(antwort));
}

void FakeLlm::planen(LlmSchritt schritt) {
  std::lock_guard lock(innen_->m);
  innen_->plan.push_back(std::move(schritt));
}

std::vector<LlmAufruf> FakeLlm::aufrufe() const {
  std::lock_guard lock(innen_->m);
  return innen_->aufrufe;
}

int FakeLlm::offen_gehalten() const {
  std::lock_guard lock(innen_->m);
  return innen_->gehalten;
}

std::string FakeLlm::ereignis(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

std::string FakeLlm::inhalt(std::string_view text) {
  return ereignis(kompakt(delta_chunk({{"content", std::string(text)}}, nullptr)));
}

std::string FakeLlm::gedanke(std::string_view text, std::string_view feld) {
  nlohmann::ordered_json delta;
  delta[std::string(feld)] = std::string(text);
  return ereignis(kompakt(delta_chunk(std::move(delta), nullptr)));
}

std::string FakeLlm::schluss(std::string_view finish_reason) {
  return ereignis(kompakt(delta_chunk(nlohmann::ordered_json::object(), std::string(finish_reason))));
}

std::string FakeLlm::nutzung(std::uint32_t eingabe, std::uint32_t ausgabe) {
  nlohmann::ordered_json j;
  j["id"] = "chatcmpl-fake";
  j["choices"] = nlohmann::ordered_json::array();
  j["usage"] = {{"prompt_tokens", eingabe}, {"completion_tokens", ausgabe}, {"total_tokens", eingabe + ausgabe}};
  return ereignis(kompakt(j));
}

std::string FakeLlm::fertig() { return "data: [DONE]\n\n"; }

LlmSchritt FakeLlm::strom(std::string_view text, std::size_t stueck, std::uint32_t eingabe, std::uint32_t ausgabe) {
  LlmSchritt s;
  if (stueck == 0) stueck = text.size() + 1;
  // Cut only at character starts: a JSON string cannot carry half a character. (Characters split across
  // network pieces are scripted with raw pieces.)
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t ende = std::min(text.size(), pos + stueck);
    while (ende < text.size() && (static_cast<unsigned char>(text[ende]) & 0xC0) == 0x80) ++ende;
    s.teile.push_back({inhalt(text.substr(pos, ende - pos)), {}});
    pos = ende;
  }
  s.teile.push_back({schluss("stop"), {}});
  s.teile.push_back({nutzung(eingabe, ausgabe), {}});
  s.teile.push_back({fertig(), {}});
  return s;
}

LlmSchritt FakeLlm::einfach(std::string_view text, std::uint32_t eingabe, std::uint32_t ausgabe) {
  nlohmann::ordered_json wahl;
  wahl["index"] = 0;
  wahl["message"] = {{"role", "assistant"}, {"content", std::string(text)}};
  wahl["finish_reason"] = "stop";
  nlohmann::ordered_json j;
  j["id"] = "chatcmpl-fake";
  j["object"] = "chat.completion";
  j["choices"] = nlohmann::ordered_json::array({std::move(wahl)});
  j["usage"] = {{"prompt_tokens", eingabe}, {"completion_tokens", ausgabe}, {"total_tokens", eingabe + ausgabe}};
  LlmSchritt s;
  s.art = "application/json";
  s.rumpf = kompakt(j);
  return s;
}

LlmSchritt FakeLlm::fehler(int status, std::string rumpf, std::string art) {
  LlmSchritt s;
  s.status = status;
  s.art = std::move(art);
  s.rumpf = std::move(rumpf);
  return s;
}

}  // namespace korbel_testing
