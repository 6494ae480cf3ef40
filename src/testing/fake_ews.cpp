#include "testing/fake_ews.hpp"

#include "testing/fake_ews_kalender.hpp"
#include "testing/fake_ews_operationen.hpp"
#include "testing/fake_ews_xml.hpp"
#include "testing/fake_ews_zustand.hpp"
#include "testing/packen.hpp"
#include "testing/tls_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace korbel_testing {

namespace {

using ews_xml::attr;
using ews_xml::esc;
using ews_xml::kind;
using ews_xml::kinder;
using ews_xml::kindtext;
using ews_xml::name;
using Uhr = std::chrono::steady_clock;

constexpr std::string_view ns_fehler = "http://schemas.microsoft.com/exchange/services/2006/errors";
constexpr std::string_view ad_anfrage = "http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006";
constexpr std::string_view ad_antwort =
    "http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a";
constexpr std::string_view ad_huelle = "http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006";
constexpr const char* xml_typ = "text/xml; charset=utf-8";

// Index of `ziel` among the elements of the tree in document order.
int element_index(const xmlNode* knoten, const xmlNode* ziel, int& zaehler) {
  for (const xmlNode* k = knoten; k != nullptr; k = k->next) {
    if (k->type != XML_ELEMENT_NODE) continue;
    if (k == ziel) return zaehler;
    ++zaehler;
    if (const int i = element_index(k->children, ziel, zaehler); i >= 0) return i;
  }
  return -1;
}

// Line and column (both from 1) of the start tag with that index, the way Exchange reports a schema violation.
std::pair<int, int> stelle_von(std::string_view text, int index) {
  std::size_t i = 0;
  int n = -1;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    const auto ueberspringen = [&](std::string_view ende) {
      const auto e = text.find(ende, i);
      i = e == std::string_view::npos ? text.size() : e + ende.size();
    };
    if (rest.starts_with("<!--"))
      ueberspringen("-->");
    else if (rest.starts_with("<![CDATA["))
      ueberspringen("]]>");
    else if (rest.starts_with("<?"))
      ueberspringen("?>");
    else if (rest.starts_with("<!") || rest.starts_with("</"))
      ++i;
    else if (++n == index)
      break;
    else
      ++i;
  }
  if (i == std::string_view::npos || i >= text.size()) return {0, 0};
  const auto zeilen = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i), '\n');
  const auto zeilenanfang = text.rfind('\n', i);
  const std::size_t spalte = zeilenanfang == std::string_view::npos ? i + 1 : i - zeilenanfang;
  return {static_cast<int>(zeilen) + 1, static_cast<int>(spalte)};
}

struct Gelesen {
  ews_xml::Dokument doc;
  xmlNode* rumpf = nullptr;
  std::string operation;
  std::string version;
  std::optional<ews_xml::Befund> befund;
};

Gelesen lesen_und_pruefen(std::string_view text) {
  Gelesen g{ews_xml::Dokument::lesen(text), nullptr, {}, {}, {}};
  if (!g.doc.ok()) {
    g.befund = g.doc.fehler();
    return g;
  }
  xmlNode* wurzel = g.doc.wurzel();
  if (name(wurzel) != "Envelope" || ews_xml::ns(wurzel) != ews_xml::ns_soap) {
    g.befund = ews_xml::Befund{"kein SOAP-1.1-Umschlag: Wurzel ist <" + std::string(name(wurzel)) + ">", 1, 1, nullptr};
    return g;
  }
  const auto koerper = kinder(kind(wurzel, "Body"));
  if (koerper.empty()) {
    g.befund = ews_xml::Befund{"der Umschlag traegt keinen Body mit einem Element", 0, 0, nullptr};
    return g;
  }
  g.rumpf = koerper.front();
  g.operation = std::string(name(g.rumpf));
  auto& schema = ews_xml::Schema::prozess();
  for (xmlNode* h : kinder(kind(wurzel, "Header"))) {
    if (name(h) == "RequestServerVersion") g.version = attr(h, "Version").value_or("");
    if (!g.befund) g.befund = schema.pruefen(h);
  }
  if (!g.befund) g.befund = schema.pruefen(g.rumpf);
  if (!g.befund && koerper.size() > 1) {
    g.befund = ews_xml::Befund{"mehr als ein Element im Body", 0, 0, koerper[1]};
  }
  if (g.befund && g.befund->knoten != nullptr) {
    int zaehler = 0;
    const int index = element_index(wurzel, g.befund->knoten, zaehler);
    if (const auto [zeile, spalte] = stelle_von(text, index); zeile > 0) {
      g.befund->zeile = zeile;
      g.befund->spalte = spalte;
    }
    g.befund->knoten = nullptr;
  }
  return g;
}

std::string befund_text(const ews_xml::Befund& b) {
  return b.text + " (Zeile " + std::to_string(b.zeile) + ", Spalte " + std::to_string(b.spalte) + ")";
}

std::string fehler_umschlag(std::string_view faultcode, std::string_view faultstring, std::string_view detail) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"" + std::string(ews_xml::ns_soap) +
         "\"><s:Body><s:Fault><faultcode xmlns:a=\"" + std::string(ews_xml::ns_t) + "\">" + esc(faultcode) +
         "</faultcode><faultstring xml:lang=\"en-US\">" + esc(faultstring) + "</faultstring>" +
         (detail.empty() ? "" : "<detail>" + std::string(detail) + "</detail>") + "</s:Fault></s:Body></s:Envelope>";
}

std::string fehler_detail(std::string_view code, std::string_view nachricht, std::string_view message_xml) {
  const std::string e = " xmlns:e=\"" + std::string(ns_fehler) + "\"";
  std::string d = "<e:ResponseCode" + e + ">" + esc(code) + "</e:ResponseCode><e:Message" + e + ">" + esc(nachricht) +
                  "</e:Message>";
  if (!message_xml.empty()) {
    d += "<t:MessageXml xmlns:t=\"" + std::string(ews_xml::ns_t) + "\">" + std::string(message_xml) + "</t:MessageXml>";
  }
  return d;
}

