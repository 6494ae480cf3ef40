#include "shell/konten/entdeckung.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "ews/xml.hpp"
#include "shell/konten/kerne.hpp"

namespace korbel {

namespace api = korbel_app::api;
namespace fs = std::filesystem;
namespace kb = korbel_core::backend;
using korbel_ews::entdecken::Entdeckt;

namespace {

std::mutex zeiten_sperre;
Entdeckungszeiten zeiten_wert;

Entdeckungszeiten zeiten() {
  std::lock_guard l(zeiten_sperre);
  return zeiten_wert;
}

std::string klein(std::string_view s) {
  std::string aus(s);
  std::ranges::transform(aus, aus.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aus;
}

bool gleich_ohne_fall(std::string_view a, std::string_view b) { return klein(a) == klein(b); }

bool gemerkt(const std::vector<api::Verbindung>& liste, std::string_view adresse) {
  return std::ranges::any_of(liste, [&](const auto& v) { return gleich_ohne_fall(v.konto(), adresse); });
}

std::int64_t jetzt_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : ms.count();
}

constexpr std::string_view beschaeftigt_anfang = "Gerade läuft ein Abgleich";

// Access withdrawn: the mailbox is unknown, or the server refuses full access.
bool ist_entzug(const korbel_core::error::Error& e) {
  if (e.ist<korbel_core::error::NotFound>()) return true;
  const auto* s = e.als<korbel_core::error::Server>();
  return s && (s->message.find("Vollzugriff") != std::string::npos ||
               s->message.find("kennt der Server kein Postfach") != std::string::npos);
}

}  // namespace

void entdeckungszeiten_setzen(Entdeckungszeiten z) {
  std::lock_guard l(zeiten_sperre);
  zeiten_wert = z;
}

std::string geraete_id() {
  const auto ms = static_cast<std::uint64_t>(jetzt_ms()) & 0xFFFF'FFFF'FFFFull;
  const auto pid = static_cast<std::uint32_t>(::getpid()) & 0xFFFFu;
  return fmt::format("ZARN{:012X}{:04X}", ms, pid);
}

std::expected<std::vector<Entdeckt>, std::string> autodiscover(const std::string& server, const std::string& adresse,
                                                               const std::string& benutzer,
                                                               const std::string& kennwort) {
  constexpr std::string_view https = "https://";
  if (!server.starts_with(https)) return std::unexpected(fmt::format("Keine https-Adresse: {}", server));
  auto wirt = std::string_view(server).substr(https.size());
  wirt = wirt.substr(0, wirt.find('/'));
  if (wirt.empty()) return std::unexpected(std::string("Es fehlt der Servername."));
  const auto url = fmt::format("https://{}/autodiscover/autodiscover.xml", wirt);
  const auto rumpf = fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover "
      "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006\"><Request>"
      "<EMailAddress>{}</EMailAddress><AcceptableResponseSchema>"
      "http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a</AcceptableResponseSchema>"
      "</Request></Autodiscover>",
      korbel_ews::xml::geschuetzt(adresse));
  auto antwort = ews_uebergang(url, benutzer, kennwort)->rufen(rumpf);
  if (!antwort) return std::unexpected(antwort.error().text());
  if (antwort->status != 200) return std::unexpected(fmt::format("Autodiscover antwortet mit {}.", antwort->status));
  return korbel_ews::entdecken::alternative_postfaecher(antwort->rumpf);
}

Gefunden ews_freigaben_vorbereiten(const fs::path& verzeichnis, const std::string& haupt, const std::string& server,
                                   const std::string& benutzer, const std::string& kennwort, std::ostream& fehler,
                                   std::chrono::milliseconds frist) {
  auto geteilte = api::geteilte_verbindungen(verzeichnis, haupt);
  if (!geteilte) {
    fehler << fmt::format("Freigaben nicht lesbar: {}\n", geteilte.error().text());
    return {};
  }
  // The search runs on a thread of its own, so that a slow server holds start-up up for `frist` at most; its lines
  // come back with the result.
  struct Ausgang {
    Gefunden gefunden;
    std::string zeilen;
  };
  std::packaged_task<Ausgang()> suche([=, gemerkte = std::move(*geteilte)] {
    Ausgang a;
    auto gefunden = autodiscover(server, haupt, benutzer, kennwort);
    if (!gefunden) {
      a.zeilen = fmt::format("Automatische Freigabenprüfung: {}\n", gefunden.error());
      return a;
    }
    for (const auto& e : *gefunden) {
      if (gleich_ohne_fall(e.adresse, haupt) || gemerkt(gemerkte, e.adresse)) continue;
      if (std::ranges::any_of(a.gefunden, [&](const auto& p) { return gleich_ohne_fall(p.first, e.adresse); })) {
        continue;
      }
      auto backend = ews_backend(server, benutzer, kennwort, e.adresse);
      if (auto probe = backend->folders(); !probe) {
        a.zeilen += fmt::format("Freigabe {} nicht erreichbar: {}\n", e.adresse, probe.error().text());
        continue;
      }
      a.gefunden.emplace_back(e.adresse, std::move(backend));
    }
    return a;
  });
  auto zukunft = suche.get_future();
  std::thread(std::move(suche)).detach();
  if (zukunft.wait_for(frist) != std::future_status::ready) {
    fehler << "Freigabenprüfung wird im Hintergrund fortgesetzt.\n";
    return {};
  }
  auto a = zukunft.get();
  fehler << a.zeilen;
  return std::move(a.gefunden);
}

