#include "testing/attrappen_m365.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "basis/json/baum.hpp"
#include "basis/uhr.hpp"
#include "core/zeit.hpp"
#include "plattform/http_server.hpp"

namespace korbel_testing {

namespace {

using nlohmann::json;
namespace hs = korbel_plattform::http_server;
constexpr std::int64_t stunde = 3'600'000;
constexpr std::int64_t tag = 24 * stunde;

// A point in time as Graph writes it: {"dateTime": "2026-12-20T13:00:00", "timeZone": "UTC"}.
json graph_zeit(std::int64_t ms) {
  return {{"dateTime", korbel_core::zeit::iso_aus_zeit(ms).substr(0, 19)}, {"timeZone", "UTC"}};
}

// An event, contact, task or note as the control hands it out: the same fields for every kind, each read from the
// property Graph gives that kind (a task's title, a contact's display name, the subject of events and notes).
json eintrag_kurz(const json& j, const std::string& ordner) {
  const auto text = [&](const char* zeiger) {
    const json::json_pointer p(zeiger);
    return j.contains(p) && j.at(p).is_string() ? j.at(p).get<std::string>() : std::string();
  };
  const bool html = text("/body/contentType") == "html";
  const std::string betreff = ordner == "tasks"      ? text("/title")
                              : ordner == "contacts" ? text("/displayName")
                                                     : text("/subject");
  json adressen = json::array();
  if (const auto it = j.find("emailAddresses"); it != j.end() && it->is_array()) {
    for (const json& a : *it) {
      if (a.is_object() && a.contains("address") && a["address"].is_string()) adressen.push_back(a["address"]);
    }
  }
  return {{"id", text("/id")},
          {"betreff", betreff},
          {"name", ordner == "contacts" ? betreff : std::string()},
          {"adressen", std::move(adressen)},
          {"ort", text("/location/displayName")},
          {"text", html ? "" : text("/body/content")},
          {"html", html ? text("/body/content") : ""}};
}

// The entries behind a name the stand-in Exchange uses for its folders.
std::optional<std::vector<json>> eintraege(const FakeGraph& graph, const std::string& ordner) {
  if (ordner == "calendar") return graph.sammlung("/me/events");
  if (ordner == "contacts") return graph.sammlung("/me/contacts");
  if (ordner == "notes") return graph.sammlung("/me/notes");
  if (ordner != "tasks") return std::nullopt;
  std::vector<json> alle;
  for (const json& liste : graph.sammlung("/me/todo/lists")) {
    for (json& a : graph.sammlung("/me/todo/lists/" + liste.value("id", "") + "/tasks")) alle.push_back(std::move(a));
  }
  return alle;
}

hs::Antwort als_json(const json& wert, int status = 200) {
  hs::Antwort a;
  a.status = status;
  a.art = "application/json";
  a.rumpf = wert.dump();
  return a;
}

std::string abfrage(const std::string& ziel, const char* name) {
  const auto frage = ziel.find('?');
  if (frage == std::string::npos) return {};
  httplib::Params p;
  httplib::detail::parse_query_text(ziel.substr(frage + 1), p);
  const auto it = p.find(name);
  return it == p.end() ? std::string() : it->second;
}

class M365Steuerung final : public Steuerung {
 public:
  explicit M365Steuerung(std::unique_ptr<hs::HttpServer> server) : server_(std::move(server)) {}
  std::string url() const override { return server_->basis_url(); }