std::string schema_fehler(const ews_xml::Befund& b) {
  const std::string xml = "<t:LineNumber>" + std::to_string(b.zeile) + "</t:LineNumber><t:LinePosition>" +
                          std::to_string(b.spalte) + "</t:LinePosition><t:Violation>" + esc(b.text) + "</t:Violation>";
  return fehler_umschlag("a:ErrorSchemaValidation", "The request failed schema validation: " + b.text,
                         fehler_detail("ErrorSchemaValidation", "The request failed schema validation.", xml));
}

std::optional<std::string> basic_benutzer(const httplib::Request& req, std::string* passwort) {
  const std::string kopf = req.get_header_value("Authorization");
  if (!kopf.starts_with("Basic ")) return std::nullopt;
  const auto roh = ews_xml::b64_lesen(std::string_view(kopf).substr(6));
  if (!roh) return std::nullopt;
  const auto doppel = roh->find(':');
  if (doppel == std::string::npos) return std::nullopt;
  if (passwort != nullptr) *passwort = roh->substr(doppel + 1);
  return roh->substr(0, doppel);
}

void verbindung_abbrechen(httplib::Response& res) {
  // Headers may already be out; the body never comes, so the client sees the exchange fail.
  res.set_chunked_content_provider(xml_typ, [](std::size_t, httplib::DataSink&) { return false; });
}

void verweigern(httplib::Response& res, int status) {
  res.status = status;
  if (status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"127.0.0.1\"");
  res.set_content("<!DOCTYPE html><html><head><title>" + std::to_string(status) +
                      " - Unauthorized</title></head><body><h2>" + std::to_string(status) +
                      " - Unauthorized: Access is denied due to invalid credentials.</h2></body></html>",
                  "text/html");
}

std::string autodiscover_fehler(std::string_view code, std::string_view text) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"" + std::string(ad_huelle) +
         "\"><Response><Error Time=\"12:00:00.0000000\" Id=\"2944134155\"><ErrorCode>" + std::string(code) +
         "</ErrorCode><Message>" + esc(text) + "</Message><DebugData /></Error></Response></Autodiscover>";
}

struct Einspeisung {
  std::string operation;
  Stoerung stoerung;
  int rest = 0;
  std::string enthaelt;  // met only by requests whose body contains it
};

// One open GetStreamingEvents answer.
struct StromLauf {
  std::vector<std::string> abos;
  Uhr::time_point ende;
  Uhr::time_point naechster_takt;
  std::string fehler;  // response code that ends the stream at once
  bool erster = true;
  // Events taken from their subscriptions for the parts now being written, until the client is known to be there.
  std::vector<std::pair<std::string, std::deque<ews_intern::Ereignis>>> unterwegs;
};

// The pause before the check that follows written events: a client that had hung up answers the written bytes
// with a reset, and only the write after it fails (over TLS the server does not notice a closed client sooner).
constexpr std::chrono::milliseconds nachfrage_pause{5};

}  // namespace

// --- failures ------------------------------------------------------------------------------------------------

Stoerung Stoerung::http_antwort(int status, std::string body, std::string inhaltstyp) {
  Stoerung s;
  s.art = Art::http;
  s.status = status;
  s.text = std::move(body);
  s.inhaltstyp = std::move(inhaltstyp);
  return s;
}

Stoerung Stoerung::soap(std::string faultstring, std::string detail_xml, std::string faultcode) {
  Stoerung s;
  s.art = Art::soap_fehler;
  s.status = 500;
  s.code = std::move(faultcode);
  s.text = std::move(faultstring);
  s.detail_xml = std::move(detail_xml);
  return s;
}

Stoerung Stoerung::antwort(std::string code, std::string messagetext) {
  Stoerung s;
  s.art = Art::antwortcode;
  s.status = 200;
  s.code = std::move(code);
  s.text = std::move(messagetext);
  return s;
}

Stoerung Stoerung::beschaeftigt(uint64_t backoff_ms) {
  Stoerung s = antwort("ErrorServerBusy");
  s.backoff_ms = backoff_ms;
  return s;
}

Stoerung Stoerung::verlieren() {
  Stoerung s;
  s.art = Art::antwort_verlieren;
  return s;
}

Stoerung Stoerung::weitergereicht(int status) {
  Stoerung s;
  s.art = Art::weitergereicht;
  s.status = status;
  s.text = "<html><body><h1>" + std::to_string(status) + " Gateway</h1></body></html>";
  return s;
}

Stoerung Stoerung::schweigen() {
  Stoerung s;
  s.art = Art::stille;
  return s;
}

Stoerung Stoerung::aufhalten() {
  Stoerung s;
  s.art = Art::aufhalten;
  return s;
}

Stoerung Stoerung::tropfen() {
  Stoerung s;
  s.art = Art::tropfen;
  return s;
}

Stoerung Stoerung::langsame_leitung(std::size_t bytes_je_schritt) {
  Stoerung s;
  s.art = Art::leitung;
  s.bytes_je_schritt = std::max<std::size_t>(bytes_je_schritt, 1);
  return s;
}

Stoerung Stoerung::roh_antwort(int status, std::string body) {
  Stoerung s;
  s.art = Art::roh;
  s.status = status;
  s.text = std::move(body);
  s.inhaltstyp = xml_typ;
  return s;
}

// --- server --------------------------------------------------------------------------------------------------

struct FakeEws::Impl {
  explicit Impl(Optionen o) : optionen(std::move(o)), z(optionen.adresse, optionen.anzeigename) {}

