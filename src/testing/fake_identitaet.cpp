#include "testing/fake_identitaet.hpp"

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "basis/base64.hpp"
#include "basis/sha256.hpp"
#include "plattform/http_server.hpp"
#include "testing/zertifikat.hpp"

namespace korbel_testing {
namespace hs = korbel_plattform::http_server;
namespace b64 = korbel_basis::base64;

namespace {

std::string base64url(std::string_view bytes) { return b64::kodieren(bytes, {b64::Alphabet::url, false}); }

std::string kodiert(const std::string& text) { return httplib::detail::encode_query_param(text); }

hs::Antwort json_antwort(int status, const nlohmann::json& wert) {
  hs::Antwort a;
  a.status = status;
  a.art = "application/json; charset=utf-8";
  a.rumpf = wert.dump();
  return a;
}

hs::Antwort oauth_fehler(const std::string& fehler, const std::string& beschreibung) {
  return json_antwort(400, {{"error", fehler},
                            {"error_description", beschreibung + "\r\nTrace ID: 0000\r\nCorrelation ID: 1111"},
                            {"error_codes", {1}}});
}

hs::Antwort umleiten(const std::string& ziel) {
  hs::Antwort a;
  a.status = 302;
  a.kopfzeilen = {{"Location", ziel}};
  a.rumpf = "";
  return a;
}

hs::Antwort seite(int status, const std::string& text) {
  hs::Antwort a;
  a.status = status;
  a.art = "text/html; charset=utf-8";
  a.rumpf = "<html><body>" + text + "</body></html>";
  return a;
}

constexpr const char* browser_skript = R"(#!/bin/sh
# Stand-in for xdg-open: follows the identity platform's redirect to the loopback listener.
exec curl -sS -L --max-redirs 3 --max-time 20 --cacert "$1" -o "$2" "$3"
)";

}  // namespace

struct FakeIdentitaet::Zustand {
  std::string client_id;
  Testzertifikat zertifikat = testzertifikat();
  std::filesystem::path ordner;
  std::unique_ptr<hs::HttpServer> server;

  mutable std::mutex sperre;
  Rueckruf rueckruf_art = Rueckruf::Code;
  bool rotation = true;
  std::string claims = R"({"preferred_username":"anna@firma.de"})";
  std::size_t refresh_laenge = 40;
  std::string zugangs_token;
  bool zustimmung_fehlt = false;
  std::optional<hs::Antwort> einmal;
  std::chrono::milliseconds verzoegerung{0};
  struct Code {
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Code> codes;
  std::set<std::string> refresh_tokens;
  std::vector<Anfrage> anfragen;
  std::size_t erneuerungen = 0;
  std::size_t zaehler = 0;

  std::string neues_refresh_token() {
    std::string t = fmt::format("rt-{}-", ++zaehler);
    while (t.size() < refresh_laenge) t += static_cast<char>('a' + (t.size() * 7 + zaehler) % 26);
    refresh_tokens.insert(t);
    return t;
  }

  nlohmann::json token_antwort(bool mit_refresh) {
    nlohmann::json a = {{"token_type", "Bearer"},
                        {"scope", "https://graph.microsoft.com/Mail.ReadWrite"},
                        {"expires_in", 3600},
                        {"ext_expires_in", 3600},
                        {"access_token", zugangs_token.empty() ? fmt::format("at-{}", ++zaehler) : zugangs_token}};
    if (mit_refresh) a["refresh_token"] = neues_refresh_token();
    if (!claims.empty()) a["id_token"] = base64url(R"({"alg":"none"})") + "." + base64url(claims) + ".sig";
    return a;
  }

  hs::Antwort authorize(const httplib::Params& p) {
    auto wert = [&](const char* name) -> std::string {
      const auto it = p.find(name);
      return it == p.end() ? std::string() : it->second;
    };
    if (wert("client_id") != client_id) return seite(400, "AADSTS700016: Application not found.");
    const std::string redirect = wert("redirect_uri");
    if (!redirect.starts_with("http://localhost:")) return seite(400, "AADSTS50011: redirect URI mismatch.");
    if (wert("response_type") != "code" || wert("code_challenge_method") != "S256" ||
        wert("code_challenge").size() != 43) {
      return seite(400, "AADSTS900144: bad request.");
    }
    std::string state = wert("state");
    const std::string code = fmt::format("code-{}", ++zaehler);
    codes[code] = {wert("code_challenge"), redirect};
    std::string query;
    switch (rueckruf_art) {
      case Rueckruf::Code: query = "code=" + code + "&state=" + kodiert(state); break;
      case Rueckruf::FremderState:
        state.back() = state.back() == 'A' ? 'B' : 'A';
        query = "code=" + code + "&state=" + kodiert(state);
        break;
      case Rueckruf::OhneState: query = "code=" + code; break;
      case Rueckruf::Abgelehnt:
        query = "error=access_denied&error_description=" + kodiert("AADSTS65004: User declined to consent.") +
                "&state=" + kodiert(state);
        break;
      case Rueckruf::AbgelehntOhneState:
        query = "error=access_denied&error_description=" + kodiert("AADSTS65004: User declined to consent.");
        break;
    }
    return umleiten(redirect + "/?" + query);
  }