 private:
  std::unique_ptr<hs::HttpServer> server_;
};

}  // namespace

void attrappen_m365_fuellen(FakeGraph& graph, std::int64_t jetzt_ms) {
  const char* themen[][2] = {{"Protokoll der Sitzung", "jonas.keller@example.org"},
                             {"Rückfrage zum Termin", "miriam.vogt@lieferant.example"},
                             {"Neue Zahlen", "buchhaltung@example.org"},
                             {"Lieferung verschoben", "p.hahn@kunde.example"},
                             {"Bitte um Freigabe", "sabine.roth@example.org"}};
  int i = 0;
  for (const auto& [betreff, von] : themen) {
    GraphPost p;
    p.betreff = betreff;
    p.von = von;
    p.an = {attrappen_m365_adresse};
    p.text = std::string("Hallo Anna,\n\n") + betreff + " — Einzelheiten folgen.";
    p.gelesen = i >= 2;
    p.empfangen = jetzt_ms - (i + 1) * 29 * stunde;
    graph.ablegen(graph.ordner_id("inbox"), std::move(p));
    ++i;
  }
  GraphPost alt;
  alt.betreff = "Altes Projekt";
  alt.von = "p.hahn@kunde.example";
  alt.an = {attrappen_m365_adresse};
  alt.text = "Abgeschlossen.";
  alt.gelesen = true;
  alt.empfangen = jetzt_ms - 60 * 24 * stunde;
  graph.ablegen(graph.ordner_id("archive"), std::move(alt));
  graph.objekt_ablegen("/me/todo/lists", {{"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
}

std::unique_ptr<Steuerung> m365_steuerung_starten(FakeGraph& graph) {
  auto server = hs::HttpServer::starten([&graph](const hs::Anfrage& a) -> hs::Antwort {
    if (a.methode == "GET" && a.pfad == "/anfragen") {
      const bool mit_rumpf = abfrage(a.ziel, "rumpf") == "1";
      json liste = json::array();
      for (const auto& r : graph.anfragen()) {
        liste.push_back({{"methode", r.methode}, {"pfad", r.ziel.substr(0, r.ziel.find('?'))}});
        if (mit_rumpf) liste.back()["rumpf"] = r.rumpf;
      }
      return als_json(liste);
    }
    if (a.methode == "GET" && a.pfad == "/eintraege") {
      const auto ordner = abfrage(a.ziel, "ordner");
      const auto alle = eintraege(graph, ordner);
      if (!alle) return als_json({{"fehler", "unbekannter Ordner"}}, 404);
      json liste = json::array();
      for (const json& j : *alle) liste.push_back(eintrag_kurz(j, ordner));
      return als_json(liste);
    }
    if (a.methode == "GET" && a.pfad == "/gesendet") {
      json liste = json::array();
      for (const auto& betreff : graph.gesendet()) liste.push_back({{"betreff", betreff}});
      return als_json(liste);
    }
    if (a.methode == "GET" && a.pfad == "/nachrichten") {
      const auto name = abfrage(a.ziel, "ordner");
      const auto id = graph.ordner_id(name.empty() ? "inbox" : name);
      if (id.empty()) return als_json({{"fehler", "unbekannter Ordner"}}, 404);
      json liste = json::array();
      for (const json& n : graph.nachrichten(id)) {
        liste.push_back({{"id", n.value("id", "")},
                         {"betreff", n.value("subject", "")},
                         {"gelesen", n.value("isRead", false)},
                         {"markiert", n.contains("flag") && n["flag"].value("flagStatus", "") == "flagged"},
                         {"kategorien", n.value("categories", json::array())}});
      }
      return als_json(liste);
    }
    const auto rumpf = korbel_basis::json::lesen(a.rumpf).value_or(json());
    if (a.methode == "POST" && a.pfad == "/nachricht") {
      if (!rumpf.is_object() || !rumpf.contains("betreff")) return als_json({{"fehler", "betreff fehlt"}}, 400);
      const auto ordner = graph.ordner_id(rumpf.value("ordner", "inbox"));
      if (ordner.empty()) return als_json({{"fehler", "unbekannter Ordner"}}, 404);
      GraphPost p;
      p.betreff = rumpf.value("betreff", "");
      p.von = rumpf.value("von", "jonas.keller@example.org");
      p.an = {attrappen_m365_adresse};
      p.text = rumpf.value("text", "");
      p.empfangen =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      return als_json({{"id", graph.ablegen(ordner, std::move(p))}});
    }
    if (a.methode == "POST" && a.pfad == "/einladung") {
      if (!rumpf.is_object() || !rumpf.contains("betreff")) return als_json({{"fehler", "betreff fehlt"}}, 400);
      const std::string betreff = rumpf.value("betreff", "");
      const std::int64_t jetzt = korbel_basis::now_ms();
      const std::int64_t beginn = jetzt - jetzt % tag + 2 * tag + 13 * stunde;
      const json organisator = {{"emailAddress", {{"name", "Jonas Keller"}, {"address", "jonas.keller@example.org"}}}};
      const std::string termin =
          graph.objekt_ablegen("/me/events", {{"subject", betreff},
                                              {"start", graph_zeit(beginn)},
                                              {"end", graph_zeit(beginn + 2 * stunde)},
                                              {"location", {{"displayName", "Raum Elbe"}}},
                                              {"organizer", organisator},
                                              {"isOrganizer", false},
                                              {"responseRequested", true},
                                              {"responseStatus", {{"response", "notResponded"}}}});
      GraphPost p;
      p.betreff = betreff;
      p.von = "jonas.keller@example.org";
      p.an = {attrappen_m365_adresse};
      p.text = "Hallo Anna,\n\nich lade dich ein.\n\nJonas";
      p.empfangen = jetzt;
      p.zusatz = {{"@odata.type", "#microsoft.graph.eventMessageRequest"},
                  {"meetingMessageType", "meetingRequest"},
                  {"event", {{"id", termin}, {"start", graph_zeit(beginn)}, {"end", graph_zeit(beginn + 2 * stunde)}}}};
      return als_json({{"id", graph.ablegen(graph.ordner_id("inbox"), std::move(p))}});
    }
    if (a.methode == "POST" && a.pfad == "/ursprung") {
      if (!rumpf.is_object() || !rumpf.contains("ursprung")) return als_json({{"fehler", "ursprung fehlt"}}, 400);
      graph.verweis_ursprung(rumpf.value("ursprung", ""));
      return als_json(json::object());
    }
    // With `html`, the status comes with a gateway's HTML page instead of a Graph error.
    if (a.methode == "POST" && a.pfad == "/stoerung") {
      if (!rumpf.is_object() || !rumpf.contains("muster")) return als_json({{"fehler", "muster fehlt"}}, 400);
      const int status = rumpf.value("status", 500);
      graph.einspeisen(rumpf.value("muster", ""),
                       rumpf.value("html", false) ? GraphStoerung::html_seite(status) : GraphStoerung::fehler(status),
                       rumpf.value("anzahl", 1));
      return als_json(json::object());
    }
    if (a.methode == "POST" && a.pfad == "/stoerungen_aufheben") {
      graph.einspeisungen_leeren();
      return als_json(json::object());
    }
    return als_json({{"fehler", "unbekannt"}}, 404);
  });
  if (!server) {
    std::fprintf(stderr, "Steuerung (Microsoft 365): %s\n", server.error().c_str());
    std::abort();
  }
  return std::make_unique<M365Steuerung>(std::move(*server));
}

}  // namespace korbel_testing