  Optionen optionen;
  mutable std::mutex m;
  std::condition_variable cv;
  ews_intern::Zustand z;
  std::map<std::string, std::string, std::less<>> element_fehler;
  std::map<std::string, std::string, std::less<>> inhalt_fehler;
  std::set<std::string, std::less<>> stapel_anhalter;
  std::vector<Einspeisung> einspeisungen;
  struct Umformung {
    std::string operation;
    std::function<std::string(std::string)> umformen;
    int rest = 1;
  };
  std::vector<Umformung> umformungen;
  std::set<std::string, std::less<>> stockende;
  std::chrono::milliseconds stocken_dauer{3'000};
  struct Zwischenaenderung {
    std::string operation;
    std::string id;
    std::function<void(FakeNachricht&)> aenderung;
    std::string ziel;  // moved into this folder instead of changed, when set
  };
  std::vector<Zwischenaenderung> zwischenaenderungen;
  std::vector<Anfrage> protokoll;
  std::vector<std::string> verstoesse;
  StromEinstellung strom;
  std::deque<std::string> strom_roh;
  uint64_t stille_runde = 0;
  bool beenden = false;
  std::unique_ptr<httplib::Server> server_eigen;
  std::string ca_datei;
  int port = 0;
  std::thread faden;

  // Runs a change of the state under the lock and wakes every waiter (event streams, long polls).
  template <class F>
  auto aendern(F&& aenderung) {
    std::lock_guard l(m);
    auto ergebnis = aenderung(z);
    cv.notify_all();
    return ergebnis;
  }

  bool angemeldet(const httplib::Request& req, Anfrage& a) const {
    std::string passwort;
    const auto benutzer = basic_benutzer(req, &passwort);
    a.benutzer = benutzer.value_or("");
    return benutzer && *benutzer == optionen.benutzer && passwort == optionen.passwort;
  }

  std::optional<Stoerung> einspeisung_nehmen(std::string_view op, std::string_view rumpf = {}) {
    for (auto it = einspeisungen.begin(); it != einspeisungen.end(); ++it) {
      if (it->operation != op && it->operation != "*") continue;
      if (rumpf.find(it->enthaelt) == std::string_view::npos) continue;
      Stoerung s = it->stoerung;
      if (--it->rest <= 0) einspeisungen.erase(it);
      return s;
    }
    return std::nullopt;
  }

  void schweigen(std::unique_lock<std::mutex>& l) {
    const uint64_t runde = stille_runde;
    cv.wait(l, [&] { return beenden || stille_runde != runde; });
  }

  // Answers with the failure; false when the request should go on (antwort_verlieren does the work first, aufhalten
  // once released).
  bool stoeren(const Stoerung& s, std::string_view op, httplib::Response& res, std::unique_lock<std::mutex>& l) {
    switch (s.art) {
      case Stoerung::Art::http:
        if (s.status == 401 || s.status == 403) {
          verweigern(res, s.status);
          if (!s.text.empty()) res.set_content(s.text, s.inhaltstyp);
        } else {
          res.status = s.status;
          if (!s.text.empty()) res.set_content(s.text, s.inhaltstyp);
        }
        if (s.retry_after) res.set_header("Retry-After", std::to_string(*s.retry_after));
        return true;
      case Stoerung::Art::roh:
        res.status = s.status;
        res.set_content(s.text, s.inhaltstyp);
        return true;
      case Stoerung::Art::soap_fehler:
        res.status = 500;
        res.set_content(fehler_umschlag(s.code, s.text, s.detail_xml), xml_typ);
        return true;
      case Stoerung::Art::antwortcode: {
        const std::string xml =
            s.backoff_ms ? "<t:Value Name=\"BackOffMilliseconds\">" + std::to_string(*s.backoff_ms) + "</t:Value>" : "";
        // The out-of-office operations answer in an element named without "Request", holding one ResponseMessage.
        if (op.ends_with("OofSettingsRequest")) {
          const std::string name = std::string(op.substr(0, op.size() - std::string_view("Request").size()));
          std::string meldung = "<m:ResponseMessage ResponseClass=\"Error\"><m:MessageText>" + ews_xml::esc(s.text) +
                                "</m:MessageText><m:ResponseCode>" + ews_xml::esc(s.code) +
                                "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>";
          if (!xml.empty()) meldung += "<m:MessageXml>" + xml + "</m:MessageXml>";
          res.set_content(ews_intern::umschlag("<m:" + name + "Response" + ews_intern::xmlns_mt + ">" + meldung +
                                               "</m:ResponseMessage></m:" + name + "Response>"),
                          xml_typ);
          return true;
        }
        res.set_content(
            ews_intern::umschlag(ews_intern::antwort(op, ews_intern::meldung_fehler(op, s.code, s.text, xml))),
            xml_typ);
        return true;
      }
      case Stoerung::Art::stille:
        schweigen(l);
        verbindung_abbrechen(res);
        return true;
      case Stoerung::Art::aufhalten:
        schweigen(l);
        if (!beenden) return false;
        verbindung_abbrechen(res);
        return true;
      case Stoerung::Art::tropfen:
        // Not a type the server packs, which would hold the bytes back.
        res.set_chunked_content_provider("application/octet-stream", [this, runde = stille_runde](
                                                                         std::size_t, httplib::DataSink& sink) {
          {
            std::unique_lock warte(m);
            if (cv.wait_for(warte, std::chrono::milliseconds(20), [&] { return beenden || stille_runde != runde; })) {
              return false;
            }
          }
          return sink.write(" ", 1);
        });
        return true;
      case Stoerung::Art::antwort_verlieren:
      case Stoerung::Art::weitergereicht:
      case Stoerung::Art::leitung: return false;
    }
    return false;
  }

  void soap(const httplib::Request& req, httplib::Response& res) {
    Anfrage a;
    a.rumpf = req.body;
    Gelesen g = lesen_und_pruefen(req.body);
    a.operation = g.operation;
    a.version = g.version;
    std::unique_lock l(m);
    if (!angemeldet(req, a)) {
      a.befund = "Anmeldung abgelehnt";
      protokoll.push_back(std::move(a));
      verweigern(res, 401);
      return;
    }
    if (g.befund) {
      a.befund = befund_text(*g.befund);
      verstoesse.push_back((a.operation.empty() ? "Anfrage" : a.operation) + ": " + a.befund);
      protokoll.push_back(std::move(a));
      res.status = 500;
      res.set_content(schema_fehler(*g.befund), xml_typ);
      return;
    }
    protokoll.push_back(a);
    if (const std::string typ = req.get_header_value("Content-Type"); !typ.starts_with("text/xml")) {
      verstoesse.push_back(a.operation + ": Content-Type \"" + typ + "\" statt text/xml");
    }
    if (std::ranges::any_of(stockende, [&](const std::string& id) {
          return req.body.find("Id=\"" + id + "\"") != std::string::npos;
        })) {
      const uint64_t runde = stille_runde;
      cv.wait_for(l, stocken_dauer, [&] { return beenden || stille_runde != runde; });
      verbindung_abbrechen(res);
      return;
    }
    const auto stoerung = einspeisung_nehmen(a.operation, a.rumpf);
    if (stoerung && stoeren(*stoerung, a.operation, res, l)) return;
    const bool verlieren = stoerung && stoerung->art == Stoerung::Art::antwort_verlieren;
    if (a.operation == "GetStreamingEvents") {
      if (verlieren)
        verbindung_abbrechen(res);
      else
        streamen(g.rumpf, res);
      return;
    }
    ews_intern::Kontext k{z, element_fehler, inhalt_fehler, stapel_anhalter, verstoesse};
    const auto rumpf = ews_intern::ausfuehren(k, g.rumpf);
    cv.notify_all();
    if (!rumpf) {
      verstoesse.push_back(a.operation + ": bildet der Fake nicht nach");
      protokoll.back().befund = "bildet der Fake nicht nach";
      res.status = 500;
      res.set_content(
          fehler_umschlag("a:ErrorInvalidRequest", "The request is invalid.",
                          fehler_detail("ErrorInvalidRequest", "FakeEws bildet " + a.operation + " nicht nach.", {})),
          xml_typ);
      return;
    }
    if (verlieren) {
      verbindung_abbrechen(res);
      return;
    }
    if (stoerung && stoerung->art == Stoerung::Art::weitergereicht) {
      res.status = stoerung->status;
      res.set_content(stoerung->text, stoerung->inhaltstyp);
      return;
    }
    std::string antwort = *rumpf;
    for (auto it = umformungen.begin(); it != umformungen.end(); ++it) {
      if (it->operation != a.operation) continue;
      antwort = it->umformen(std::move(antwort));
      if (--it->rest <= 0) umformungen.erase(it);
      break;
    }
    for (auto it = zwischenaenderungen.begin(); it != zwischenaenderungen.end(); ++it) {
      if (it->operation != a.operation || antwort.find("Id=\"" + it->id + "\"") == std::string::npos) continue;
      if (it->ziel.empty()) {
        z.aendern(it->id, it->aenderung);
      } else {
        z.verschieben(it->id, it->ziel);
      }
      zwischenaenderungen.erase(it);
      break;
    }
    if (stoerung && stoerung->art == Stoerung::Art::leitung) {
      // Not a type the server packs, which would hold the bytes back.
      auto text = std::make_shared<std::string>(ews_intern::umschlag(antwort));
      res.set_chunked_content_provider(
          "application/octet-stream", [this, text, schritt = stoerung->bytes_je_schritt, runde = stille_runde](
                                          std::size_t gesendet, httplib::DataSink& sink) {
            if (gesendet >= text->size()) {
              sink.done();
              return true;
            }
            {
              std::unique_lock warte(m);
              if (cv.wait_for(warte, std::chrono::milliseconds(20), [&] { return beenden || stille_runde != runde; })) {
                return false;
              }
            }
            return sink.write(text->data() + gesendet, std::min(schritt, text->size() - gesendet));
          });
      return;
    }
    res.set_content(ews_intern::umschlag(antwort), xml_typ);
  }

  void streamen(const xmlNode* anfrage, httplib::Response& res) {
    auto lauf = std::make_shared<StromLauf>();
    for (const xmlNode* id : kinder(kind(anfrage, "SubscriptionIds"), "SubscriptionId")) {
      lauf->abos.push_back(ews_xml::text(id));
      const ews_intern::Abo* abo = z.abo(lauf->abos.back());
      if (abo == nullptr)
        lauf->fehler = "ErrorSubscriptionNotFound";
      else if (!abo->strom && lauf->fehler.empty())
        lauf->fehler = "ErrorInvalidSubscription";
    }
    const auto minuten =
        std::chrono::minutes(std::max<long>(1, std::atol(kindtext(anfrage, "ConnectionTimeout").c_str())));
    lauf->ende = Uhr::now() + (strom.laufzeit ? std::chrono::duration_cast<Uhr::duration>(*strom.laufzeit)
                                              : std::chrono::duration_cast<Uhr::duration>(minuten));
    lauf->naechster_takt = Uhr::now() + strom.takt;
    res.set_chunked_content_provider(xml_typ,
                                     [this, lauf, deklariert = false](std::size_t, httplib::DataSink& sink) mutable {
                                       return strom_schritt(*lauf, sink, deklariert);
                                     });
  }

  static std::string strom_meldung(std::string_view inhalt) {
    return ews_intern::umschlag(
        ews_intern::antwort("GetStreamingEvents", ews_intern::meldung_ok("GetStreamingEvents", inhalt)), false);
  }

  enum class Runde { warten, senden, schliessen };

  // One look at what the stream has to send; the caller holds the lock.
  Runde strom_sammeln(StromLauf& lauf, const StromEinstellung& e, std::vector<std::string>& teile) {
    const auto jetzt = Uhr::now();
    if (!e.stumm && lauf.fehler.empty()) {
      if (lauf.erster) teile.push_back(strom_meldung("<m:ConnectionStatus>OK</m:ConnectionStatus>"));
      lauf.erster = false;
      for (; !strom_roh.empty(); strom_roh.pop_front()) teile.push_back(std::move(strom_roh.front()));
      std::string notifications;
      for (const auto& id : lauf.abos) {
        ews_intern::Abo* abo = z.abo(id);
        if (abo == nullptr) {
          lauf.fehler = "ErrorSubscriptionNotFound";
          break;
        }
        if (abo->offen.empty()) continue;
        notifications += "<t:Notification><t:SubscriptionId>" + esc(id) + "</t:SubscriptionId>";
        for (const auto& ereignis : abo->offen) notifications += ews_intern::ereignis_xml(ereignis, nullptr);
        notifications += "</t:Notification>";
        lauf.unterwegs.emplace_back(id, std::move(abo->offen));
        abo->offen.clear();
      }
      if (!notifications.empty()) {
        teile.push_back(strom_meldung("<m:Notifications>" + notifications +
                                      "</m:Notifications><m:ConnectionStatus>OK</m:ConnectionStatus>"));
      }
    }
    if (!lauf.fehler.empty()) {
      teile.push_back(ews_intern::umschlag(
          ews_intern::antwort("GetStreamingEvents", ews_intern::meldung_fehler("GetStreamingEvents", lauf.fehler)),
          false));
      return Runde::schliessen;
    }
    if (!teile.empty()) return Runde::senden;
    if (jetzt >= lauf.ende) {
      teile.push_back(strom_meldung("<m:ConnectionStatus>Closed</m:ConnectionStatus>"));
      return Runde::schliessen;
    }
    if (e.takt.count() > 0 && !e.stumm && jetzt >= lauf.naechster_takt) {
      teile.push_back(strom_meldung("<m:ConnectionStatus>OK</m:ConnectionStatus>"));
      return Runde::senden;
    }
    return Runde::warten;
  }

  // Events that did not reach the client go back to their subscriptions, ahead of newer ones, for the client's
  // next stream; false, for the caller to end this one.
  bool zurueckgeben(StromLauf& lauf) {
    {
      std::lock_guard l(m);
      for (auto& [id, ereignisse] : lauf.unterwegs) {
        if (ews_intern::Abo* abo = z.abo(id))
          abo->offen.insert(abo->offen.begin(), ereignisse.begin(), ereignisse.end());
      }
      lauf.unterwegs.clear();
    }
    cv.notify_all();
    return false;
  }

  // Waits for something to send, sends it, and ends the answer after the connection time-out or a lost
  // subscription. False aborts the connection (fake ending, client gone). Events count as delivered only once a
  // write after them succeeded: a client that hung up in the meantime gets them on its next stream.
  bool strom_schritt(StromLauf& lauf, httplib::DataSink& sink, bool& deklariert) {
    std::vector<std::string> teile;
    StromEinstellung e;
    Runde runde = Runde::warten;
    while (runde == Runde::warten) {
      // Checked without the lock: the check may wait for a slow reader.
      if (!sink.is_writable()) return false;
      std::unique_lock l(m);
      if (beenden) return false;
      e = strom;
      runde = strom_sammeln(lauf, e, teile);
      if (runde == Runde::warten) {
        // Wake at least every 50 ms to notice a client that went away.
        auto bis = std::min(lauf.ende, Uhr::now() + std::chrono::milliseconds(50));
        if (e.takt.count() > 0 && !e.stumm) bis = std::min(bis, lauf.naechster_takt);
        cv.wait_until(l, bis);
      } else {
        lauf.naechster_takt = Uhr::now() + e.takt;
      }
    }
    const bool schliessen = runde == Runde::schliessen;
    if (!deklariert && !teile.empty()) {
      teile.front().insert(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
      deklariert = true;
    }
    if (e.gebuendelt && teile.size() > 1) {
      std::string alles;
      for (const auto& t : teile) alles += t;
      teile.assign(1, std::move(alles));
    }
    for (const auto& t : teile) {
      const auto schnitt = e.zerteilt ? t.rfind("Envelope>") : std::string::npos;
      if (schnitt == std::string::npos || schnitt == 0) {
        if (!sink.write(t.data(), t.size())) return zurueckgeben(lauf);
        continue;
      }
      // Cut inside the closing tag; the pause lets the first piece reach the client on its own.
      if (!sink.write(t.data(), schnitt + 3)) return zurueckgeben(lauf);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!sink.write(t.data() + schnitt + 3, t.size() - schnitt - 3)) return zurueckgeben(lauf);
    }
    if (!lauf.unterwegs.empty()) {
      // White space between envelopes is allowed; written after a pause, it fails when the client is gone.
      std::this_thread::sleep_for(nachfrage_pause);
      if (!sink.write("\r\n", 2)) return zurueckgeben(lauf);
      lauf.unterwegs.clear();
    }
    if (schliessen) sink.done();
    return true;
  }

  void autodiscover(const httplib::Request& req, httplib::Response& res) {
    Anfrage a;
    a.operation = "Autodiscover";
    a.rumpf = req.body;
    const auto doc = ews_xml::Dokument::lesen(req.body);
    std::string befund;
    std::string adresse;
    if (!doc.ok()) {
      befund = befund_text(doc.fehler());
    } else {
      const xmlNode* wurzel = doc.wurzel();
      const xmlNode* anfrage = kind(wurzel, "Request");
      adresse = kindtext(anfrage, "EMailAddress");
      if (name(wurzel) != "Autodiscover" || ews_xml::ns(wurzel) != ad_anfrage) {
        befund = "Wurzel ist nicht Autodiscover im Namensraum der Anfrage-Schemas 2006";
      } else if (adresse.empty()) {
        befund = "EMailAddress fehlt";
      } else if (kindtext(anfrage, "AcceptableResponseSchema") != ad_antwort) {
        befund = "AcceptableResponseSchema nennt nicht das Antwortschema 2006a";
      }
    }
    std::unique_lock l(m);
    if (!angemeldet(req, a)) {
      a.befund = "Anmeldung abgelehnt";
      protokoll.push_back(std::move(a));
      verweigern(res, 401);
      return;
    }
    if (!befund.empty()) {
      a.befund = befund;
      verstoesse.push_back("Autodiscover: " + befund);
      protokoll.push_back(std::move(a));
      res.set_content(autodiscover_fehler("600", "Invalid Request"), xml_typ);
      return;
    }
    protokoll.push_back(a);
    const auto stoerung = einspeisung_nehmen("Autodiscover");
    if (stoerung && stoeren(*stoerung, "Autodiscover", res, l)) return;
    const ews_intern::Postfach* p = z.postfach(adresse);
    if (p == nullptr) {
      res.set_content(autodiscover_fehler("500", "The email address can't be found."), xml_typ);
      return;
    }
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"" + std::string(ad_huelle) +
                    "\"><Response xmlns=\"" + std::string(ad_antwort) + "\"><User><DisplayName>" + esc(p->anzeigename) +
                    "</DisplayName><LegacyDN>/o=Beispiel/ou=Exchange Administrative Group "
                    "(FYDIBOHF23SPDLT)/cn=Recipients/cn=" +
                    esc(p->adresse.substr(0, p->adresse.find('@'))) + "</LegacyDN><AutoDiscoverSMTPAddress>" +
                    esc(p->adresse) +
                    "</AutoDiscoverSMTPAddress><DeploymentId>9c4a7f2e-3d51-4b8e-a0f6-2c9e1b7d5a34</DeploymentId>"
                    "</User><Account><AccountType>email</AccountType><Action>settings</Action>"
                    "<MicrosoftOnline>False</MicrosoftOnline><Protocol><Type>EXCH</Type><Server>127.0.0.1</Server>"
                    "<ASUrl>" +
                    esc(basis() + "/EWS/Exchange.asmx") + "</ASUrl><EwsUrl>" + esc(basis() + "/EWS/Exchange.asmx") +
                    "</EwsUrl></Protocol><Protocol><Type>EXPR</Type>"
                    "<Server>127.0.0.1</Server><EwsUrl>" +
                    esc(basis() + "/EWS/Exchange.asmx") + "</EwsUrl></Protocol>";
    for (const auto& alt : z.alternative) {
      s += "<AlternativeMailbox><Type>" + esc(alt.typ) + "</Type><DisplayName>" + esc(alt.anzeigename) +
           "</DisplayName><SmtpAddress>" + esc(alt.smtp) + "</SmtpAddress><OwnerSmtpAddress>" + esc(alt.smtp) +
           "</OwnerSmtpAddress></AlternativeMailbox>";
    }
    res.set_content(s + "</Account></Response></Autodiscover>", xml_typ);
  }

  std::string basis() const {
    return (optionen.tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port);
  }

  void starten() {
    if (optionen.tls) {
      auto t = tls_server();
      server_eigen = std::move(t.server);
      ca_datei = std::move(t.ca_datei);
    } else {
      server_eigen = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *server_eigen;
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // One request per connection unless asked: idle keep-alive connections would hold up the shutdown for seconds.
    server.set_keep_alive_max_count(std::max<std::size_t>(1, optionen.anfragen_je_verbindung));
    ohne_brotli(server);
    server.Post("/EWS/Exchange.asmx", [this](const httplib::Request& req, httplib::Response& res) { soap(req, res); });
    server.Post("/autodiscover/autodiscover.xml",
                [this](const httplib::Request& req, httplib::Response& res) { autodiscover(req, res); });
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "FakeEws: kein freier Port auf 127.0.0.1\n");
      std::abort();
    }
    faden = std::thread([this] { server_eigen->listen_after_bind(); });
    // stop() only reaches a server that already listens; a fake torn down at once must not hang.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void anhalten() {
    {
      std::lock_guard l(m);
      beenden = true;
    }
    cv.notify_all();
    server_eigen->stop();
    if (faden.joinable()) faden.join();
    if (!ca_datei.empty()) {
      std::error_code egal;
      std::filesystem::remove(ca_datei, egal);
    }
  }
};