  hs::Antwort adminconsent(const std::string& mandant, const httplib::Params& p) {
    const auto c = p.find("client_id");
    const auto r = p.find("redirect_uri");
    const auto s = p.find("state");
    if (c == p.end() || c->second != client_id || r == p.end() || !r->second.starts_with("http://localhost:") ||
        s == p.end()) {
      return seite(400, "AADSTS900144: bad request.");
    }
    return umleiten(r->second + "/?admin_consent=True&tenant=" + kodiert(mandant) + "&state=" + kodiert(s->second));
  }

  hs::Antwort token(const std::map<std::string, std::string>& f) {
    auto wert = [&](const char* name) -> std::string {
      const auto it = f.find(name);
      return it == f.end() ? std::string() : it->second;
    };
    if (wert("client_id") != client_id) return oauth_fehler("invalid_client", "AADSTS700016: Application not found.");
    if (zustimmung_fehlt) {
      return oauth_fehler("invalid_grant",
                          "AADSTS65001: The user or administrator has not consented to use the application.");
    }
    const bool offline = wert("scope").find("offline_access") != std::string::npos;
    const std::string art = wert("grant_type");
    if (art == "authorization_code") {
      const auto it = codes.find(wert("code"));
      if (it == codes.end())
        return oauth_fehler("invalid_grant", "AADSTS70008: The provided authorization code is invalid.");
      const Code code = it->second;
      codes.erase(it);  // a code is good for one redemption
      if (wert("redirect_uri") != code.redirect_uri) {
        return oauth_fehler("invalid_grant", "AADSTS50148: The redirect_uri does not match.");
      }
      const auto digest = korbel_basis::sha256::als_bytes(korbel_basis::sha256::hash(wert("code_verifier")));
      if (base64url(digest) != code.challenge) {
        return oauth_fehler("invalid_grant",
                            "AADSTS501481: The Code_Verifier does not match the code_challenge supplied.");
      }
      return json_antwort(200, token_antwort(offline));
    }
    if (art == "refresh_token") {
      const std::string alt = wert("refresh_token");
      if (!refresh_tokens.contains(alt)) {
        return oauth_fehler("invalid_grant", "AADSTS70000: The provided refresh token is invalid or expired.");
      }
      if (rotation) refresh_tokens.erase(alt);
      ++erneuerungen;
      return json_antwort(200, token_antwort(rotation && offline));
    }
    return oauth_fehler("unsupported_grant_type", "AADSTS70003: unsupported grant type.");
  }

  hs::Antwort behandeln(const hs::Anfrage& a) {
    std::chrono::milliseconds warten{0};
    hs::Antwort antwort;
    {
      std::lock_guard lock(sperre);
      anfragen.push_back({a.methode, a.pfad, a.ziel, a.kopf("Content-Type"), a.rumpf});
      const auto teile = [&] {
        std::vector<std::string> t;
        std::string_view rest = a.pfad;
        while (!rest.empty()) {
          rest.remove_prefix(rest.front() == '/' ? 1 : 0);
          const auto ende = rest.find('/');
          t.emplace_back(rest.substr(0, ende));
          rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende);
        }
        return t;
      }();
      httplib::Params query;
      if (const auto frage = a.ziel.find('?'); frage != std::string::npos) {
        httplib::detail::parse_query_text(a.ziel.substr(frage + 1), query);
      }
      if (teile.size() == 4 && teile[1] == "oauth2" && teile[2] == "v2.0" && teile[3] == "authorize" &&
          a.methode == "GET") {
        return authorize(query);
      }
      if (teile.size() == 3 && teile[1] == "v2.0" && teile[2] == "adminconsent" && a.methode == "GET") {
        return adminconsent(teile[0], query);
      }
      if (!(teile.size() == 4 && teile[1] == "oauth2" && teile[2] == "v2.0" && teile[3] == "token" &&
            a.methode == "POST")) {
        return seite(404, "Not found");
      }
      warten = verzoegerung;
      if (einmal) {
        antwort = std::move(*einmal);
        einmal.reset();
      } else if (!a.kopf("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        antwort = oauth_fehler("invalid_request", "AADSTS900144: The request body must be form-encoded.");
      } else {
        antwort = token(formular(a.rumpf));
      }
    }
    if (warten.count() > 0) std::this_thread::sleep_for(warten);
    return antwort;
  }