void ews_freigaben_anbinden(api::Api& kern, Gefunden gefunden, const std::string& haupt, const std::string& server,
                            const std::string& benutzer, std::ostream& fehler) {
  for (auto& [adresse, backend] : gefunden) {
    auto r = kern.geteilt_anbinden(adresse, std::move(backend));
    if (r) r = kern.geteilt_merken_fuer(adresse, "ews-geteilt", server, benutzer, "", haupt);
    if (!r) fehler << fmt::format("Freigabe {} nicht angebunden: {}\n", adresse, r.error().text());
  }
}

std::expected<void, VerbindenFehler> freigabe_uebernehmen(const Wachgriffe& g, const std::string& adresse,
                                                          const std::string& protokoll, const std::string& endpunkt,
                                                          const std::string& benutzer, const std::string& geraet,
                                                          const std::string& haupt, const std::string& kennwort,
                                                          std::unique_ptr<kb::Backend> backend) {
  {
    auto versuch = g.kern->versuchen();
    if (!versuch) {
      return std::unexpected(VerbindenFehler::schlicht(
          "Gerade läuft ein Abgleich. Bitte gleich noch einmal — die Freigabe selbst hat der Server angenommen."));
    }
    if (!*versuch) return std::unexpected(VerbindenFehler::schlicht(versuch->error().text()));
    auto& kern = ***versuch;
    auto r = kern.geteilt_anbinden(adresse, std::move(backend));
    if (r) r = kern.geteilt_merken_fuer(adresse, protokoll, endpunkt, benutzer, geraet, haupt);
    if (!r) return std::unexpected(VerbindenFehler::schlicht(r.error().text()));
  }
  // The first synchronisation waits for the core like every core job and reports only through the notice.
  std::thread([g] {
    auto k = g.kern->sperren();
    if (!k) return;
    if (auto r = (*k)->sync_now(jetzt_ms()); !r) {
      hinweis_setzen(g.hinweis, fmt::format("Erstabgleich des freigegebenen Postfachs: {}", r.error().text()));
    }
    g.stand->fetch_add(1, std::memory_order_seq_cst);
  }).detach();
  geteilt_push_starten(g, haupt, kennwort);
  return {};
}

bool freigaben_pruefen(std::stop_token stop, const Wachgriffe& g, const std::string& haupt, const std::string& server,
                       const std::string& benutzer, const std::string& kennwort) {
  auto gefunden = autodiscover(server, haupt, benutzer, kennwort);
  if (!gefunden) return !stop.stop_requested();
  auto endpunkt = korbel_ews::transport::endpunkt_vom_wirt(server);
  if (!endpunkt) return !stop.stop_requested();
  const auto geraet = geraete_id();
  for (const auto& e : *gefunden) {
    if (stop.stop_requested()) return false;
    if (gleich_ohne_fall(e.adresse, haupt)) continue;
    auto geteilte = api::geteilte_verbindungen(g.verzeichnis, haupt);
    if (!geteilte || gemerkt(*geteilte, e.adresse)) continue;
    auto uebergang = ews_uebergang(*endpunkt, benutzer, kennwort, stop);
    if (!korbel_ews::backend::EwsBackend::neu(uebergang, e.adresse)->folders()) continue;
    for (;;) {
      auto r = freigabe_uebernehmen(
          g, e.adresse, "ews-geteilt", *endpunkt, benutzer, geraet, haupt, kennwort,
          std::make_unique<kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, e.adresse)));
      if (r) {
        hinweis_setzen(g.hinweis, fmt::format("Freigegebenes Postfach {} automatisch verbunden.", e.adresse));
        break;
      }
      if (r.error().text.find(beschaeftigt_anfang) == std::string::npos) break;
      if (!warten(stop, zeiten().besetzt)) return false;
    }
  }

  auto geteilte = api::geteilte_verbindungen(g.verzeichnis, haupt);
  if (!geteilte) return !stop.stop_requested();
  bool entfernt = false;
  for (const auto& v : *geteilte) {
    if (stop.stop_requested()) return false;
    if (std::ranges::any_of(*gefunden, [&](const Entdeckt& e) { return e.adresse == v.konto(); })) continue;
    auto probe = ews_backend(*endpunkt, benutzer, kennwort, v.konto())->folders();
    if (probe) {
      (void)api::entzug_verwerfen(g.verzeichnis, v.konto());
      continue;
    }
    if (!ist_entzug(probe.error())) continue;
    auto zahl = api::entzug_zaehlen(g.verzeichnis, v.konto());
    if (!zahl || *zahl < 3) continue;
    for (int versuch = 0; versuch < 10; ++versuch) {
      auto k = g.kern->versuchen();
      if (!k) {
        if (!warten(stop, zeiten().besetzt)) return false;
        continue;
      }
      if (!*k) break;
      if ((**k)->konto_entfernen(v.konto())) {
        hinweis_setzen(g.hinweis, fmt::format("Der Zugriff auf {} wurde entzogen — das Postfach wurde samt lokaler "
                                              "Kopie entfernt.",
                                              v.konto()));
        g.stand->fetch_add(1, std::memory_order_seq_cst);
        entfernt = true;
      }
      break;
    }
  }
  if (entfernt) geteilt_push_starten(g, haupt, kennwort);
  return !stop.stop_requested();
}

void freigaben_entdecken_starten(AppState& z, const std::string& haupt, const std::string& server,
                                 const std::string& benutzer, const std::string& kennwort) {
  push_stoppen(z.entdeckung);
  Hintergrundgriff griff([g = Wachgriffe::aus(z), haupt, server, benutzer, kennwort](std::stop_token stop) {
    while (freigaben_pruefen(stop, g, haupt, server, benutzer, kennwort)) {
      if (!warten(stop, zeiten().takt)) return;
    }
  });
  auto s = z.entdeckung->sperren();
  if (!s) {
    griff.detach();
    return;
  }
  if (**s) (*s)->value().detach();
  **s = std::move(griff);
}

}  // namespace korbel