// --- public calls --------------------------------------------------------------------------------------------

FakeEws::FakeEws() : FakeEws(Optionen{}) {}

FakeEws::FakeEws(Optionen optionen) : impl_(std::make_unique<Impl>(std::move(optionen))) {
  ews_xml::Schema::prozess();
  impl_->starten();
}

FakeEws::~FakeEws() { impl_->anhalten(); }

std::string FakeEws::url() const { return impl_->basis() + "/EWS/Exchange.asmx"; }
std::string FakeEws::autodiscover_url() const { return impl_->basis() + "/autodiscover/autodiscover.xml"; }
int FakeEws::port() const { return impl_->port; }
std::string FakeEws::ca_datei() const { return impl_->ca_datei; }
const FakeEws::Optionen& FakeEws::optionen() const { return impl_->optionen; }
bool FakeEws::schema_aktiv() const { return ews_xml::Schema::prozess().aktiv(); }

void FakeEws::postfach_anlegen(std::string_view adresse, std::string_view anzeigename) {
  std::lock_guard l(impl_->m);
  impl_->z.postfach_anlegen(adresse, anzeigename);
}

void FakeEws::postfach_sperren(std::string_view adresse, bool gesperrt) {
  std::lock_guard l(impl_->m);
  if (ews_intern::Postfach* p = impl_->z.postfach(adresse)) p->gesperrt = gesperrt;
}

