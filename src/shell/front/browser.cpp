#include "shell/front/browser.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/bearbeitung.hpp"
#include "basis/base64.hpp"
#include "basis/sha256.hpp"
#include "shell/front/aufruf.hpp"
#include "shell/front/dateien.hpp"
#include "shell/front/erster_aufruf.hpp"
#include "shell/front/extern.hpp"
#include "shell/front/fensterlabel.hpp"
#include "shell/front/nur_lesend.hpp"
#include "plattform/leitungen.hpp"
#include "shell/front/seitenschemata.hpp"

namespace korbel::front {

using korbel_plattform::leitungen::anhalten;
using korbel_plattform::leitungen::WachServer;

namespace {

constexpr std::string_view kVerweigert = "Zugriff verweigert.";
/// The page cookie's name begins with this; each program adds a random part of its own, since browsers keep one
/// cookie of a name for every port of a host: two programs open in one browser would otherwise replace each
/// other's cookie, and the first page's files would be refused.
constexpr std::string_view kKeks = "korbel_seiten_";
constexpr std::string_view kSchluesselKopf = "X-Korbel-Schluessel";
/// The bridge's own paths: the page schemes' addresses and the calls. Only the secret header opens them.
constexpr std::string_view kBrueckenraum = "/__korbel/";
constexpr std::string_view kBrueckePfad = "/__korbel/bruecke";
constexpr std::string_view kAufrufPfad = "/__korbel/aufruf";
/// How long the editor scheme may take for one answer (a saved document of up to 60 MB is written on the way).
constexpr auto kEditorFrist = std::chrono::minutes(2);
/// Longest a bridge request waits for its answer before the page is told the core did not answer.
constexpr auto kAntwortFrist = std::chrono::minutes(15);

}  // namespace

std::string offen_antwort(std::string_view befehl) {
  if (nur_lesend(befehl)) return R"({"err":"Die Verbindung zum Kern ist abgerissen."})";
  return zum_postausgang(befehl)
             ? R"({"err":"Vexo Pavon wurde beendet, bevor die Nachricht fertig übergeben war — ob sie übernommen )"
               R"(wurde, ist offen. Nach dem nächsten Start steht sie dann im Postausgang; bitte dort nachsehen, )"
               R"(bevor du es noch einmal versuchst."})"
             : R"({"err":"Vexo Pavon wurde beendet, während dieser Auftrag noch lief — ob er ausgeführt wurde, ist )"
               R"(offen."})";
}

namespace {

bool gleich_geheim(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

/// 64 hexadecimal digits from the system's random source, or nothing.
std::optional<std::string> zufallsschluessel() {
  std::string zufall(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(zufall.data()), static_cast<int>(zufall.size())) != 1) {
    return std::nullopt;
  }
  return korbel_basis::hex::kodieren(zufall);
}

// Whether any cookie `name` of the request has the value `wert`. Pages on other ports of this host may set cookies
// of the same name (browsers keep a host's cookies for all its ports, and send the longest path first): they
// neither hide nor replace the right one.
bool keks_dabei(const httplib::Request& req, std::string_view name, std::string_view wert) {
  bool gefunden = false;
  const auto anzahl = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < anzahl; ++i) {
    const std::string zeile = req.get_header_value("Cookie", i);
    std::string_view kopf = zeile;
    while (!kopf.empty()) {
      const auto ende = kopf.find(';');
      std::string_view teil = kopf.substr(0, ende);
      kopf = ende == std::string_view::npos ? std::string_view{} : kopf.substr(ende + 1);
      while (!teil.empty() && teil.front() == ' ') teil.remove_prefix(1);
      if (teil.size() > name.size() && teil.starts_with(name) && teil[name.size()] == '=') {
        gefunden = gleich_geheim(teil.substr(name.size() + 1), wert) || gefunden;
      }
    }
  }
  return gefunden;
}

