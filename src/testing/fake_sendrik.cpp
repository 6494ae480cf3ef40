#include "testing/fake_sendrik.hpp"

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "basis/base64.hpp"
#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"
#include "plattform/http_server.hpp"
#include "testing/zertifikat.hpp"

namespace korbel_testing {
namespace hs = korbel_plattform::http_server;
using nlohmann::json;

namespace {

hs::Antwort json_antwort(int status, const json& wert) {
  hs::Antwort a;
  a.status = status;
  a.art = "application/json";
  a.rumpf = wert.dump();
  return a;
}

// Stand-in for xdg-open: follows the relay's redirect to the loopback listener; the URL is its one argument.
std::string browser_skript(const std::filesystem::path& ca) {
  return "#!/bin/sh\nexec curl -sS -L --max-redirs 3 --max-time 20 --cacert '" + ca.string() +
         "' -o /dev/null \"$1\"\n";
}

struct Gehalten {
  std::int64_t id;
  std::string von;
  std::string betreff;
};

}  // namespace

struct FakeSendrik::Zustand {
  Testzertifikat zertifikat = testzertifikat();
  std::filesystem::path ordner;
  std::unique_ptr<hs::HttpServer> server;

  mutable std::mutex sperre;
  std::uint64_t zaehler = 0;
  std::set<std::string> zugriffe;  // access tokens and mailbox keys
  std::set<std::string> refresh;
  struct Code {
    std::string challenge, redirect_uri;
  };
  std::map<std::string, Code> codes;
  Rueckruf rueckruf_art = Rueckruf::Code;
  json expires_in, bestaetigung_bis;
  bool rotation = false;
  bool widerruf_scheitert = false;
  struct Einmal {
    std::string pfad;
    hs::Antwort antwort;
  };
  std::optional<Einmal> einmal;
  std::vector<Anfrage> anfragen;
  std::vector<Gehalten> quarantaene{{1, "werbung@spam.example", "Gewinn!"},
                                    {2, "rechnung@lieferant.example", "Rechnung 4711"},
                                    {3, "kollege@firma.de", "Protokoll"}};
  std::vector<std::string> aktionen;
  std::vector<std::pair<std::string, json>> rueckmeldungen;
  std::size_t erneuerungen = 0;

  std::string neu(std::string_view praefix) {
    return fmt::format("{}{:064x}", praefix, ++zaehler * 0x9e3779b97f4a7c15ULL);
  }

  json token_antwort(bool neuer_refresh, const std::string& alter_refresh) {
    const std::string zugriff = neu("sk_");
    zugriffe.insert(zugriff);
    std::string r = alter_refresh;
    if (neuer_refresh) {
      r = neu("skr_");
      refresh.insert(r);
    }
    json bis = bestaetigung_bis;
    if (bis.is_null()) {
      const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(30);
      bis = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t);
    }
    return {{"access_token", zugriff},
            {"refresh_token", r},
            {"token_type", "Bearer"},
            {"expires_in", expires_in.is_null() ? json(3600) : expires_in},
            {"confirmation_expires_at", bis}};
  }

  hs::Antwort authorize(const httplib::Params& q) {
    auto wert = [&](const char* n) {
      auto it = q.find(n);
      return it == q.end() ? std::string() : it->second;
    };
    const auto redirect = wert("redirect_uri");
    if (wert("client_id") != "korbel" || wert("response_type") != "code" || wert("scope") != "mailbox" ||
        wert("code_challenge_method") != "S256" || wert("code_challenge").size() != 43 || wert("state").empty() ||
        !redirect.starts_with("http://127.0.0.1:")) {
      hs::Antwort a;
      a.status = 400;
      a.rumpf = "invalid authorize request";
      return a;
    }
    const auto code = neu("code_");
    codes[code] = {wert("code_challenge"), redirect};
    std::string state = wert("state");
    if (rueckruf_art == Rueckruf::FremderState) state.back() = state.back() == 'A' ? 'B' : 'A';
    hs::Antwort a;
    a.status = 302;
    a.kopfzeilen = {{"Location", redirect + "?code=" + httplib::detail::encode_query_param(code) +
                                     "&state=" + httplib::detail::encode_query_param(state)}};
    return a;
  }