std::string FakeEws::ordner_id(std::string_view rolle, std::string_view postfach) const {
  std::lock_guard l(impl_->m);
  return impl_->z.rollen_id(rolle, postfach);
}

std::string FakeEws::ordner_anlegen(std::string_view eltern, std::string_view name_wert, std::string_view klasse) {
  return impl_->aendern([&](ews_intern::Zustand& z) { return z.ordner_anlegen(eltern, name_wert, klasse); });
}

bool FakeEws::ordner_aendern(std::string_view id, const std::function<void(FakeOrdner&)>& aenderung) {
  std::lock_guard l(impl_->m);
  ews_intern::OrdnerEintrag* e = impl_->z.ordner(id);
  if (e == nullptr) return false;
  FakeOrdner neu = e->o;
  aenderung(neu);
  e->o.name = neu.name;
  e->o.klasse = neu.klasse;
  e->o.rolle = neu.rolle;
  e->o.versteckt = neu.versteckt;
  impl_->z.ordner_geaendert(id);
  impl_->cv.notify_all();
  return true;
}

bool FakeEws::ordner_loeschen(std::string_view id) {
  return impl_->aendern([&](ews_intern::Zustand& z) { return z.ordner_loeschen(id); });
}

std::optional<FakeOrdner> FakeEws::ordner(std::string_view id) const {
  std::lock_guard l(impl_->m);
  const ews_intern::OrdnerEintrag* e = impl_->z.ordner(id);
  return e == nullptr ? std::nullopt : std::optional(e->o);
}

