#include "mcp/server.hpp"

#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "basis/json/baum.hpp"

namespace korbel_mcp {

using json = nlohmann::json;

namespace {

constexpr std::string_view kAbgebrochen =
    "Aufruf abgebrochen. Bereits gestartete Änderungen können abgeschlossen werden.";
constexpr std::string_view kZeitUeber = "Zeitüberschreitung. Ausgang vor erneutem Schreiben prüfen.";

std::string kompakt(const json& wert) { return wert.dump(-1, ' ', false, json::error_handler_t::replace); }

Antwort nur_status(int status) { return Antwort{status, {}, {}}; }

// Busy: the client may try again in a moment, or after the given seconds.
Antwort besetzt(std::chrono::seconds warten = std::chrono::seconds(1)) {
  return Antwort{429, {{"retry-after", std::to_string(warten.count())}}, {}};
}

// The answer to a request the client cancelled: the client wants none, so its stream ends without one.
Antwort ohne_antwort() { return Antwort{200, {{"content-type", "text/event-stream"}}, {}}; }

Antwort ergebnis(const json& id, json wert) {
  json umschlag = {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(wert)}};
  return Antwort{200, {}, kompakt(umschlag)};
}

Antwort fehler(const json& id, int code, std::string_view text) {
  json umschlag = {{"error", {{"code", code}, {"message", text}}}, {"id", id}, {"jsonrpc", "2.0"}};
  return Antwort{200, {}, kompakt(umschlag)};
}

// Header names as HTTP compares them: ASCII letters without case.
bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::size_t anzahl(const Kopfzeilen& kopf, std::string_view name) {
  std::size_t n = 0;
  for (const auto& [k, w] : kopf) n += gleich_ohne_gross(k, name) ? 1 : 0;
  return n;
}

const std::string* erster(const Kopfzeilen& kopf, std::string_view name) {
  for (const auto& [k, w] : kopf)
    if (gleich_ohne_gross(k, name)) return &w;
  return nullptr;
}

bool lesbar(std::string_view wert) {
  for (unsigned char c : wert)
    if (c != 0x09 && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// The header as text: unreadable or missing values are empty.
std::string_view als_text(const Kopfzeilen& kopf, std::string_view name) {
  const auto* w = erster(kopf, name);
  if (!w || !lesbar(*w)) return {};
  return *w;
}

// Every byte pair is looked at, whatever differs first.
bool gleich_konstant(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  unsigned char unterschied = 0;
  for (std::size_t i = 0; i < n; ++i)
    unterschied |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return unterschied == 0 && a.size() == b.size();
}

bool gueltige_id(const json& id) { return id.is_string() || id.is_number_integer(); }

// A message passed the session checks: the session is not idle. Only a request (or the opening) puts it in use.
void benutzt(Context& c, Session& s, bool anfrage) {
  s.zuletzt = c.optionen.jetzt();
  if (!anfrage) return;
  s.angefragt = s.zuletzt;
  s.reihe = ++c.reihe;
}

// When a session was last in use: a request began or ended.
Zeitpunkt zuletzt_benutzt(const Session& s) { return std::max(s.angefragt, s.beendet); }

// Makes room in a full table: the session unused for longest goes, once it has been idle for `kMindestruhe` and
// has no call open (a tool run, an approval question). Clients that end without a DELETE thus free their place
// within seconds, and clients in use never push each other out. Without such a session: how long until one may be
// (whole seconds, at least one).
std::optional<std::chrono::seconds> platz_machen(Context& c) {
  const auto jetzt = c.optionen.jetzt();
  auto weg = c.sitzungen.end();
  for (auto it = c.sitzungen.begin(); it != c.sitzungen.end(); ++it) {
    const Session& s = *it->second;
    if (!s.laufend.empty()) continue;
    if (weg == c.sitzungen.end() ||
        std::pair(zuletzt_benutzt(s), s.reihe) < std::pair(zuletzt_benutzt(*weg->second), weg->second->reihe))
      weg = it;
  }
  if (weg == c.sitzungen.end()) return kMindestruhe;
  const auto ruhe = jetzt - zuletzt_benutzt(*weg->second);
  if (ruhe < kMindestruhe) {
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(kMindestruhe - ruhe));
  }
  c.sitzungen.erase(weg);
  return std::nullopt;
}

void leerlauf_entfernen(Context& c) {
  const auto jetzt = c.optionen.jetzt();
  for (auto it = c.sitzungen.begin(); it != c.sitzungen.end();) {
    if (jetzt - it->second->zuletzt >= kLeerlauf) {
      it = c.sitzungen.erase(it);
    } else {
      ++it;
    }
  }
}

Antwort initialisieren(Context& c, const Kopfzeilen& kopf, const json& nachricht, const json& params) {
  if (!nachricht.contains("id")) return nur_status(400);
  const json& id = nachricht["id"];
  if (!session_id(kopf).empty()) return fehler(id, -32600, "Sitzung bereits initialisiert.");
  auto pv = params.find("protocolVersion");
  if (pv == params.end() || !pv->is_string()) return fehler(id, -32602, "protocolVersion fehlt.");
  auto caps = params.find("capabilities");
  auto info = params.find("clientInfo");
  const bool info_ok = info != params.end() && info->is_object() && info->contains("name") &&
                       (*info)["name"].is_string() && info->contains("version") && (*info)["version"].is_string();
  if (caps == params.end() || !caps->is_object() || !info_ok)
    return fehler(id, -32602, "capabilities und clientInfo fehlen.");
  const std::string gewuenscht = pv->get<std::string>();
  std::string version(kVersion);
  if (gewuenscht == "2025-11-25" || gewuenscht == "2025-06-18" || gewuenscht == "2025-03-26") version = gewuenscht;

  std::lock_guard sperre(c.sitzungen_sperre);
  leerlauf_entfernen(c);
  if (c.sitzungen.size() >= kHoechsteSitzungen) {
    if (const auto warten = platz_machen(c)) return besetzt(*warten);
  }
  auto neu = secret();
  if (!neu) return nur_status(500);
  auto sitzung = std::make_unique<Session>();
  sitzung->protokoll = version;
  benutzt(c, *sitzung, true);
  c.sitzungen.emplace(*neu, std::move(sitzung));
  json antwort = {
      {"protocolVersion", version},
      {"capabilities", {{"tools", {{"listChanged", false}}}}},
      {"serverInfo", {{"name", "vexo-pavon"}, {"version", "0.3.40"}}},
      {"instructions",
       "Schreibende Werkzeuge benötigen eine Freigabe im Vexo Pavon-Fenster. Bei unklarem Ausgang schreibende "
       "Aufrufe nicht automatisch wiederholen."},
  };
  auto a = ergebnis(id, std::move(antwort));
  a.kopfzeilen.emplace_back("mcp-session-id", *neu);
  return a;
}

Antwort ausfuehren(Backend& backend, const std::string& methode, const json& id, const json& params,
                   std::stop_token abbruch) {
  if (methode == "ping") return ergebnis(id, json::object());
  if (methode == "tools/list") {
    if (params.contains("cursor")) return fehler(id, -32602, "Dieser Katalog verwendet keinen Cursor.");
    auto liste = backend.tools();
    if (!liste) return fehler(id, -32603, liste.error());
    return ergebnis(id, json{{"tools", json(std::move(*liste))}});
  }
  if (methode == "tools/call") {
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) return fehler(id, -32602, "Werkzeugname fehlt.");
    json argumente = json::object();
    if (auto a = params.find("arguments"); a != params.end()) {
      if (!a->is_object()) return fehler(id, -32602, "arguments muss ein Objekt sein.");
      argumente = *a;
    }
    auto liste = backend.tools();
    if (!liste) return fehler(id, -32603, liste.error());
    const auto wort = name->get<std::string>();
    bool bekannt = false;
    for (const auto& w : *liste) {
      if (w.is_object() && w.contains("name") && w["name"].is_string() &&
          w["name"].get_ref<const std::string&>() == wort)
        bekannt = true;
    }
    if (!bekannt) return fehler(id, -32602, "Werkzeug nicht freigegeben oder unbekannt.");
    auto r = backend.call(wort, argumente, abbruch);
    const bool fehlgeschlagen = !r.has_value();
    std::string text = fehlgeschlagen ? r.error() : kompakt(*r);
    return ergebnis(id, json{{"content", json::array({json{{"text", std::move(text)}, {"type", "text"}}})},
                             {"isError", fehlgeschlagen}});
  }
  return fehler(id, -32601, "Methode nicht unterstützt.");
}

// What a running request's dispatch thread and its waiting handler share.
struct Ausgang {
  std::optional<Antwort> antwort;
};

// Runs the method on a thread of its own, so that the waiting handler can give up on it. The thread holds the
// request slot until the method returns: at most one thread per slot, however many calls were abandoned.
void im_hintergrund(std::shared_ptr<Backend> backend, std::shared_ptr<Laufend> lauf, std::shared_ptr<Ausgang> ausgang,
                    const std::string& methode, const json& id, const json& params, Platz platz) {
  try {
    std::thread([backend, lauf, ausgang, methode, id, params, platz = std::move(platz)]() {
      Antwort a;
      try {
        a = ausfuehren(*backend, methode, id, params, lauf->abbruch.get_token());
      } catch (const std::exception& e) {
        a = fehler(id, -32603, e.what());
      }
      std::lock_guard sperre(lauf->mutex);
      ausgang->antwort = std::move(a);
      lauf->wecker.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard sperre(lauf->mutex);
    ausgang->antwort = fehler(id, -32603, e.what());
  }
}

Antwort in_sitzung(Context& c, const Kopfzeilen& kopf, const json& nachricht, const std::string& methode,
                   const json& params, Platz platz) {
  const std::string sid = session_id(kopf);
  const bool ist_anfrage = nachricht.contains("id");
  json id = ist_anfrage ? nachricht["id"] : json();
  std::string schluessel;
  std::shared_ptr<Laufend> lauf;
  {
    std::lock_guard sperre(c.sitzungen_sperre);
    leerlauf_entfernen(c);
    auto it = sid.empty() ? c.sitzungen.end() : c.sitzungen.find(sid);
    if (it == c.sitzungen.end()) return nur_status(404);
    if (anzahl(kopf, "mcp-protocol-version") > 1) return nur_status(400);
    std::string_view version = "2025-03-26";
    if (const auto* w = erster(kopf, "mcp-protocol-version"); w && lesbar(*w)) version = *w;
    Session& s = *it->second;
    if (version != s.protokoll) return nur_status(400);
    benutzt(c, s, ist_anfrage);
    if (!ist_anfrage) {
      if (methode == "notifications/initialized") {
        s.bereit = true;
      } else if (methode == "notifications/cancelled" && params.contains("requestId")) {
        const auto abzubrechen = kompakt(params["requestId"]);
        if (auto l = s.laufend.find(abzubrechen); l != s.laufend.end()) {
          l->second->abbrechen(true);
        } else if (!s.anfrage_ids.contains(abzubrechen)) {
          // Not seen yet: its request may still be on its way.
          if (s.vorab_abgebrochen.size() >= kHoechsteAnfragen) s.vorab_abgebrochen.pop_front();
          s.vorab_abgebrochen.push_back(abzubrechen);
        }
      }
      return nur_status(202);
    }
    if (!s.bereit && methode != "ping") return fehler(id, -32000, "Sitzung noch nicht bereit.");
    schluessel = kompakt(id);
    if (s.anfrage_ids.size() >= kHoechsteIds || s.anfrage_ids.contains(schluessel))
      return fehler(id, -32600, "Neue Request-ID bzw. neue Sitzung erforderlich.");
    s.anfrage_ids.insert(schluessel);
    if (auto v = std::ranges::find(s.vorab_abgebrochen, schluessel); v != s.vorab_abgebrochen.end()) {
      s.vorab_abgebrochen.erase(v);
      return ohne_antwort();
    }
    lauf = std::make_shared<Laufend>();
    if (methode == "tools/call" && params.contains("name") && params["name"].is_string())
      lauf->werkzeug = params["name"].get<std::string>();
    s.laufend.emplace(schluessel, lauf);
  }

  const auto frist = c.optionen.jetzt() + kZeitlimit;
  auto ausgang = std::make_shared<Ausgang>();
  if (methode == "ping") {
    ausgang->antwort = ergebnis(id, json::object());
  } else {
    im_hintergrund(c.backend, lauf, ausgang, methode, id, params, std::move(platz));
  }

  Antwort antwort;
  {
    std::unique_lock sperre(lauf->mutex);
    while (true) {
      // A cancellation wins over a result that its own wake-up let the tool deliver. At quit, a result the tool has
      // delivered already is sent as it is: saying its outcome is open would invite the client to do it twice.
      if (lauf->abgebrochen && lauf->ende_text && ausgang->antwort) {
        antwort = std::move(*ausgang->antwort);
        break;
      }
      if (lauf->abgebrochen) {
        if (lauf->ende_text) {
          antwort = ergebnis(id, json{{"content", json::array({json{{"text", *lauf->ende_text}, {"type", "text"}}})},
                                      {"isError", true}});
        } else {
          antwort = lauf->ohne_antwort ? ohne_antwort() : fehler(id, -32000, kAbgebrochen);
        }
        break;
      }
      if (ausgang->antwort) {
        antwort = std::move(*ausgang->antwort);
        break;
      }
      const auto jetzt = c.optionen.jetzt();
      if (jetzt >= frist) {
        antwort = fehler(id, -32000, kZeitUeber);
        break;
      }
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - jetzt);
      lauf->wecker.wait_for(sperre, std::min(rest + std::chrono::milliseconds(1), c.optionen.takt));
    }
  }
  lauf->abbruch.request_stop();
  {
    std::lock_guard sperre(c.sitzungen_sperre);
    if (auto it = c.sitzungen.find(sid); it != c.sitzungen.end()) {
      it->second->laufend.erase(schluessel);
      it->second->beendet = c.optionen.jetzt();
    }
  }
  return antwort;
}

}  // namespace

void Laufend::abbrechen(bool vom_client) {
  {
    std::lock_guard sperre(mutex);
    // The first reason holds: a call the client cancelled gets no answer, even if its session ends meanwhile.
    if (!abgebrochen) ohne_antwort = vom_client;
    abgebrochen = true;
  }
  wecker.notify_all();
  abbruch.request_stop();
}

void Laufend::beenden(std::string text) {
  {
    std::lock_guard sperre(mutex);
    if (abgebrochen) return;
    ende_text = std::move(text);
    abgebrochen = true;
  }
  wecker.notify_all();
}

std::size_t Context::laufende_beenden(const std::function<std::string(const std::string&)>& text) {
  std::size_t anzahl = 0;
  std::lock_guard sperre(sitzungen_sperre);
  for (auto& [sid, s] : sitzungen) {
    for (auto& [k, l] : s->laufend) {
      l->beenden(text(l->werkzeug));
      ++anzahl;
    }
  }
  return anzahl;
}

Session::~Session() {
  for (auto& [k, l] : laufend) l->abbrechen();
}

void Context::alle_beenden() {
  std::map<std::string, std::unique_ptr<Session>> weg;
  std::lock_guard sperre(sitzungen_sperre);
  weg.swap(sitzungen);
  weg.clear();
}

Platz::~Platz() {
  if (zaehler_) zaehler_->fetch_sub(1);
}

std::expected<std::string, std::string> secret() {
  unsigned char bytes[32];
  std::size_t gelesen = 0;
  while (gelesen < sizeof bytes) {
    auto n = getrandom(bytes + gelesen, sizeof bytes - gelesen, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    gelesen += static_cast<std::size_t>(n);
  }
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned char b : bytes) {
    text.push_back(ziffern[b >> 4]);
    text.push_back(ziffern[b & 15]);
  }
  return text;
}

int authorized(const Context& c, const Kopfzeilen& kopf) {
  if (!c.aktiv.load()) return 503;
  if (anzahl(kopf, "origin") != 0) return 403;
  if (anzahl(kopf, "host") != 1) return 403;
  if (anzahl(kopf, "authorization") != 1) return 401;
  if (als_text(kopf, "host") != c.adresse) return 403;
  const std::string erwartet = "Bearer " + c.token;
  if (!gleich_konstant(als_text(kopf, "authorization"), erwartet)) return 401;
  return 0;
}

std::string session_id(const Kopfzeilen& kopf) { return std::string(als_text(kopf, "mcp-session-id")); }

std::optional<Kopfzeilen> kopfzeilen_lesen(std::string_view roh) {
  // A header name is an HTTP token.
  const auto token = [](std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name) {
      const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
      if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
    }
    return true;
  };
  Kopfzeilen kopf;
  auto ende = roh.find('\n');
  if (ende == std::string_view::npos) return std::nullopt;
  roh.remove_prefix(ende + 1);  // the request line
  while (true) {
    ende = roh.find('\n');
    if (ende == std::string_view::npos) return std::nullopt;
    std::string_view zeile = roh.substr(0, ende);
    roh.remove_prefix(ende + 1);
    if (zeile.ends_with('\r')) zeile.remove_suffix(1);
    if (zeile.empty()) return kopf;
    const auto doppel = zeile.find(':');
    if (doppel == std::string_view::npos || !token(zeile.substr(0, doppel))) return std::nullopt;
    std::string_view wert = zeile.substr(doppel + 1);
    while (!wert.empty() && (wert.front() == ' ' || wert.front() == '\t')) wert.remove_prefix(1);
    kopf.emplace_back(zeile.substr(0, doppel), wert);
  }
}