// Bodies go out through a content provider of known length: the server library would otherwise
// compress every text answer anew on each request. `danach` runs once the answer is written (true) or failed to be.
void senden(httplib::Response& res, std::string inhalt, std::string_view art, std::function<void(bool)> danach = {}) {
  auto geteilt = std::make_shared<std::string>(std::move(inhalt));
  if (geteilt->empty() && !danach) return res.set_content("", std::string(art));
  httplib::ContentProviderResourceReleaser freigeben;
  if (danach) {
    freigeben = [einmal = std::make_shared<std::once_flag>(), danach = std::move(danach)](bool geschrieben) {
      std::call_once(*einmal, danach, geschrieben);
    };
  }
  res.set_content_provider(
      geteilt->size(), std::string(art),
      [geteilt](std::size_t anfang, std::size_t laenge, httplib::DataSink& senke) {
        return senke.write(geteilt->data() + anfang, std::min(laenge, geteilt->size() - anfang));
      },
      std::move(freigeben));
}

void text_antwort(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  senden(res, std::string(text), "text/plain; charset=utf-8");
}

/// What a browser tab shows instead of a bare refusal when it opens the program's address without this run's link
/// (a tab restored after the browser started again, or one of an earlier run): how to open the program. The page
/// shows the same sentence when it loses the program later.
///
/// A tab of this run may also land here: another page on this host can push the page cookie out of the browser's
/// cookie jar (by setting hundreds of its own), and the tab's next load of the app comes without it. Such a tab still
/// holds the secret in its session storage, which no other origin reads: the page's one script (allowed by its hash
/// alone) asks the bridge with it, whose answer sets the cookie anew, and loads the page again. It tries once in a
/// while only, and lets a refused secret (an earlier run's) go, so a tab never loops.
constexpr std::string_view kWiederkehrSkript =
    "(function(){try{var s=sessionStorage,k=s.getItem(\"korbel.schluessel\")||\"\","
    "t=+(s.getItem(\"korbel.wiederkehr\")||0),j=Date.now();"
    "if(!/^[0-9a-f]{64}$/.test(k)||(j>=t&&j-t<15e3))return;s.setItem(\"korbel.wiederkehr\",String(j));"
    "fetch(\"/__korbel/bruecke\",{headers:{\"X-Korbel-Schluessel\":k},cache:\"no-store\","
    "credentials:\"same-origin\"}).then(function(r){if(r.ok)location.reload();"
    "else if(r.status===403)s.removeItem(\"korbel.schluessel\");},function(){});}catch(e){}})();";

const std::string& ohne_zugang_seite() {
  static const std::string seite =
      "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Vexo Pavon</title>"
      "<meta name=\"color-scheme\" content=\"dark light\"><style>body{margin:0;min-height:100vh;display:grid;"
      "place-items:center;padding:32px;box-sizing:border-box;font:15px/1.5 system-ui,sans-serif}"
      "p{max-width:560px;margin:0;text-align:center}span{white-space:nowrap}</style><script>" +
      std::string(kWiederkehrSkript) +
      "</script></head><body><p>Diese Seite ist nicht mit Vexo Pavon verbunden — öffne den Link, den "
      "<span>„korbel --browser“</span> beim Start ausgibt.</p></body></html>";
  return seite;
}

/// The no-access page's policy: its style, its one script by hash, and requests to its own origin (the bridge).
const std::string& ohne_zugang_regel() {
  static const std::string regel = fmt::format(
      "default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-{}'; connect-src 'self'; "
      "frame-ancestors 'none'",
      korbel_basis::base64::kodieren(korbel_basis::sha256::als_bytes(korbel_basis::sha256::hash(kWiederkehrSkript))));
  return regel;
}