std::vector<FakeOrdner> FakeEws::alle_ordner() const {
  std::lock_guard l(impl_->m);
  return impl_->z.alle_ordner();
}

std::string FakeEws::nachricht_ablegen(std::string_view ordner_id, FakeNachricht nachricht_wert, bool neue_post) {
  return impl_->aendern(
      [&](ews_intern::Zustand& z) { return z.ablegen(ordner_id, std::move(nachricht_wert), neue_post); });
}

bool FakeEws::nachricht_aendern(std::string_view id, const std::function<void(FakeNachricht&)>& aenderung) {
  return impl_->aendern([&](ews_intern::Zustand& z) { return z.aendern(id, aenderung); });
}

std::string FakeEws::nachricht_verschieben(std::string_view id, std::string_view ziel) {
  return impl_->aendern([&](ews_intern::Zustand& z) { return z.verschieben(id, ziel); });
}

bool FakeEws::nachricht_loeschen(std::string_view id) {
  return impl_->aendern([&](ews_intern::Zustand& z) { return z.loeschen(id); });
}

std::optional<FakeNachricht> FakeEws::nachricht(std::string_view id) const {
  std::lock_guard l(impl_->m);
  const ews_intern::Eintrag* e = impl_->z.eintrag(id);
  return e == nullptr ? std::nullopt : std::optional(e->n);
}