  hs::Antwort token(const json& k) {
    auto wert = [&](const char* n) {
      return k.is_object() && k.contains(n) && k[n].is_string() ? k[n].get<std::string>() : std::string();
    };
    if (wert("client_id") != "korbel") return json_antwort(401, {{"error", "invalid_client"}});
    if (wert("grant_type") == "authorization_code") {
      const auto it = codes.find(wert("code"));
      if (it == codes.end()) return json_antwort(400, {{"error", "invalid_grant"}});
      const auto code = it->second;
      codes.erase(it);
      const auto digest = korbel_basis::sha256::als_bytes(korbel_basis::sha256::hash(wert("code_verifier")));
      const auto challenge = korbel_basis::base64::kodieren(digest, {korbel_basis::base64::Alphabet::url, false});
      if (challenge != code.challenge || wert("redirect_uri") != code.redirect_uri) {
        return json_antwort(400, {{"error", "invalid_grant"}});
      }
      return json_antwort(200, token_antwort(true, {}));
    }
    if (wert("grant_type") == "refresh_token") {
      const auto alt = wert("refresh_token");
      if (!refresh.contains(alt)) return json_antwort(400, {{"error", "invalid_grant"}});
      if (rotation) refresh.erase(alt);
      ++erneuerungen;
      return json_antwort(200, token_antwort(rotation, alt));
    }
    return json_antwort(400, {{"error", "unsupported_grant_type"}});
  }

  hs::Antwort api(const hs::Anfrage& a, const std::vector<std::string>& teile) {
    const auto kopf = a.kopf("Authorization");
    if (!kopf.starts_with("Bearer ") || !zugriffe.contains(kopf.substr(7))) {
      return json_antwort(401, {{"error", "unauthorized"}});
    }
    // api mailbox v1 quarantine [ID ACTION] | api mailbox v1 messages ACTION
    if (teile.size() == 4 && teile[3] == "quarantine" && a.methode == "GET") {
      int seite = 1;
      if (const auto f = a.ziel.find("?page="); f != std::string::npos) seite = std::atoi(a.ziel.c_str() + f + 6);
      json daten = json::array();
      if (seite == 1) {
        for (const auto& g : quarantaene) {
          daten.push_back(
              {{"id", g.id}, {"from", g.von}, {"subject", g.betreff}, {"received_at", "2026-12-13T09:15:00+00:00"}});
        }
      }
      return json_antwort(200, {{"email", "anna@firma.de"}, {"data", daten}, {"page", seite}, {"pages", 1}});
    }
    if (teile.size() == 6 && teile[3] == "quarantine" && a.methode == "POST") {
      const auto id = std::atoll(teile[4].c_str());
      const auto& aktion = teile[5];
      auto it = std::find_if(quarantaene.begin(), quarantaene.end(), [&](const Gehalten& g) { return g.id == id; });
      if (it == quarantaene.end()) return json_antwort(404, {{"error", "not_found"}});
      if (aktion != "release" && aktion != "allow-sender" && aktion != "report-spam" && aktion != "block-sender") {
        return json_antwort(400, {{"error", "unknown_action"}});
      }
      if (aktion == "block-sender" && it->von.ends_with("@firma.de"))
        return json_antwort(422, {{"state", "own-domain"}});
      aktionen.push_back(fmt::format("{}/{}", id, aktion));
      quarantaene.erase(it);
      return json_antwort(200, {{"state", "done"}});
    }
    if (teile.size() == 5 && teile[3] == "messages" && a.methode == "POST") {
      const auto rumpf = korbel_basis::json::lesen(a.rumpf).value_or(json());
      if (!rumpf.is_object()) return json_antwort(400, {{"error", "bad_body"}});
      for (const auto& [aktion, frueher] : rueckmeldungen) {
        if (aktion == teile[4] && frueher == rumpf) {
          rueckmeldungen.emplace_back(teile[4], rumpf);
          return json_antwort(200, {{"state", "already-done"}});
        }
      }
      rueckmeldungen.emplace_back(teile[4], rumpf);
      return json_antwort(200, {{"state", "done"}});
    }
    return json_antwort(404, {{"error", "not_found"}});
  }

  hs::Antwort behandeln(const hs::Anfrage& a) {
    std::lock_guard lock(sperre);
    anfragen.push_back({a.methode, a.ziel, a.kopf("Authorization"), a.kopf("Content-Type"), a.rumpf});
    if (einmal && a.pfad.starts_with(einmal->pfad)) {
      auto antwort = std::move(einmal->antwort);
      einmal.reset();
      return antwort;
    }
    std::vector<std::string> teile;
    for (std::string_view rest = a.pfad; !rest.empty();) {
      rest.remove_prefix(rest.front() == '/' ? 1 : 0);
      const auto ende = rest.find('/');
      teile.emplace_back(rest.substr(0, ende));
      rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende);
    }
    if (a.pfad == "/portal/oauth/authorize" && a.methode == "GET") {
      httplib::Params query;
      if (const auto frage = a.ziel.find('?'); frage != std::string::npos) {
        httplib::detail::parse_query_text(a.ziel.substr(frage + 1), query);
      }
      return authorize(query);
    }
    if (a.pfad == "/api/mailbox/oauth/token" && a.methode == "POST")
      return token(korbel_basis::json::lesen(a.rumpf).value_or(json()));
    if (a.pfad == "/api/mailbox/oauth/revoke" && a.methode == "POST") {
      if (widerruf_scheitert) return json_antwort(503, {{"error", "unavailable"}});
      const auto k = korbel_basis::json::lesen(a.rumpf).value_or(json());
      if (k.is_object() && k.contains("token") && k["token"].is_string()) refresh.erase(k["token"].get<std::string>());
      return json_antwort(200, json::object());
    }
    if (teile.size() >= 4 && teile[0] == "api" && teile[1] == "mailbox" && teile[2] == "v1") return api(a, teile);
    return json_antwort(404, {{"error", "not_found"}});
  }
};