/// A browser that navigates to a page of the app (not a script's request, not the bridge).
bool will_seite(const httplib::Request& req) {
  if (req.method != "GET" || req.path.starts_with(kBrueckenraum)) return false;
  const auto ziel = req.get_header_value("Sec-Fetch-Dest");
  if (!ziel.empty()) return ziel == "document";
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

/// Where answers are handed over from whatever thread the core answers on. Shared with the answer
/// callbacks, so that a late answer after the front-end stopped touches nothing that is gone.
struct Post {
  std::mutex sperre;
  std::condition_variable wecker;
  bool endet = false;
  /// Answers handed over whose bytes are not written yet.
  std::size_t unterwegs = 0;
};

/// One call's answer as it is handed over; `verlassen` once its request gave up waiting for it.
struct Kasten {
  std::optional<Antwort> antwort;
  bool verlassen = false;
};

}  // namespace

struct BrowserFront::Innen {
  Befehlsziel& ziel;
  const Dateitabelle& dateien;
  BrowserGrenzen grenzen;
  /// This program's page cookie name.
  std::string keksname;
  WachServer server;
  std::thread faden;
  unsigned short port = 0;
  /// Opens the calls; held by the page in its memory and session storage, never in a cookie.
  std::string schluessel;
  /// The cookie's value: opens the app's own files and nothing else.
  std::string seitenkeks;
  std::string host;
  std::string herkunft;
  std::shared_ptr<Post> post = std::make_shared<Post>();
  /// The page schemes, each on a listener of its own, in the desktop window's order.
  std::vector<std::unique_ptr<Seitenserver>> seitenserver;
  /// Their ports, for the frame-src of the app's pages; their origins only for the page itself (with the secret).
  std::string rahmenquellen;
  std::string schemata_json = "{}";
  /// The calls the commands answered and whose answers were written to the page.
  ErsterAufruf erster_aufruf;
  /// The first request across the bridge, which only the page's script sends: it holds the secret from the link's
  /// fragment, which a client that merely fetches the link never reads.
  ErsterAufruf geoeffnet;
  /// Fetches the program's own page through its listener until it is served (or the front-end stops).
  std::thread selbstpruefung;
  std::atomic<bool> halt{false};

  Innen(Befehlsziel& z, const Dateitabelle& d, BrowserGrenzen g, std::string name)
      : ziel(z),
        dateien(d),
        grenzen(g),
        keksname(std::move(name)),
        // Only the page cookie counts: however many cookies other pages set for this host, no head grows too long.
        server(WachServer::Zeiten{
            .kopf_frist = g.kopf_frist, .leerlauf = g.leerlauf, .verbindungen = g.verbindungen, .keks = keksname}) {}

