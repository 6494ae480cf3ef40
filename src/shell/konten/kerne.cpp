#include "shell/konten/kerne.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "auth/vorgang.hpp"
#include "ews/backend.hpp"
#include "graph/backend.hpp"
#include "shell/konten/anmeldedienst.hpp"

namespace korbel {

namespace api = korbel_app::api;
namespace fs = std::filesystem;
namespace kb = korbel_core::backend;

namespace {

// The host of an https URL as the HTTP client names hosts (port dropped, IPv6 kept in brackets); none otherwise.
std::optional<std::string> https_wirt(std::string_view url) {
  constexpr std::string_view https = "https://";
  if (url.size() < https.size()) return std::nullopt;
  for (std::size_t i = 0; i < https.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != https[i]) return std::nullopt;
  }
  auto rest = url.substr(https.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  if (rest.starts_with('[')) {
    auto zu = rest.find(']');
    if (zu == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, zu + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

std::shared_ptr<korbel_plattform::http::HttpClient> client_fuer(std::string_view url) {
  const char* ca = std::getenv("KORBEL_TEST_CA");
  if (ca == nullptr || *ca == '\0') return nullptr;
  auto wirt = https_wirt(url);
  if (!wirt || !korbel_plattform::http::ist_loopback(*wirt)) return nullptr;
  std::error_code fehler;
  if (!fs::is_regular_file(ca, fehler)) return nullptr;
  // One client per file for the whole run: it keeps connections for reuse.
  static std::mutex sperre;
  static std::map<std::string, std::shared_ptr<korbel_plattform::http::HttpClient>> clients;
  std::lock_guard l(sperre);
  auto& c = clients[ca];
  if (!c) c = korbel_plattform::http::curl_client({.ca_datei = ca});
  return c;
}

std::vector<std::string> browserbefehl_aus_umgebung() {
  if (const char* b = std::getenv("KORBEL_TEST_BROWSER"); b != nullptr && *b != '\0') return {b};
  return korbel_auth::vorgang::standard_browserbefehl();
}

std::shared_ptr<Anmeldedienst> anmeldedienst_aus_umgebung(
    std::shared_ptr<korbel_auth::speicher::Anmeldespeicher> speicher) {
  auto registrierung = registrierung_aus_umgebung();
  std::shared_ptr<korbel_plattform::http::HttpClient> identitaet_client;
  const auto identitaet = registrierung_aus("KORBEL_TEST_IDENTITAET", std::nullopt);
  if (identitaet && identitaet->find_first_of("/?#@") == std::string::npos) {
    identitaet_client = client_fuer("https://" + *identitaet + "/");
    if (identitaet_client) registrierung.identitaetshost = *identitaet;
  }
  auto dienst = std::make_shared<Anmeldedienst>(std::move(registrierung), std::move(speicher), identitaet_client);
  if (identitaet_client) dienst->browserbefehl = browserbefehl_aus_umgebung();
  if (const auto graph = registrierung_aus("KORBEL_TEST_GRAPH", std::nullopt)) {
    if (auto client = client_fuer(*graph)) {
      dienst->graph_optionen.basis_url = *graph;
      dienst->graph_optionen.client = std::move(client);
    }
  }
  return dienst;
}

std::shared_ptr<korbel_ews::transport::HttpUebergang> ews_uebergang(const std::string& endpunkt,
                                                                    const std::string& benutzer,
                                                                    const std::string& kennwort,
                                                                    std::stop_token stopp) {
  korbel_ews::transport::Optionen o;
  o.client = client_fuer(endpunkt);
  o.stopp = std::move(stopp);
  return korbel_ews::transport::HttpUebergang::neu(endpunkt, benutzer, kennwort, std::move(o));
}

std::unique_ptr<kb::Backend> ews_backend(const std::string& endpunkt, const std::string& benutzer,
                                         const std::string& kennwort, std::string_view adresse) {
  return std::make_unique<kb::Geteilt>(
      korbel_ews::backend::EwsBackend::neu(ews_uebergang(endpunkt, benutzer, kennwort), adresse));
}

namespace {

std::stop_source& programmende() {
  static std::stop_source quelle;
  return quelle;
}

}  // namespace

void programm_endet() { programmende().request_stop(); }

std::unique_ptr<kb::Backend> graph_backend(const std::shared_ptr<const Anmeldedienst>& dienst,
                                           const std::string& token_konto, const std::string& postfach) {
  auto optionen = dienst->graph_optionen;
  if (!optionen.stopp.stop_possible()) optionen.stopp = programmende().get_token();
  auto transport =
      korbel_graph::transport::HttpTransport::neu(Tokenquelle::neu(dienst, token_konto), std::move(optionen));
  korbel_graph::backend::GraphBackend eigen(std::move(transport), token_konto);
  if (postfach == token_konto) return std::make_unique<korbel_graph::backend::GraphBackend>(std::move(eigen));
  return std::make_unique<korbel_graph::backend::GraphBackend>(std::move(eigen).mit_postfach(postfach));
}

std::expected<std::optional<std::string>, std::string> ews_kennwort(const Anmeldedienst& dienst,
                                                                    std::string_view konto) {
  auto eintrag = dienst.speicher().lesen(konto);
  if (!eintrag) return std::unexpected(eintrag.error().text());
  if (!*eintrag || (*eintrag)->refresh_token.empty()) return std::optional<std::string>();
  return std::optional<std::string>((*eintrag)->refresh_token);
}

KernBau kern_fuer(const std::shared_ptr<const Anmeldedienst>& dienst, const fs::path& verzeichnis,
                  const std::string& adresse) {
  auto kern = api::Api::mit_backend(verzeichnis, graph_backend(dienst, adresse, adresse), adresse, adresse);
  if (!kern) return std::unexpected(kern.error().text());
  auto geteilte = api::geteilte_verbindungen(verzeichnis, adresse);
  if (!geteilte) return std::unexpected(geteilte.error().text());
  for (const auto& v : *geteilte) {
    if (!std::holds_alternative<api::Verbindung::Graph>(v.wert)) continue;
    // One shared mailbox that cannot be attached is left out; the user keeps their own mailbox.
    if (auto r = kern->geteilt_anbinden(v.konto(), graph_backend(dienst, adresse, v.konto())); !r) {
      std::cerr << fmt::format("Freigegebenes Postfach {} konnte nicht angebunden werden: {}\n", v.konto(),
                               r.error().text());
    }
  }
  weitere_konten_anbinden(*kern, dienst, verzeichnis, adresse, std::cerr);
  return std::move(*kern);
}

KernBau kern_fuer_ews(const std::shared_ptr<const Anmeldedienst>& dienst, const fs::path& verzeichnis,
                      const std::string& adresse, const std::string& endpunkt, const std::string& benutzer,
                      const std::string& kennwort) {
  auto kern = api::Api::mit_backend(verzeichnis, ews_backend(endpunkt, benutzer, kennwort, adresse), adresse, adresse);
  if (!kern) return std::unexpected(kern.error().text());
  weitere_konten_anbinden(*kern, dienst, verzeichnis, adresse, std::cerr);
  return std::move(*kern);
}

void weitere_konten_anbinden(api::Api& kern, const std::shared_ptr<const Anmeldedienst>& dienst,
                             const fs::path& verzeichnis, const std::string& haupt, std::ostream& fehler) {
  auto weitere = api::weitere_eigene_verbindungen(verzeichnis, haupt);
  if (!weitere) {
    fehler << fmt::format("Weitere Konten konnten nicht geladen werden: {}\n", weitere.error().text());
    return;
  }
  for (const auto& f : *weitere) {
    const auto& name = f.konto();
    std::unique_ptr<kb::Backend> backend;
    std::optional<std::string> kennwort;
    if (std::holds_alternative<api::Verbindung::ActiveSync>(f.wert)) continue;
    if (const auto* ews = std::get_if<api::Verbindung::Ews>(&f.wert)) {
      auto k = ews_kennwort(*dienst, name);
      if (!k || !*k) {
        fehler << fmt::format(
            "Ein weiteres Konto konnte nicht angebunden werden: {}\n",
            !k ? k.error() : fmt::format("Für {} liegt kein EWS-Kennwort mehr vor. Bitte neu verbinden.", name));
        continue;
      }
      kennwort = **k;
      backend = ews_backend(ews->server, ews->benutzer, *kennwort, name);
    } else {
      backend = graph_backend(dienst, name, name);
    }
    if (auto r = kern.geteilt_anbinden(name, std::move(backend)); !r) {
      fehler << fmt::format("Ein weiteres Konto konnte nicht angebunden werden: {}\n", r.error().text());
      continue;
    }
    auto geteilte = api::geteilte_verbindungen(verzeichnis, name);
    if (!geteilte) continue;
    for (const auto& s : *geteilte) {
      std::unique_ptr<kb::Backend> b;
      if (std::holds_alternative<api::Verbindung::ActiveSync>(s.wert)) continue;
      if (const auto* ews = std::get_if<api::Verbindung::Ews>(&s.wert)) {
        // A shared EWS mailbox is opened with its owner's password, never with a Microsoft 365 refresh token.
        if (!kennwort) {
          if (!std::holds_alternative<api::Verbindung::Ews>(f.wert)) continue;
          auto k = ews_kennwort(*dienst, name);
          if (!k || !*k) {
            fehler << fmt::format("Ein weiteres Konto konnte nicht angebunden werden: {}\n",
                                  !k ? k.error() : fmt::format("Für {} liegt kein EWS-Kennwort mehr vor.", name));
            break;
          }
          kennwort = **k;
        }
        b = ews_backend(ews->server, ews->benutzer, *kennwort, s.konto());
      } else {
        b = graph_backend(dienst, name, s.konto());
      }
      if (auto r = kern.geteilt_anbinden(s.konto(), std::move(b)); !r) {
        fehler << fmt::format("Freigegebenes Postfach {} konnte nicht angebunden werden: {}\n", s.konto(),
                              r.error().text());
      }
    }
  }
}

std::vector<std::string> geteilte_anbinden_alle(api::Api& kern, const fs::path& verzeichnis, const std::string& haupt,
                                                const std::string& kennwort) {
  auto geteilte = api::geteilte_verbindungen(verzeichnis, haupt);
  if (!geteilte) return {fmt::format("Freigegebene Postfächer nicht lesbar: {}", geteilte.error().text())};
  std::vector<std::string> notizen;
  for (const auto& s : *geteilte) {
    if (const auto* ews = std::get_if<api::Verbindung::Ews>(&s.wert)) {
      auto r = kern.geteilt_anbinden(s.konto(), ews_backend(ews->server, ews->benutzer, kennwort, s.konto()));
      if (!r)
        notizen.push_back(fmt::format("Freigegebenes Postfach {} nicht angebunden: {}", s.konto(), r.error().text()));
    } else if (std::holds_alternative<api::Verbindung::ActiveSync>(s.wert)) {
      notizen.push_back(fmt::format(
          "Das freigegebene Postfach {} war über ActiveSync angebunden — bitte in den Einstellungen entfernen und "
          "neu eintragen (läuft dann über EWS).",
          s.konto()));
    }
  }
  return notizen;
}

std::optional<std::string> kern_tauschen(api::Api& kern, const std::function<KernBau()>& bau) {
  auto zwischen = api::Api::ohne_konto(std::nullopt);
  if (!zwischen) return zwischen.error().text();
  // The old core (its store connection, index and attached mailboxes) closes before the new one opens.
  kern = std::move(*zwischen);
  auto neu = bau();
  if (!neu) return neu.error();
  kern = std::move(*neu);
  return std::nullopt;
}

}  // namespace korbel