std::expected<Platz, Antwort> vorpruefen(Context& c, const Kopfzeilen& kopf) {
  if (int status = authorized(c, kopf); status != 0) return std::unexpected(nur_status(status));
  const bool frei = c.anfragen->fetch_add(1) < kHoechsteAnfragen;
  if (!frei) c.anfragen->fetch_sub(1);
  Platz platz = frei ? Platz(c.anfragen) : Platz();
  // Without a slot, a message refused by the next checks would have been refused for the missing slot.
  const auto abweisen = [&](int status) { return std::unexpected(platz.belegt() ? nur_status(status) : besetzt()); };
  const auto* art = erster(kopf, "content-type");
  if (anzahl(kopf, "content-type") != 1 || !lesbar(*art) ||
      std::string_view(*art).substr(0, art->find(';')) != "application/json") {
    return abweisen(415);
  }
  const auto annahme = als_text(kopf, "accept");
  if (anzahl(kopf, "accept") != 1 || annahme.find("application/json") == std::string_view::npos ||
      annahme.find("text/event-stream") == std::string_view::npos) {
    return abweisen(406);
  }
  return platz;
}

Antwort verarbeiten(Context& c, const Kopfzeilen& kopf, std::string_view rumpf, Platz platz) {
  auto gelesen = korbel_basis::json::lesen(rumpf);
  if (!gelesen) return fehler(nullptr, -32700, "Ungültiges JSON.");
  json& nachricht = *gelesen;
  if (!nachricht.is_object() || !nachricht.contains("jsonrpc") || nachricht["jsonrpc"] != "2.0" ||
      (nachricht.contains("id") && !gueltige_id(nachricht["id"]))) {
    return fehler(nullptr, -32600, "Ungültige JSON-RPC-Nachricht.");
  }
  if (!nachricht.contains("method") || !nachricht["method"].is_string()) return nur_status(400);
  json params = json::object();
  if (nachricht.contains("params")) {
    if (!nachricht["params"].is_object())
      return fehler(nachricht.contains("id") ? nachricht["id"] : json(), -32602, "params muss ein Objekt sein.");
    params = nachricht["params"];
  }
  // A notification does no work and needs no slot: a client can still cancel while every slot is busy.
  if (!platz.belegt() && nachricht.contains("id")) return besetzt();
  const auto methode = nachricht["method"].get<std::string>();
  if (methode == "initialize") return initialisieren(c, kopf, nachricht, params);
  return in_sitzung(c, kopf, nachricht, methode, params, std::move(platz));
}

Antwort handle(Context& c, const Kopfzeilen& kopf, std::string_view rumpf) {
  auto platz = vorpruefen(c, kopf);
  if (!platz) return std::move(platz.error());
  if (!platz->belegt() && rumpf.size() > kMitteilungGrenze) return besetzt();
  return verarbeiten(c, kopf, rumpf, std::move(*platz));
}

Antwort get(Context& c, const Kopfzeilen& kopf) {
  if (int status = authorized(c, kopf); status != 0) return nur_status(status);
  return Antwort{405, {{"allow", "POST, DELETE"}}, {}};
}

Antwort del(Context& c, const Kopfzeilen& kopf) {
  if (int status = authorized(c, kopf); status != 0) return nur_status(status);
  const auto sid = session_id(kopf);
  std::unique_ptr<Session> weg;
  std::lock_guard sperre(c.sitzungen_sperre);
  auto it = sid.empty() ? c.sitzungen.end() : c.sitzungen.find(sid);
  if (it == c.sitzungen.end()) return nur_status(404);
  weg = std::move(it->second);
  c.sitzungen.erase(it);
  weg.reset();
  return nur_status(204);
}

}  // namespace korbel_mcp