  /// Everything decided from the request head, before a byte of the body is read: who asks, by
  /// which method, and how the body comes. A refused request's connection closes after the answer,
  /// its body unread.
  httplib::Server::HandlerResponse vorpruefen(const httplib::Request& req, httplib::Response& res) {
    WachServer::kopf_gelesen();
    const auto abweisen = [&](int status, std::string_view text) {
      if (status == 403 && will_seite(req)) {
        res.status = status;
        res.set_header("Content-Security-Policy", ohne_zugang_regel());
        senden(res, ohne_zugang_seite(), "text/html; charset=utf-8");
      } else {
        text_antwort(res, status, text);
      }
      // Never kept by the browser: a page loaded by Back or Forward takes stored answers without asking, and a
      // refusal stored for a tab without the secret would lock out the tab that holds it.
      res.set_header("Cache-Control", "no-store");
      res.set_header("Connection", "close");
      WachServer::nach_antwort_schliessen();
      return httplib::Server::HandlerResponse::Handled;
    };
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) {
      return abweisen(403, kVerweigert);
    }
    const bool post = req.method == "POST";
    if (req.path == "/" && req.has_param("schluessel")) {
      if (req.method != "GET" || !gleich_geheim(req.get_param_value("schluessel"), schluessel)) {
        return abweisen(403, kVerweigert);
      }
    } else if (req.path.starts_with(kBrueckenraum)) {
      // The bridge: only the secret from the page itself, which no other origin can read; a call also needs the
      // exact Origin. Browsers send a host's cookies to every port, so no cookie opens anything here.
      if (!gleich_geheim(req.get_header_value(std::string(kSchluesselKopf)), schluessel) ||
          (post && req.get_header_value("Origin") != herkunft)) {
        return abweisen(403, kVerweigert);
      }
    } else if (!keks_dabei(req, keksname, seitenkeks)) {
      // The app's own files: the cookie the secret link set, which grants nothing else.
      return abweisen(403, kVerweigert);
    } else if (post) {
      return abweisen(405, "Methode nicht erlaubt.");
    }
    if (!post && req.method != "GET" && req.method != "HEAD") return abweisen(405, "Methode nicht erlaubt.");
    if (req.has_header("Transfer-Encoding")) return abweisen(411, "Ungültige Anfrage.");
    if (req.has_header("Content-Encoding")) return abweisen(415, "Ungültige Anfrage.");
    const std::string laenge_text = req.get_header_value("Content-Length");
    if (laenge_text.empty())
      return post ? abweisen(411, "Ungültige Anfrage.") : httplib::Server::HandlerResponse::Unhandled;
    std::size_t laenge = 0;
    const auto [ende, fehler] = std::from_chars(laenge_text.data(), laenge_text.data() + laenge_text.size(), laenge);
    if (fehler != std::errc{} || ende != laenge_text.data() + laenge_text.size() ||
        req.get_header_value_count("Content-Length") != 1 || (!post && laenge != 0)) {
      return abweisen(400, "Ungültige Anfrage.");
    }
    if (laenge > grenzen.rumpf) return abweisen(413, "Die Anfrage ist zu groß.");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void bearbeiten(const httplib::Request& req, httplib::Response& res) {
    // Only requests that passed the checks come here.
    if (req.path == "/" && req.has_param("schluessel")) return anmelden(res);
    if (req.path.starts_with(kBrueckenraum)) {
      // The page's script runs: it read the secret from the link's fragment.
      geoeffnet.gekommen();
      res.set_header("Cache-Control", "no-store");
      // The page holds the secret: its cookie is set anew, in case a page on another port replaced it.
      res.set_header("Set-Cookie", keks_zeile());
      if (req.method == "POST" && req.path == kAufrufPfad) return aufrufen(req, res);
      // The page schemes' addresses are capabilities: only for the page itself, which holds the secret.
      if (req.method != "POST" && req.path == kBrueckePfad) {
        return senden(res, R"({"live":true,"schemata":)" + schemata_json + "}", "application/json");
      }
      return text_antwort(res, 404, "Nicht gefunden.");
    }
    res.set_header("Cache-Control", "no-cache");
    const auto frage = req.target.find('?');
    auto datei = ausliefern(dateien, frage == std::string::npos ? req.path : req.path + req.target.substr(frage));
    if (!datei) return text_antwort(res, 404, "Nicht gefunden.");
    if (!datei->sicherheitsregel.empty()) {
      // Only the app's own pages: no other page, on another port of this host either, may frame it.
      res.set_header("Content-Security-Policy",
                     rahmenquellen_ergaenzen(datei->sicherheitsregel, rahmenquellen) + "; frame-ancestors 'none'");
    }
    senden(res, std::move(datei->inhalt), datei->art);
  }

  // The secret goes to the page in the fragment, which browsers keep across the redirect and never send; the
  // cookie carries a value of its own, for the app's files only.
  void anmelden(httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/#schluessel=" + schluessel);
    res.set_header("Cache-Control", "no-store");
    res.set_header("Set-Cookie", keks_zeile());
  }

  std::string keks_zeile() const {
    return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", keksname, seitenkeks);
  }