  static std::map<std::string, std::string> formular(const std::string& rumpf) {
    httplib::Params p;
    httplib::detail::parse_query_text(rumpf, p);
    std::map<std::string, std::string> aus;
    for (const auto& [name, wert] : p) aus[name] = wert;
    return aus;
  }
};

FakeIdentitaet::FakeIdentitaet(std::string client_id) : zustand_(std::make_unique<Zustand>()) {
  zustand_->client_id = std::move(client_id);
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-identitaet-XXXXXX").string();
  if (!mkdtemp(muster.data())) {
    std::fprintf(stderr, "FakeIdentitaet: kein temporärer Ordner\n");
    std::abort();
  }
  zustand_->ordner = muster;
  std::ofstream(zustand_->ordner / "ca.pem") << zustand_->zertifikat.zertifikat_pem;
  std::ofstream(zustand_->ordner / "xdg-open") << browser_skript;
  std::filesystem::permissions(zustand_->ordner / "xdg-open", std::filesystem::perms::owner_all);
  auto server = hs::HttpServer::starten([z = zustand_.get()](const hs::Anfrage& a) { return z->behandeln(a); },
                                        {zustand_->zertifikat.zertifikat_pem, zustand_->zertifikat.schluessel_pem});
  if (!server) {
    std::fprintf(stderr, "FakeIdentitaet: %s\n", server.error().c_str());
    std::abort();
  }
  zustand_->server = std::move(*server);
}

FakeIdentitaet::~FakeIdentitaet() {
  zustand_->server->stoppen();
  std::error_code egal;
  std::filesystem::remove_all(zustand_->ordner, egal);
}

std::string FakeIdentitaet::host() const { return fmt::format("127.0.0.1:{}", zustand_->server->port()); }

std::string FakeIdentitaet::ca_datei() const { return (zustand_->ordner / "ca.pem").string(); }

std::vector<std::string> FakeIdentitaet::browserbefehl(const std::string& seitendatei) const {
  return {(zustand_->ordner / "xdg-open").string(), ca_datei(), seitendatei};
}

void FakeIdentitaet::rueckruf(Rueckruf art) {
  std::lock_guard lock(zustand_->sperre);
  zustand_->rueckruf_art = art;
}

void FakeIdentitaet::rotation(bool an) {
  std::lock_guard lock(zustand_->sperre);
  zustand_->rotation = an;
}

void FakeIdentitaet::claims(std::string json) {
  std::lock_guard lock(zustand_->sperre);
  zustand_->claims = std::move(json);
}

void FakeIdentitaet::zugangs_token(std::string token) {
  std::lock_guard lock(zustand_->sperre);
  zustand_->zugangs_token = std::move(token);
}

void FakeIdentitaet::refresh_laenge(std::size_t laenge) {
  std::lock_guard lock(zustand_->sperre);
  zustand_->refresh_laenge = std::max<std::size_t>(laenge, 16);
}

void FakeIdentitaet::zustimmung_fehlt(bool fehlt) {
  std::lock_guard lock(zustand_->sperre);
  zustand_->zustimmung_fehlt = fehlt;
}

void FakeIdentitaet::antwort_einmal(int status, std::string rumpf, std::string art) {
  std::lock_guard lock(zustand_->sperre);
  hs::Antwort a;
  a.status = status;
  a.art = std::move(art);
  a.rumpf = std::move(rumpf);
  zustand_->einmal = std::move(a);
}

void FakeIdentitaet::verzoegerung(std::chrono::milliseconds dauer) {
  std::lock_guard lock(zustand_->sperre);
  zustand_->verzoegerung = dauer;
}

std::string FakeIdentitaet::refresh_token_ausgeben() {
  std::lock_guard lock(zustand_->sperre);
  return zustand_->neues_refresh_token();
}

bool FakeIdentitaet::refresh_gueltig(const std::string& token) const {
  std::lock_guard lock(zustand_->sperre);
  return zustand_->refresh_tokens.contains(token);
}

std::map<std::string, std::string> FakeIdentitaet::formular(const std::string& rumpf) {
  return Zustand::formular(rumpf);
}

std::vector<FakeIdentitaet::Anfrage> FakeIdentitaet::anfragen() const {
  std::lock_guard lock(zustand_->sperre);
  return zustand_->anfragen;
}

std::size_t FakeIdentitaet::erneuerungen() const {
  std::lock_guard lock(zustand_->sperre);
  return zustand_->erneuerungen;
}

}  // namespace korbel_testing