FakeSendrik::FakeSendrik() : zustand_(std::make_unique<Zustand>()) {
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-sendrik-XXXXXX").string();
  if (!mkdtemp(muster.data())) {
    std::fprintf(stderr, "FakeSendrik: kein temporärer Ordner\n");
    std::abort();
  }
  zustand_->ordner = muster;
  std::ofstream(zustand_->ordner / "ca.pem") << zustand_->zertifikat.zertifikat_pem;
  std::ofstream(zustand_->ordner / "xdg-open") << browser_skript(zustand_->ordner / "ca.pem");
  std::filesystem::permissions(zustand_->ordner / "xdg-open", std::filesystem::perms::owner_all);
  auto server = hs::HttpServer::starten([z = zustand_.get()](const hs::Anfrage& a) { return z->behandeln(a); },
                                        {zustand_->zertifikat.zertifikat_pem, zustand_->zertifikat.schluessel_pem});
  if (!server) {
    std::fprintf(stderr, "FakeSendrik: %s\n", server.error().c_str());
    std::abort();
  }
  zustand_->server = std::move(*server);
}

FakeSendrik::~FakeSendrik() {
  zustand_->server->stoppen();
  std::error_code egal;
  std::filesystem::remove_all(zustand_->ordner, egal);
}

std::string FakeSendrik::basis() const { return zustand_->server->basis_url() + "/"; }
std::string FakeSendrik::ca_datei() const { return (zustand_->ordner / "ca.pem").string(); }
std::vector<std::string> FakeSendrik::browserbefehl() const { return {(zustand_->ordner / "xdg-open").string()}; }

std::string FakeSendrik::schluessel_ausgeben() {
  std::lock_guard l(zustand_->sperre);
  auto s = zustand_->neu("sk_");
  zustand_->zugriffe.insert(s);
  return s;
}

std::string FakeSendrik::refresh_ausgeben() {
  std::lock_guard l(zustand_->sperre);
  auto s = zustand_->neu("skr_");
  zustand_->refresh.insert(s);
  return s;
}

bool FakeSendrik::refresh_gueltig(const std::string& token) const {
  std::lock_guard l(zustand_->sperre);
  return zustand_->refresh.contains(token);
}

void FakeSendrik::rueckruf(Rueckruf art) {
  std::lock_guard l(zustand_->sperre);
  zustand_->rueckruf_art = art;
}

void FakeSendrik::token_felder(json expires_in, json bestaetigung_bis) {
  std::lock_guard l(zustand_->sperre);
  zustand_->expires_in = std::move(expires_in);
  zustand_->bestaetigung_bis = std::move(bestaetigung_bis);
}

void FakeSendrik::rotation(bool an) {
  std::lock_guard l(zustand_->sperre);
  zustand_->rotation = an;
}

void FakeSendrik::antwort_einmal(std::string pfad, int status, std::string rumpf,
                                 std::vector<std::pair<std::string, std::string>> kopfzeilen) {
  std::lock_guard l(zustand_->sperre);
  hs::Antwort a;
  a.status = status;
  a.art = "application/json";
  a.rumpf = std::move(rumpf);
  a.kopfzeilen = std::move(kopfzeilen);
  zustand_->einmal = Zustand::Einmal{std::move(pfad), std::move(a)};
}

void FakeSendrik::widerruf_scheitert(bool an) {
  std::lock_guard l(zustand_->sperre);
  zustand_->widerruf_scheitert = an;
}

std::vector<FakeSendrik::Anfrage> FakeSendrik::anfragen() const {
  std::lock_guard l(zustand_->sperre);
  return zustand_->anfragen;
}

std::vector<std::int64_t> FakeSendrik::gehalten() const {
  std::lock_guard l(zustand_->sperre);
  std::vector<std::int64_t> ids;
  for (const auto& g : zustand_->quarantaene) ids.push_back(g.id);
  return ids;
}

std::vector<std::string> FakeSendrik::aktionen() const {
  std::lock_guard l(zustand_->sperre);
  return zustand_->aktionen;
}

std::vector<std::pair<std::string, json>> FakeSendrik::rueckmeldungen() const {
  std::lock_guard l(zustand_->sperre);
  return zustand_->rueckmeldungen;
}

std::size_t FakeSendrik::erneuerungen() const {
  std::lock_guard l(zustand_->sperre);
  return zustand_->erneuerungen;
}

}  // namespace korbel_testing