std::vector<FakeNachricht> FakeEws::nachrichten(std::string_view ordner_id) const {
  std::lock_guard l(impl_->m);
  std::vector<FakeNachricht> aus;
  for (const auto* e : impl_->z.im_ordner(ordner_id)) aus.push_back(e->n);
  return aus;
}

std::vector<FakeNachricht> FakeEws::gesendet() const {
  std::lock_guard l(impl_->m);
  return impl_->z.gesendet;
}

std::string FakeEws::regel_anlegen(FakeRegel regel, std::string_view postfach) {
  std::lock_guard l(impl_->m);
  return impl_->z.ablage.regel_anlegen(postfach.empty() ? impl_->z.adresse() : postfach, std::move(regel));
}

std::vector<FakeRegel> FakeEws::regeln(std::string_view postfach) const {
  std::lock_guard l(impl_->m);
  return impl_->z.ablage.von(postfach.empty() ? impl_->z.adresse() : postfach).regeln;
}

void FakeEws::regel_blob_setzen(bool vorhanden, std::string_view postfach) {
  std::lock_guard l(impl_->m);
  impl_->z.ablage.von(postfach.empty() ? impl_->z.adresse() : postfach).regel_blob = vorhanden;
}

FakeAbwesenheit FakeEws::abwesenheit(std::string_view postfach) const {
  std::lock_guard l(impl_->m);
  return impl_->z.ablage.von(postfach.empty() ? impl_->z.adresse() : postfach).abwesenheit;
}

void FakeEws::abwesenheit_setzen(FakeAbwesenheit abwesenheit_wert, std::string_view postfach) {
  std::lock_guard l(impl_->m);
  impl_->z.ablage.von(postfach.empty() ? impl_->z.adresse() : postfach).abwesenheit = std::move(abwesenheit_wert);
}

void FakeEws::alternatives_postfach(std::string_view typ, std::string_view anzeigename, std::string_view smtp) {
  std::lock_guard l(impl_->m);
  impl_->z.alternative.push_back({std::string(typ), std::string(anzeigename), std::string(smtp)});
}

void FakeEws::sync_zustaende_verwerfen() {
  std::lock_guard l(impl_->m);
  impl_->z.sync_zustaende_verwerfen();
}

void FakeEws::abos_verwerfen() {
  std::lock_guard l(impl_->m);
  impl_->z.abos_verwerfen();
  impl_->cv.notify_all();
}

std::size_t FakeEws::abo_anzahl() const {
  std::lock_guard l(impl_->m);
  return impl_->z.abo_anzahl();
}

void FakeEws::strom_einstellen(StromEinstellung einstellung) {
  std::lock_guard l(impl_->m);
  impl_->strom = einstellung;
  impl_->cv.notify_all();
}

void FakeEws::strom_einreihen(std::string text_wert) {
  std::lock_guard l(impl_->m);
  impl_->strom_roh.push_back(std::move(text_wert));
  impl_->cv.notify_all();
}