  void aufrufen(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const auto fenster = req.get_header_value("X-Korbel-Fenster");
    auto gelesen = fenster.empty() || ist_fensterlabel(fenster)
                       ? aufruf_lesen(req.body, fenster.empty() ? "main" : fenster)
                       : std::nullopt;
    if (!gelesen) return text_antwort(res, 400, "Ungültiger Aufruf.");
    Aufruf aufruf = std::move(*gelesen);
    const std::string befehl = aufruf.befehl;

    auto kasten = std::make_shared<Kasten>();
    ziel.aufrufen(std::move(aufruf), [p = post, kasten](Antwort antwort) {
      {
        std::lock_guard lock(p->sperre);
        if (kasten->antwort || kasten->verlassen) return;
        kasten->antwort = std::move(antwort);
        ++p->unterwegs;
      }
      p->wecker.notify_all();
    });
    std::unique_lock lock(post->sperre);
    post->wecker.wait_for(lock, kAntwortFrist, [&] { return kasten->antwort.has_value() || post->endet; });
    if (!kasten->antwort) {
      kasten->verlassen = true;
      // The program ends before the call is done, or the core never answered: the page still gets its one answer,
      // which does not claim the call failed. A plain body, since the server stops streaming bodies once it is told
      // to stop.
      return res.set_content(
          post->endet ? offen_antwort(befehl) : std::string(R"({"err":"Der Kern hat nicht rechtzeitig geantwortet."})"),
          "application/json");
    }
    const Antwort& a = *kasten->antwort;
    senden(res, fmt::format(R"({{"{}":{}}})", a.ok ? "ok" : "err", a.json.empty() ? "null" : a.json),
           "application/json", [p = post, this](bool geschrieben) {
             {
               std::lock_guard l(p->sperre);
               --p->unterwegs;
             }
             p->wecker.notify_all();
             // The commands answered and the page has the answer: the program works.
             if (geschrieben) erster_aufruf.gekommen();
           });
  }
};

std::expected<std::unique_ptr<BrowserFront>, std::string> BrowserFront::starten(Befehlsziel& ziel,
                                                                                const Dateitabelle& dateien,
                                                                                unsigned short port,
                                                                                BrowserGrenzen grenzen) {
  auto schluessel = zufallsschluessel();
  auto seitenkeks = zufallsschluessel();
  auto keksteil = zufallsschluessel();
  if (!schluessel || !seitenkeks || !keksteil) {
    return std::unexpected(std::string("Für die Browser-Oberfläche fehlt ein Zufallsschlüssel."));
  }
  auto innen = std::make_unique<Innen>(ziel, dateien, grenzen, std::string(kKeks) + keksteil->substr(0, 16));
  innen->schluessel = std::move(*schluessel);
  innen->seitenkeks = std::move(*seitenkeks);

  Innen* roh = innen.get();
  auto weiter = [roh](const httplib::Request& req, httplib::Response& res) { roh->bearbeiten(req, res); };
  const std::string alles = ".*";
  auto& s = innen->server;
  s.Get(alles, weiter);
  s.Post(alles, weiter);
  s.set_pre_routing_handler(
      [roh](const httplib::Request& req, httplib::Response& res) { return roh->vorpruefen(req, res); });
  // Every answer, the library's own error answers too.
  s.set_default_headers(
      {{"Referrer-Policy", "no-referrer"}, {"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"}});
  s.set_payload_max_length(grenzen.rumpf);
  s.set_tcp_nodelay(true);
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
    text_antwort(res, res.status, res.status == 413 ? "Die Anfrage ist zu groß." : "Ungültige Anfrage.");
    return httplib::Server::HandlerResponse::Handled;
  }));

  const int gebunden = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
  if (gebunden <= 0) {
    return std::unexpected(port == 0 ? std::string("Die Browser-Oberfläche fand keinen freien Port auf 127.0.0.1.")
                                     : fmt::format("Der Port {} auf 127.0.0.1 ist belegt.", port));
  }
  innen->port = static_cast<unsigned short>(gebunden);
  innen->host = fmt::format("127.0.0.1:{}", gebunden);
  innen->herkunft = "http://" + innen->host;
  nlohmann::ordered_json karte = nlohmann::ordered_json::object();
  for (auto& schema : schemata()) {
    // The editor posts the edited document back; every other page is only read.
    const auto regeln = schema.name == "editor"
                            ? Seitenregeln{.rumpf = korbel_app::bearbeitung::dokument_hoechstens, .frist = kEditorFrist}
                            : Seitenregeln{};
    auto seiten = Seitenserver::starten(std::move(schema), innen->herkunft, regeln);
    // A scheme without a listener shows no page; the rest of the program works on.
    if (!seiten) continue;
    karte[(*seiten)->name()] = (*seiten)->herkunft();
    // By port alone: the host name is the capability, and the page cookie that opens the app's pages opens it to
    // any local program (browsers send it to every port of this host).
    innen->rahmenquellen +=
        fmt::format("{}http://*.localhost:{}", innen->rahmenquellen.empty() ? "" : " ", (*seiten)->port());
    innen->seitenserver.push_back(std::move(*seiten));
  }
  innen->schemata_json = karte.dump();
  innen->faden = std::thread([roh] { roh->server.listen_after_bind(); });
  return std::unique_ptr<BrowserFront>(new BrowserFront(std::move(innen)));
}