void FakeEws::einspeisen(std::string_view operation, Stoerung stoerung, int anzahl) {
  if (anzahl <= 0) return;
  std::lock_guard l(impl_->m);
  impl_->einspeisungen.push_back({std::string(operation), std::move(stoerung), anzahl, {}});
}

void FakeEws::einspeisen_bei(std::string_view operation, std::string enthaelt, Stoerung stoerung, int anzahl) {
  if (anzahl <= 0) return;
  std::lock_guard l(impl_->m);
  impl_->einspeisungen.push_back({std::string(operation), std::move(stoerung), anzahl, std::move(enthaelt)});
}

void FakeEws::einspeisungen_aufheben() {
  std::lock_guard l(impl_->m);
  impl_->einspeisungen.clear();
  impl_->umformungen.clear();
}

void FakeEws::antwort_umformen(std::string_view operation, std::function<std::string(std::string)> umformen,
                               int anzahl) {
  std::lock_guard l(impl_->m);
  impl_->umformungen.push_back({std::string(operation), std::move(umformen), anzahl});
}

void FakeEws::element_fehler(std::string_view id, std::string_view code, bool haelt_stapel_an) {
  std::lock_guard l(impl_->m);
  if (const auto it = impl_->stapel_anhalter.find(id); it != impl_->stapel_anhalter.end()) {
    impl_->stapel_anhalter.erase(it);
  }
  if (code.empty()) {
    if (const auto it = impl_->element_fehler.find(id); it != impl_->element_fehler.end()) {
      impl_->element_fehler.erase(it);
    }
  } else {
    impl_->element_fehler[std::string(id)] = std::string(code);
    if (haelt_stapel_an) impl_->stapel_anhalter.emplace(id);
  }
}

void FakeEws::inhalt_fehler(std::string_view id, std::string_view code) {
  std::lock_guard l(impl_->m);
  if (code.empty()) {
    if (const auto it = impl_->inhalt_fehler.find(id); it != impl_->inhalt_fehler.end()) impl_->inhalt_fehler.erase(it);
  } else {
    impl_->inhalt_fehler[std::string(id)] = std::string(code);
  }
}

void FakeEws::element_stocken(std::string_view id, bool an) {
  std::lock_guard l(impl_->m);
  if (an) {
    impl_->stockende.emplace(id);
  } else if (const auto it = impl_->stockende.find(id); it != impl_->stockende.end()) {
    impl_->stockende.erase(it);
  }
}

void FakeEws::stocken_fuer(std::chrono::milliseconds dauer) {
  std::lock_guard l(impl_->m);
  impl_->stocken_dauer = dauer;
}

void FakeEws::nach_auflistung_aendern(std::string_view operation, std::string id,
                                      std::function<void(FakeNachricht&)> aenderung) {
  std::lock_guard l(impl_->m);
  impl_->zwischenaenderungen.push_back({std::string(operation), std::move(id), std::move(aenderung), {}});
}

void FakeEws::nach_auflistung_verschieben(std::string_view operation, std::string id, std::string ziel) {
  std::lock_guard l(impl_->m);
  impl_->zwischenaenderungen.push_back({std::string(operation), std::move(id), {}, std::move(ziel)});
}

void FakeEws::stille_beenden() {
  std::lock_guard l(impl_->m);
  ++impl_->stille_runde;
  impl_->cv.notify_all();
}

std::vector<Anfrage> FakeEws::anfragen() const {
  std::lock_guard l(impl_->m);
  return impl_->protokoll;
}

std::vector<Anfrage> FakeEws::anfragen(std::string_view operation) const {
  std::lock_guard l(impl_->m);
  std::vector<Anfrage> aus;
  for (const auto& a : impl_->protokoll) {
    if (a.operation == operation) aus.push_back(a);
  }
  return aus;
}

std::vector<std::string> FakeEws::verstoesse() const {
  std::lock_guard l(impl_->m);
  return impl_->verstoesse;
}

void FakeEws::protokoll_leeren() {
  std::lock_guard l(impl_->m);
  impl_->protokoll.clear();
  impl_->verstoesse.clear();
}

namespace {

// Files an item into `ordner_wert`, or into the folder of `rolle` of the main mailbox when that is empty.
std::string in_ordner_ablegen(ews_intern::Zustand& z, FakeNachricht eintrag, std::string_view rolle,
                              std::string_view ordner_wert) {
  const std::string ziel = ordner_wert.empty() ? z.rollen_id(rolle, {}) : std::string(ordner_wert);
  return z.ablegen(ziel, std::move(eintrag), false);
}

}  // namespace

std::string FakeEws::termin_ablegen(FakeNachricht eintrag, std::string_view ordner_wert) {
  eintrag.art = "CalendarItem";
  eintrag.klasse = "IPM.Appointment";
  if (!eintrag.termin) eintrag.termin = FakeTermin{};
  return impl_->aendern(
      [&](ews_intern::Zustand& z) { return in_ordner_ablegen(z, std::move(eintrag), "calendar", ordner_wert); });
}

std::string FakeEws::kontakt_ablegen(FakeNachricht eintrag, std::string_view ordner_wert) {
  eintrag.art = "Contact";
  eintrag.klasse = "IPM.Contact";
  if (!eintrag.kontakt) eintrag.kontakt = FakeKontakt{};
  return impl_->aendern(
      [&](ews_intern::Zustand& z) { return in_ordner_ablegen(z, std::move(eintrag), "contacts", ordner_wert); });
}

std::string FakeEws::vorkommen_id(std::string_view serie, uint32_t index) {
  return ews_intern::vorkommen_id(serie, index);
}

std::optional<std::string> ews_umschlag_pruefen(std::string_view umschlag) {
  const Gelesen g = lesen_und_pruefen(umschlag);
  if (!g.befund) return std::nullopt;
  return befund_text(*g.befund);
}

}  // namespace korbel_testing