BrowserFront::BrowserFront(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

BrowserFront::~BrowserFront() { stoppen(); }

unsigned short BrowserFront::port() const { return innen_->port; }

const std::string& BrowserFront::schluessel() const { return innen_->schluessel; }

std::string BrowserFront::adresse() const {
  return fmt::format("http://127.0.0.1:{}/?schluessel={}", innen_->port, innen_->schluessel);
}

void BrowserFront::stoppen() {
  innen_->halt = true;
  if (innen_->selbstpruefung.joinable()) innen_->selbstpruefung.join();
  if (!innen_->faden.joinable()) return;
  {
    std::lock_guard lock(innen_->post->sperre);
    innen_->post->endet = true;
  }
  innen_->post->wecker.notify_all();
  anhalten(innen_->server, innen_->faden);
  for (auto& s : innen_->seitenserver) s->stoppen();
}

void BrowserFront::extern_oeffnen(const std::string& adresse) { front::extern_oeffnen(adresse); }

void BrowserFront::beim_ersten_aufruf(std::function<void()> erst) { innen_->erster_aufruf.warten(std::move(erst)); }

void BrowserFront::nach_jeder_antwort(std::function<void()> jede) { innen_->erster_aufruf.jedes_mal(std::move(jede)); }

void BrowserFront::beim_oeffnen(std::function<void()> offen) { innen_->geoeffnet.warten(std::move(offen)); }

void BrowserFront::beim_bedienen(std::function<void()> bedient) {
  if (innen_->selbstpruefung.joinable() || !bedient) return;
  Innen* roh = innen_.get();
  innen_->selbstpruefung = std::thread([roh, bedient = std::move(bedient)] {
    // As a browser gets the page: the link, which sets the page cookie, then the page with it. Neither opens the
    // page (no request across the bridge).
    while (!roh->halt) {
      httplib::Client client("127.0.0.1", roh->port);
      client.set_connection_timeout(std::chrono::seconds(5));
      client.set_read_timeout(std::chrono::seconds(10));
      client.set_write_timeout(std::chrono::seconds(10));
      const auto link = client.Get("/?schluessel=" + roh->schluessel);
      if (link && link->status == 303) {
        const auto keks = link->get_header_value("Set-Cookie");
        const auto seite =
            client.Get("/", httplib::Headers{{"Cookie", keks.substr(0, keks.find(';'))}, {"Accept", "text/html"}});
        if (seite && seite->status == 200 && !seite->body.empty()) return bedient();
      }
      for (int i = 0; i < 10 && !roh->halt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

void BrowserFront::antworten_abwarten(std::chrono::milliseconds hoechstens) {
  const auto& post = innen_->post;
  std::unique_lock lock(post->sperre);
  post->wecker.wait_for(lock, hoechstens, [&] { return post->unterwegs == 0; });
}

}  // namespace korbel::front
