#include "testing/fake_graph.hpp"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "basis/base64.hpp"
#include "basis/json/baum.hpp"
#include "basis/unicode.hpp"
#include "core/zeit.hpp"
#include "testing/packen.hpp"
#include "testing/zertifikat.hpp"

namespace korbel_testing {

using nlohmann::json;

namespace {

std::string dekodieren(std::string_view s) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      r.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      r.push_back(s[i]);
    }
  }
  return r;
}

std::string kodieren(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  for (const char z : s) {
    const auto c = static_cast<unsigned char>(z);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ',' || c == '$') {
      r.push_back(z);
    } else {
      r += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return r;
}

struct Ziel {
  std::vector<std::string> teile;  // decoded path segments after /v1.0, mailbox root removed
  std::map<std::string, std::string> abfrage;
};

Ziel zerlegen(std::string_view ziel) {
  Ziel z;
  const auto frage = ziel.find('?');
  std::string_view pfad = ziel.substr(0, frage);
  if (frage != std::string_view::npos) {
    std::string_view rest = ziel.substr(frage + 1);
    while (!rest.empty()) {
      const auto und = rest.find('&');
      const std::string_view paar = rest.substr(0, und);
      const auto gleich = paar.find('=');
      z.abfrage[dekodieren(paar.substr(0, gleich))] =
          gleich == std::string_view::npos ? "" : dekodieren(paar.substr(gleich + 1));
      rest = und == std::string_view::npos ? std::string_view{} : rest.substr(und + 1);
    }
  }
  std::vector<std::string> teile;
  while (!pfad.empty()) {
    if (pfad[0] == '/') pfad.remove_prefix(1);
    const auto ende = pfad.find('/');
    teile.push_back(dekodieren(pfad.substr(0, ende)));
    pfad = ende == std::string_view::npos ? std::string_view{} : pfad.substr(ende);
  }
  std::size_t anfang = 0;
  if (anfang < teile.size() && teile[anfang] == "v1.0") ++anfang;
  if (anfang < teile.size() && teile[anfang] == "me") {
    ++anfang;
  } else if (anfang + 1 < teile.size() && teile[anfang] == "users") {
    anfang += 2;
  }
  z.teile.assign(teile.begin() + static_cast<std::ptrdiff_t>(anfang), teile.end());
  return z;
}

json fehlerrumpf(int status, std::string_view text) {
  return json{{"error", {{"code", fmt::format("E{}", status)}, {"message", text}}}};
}

struct Antwort {
  int status = 200;
  json wert;            // null: no body
  bool stockt = false;  // held back for the stall of `Impl::stocken` before it goes out
};

}  // namespace

struct FakeGraph::Impl {
  struct Post {
    json j;  // the Graph form
    std::string ordner;
    std::uint64_t version = 0;
    std::string marke;  // X-Korbel-Sendemarke of a sent message
    std::vector<json> anhaenge;
  };
  struct Grab {
    std::string id;
    std::string ordner;
    std::uint64_t version = 0;
  };
  struct Einspeisung {
    std::string muster;
    GraphStoerung stoerung;
    int rest = 1;
  };

  Optionen optionen;
  mutable std::mutex m;
  std::map<std::string, json> ordner;  // id -> Graph folder
  std::map<std::string, Post> posten;
  std::vector<Grab> graeber;
  std::map<std::string, std::vector<json>> sammlungen;
  json einstellungen = json{{"rules", json::array()},
                            {"automaticRepliesSetting", {{"status", "disabled"}, {"externalAudience", "all"}}}};
  std::uint64_t version = 0;
  std::uint64_t gueltig_ab = 0;
  std::uint64_t zaehler = 0;
  std::string verweis;
  StapelEigenart eigenart;
  std::vector<Einspeisung> einspeisungen;
  std::chrono::milliseconds verzug{0};
  std::vector<GraphAnfrage> protokoll;
  std::vector<GraphUpload> hochgeladen;
  std::vector<std::string> versandt;

  std::unique_ptr<httplib::SSLServer> server;
  int port = 0;
  std::thread faden;
  std::string ca_pfad;

  // The page size the request being answered asked for with `Prefer: odata.maxpagesize=N`; 0 when none.
  std::size_t seitenwunsch = 0;
  // Listing entries whose page fails: with this status, or (0) stalling for `stocken` before it answers.
  std::map<std::string, int> stoerende;
  std::map<std::string, json> zwischenaenderungen;  // message id -> patch applied once a delta page names it
  std::chrono::milliseconds stocken{3'000};
  std::size_t seitengroesse() const {
    return std::max<std::size_t>(1, seitenwunsch > 0 && optionen.seitenwunsch_beachten
                                        ? std::min(seitenwunsch, optionen.seitengroesse)
                                        : optionen.seitengroesse);
  }

  std::string neue_id(std::string_view art) { return fmt::format("{}+{}/Aw==", art, ++zaehler); }
  std::string ursprung() const { return verweis.empty() ? fmt::format("https://127.0.0.1:{}", port) : verweis; }

  std::string bekannt(std::string_view name) const {
    for (const auto& [id, f] : ordner) {
      if (f.value("wellKnownName", "") == name) return id;
    }
    return {};
  }

  std::string ordner_neu(std::string_view eltern, std::string_view name, std::string_view bekannt_name = {}) {
    const std::string id = neue_id("ORD");
    json f{{"id", id}, {"displayName", name}, {"parentFolderId", eltern.empty() ? "WURZEL" : std::string(eltern)}};
    if (!bekannt_name.empty()) f["wellKnownName"] = bekannt_name;
    ordner[id] = std::move(f);
    return id;
  }

  json ordner_json(const json& f) const {
    json r = f;
    std::uint32_t gesamt = 0;
    std::uint32_t ungelesen = 0;
    for (const auto& [id, p] : posten) {
      if (p.ordner != f["id"]) continue;
      ++gesamt;
      if (!p.j.value("isRead", false)) ++ungelesen;
    }
    r["totalItemCount"] = gesamt;
    r["unreadItemCount"] = ungelesen;
    return r;
  }

  void begraben(const std::string& id, const std::string& von) { graeber.push_back({id, von, ++version}); }

  std::string post_ablegen(const std::string& ziel, json j, std::string marke = {}, std::vector<json> anhaenge = {}) {
    const std::string id = neue_id("MSG");
    j["id"] = id;
    j["parentFolderId"] = ziel;
    if (!j.contains("conversationId")) j["conversationId"] = "KONV-" + id;
    // Kept across moves, as the server keeps it; a message uploaded as MIME has its own.
    if (!j.contains("internetMessageId")) j["internetMessageId"] = "<" + id + "@fake.graph.example>";
    j["hasAttachments"] =
        std::any_of(anhaenge.begin(), anhaenge.end(), [](const json& a) { return !a.value("isInline", false); });
    for (json& a : anhaenge) a["id"] = neue_id("ANH");
    posten[id] = Post{std::move(j), ziel, ++version, std::move(marke), std::move(anhaenge)};
    return id;
  }

  // Moves an existing message; it gets a new id, as on a server without immutable ids.
  std::string post_verschieben(const std::string& id, const std::string& ziel_ordner) {
    Post kopie = posten.at(id);
    begraben(id, kopie.ordner);
    posten.erase(id);
    return post_ablegen(ziel_ordner, kopie.j, kopie.marke, kopie.anhaenge);
  }

  static json auswahl(const json& j, const std::string& liste) {
    if (liste.empty()) return j;
    json r = json::object();
    std::string_view rest = liste;
    while (!rest.empty()) {
      const auto komma = rest.find(',');
      const std::string name(rest.substr(0, komma));
      if (j.contains(name)) r[name] = j[name];
      rest = komma == std::string_view::npos ? std::string_view{} : rest.substr(komma + 1);
    }
    for (const auto& [k, v] : j.items()) {
      if (k.starts_with("@odata.type")) r[k] = v;
    }
    return r;
  }

  std::size_t top(const Ziel& z) const {
    const auto it = z.abfrage.find("$top");
    std::size_t n = seitengroesse();
    if (it != z.abfrage.end()) n = std::min<std::size_t>(n, std::stoul(it->second));
    return std::max<std::size_t>(n, 1);
  }

  // One page of `alle` from position `ab` with a nextLink to the rest.
  Antwort seite(const std::vector<json>& alle, const Ziel& z, const std::string& pfad) {
    const std::size_t ab = z.abfrage.contains("$skip") ? std::stoul(z.abfrage.at("$skip")) : 0;
    const std::size_t n = top(z);
    json werte = json::array();
    // As on Graph, a To Do task's linked resources come only when asked for.
    const auto expand = z.abfrage.find("$expand");
    const bool verweise = expand != z.abfrage.end() && expand->second.find("linkedResources") != std::string::npos;
    for (std::size_t i = ab; i < alle.size() && i < ab + n; ++i) {
      // A page that holds an entry set to fail fails as a whole, however small it is.
      if (alle[i].is_object() && alle[i].contains("id") && alle[i]["id"].is_string()) {
        if (const auto it = stoerende.find(alle[i]["id"].get<std::string>()); it != stoerende.end()) {
          if (it->second == 0) return {200, json{{"value", json::array()}}, true};
          return {it->second, fehlerrumpf(it->second, "Eintrag gestört")};
        }
      }
      werte.push_back(alle[i]);
      if (!verweise && werte.back().is_object()) werte.back().erase("linkedResources");
    }
    json r{{"value", std::move(werte)}};
    if (ab + n < alle.size()) {
      std::string link = fmt::format("{}/v1.0/me{}?$skip={}", ursprung(), pfad, ab + n);
      for (const auto& [k, v] : z.abfrage) {
        if (k != "$skip") link += fmt::format("&{}={}", k, kodieren(v));
      }
      r["@odata.nextLink"] = link;
    }
    return {200, std::move(r)};
  }

  // Delta rounds of one folder. A deltatoken is the version it was handed out at, plus one; a skiptoken
  // "RUNDE.NACH.BODEN" continues a round: RUNDE is the round's deltatoken (0 in an initial round), NACH the
  // version of the last item sent, BODEN the version below which deletions are not reported (the round's start).
  // As on Graph, a round reports what changed until its last page: an item deleted after an earlier page of the
  // same round named it comes as "@removed" on a later page, also when the round was resumed after a break; an
  // initial round reports no deletions from before it began.
  Antwort delta(const std::string& ordner_id, const Ziel& z) {
    std::uint64_t runde = 0;
    std::uint64_t nach = 0;
    std::optional<std::uint64_t> boden;  // none: the first page of an initial round, which reports no deletions
    if (const auto it = z.abfrage.find("$deltatoken"); it != z.abfrage.end()) {
      runde = std::stoull(it->second);
      nach = runde == 0 ? 0 : runde - 1;
      boden = nach;
    }
    if (const auto it = z.abfrage.find("$skiptoken"); it != z.abfrage.end()) {
      const auto p1 = it->second.find('.');
      const auto p2 = it->second.find('.', p1 + 1);
      runde = std::stoull(it->second.substr(0, p1));
      nach = std::stoull(it->second.substr(p1 + 1, p2 - p1 - 1));
      boden = std::stoull(it->second.substr(p2 + 1));
    }
    if (runde != 0 && runde - 1 < gueltig_ab) {
      return {410, fehlerrumpf(410, "Der Synchronisierungsstand ist abgelaufen.")};
    }
    const std::uint64_t anfang = boden.value_or(version);
    const std::string liste = z.abfrage.contains("$select") ? z.abfrage.at("$select") : "";
    // (version, message id or the grave's index); the JSON is built for the page alone.
    std::vector<std::pair<std::uint64_t, std::string>> kandidaten;
    for (const auto& [id, p] : posten) {
      if (p.ordner == ordner_id && p.version > nach) kandidaten.emplace_back(p.version, id);
    }
    if (boden) {
      for (std::size_t i = 0; i < graeber.size(); ++i) {
        const auto& g = graeber[i];
        if (g.ordner == ordner_id && g.version > nach && g.version > *boden) {
          kandidaten.emplace_back(g.version, "#" + std::to_string(i));
        }
      }
    }
    std::sort(kandidaten.begin(), kandidaten.end());
    const std::size_t n = seitengroesse();
    json werte = json::array();
    for (std::size_t i = 0; i < kandidaten.size() && i < n; ++i) {
      const std::string& k = kandidaten[i].second;
      if (k.starts_with('#')) {
        werte.push_back({{"id", graeber[std::stoul(k.substr(1))].id}, {"@removed", {{"reason", "deleted"}}}});
      } else {
        werte.push_back(auswahl(posten.at(k).j, liste));
      }
    }
    json r{{"value", std::move(werte)}};
    const std::string basis = fmt::format("{}/v1.0/me/mailFolders/{}/messages/delta?", ursprung(), kodieren(ordner_id));
    if (kandidaten.size() > n) {
      r["@odata.nextLink"] =
          fmt::format("{}$skiptoken={}.{}.{}&$select={}", basis, runde, kandidaten[n - 1].first, anfang, liste);
    } else {
      r["@odata.deltaLink"] = fmt::format("{}$deltatoken={}&$select={}", basis, version + 1, liste);
    }
    for (const auto& w : r["value"]) {
      const auto it = zwischenaenderungen.find(w.value("id", std::string()));
      if (it == zwischenaenderungen.end()) continue;
      post_aendern(it->first, it->second);
      zwischenaenderungen.erase(it);
    }
    return {200, std::move(r)};
  }

  Antwort post_aendern(const std::string& id, const json& patch) {
    const auto it = posten.find(id);
    if (it == posten.end()) return {404, fehlerrumpf(404, "Das Element wurde nicht gefunden.")};
    for (const auto& [k, v] : patch.items()) it->second.j[k] = v;
    it->second.version = ++version;
    return {200, it->second.j};
  }

  Antwort hochladen(const std::string& pfad, const std::string& rumpf, bool senden) {
    auto mime = korbel_basis::base64::dekodieren(rumpf);
    if (!mime) return {400, fehlerrumpf(400, "Der Inhalt ist kein Base64.")};
    hochgeladen.push_back({pfad, *mime});
    std::string betreff;
    std::string marke;
    std::string kennung;
    std::string_view rest = *mime;
    while (!rest.empty()) {
      const auto ende = rest.find('\n');
      std::string_view zeile = rest.substr(0, ende);
      if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
      if (zeile.empty()) break;
      if (zeile.starts_with("Subject: ")) betreff = zeile.substr(9);
      if (zeile.starts_with("X-Korbel-Sendemarke: ")) marke = zeile.substr(21);
      if (zeile.starts_with("Message-ID: ")) kennung = zeile.substr(12);
      rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende + 1);
    }
    json j{{"subject", betreff},
           {"from", {{"emailAddress", {{"address", "nutzer@example.org"}}}}},
           {"body", {{"contentType", "text"}, {"content", ""}}},
           {"isRead", true},
           {"receivedDateTime", korbel_core::zeit::iso_aus_zeit(1'700'000'000'000)}};
    if (!kennung.empty()) j["internetMessageId"] = kennung;
    if (senden) {
      versandt.push_back(betreff);
      post_ablegen(bekannt("sentitems"), std::move(j), marke);
      return {202, json()};
    }
    const std::string id = post_ablegen(bekannt("drafts"), std::move(j), marke);
    return {201, posten[id].j};
  }

  // The messages carrying the client token or the Internet Message-ID that the filter names, in one folder or
  // (empty) the whole mailbox.
  Antwort mit_marke_suchen(const Ziel& z, const std::string& in_ordner) {
    const std::string filter = z.abfrage.contains("$filter") ? z.abfrage.at("$filter") : "";
    const auto a = filter.find("ep/value eq '");
    json werte = json::array();
    if (const auto k = filter.find("internetMessageId eq '"); k != std::string::npos) {
      const std::string wert = filter.substr(k + 22, filter.rfind('\'') - k - 22);
      for (const auto& [id, p] : posten) {
        if ((in_ordner.empty() || p.ordner == in_ordner) && p.j.value("internetMessageId", "") == wert)
          werte.push_back({{"id", id}});
      }
    } else if (a != std::string::npos) {
      const std::string wert = filter.substr(a + 13, filter.rfind('\'') - a - 13);
      for (const auto& [id, p] : posten) {
        if ((in_ordner.empty() || p.ordner == in_ordner) && !p.marke.empty() && p.marke == wert)
          werte.push_back({{"id", id}});
      }
    }
    return {200, json{{"value", std::move(werte)}}};
  }

  std::vector<json>* sammlung_zu(const std::vector<std::string>& t, std::size_t n) {
    std::string pfad;
    for (std::size_t i = 0; i < n; ++i) pfad += "/" + t[i];
    const auto it = sammlungen.find("/me" + pfad);
    return it == sammlungen.end() ? nullptr : &it->second;
  }

  // The elements of a collection whose extended property the filter names has the value it names
  // ("singleValueExtendedProperties/any(ep:ep/id eq '…' and ep/value eq '…')"), the only filter the generic
  // collections take.
  Antwort mit_eigenschaft(const std::vector<json>& s, const Ziel& z, const std::string& pfad) {
    const std::string& filter = z.abfrage.at("$filter");
    const auto i = filter.find("ep/id eq '");
    const auto v = filter.find("' and ep/value eq '");
    if (i == std::string::npos || v == std::string::npos || filter.rfind('\'') <= v + 19) {
      return {400, fehlerrumpf(400, "Filter nicht unterstützt: " + filter)};
    }
    const std::string eigenschaft = filter.substr(i + 10, v - i - 10);
    const std::string roh = filter.substr(v + 19, filter.rfind('\'') - v - 19);
    std::string wert;  // '' stands for one quote
    for (std::size_t k = 0; k < roh.size(); ++k) {
      wert.push_back(roh[k]);
      if (roh[k] == '\'' && k + 1 < roh.size() && roh[k + 1] == '\'') ++k;
    }
    std::vector<json> treffer;
    for (const json& j : s) {
      const json e = j.value("singleValueExtendedProperties", json::array());
      if (!e.is_array()) continue;
      if (std::any_of(e.begin(), e.end(), [&](const json& p) {
            return p.is_object() && p.value("id", "") == eigenschaft && p.value("value", "") == wert;
          })) {
        treffer.push_back(j);
      }
    }
    return seite(treffer, z, pfad);
  }

  // Generic collections: GET/POST on the collection, GET/PATCH/DELETE on an element, calendarView.
  Antwort allgemein(const std::string& methode, const Ziel& z, const std::string& rumpf) {
    const auto& t = z.teile;
    std::string pfad;
    for (const auto& s : t) pfad += "/" + s;
    if (t.size() == 3 && t[0] == "calendars" && t[2] == "calendarView") {
      // The view lists a series' dates (placed as objects of type "occurrence" or "exception"), not its master.
      std::vector<json> termine;
      for (const auto& j : sammlungen["/me/events"]) {
        if (j.value("type", "") != "seriesMaster") termine.push_back(j);
      }
      return seite(termine, z, pfad);
    }
    if (t.size() >= 1 && sammlung_zu(t, t.size()) != nullptr) {
      auto& s = *sammlung_zu(t, t.size());
      if (methode == "GET" && z.abfrage.contains("$filter")) return mit_eigenschaft(s, z, pfad);
      if (methode == "GET") return seite(s, z, pfad);
      if (methode == "POST") {
        json j = korbel_basis::json::lesen(rumpf.empty() ? "{}" : rumpf).value_or(json());
        if (!j.is_object()) return {400, fehlerrumpf(400, "Kein JSON-Objekt")};
        // A To Do task has no extended properties in v1.0; Graph refuses the request that names them.
        if (t.back() == "tasks" && j.contains("singleValueExtendedProperties")) {
          return {400, fehlerrumpf(400, "Invalid property 'singleValueExtendedProperties'")};
        }
        j["id"] = neue_id("OBJ");
        s.push_back(j);
        sammlungen.try_emplace("/me" + pfad + "/" + j["id"].get<std::string>() + "/tasks");
        return {201, j};
      }
    }
    // Element of a collection, possibly with a suffix (photo).
    for (std::size_t n = t.size(); n >= 1; --n) {
      auto* s = sammlung_zu(t, n - 1);
      if (s == nullptr || n - 1 == 0) continue;
      const std::string& id = t[n - 1];
      auto it = std::find_if(s->begin(), s->end(), [&](const json& j) { return j.value("id", "") == id; });
      if (it == s->end()) return {404, fehlerrumpf(404, "Das Element wurde nicht gefunden.")};
      if (n < t.size()) {
        // An answer to an invitation: the event keeps the user's response, a sent one goes to the organiser.
        if (static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> antworten{
                {"accept", {"accepted", "Accepted: "}},
                {"tentativelyAccept", {"tentativelyAccepted", "Tentative: "}},
                {"decline", {"declined", "Declined: "}}};
            methode == "POST" && n + 1 == t.size() && t[0] == "events" && antworten.contains(t[n])) {
          const auto& [antwort, vorsilbe] = antworten.find(t[n])->second;
          const json r = korbel_basis::json::lesen(rumpf.empty() ? "{}" : rumpf).value_or(json());
          (*it)["responseStatus"] = {{"response", antwort}};
          if (r.is_object() && r.value("sendResponse", true)) versandt.push_back(vorsilbe + it->value("subject", ""));
          return {202, json()};
        }
        if (t[n] == "photo")
          return it->contains("@photo") ? Antwort{200, json::object()} : Antwort{404, fehlerrumpf(404, "Kein Bild")};
        return {404, fehlerrumpf(404, "Unbekannt")};
      }
      if (methode == "GET") return {200, *it};
      if (methode == "DELETE") {
        s->erase(it);
        return {204, json()};
      }
      if (methode == "PATCH") {
        const json p = korbel_basis::json::lesen(rumpf).value_or(json());
        if (p.is_object()) {
          for (const auto& [k, v] : p.items()) (*it)[k] = v;
          // A date changed on its own becomes an exception of its series; a series' master passes what it does
          // not time to the dates that still follow it.
          if (it->value("type", "") == "occurrence") (*it)["type"] = "exception";
          if (it->value("type", "") == "seriesMaster") {
            const std::string master = it->value("id", "");
            for (auto& d : *s) {
              if (d.value("type", "") != "occurrence" || d.value("seriesMasterId", "") != master) continue;
              for (const auto& [k, v] : p.items()) {
                if (k != "start" && k != "end" && k != "recurrence" && k != "id") d[k] = v;
              }
            }
          }
        }
        return {200, *it};
      }
    }
    return {404, fehlerrumpf(404, "Unbekannter Pfad " + pfad)};
  }

  Antwort bearbeiten(const std::string& methode, const std::string& ziel, const std::string& rumpf) {
    const Ziel z = zerlegen(ziel);
    const auto& t = z.teile;
    const auto ist = [&](std::initializer_list<std::string_view> muster) {
      if (muster.size() != t.size()) return false;
      std::size_t i = 0;
      for (const auto& s : muster) {
        if (s != "*" && s != t[i]) return false;
        ++i;
      }
      return true;
    };
    const auto ordner_von = [&](const std::string& id) { return ordner.contains(id) ? id : bekannt(id); };
    if (methode == "GET" && ist({"mailFolders"})) {
      std::vector<json> alle;
      for (const auto& [id, f] : ordner) {
        if (f["parentFolderId"] == "WURZEL") alle.push_back(ordner_json(f));
      }
      return seite(alle, z, "/mailFolders");
    }
    if (ist({"mailFolders", "*", "childFolders"})) {
      const std::string eltern = ordner_von(t[1]);
      if (eltern.empty()) return {404, fehlerrumpf(404, "Ordner fehlt")};
      if (methode == "POST") {
        const json j = korbel_basis::json::lesen(rumpf).value_or(json());
        const std::string id = ordner_neu(eltern, j.value("displayName", ""));
        return {201, ordner_json(ordner[id])};
      }
      std::vector<json> alle;
      for (const auto& [id, f] : ordner) {
        if (f["parentFolderId"] == eltern) alle.push_back(ordner_json(f));
      }
      return seite(alle, z, "/mailFolders/" + t[1] + "/childFolders");
    }
    if (methode == "POST" && ist({"mailFolders"})) {
      const json j = korbel_basis::json::lesen(rumpf).value_or(json());
      const std::string id = ordner_neu("", j.value("displayName", ""));
      return {201, ordner_json(ordner[id])};
    }
    if (methode == "DELETE" && ist({"mailFolders", "*"})) {
      if (!ordner.erase(t[1])) return {404, fehlerrumpf(404, "Ordner fehlt")};
      for (auto it = posten.begin(); it != posten.end();) {
        it = it->second.ordner == t[1] ? posten.erase(it) : std::next(it);
      }
      return {204, json()};
    }
    if (methode == "GET" && ist({"mailFolders", "*", "messages", "delta"})) {
      const std::string id = ordner_von(t[1]);
      if (id.empty()) return {404, fehlerrumpf(404, "Ordner fehlt")};
      return delta(id, z);
    }
    if (methode == "GET" && ist({"mailFolders", "sentitems", "messages"}) && z.abfrage.contains("$filter")) {
      return mit_marke_suchen(z, bekannt("sentitems"));
    }
    if (methode == "GET" && ist({"messages"}) && z.abfrage.contains("$filter")) return mit_marke_suchen(z, {});
    if (methode == "GET" && ist({"mailFolders", "*", "messages"}) && z.abfrage.contains("$filter")) {
      return mit_marke_suchen(z, ordner_von(t[1]));
    }
    if (methode == "GET" && ist({"mailFolders", "*", "messages"})) {
      const std::string id = ordner_von(t[1]);
      std::vector<json> alle;
      for (const auto& [pid, p] : posten) {
        if (p.ordner == id) alle.push_back(json{{"id", pid}});
      }
      Ziel ohne = z;
      ohne.abfrage.erase("$skip");
      return seite(alle, ohne, "/mailFolders/" + t[1] + "/messages");
    }
    if (ist({"mailFolders", "inbox", "messageRules"})) {
      json& regeln = einstellungen["rules"];
      if (methode == "POST") {
        json j = korbel_basis::json::lesen(rumpf).value_or(json());
        j["id"] = neue_id("REG");
        regeln.push_back(j);
        return {201, j};
      }
      return seite(std::vector<json>(regeln.begin(), regeln.end()), z, "/mailFolders/inbox/messageRules");
    }
    if (methode == "DELETE" && ist({"mailFolders", "inbox", "messageRules", "*"})) {
      json& regeln = einstellungen["rules"];
      for (auto it = regeln.begin(); it != regeln.end(); ++it) {
        if ((*it)["id"] == t[3]) {
          regeln.erase(it);
          return {204, json()};
        }
      }
      return {404, fehlerrumpf(404, "Regel fehlt")};
    }
    if (methode == "GET" && ist({"mailboxSettings", "automaticRepliesSetting"})) {
      return {200, einstellungen["automaticRepliesSetting"]};
    }
    if (methode == "PATCH" && ist({"mailboxSettings"})) {
      const json j = korbel_basis::json::lesen(rumpf).value_or(json());
      if (j.contains("automaticRepliesSetting"))
        einstellungen["automaticRepliesSetting"] = j["automaticRepliesSetting"];
      return {200, j};
    }
    if (methode == "POST" && ist({"sendMail"})) return hochladen("/me/sendMail", rumpf, true);
    if (methode == "POST" && ist({"messages"})) return hochladen("/me/messages", rumpf, false);
    if (t.size() >= 2 && t[0] == "messages") {
      const auto it = posten.find(t[1]);
      if (it == posten.end()) return {404, fehlerrumpf(404, "Das Element wurde nicht gefunden.")};
      Post& p = it->second;
      if (t.size() == 2 && methode == "GET") {
        json j = p.j;
        // The invitation's event as the calendar holds it now.
        if (z.abfrage.contains("$expand") && j.contains("event") && j["event"].is_object()) {
          const auto& termine = sammlungen["/me/events"];
          const std::string termin = j["event"].value("id", "");
          const auto e =
              std::find_if(termine.begin(), termine.end(), [&](const json& x) { return x.value("id", "") == termin; });
          if (e != termine.end()) j["event"] = *e;
        }
        if (z.abfrage.contains("$select")) j = auswahl(j, z.abfrage.at("$select"));
        return {200, j};
      }
      if (t.size() == 2 && methode == "PATCH")
        return post_aendern(t[1], korbel_basis::json::lesen(rumpf).value_or(json()));
      if (t.size() == 2 && methode == "DELETE") {
        begraben(t[1], p.ordner);
        posten.erase(it);
        return {204, json()};
      }
      if (t.size() == 3 && t[2] == "move" && methode == "POST") {
        const json j = korbel_basis::json::lesen(rumpf).value_or(json());
        const std::string ziel_ordner = ordner_von(j.value("destinationId", ""));
        if (ziel_ordner.empty()) return {400, fehlerrumpf(400, "Zielordner fehlt")};
        return {201, posten[post_verschieben(t[1], ziel_ordner)].j};
      }
      if (t.size() == 3 && t[2] == "attachments" && methode == "GET") {
        std::vector<json> alle;
        for (const json& a : p.anhaenge) {
          json kurz = a;
          kurz.erase("contentBytes");
          alle.push_back(kurz);
        }
        return seite(alle, z, "/messages/" + t[1] + "/attachments");
      }
      if (t.size() == 4 && t[2] == "attachments" && methode == "GET") {
        for (const json& a : p.anhaenge) {
          if (a["id"] == t[3]) return {200, a};
        }
        return {404, fehlerrumpf(404, "Anhang fehlt")};
      }
    }
    return allgemein(methode, z, rumpf);
  }

  Antwort stapel(const std::string& rumpf) {
    const json j = korbel_basis::json::lesen(rumpf).value_or(json());
    if (!j.is_object() || !j.contains("requests")) return {400, fehlerrumpf(400, "Kein Stapel")};
    json antworten = json::array();
    bool stockt = false;
    const json& anfragen_ = j["requests"];
    for (std::size_t i = 0; i < anfragen_.size(); ++i) {
      const json& a = anfragen_[i];
      if (eigenart.eine_fehlt && i + 1 == anfragen_.size()) continue;
      const std::string url = a.value("url", "");
      const Ziel z = zerlegen(url);
      const std::string id = z.teile.size() >= 2 ? z.teile[1] : "";
      Antwort antwort;
      json koepfe = json::object();
      const auto gestoert = stoerende.find(id);
      if (gestoert != stoerende.end() && gestoert->second == 0) {
        stockt = true;
        antwort = bearbeiten(a.value("method", "GET"), url, "");
      } else if (gestoert != stoerende.end()) {
        antwort = {gestoert->second, fehlerrumpf(gestoert->second, "Teilfehler")};
      } else if (eigenart.gleichzeitig > 0 && i >= eigenart.gleichzeitig) {
        antwort = {429, fehlerrumpf(429, "Zu viele gleichzeitige Anfragen")};
        if (eigenart.retry_after) koepfe["Retry-After"] = std::to_string(*eigenart.retry_after);
      } else if (auto it = eigenart.status_fuer.find(id); it != eigenart.status_fuer.end() && !it->second.empty()) {
        antwort = {it->second.front(), fehlerrumpf(it->second.front(), "Teilfehler")};
        it->second.erase(it->second.begin());
      } else {
        antwort = bearbeiten(a.value("method", "GET"), url, "");
        if (eigenart.umformen && antwort.status >= 200 && antwort.status <= 299) eigenart.umformen(id, antwort.wert);
      }
      antworten.push_back({{"id", a.value("id", "")}, {"status", antwort.status}, {"body", antwort.wert}});
      if (!koepfe.empty()) antworten.back()["headers"] = std::move(koepfe);
      if (eigenart.doppelt) antworten.push_back(antworten.back());
    }
    if (eigenart.unbekannte_id) {
      antworten.push_back({{"id", std::to_string(anfragen_.size())}, {"status", 200}, {"body", json::object()}});
    }
    if (eigenart.umgekehrt) std::reverse(antworten.begin(), antworten.end());
    return {200, json{{"responses", std::move(antworten)}}, stockt};
  }

  std::optional<GraphStoerung> einspeisung(const std::string& was) {
    for (auto it = einspeisungen.begin(); it != einspeisungen.end(); ++it) {
      if (was.find(it->muster) == std::string::npos) continue;
      GraphStoerung s = it->stoerung;
      if (--it->rest <= 0) einspeisungen.erase(it);
      return s;
    }
    return std::nullopt;
  }

  void beantworten(const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds warten{0};
    std::optional<GraphStoerung> stoerung;
    Antwort antwort;
    {
      std::lock_guard l(m);
      GraphAnfrage a{req.method,
                     req.target,
                     req.get_header_value("Authorization"),
                     req.get_header_value("Prefer"),
                     req.get_header_value("Content-Type"),
                     req.body};
      protokoll.push_back(a);
      warten = verzug;
      const std::string pfad = req.target.substr(0, req.target.find('?'));
      stoerung = einspeisung(req.method + " " + req.target);
      if (a.autorisierung != "Bearer " + optionen.token) {
        antwort = {401, fehlerrumpf(401, "Zugriffstoken fehlt oder ist ungültig.")};
      } else if (stoerung && stoerung->art == GraphStoerung::Art::roh) {
        antwort = {stoerung->status, json()};  // the body goes out as it stands, below
      } else if (stoerung && stoerung->art != GraphStoerung::Art::verlieren &&
                 stoerung->art != GraphStoerung::Art::stocken && stoerung->art != GraphStoerung::Art::weitergereicht) {
        antwort = {stoerung->status, stoerung->text.empty() ? json() : fehlerrumpf(stoerung->status, stoerung->text)};
      } else if (req.method == "POST" && (pfad == "/v1.0/$batch" || pfad == "/v1.0/%24batch")) {
        seitenwunsch = 0;
        antwort = stapel(req.body);
      } else {
        seitenwunsch = 0;
        if (const auto w = a.prefer.find("odata.maxpagesize="); w != std::string::npos) {
          seitenwunsch = std::strtoul(a.prefer.c_str() + w + 18, nullptr, 10);
        }
        antwort = bearbeiten(req.method, req.target, req.body);
        if (stoerung && stoerung->art == GraphStoerung::Art::weitergereicht) antwort = {stoerung->status, json()};
      }
    }
    if (warten.count() > 0) std::this_thread::sleep_for(warten);
    if (antwort.stockt || (stoerung && stoerung->art == GraphStoerung::Art::stocken)) {
      std::chrono::milliseconds dauer;
      {
        std::lock_guard l(m);
        dauer = stocken;
      }
      std::this_thread::sleep_for(dauer);
    }
    if (stoerung && stoerung->art == GraphStoerung::Art::verlieren) {
      res.set_content_provider(1000, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (stoerung && stoerung->art == GraphStoerung::Art::roh) {
      res.status = stoerung->status;
      res.set_content(stoerung->text, "application/json");
      return;
    }
    if (stoerung && stoerung->art == GraphStoerung::Art::html) {
      res.status = stoerung->status;
      if (stoerung->retry_after) res.set_header("Retry-After", std::to_string(*stoerung->retry_after));
      res.set_content("<html><head><title>Bad Gateway</title></head><body><h1>" + std::to_string(stoerung->status) +
                          " Bad Gateway</h1><p>" + std::string(300, 'x') + "</p></body></html>",
                      "text/html");
      return;
    }
    if (stoerung && stoerung->art == GraphStoerung::Art::abgeschnitten) {
      auto teil = std::make_shared<std::string>(R"({"value":[{"id":"halb","subject":"abgebro)");
      res.set_content_provider(teil->size() + 500, "application/json",
                               [teil](std::size_t offset, std::size_t, httplib::DataSink& senke) {
                                 if (offset == 0) senke.write(teil->data(), teil->size());
                                 return offset == 0;
                               });
      return;
    }
    res.status = antwort.status;
    if (!antwort.wert.is_null()) {
      // The text goes out without a further copy, and the tree is given up before it does.
      res.body = antwort.wert.dump();
      antwort.wert = json();
      res.set_header("Content-Type", "application/json");
    }
  }
};

FakeGraph::FakeGraph() : FakeGraph(Optionen{}) {}

FakeGraph::FakeGraph(Optionen optionen) : impl_(std::make_unique<Impl>()) {
  impl_->optionen = std::move(optionen);
  for (const auto& [name, anzeige] : {std::pair{"inbox", "Posteingang"},
                                      {"drafts", "Entwürfe"},
                                      {"sentitems", "Gesendete Elemente"},
                                      {"deleteditems", "Gelöschte Elemente"},
                                      {"junkemail", "Junk-E-Mail"},
                                      {"archive", "Archiv"}}) {
    impl_->ordner_neu("", anzeige, name);
  }
  impl_->sammlungen["/me/calendars"] = {json{{"id", "KAL-1"}, {"name", "Kalender"}, {"isDefaultCalendar", true}}};
  for (const char* s : {"/me/events", "/me/contacts", "/me/contactFolders", "/me/todo/lists", "/me/notes"}) {
    impl_->sammlungen[s];
  }
  const auto zert = testzertifikat();
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-graph-ca-XXXXXX").string();
  const int fd = ::mkstemp(muster.data());
  if (fd >= 0) ::close(fd);
  impl_->ca_pfad = muster;
  std::ofstream(muster) << zert.zertifikat_pem;

  BIO* zb = BIO_new_mem_buf(zert.zertifikat_pem.data(), static_cast<int>(zert.zertifikat_pem.size()));
  BIO* sb = BIO_new_mem_buf(zert.schluessel_pem.data(), static_cast<int>(zert.schluessel_pem.size()));
  X509* x = PEM_read_bio_X509(zb, nullptr, nullptr, nullptr);
  EVP_PKEY* k = PEM_read_bio_PrivateKey(sb, nullptr, nullptr, nullptr);
  impl_->server = std::make_unique<httplib::SSLServer>(x, k);
  X509_free(x);
  EVP_PKEY_free(k);
  BIO_free(zb);
  BIO_free(sb);
  Impl* roh = impl_.get();
  const auto weiter = [roh](const httplib::Request& req, httplib::Response& res) { roh->beantworten(req, res); };
  impl_->server->Get(".*", weiter);
  impl_->server->Post(".*", weiter);
  impl_->server->Patch(".*", weiter);
  impl_->server->Delete(".*", weiter);
  impl_->server->set_keep_alive_max_count(std::max<std::size_t>(1, impl_->optionen.anfragen_je_verbindung));
  ohne_brotli(*impl_->server);
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  impl_->faden = std::thread([roh] { roh->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGraph::~FakeGraph() {
  impl_->server->stop();
  if (impl_->faden.joinable()) impl_->faden.join();
  std::error_code ec;
  std::filesystem::remove(impl_->ca_pfad, ec);
}

std::string FakeGraph::basis_url() const { return fmt::format("https://127.0.0.1:{}/v1.0", impl_->port); }
std::string FakeGraph::ca_datei() const { return impl_->ca_pfad; }
const FakeGraph::Optionen& FakeGraph::optionen() const { return impl_->optionen; }

std::string FakeGraph::ordner_id(std::string_view bekannter_name) const {
  std::lock_guard l(impl_->m);
  return impl_->bekannt(bekannter_name);
}

std::string FakeGraph::ordner_anlegen(std::string_view eltern, std::string_view name) {
  std::lock_guard l(impl_->m);
  return impl_->ordner_neu(eltern, name);
}

std::string FakeGraph::ablegen(std::string_view ordner, GraphPost post) {
  // The first characters, as Graph cuts its preview: a cut inside a character (an umlaut at the edge) would leave
  // the message unwritable as JSON, and every answer that carries it would fail.
  std::string vorschau(korbel_basis::unicode::erste_skalare(post.text, 50));
  // The text moves into the message: a body of many megabytes is held once.
  json j{{"subject", post.betreff},
         {"from", {{"emailAddress", {{"address", post.von}, {"name", "Absender"}}}}},
         {"toRecipients", json::array()},
         {"ccRecipients", json::array()},
         {"body", {{"contentType", post.html ? "html" : "text"}, {"content", std::move(post.text)}}},
         {"bodyPreview", std::move(vorschau)},
         {"isRead", post.gelesen},
         {"flag", {{"flagStatus", "notFlagged"}}},
         {"categories", post.kategorien},
         {"receivedDateTime", korbel_core::zeit::iso_aus_zeit(post.empfangen)}};
  for (const auto& a : post.an) j["toRecipients"].push_back({{"emailAddress", {{"address", a}}}});
  for (const auto& [k, v] : post.zusatz.items()) j[k] = v;
  if (post.ohne_absender) j.erase("from");
  std::vector<json> anhaenge;
  for (const auto& a : post.anhaenge) {
    anhaenge.push_back({{"@odata.type", "#microsoft.graph.fileAttachment"},
                        {"name", a.name},
                        {"contentType", a.typ},
                        {"size", a.inhalt.size()},
                        {"isInline", a.eingebettet},
                        {"contentBytes", korbel_basis::base64::kodieren(a.inhalt)}});
  }
  std::lock_guard l(impl_->m);
  return impl_->post_ablegen(std::string(ordner), std::move(j), {}, std::move(anhaenge));
}

bool FakeGraph::aendern(std::string_view id, const json& patch) {
  std::lock_guard l(impl_->m);
  return impl_->post_aendern(std::string(id), patch).status == 200;
}

bool FakeGraph::loeschen(std::string_view id) {
  std::lock_guard l(impl_->m);
  const auto it = impl_->posten.find(std::string(id));
  if (it == impl_->posten.end()) return false;
  impl_->begraben(it->first, it->second.ordner);
  impl_->posten.erase(it);
  return true;
}

std::optional<std::string> FakeGraph::verschieben(std::string_view id, std::string_view ordner) {
  std::lock_guard l(impl_->m);
  const std::string ziel = impl_->ordner.contains(std::string(ordner)) ? std::string(ordner) : impl_->bekannt(ordner);
  if (!impl_->posten.contains(std::string(id)) || ziel.empty()) return std::nullopt;
  return impl_->post_verschieben(std::string(id), ziel);
}

std::optional<json> FakeGraph::nachricht(std::string_view id) const {
  std::lock_guard l(impl_->m);
  const auto it = impl_->posten.find(std::string(id));
  if (it == impl_->posten.end()) return std::nullopt;
  return it->second.j;
}

std::vector<json> FakeGraph::nachrichten(std::string_view ordner) const {
  std::lock_guard l(impl_->m);
  std::vector<json> r;
  for (const auto& [id, p] : impl_->posten) {
    if (p.ordner == ordner) r.push_back(p.j);
  }
  return r;
}

std::vector<GraphUpload> FakeGraph::uploads() const {
  std::lock_guard l(impl_->m);
  return impl_->hochgeladen;
}

std::vector<std::string> FakeGraph::gesendet() const {
  std::lock_guard l(impl_->m);
  return impl_->versandt;
}

void FakeGraph::nach_auflistung_aendern(std::string id, json patch) {
  std::lock_guard l(impl_->m);
  impl_->zwischenaenderungen[std::move(id)] = std::move(patch);
}

void FakeGraph::eintrag_stoeren(std::string id, int status) {
  std::lock_guard l(impl_->m);
  if (status < 0) {
    impl_->stoerende.erase(id);
  } else {
    impl_->stoerende[std::move(id)] = status;
  }
}

void FakeGraph::stocken_fuer(std::chrono::milliseconds dauer) {
  std::lock_guard l(impl_->m);
  impl_->stocken = dauer;
}

std::string FakeGraph::objekt_ablegen(std::string_view sammlung, json objekt) {
  std::lock_guard l(impl_->m);
  if (!objekt.contains("id")) objekt["id"] = impl_->neue_id("OBJ");
  const std::string id = objekt["id"];
  impl_->sammlungen[std::string(sammlung)].push_back(std::move(objekt));
  impl_->sammlungen.try_emplace(std::string(sammlung) + "/" + id + "/tasks");
  impl_->sammlungen.try_emplace(std::string(sammlung) + "/" + id + "/contacts");
  impl_->sammlungen.try_emplace(std::string(sammlung) + "/" + id + "/childFolders");
  return id;
}

std::vector<json> FakeGraph::sammlung(std::string_view sammlung) const {
  std::lock_guard l(impl_->m);
  const auto it = impl_->sammlungen.find(std::string(sammlung));
  return it == impl_->sammlungen.end() ? std::vector<json>{} : it->second;
}

std::optional<json> FakeGraph::objekt(std::string_view sammlung, std::string_view id) const {
  for (const json& j : this->sammlung(sammlung)) {
    if (j.value("id", "") == id) return j;
  }
  return std::nullopt;
}

json& FakeGraph::regeln_und_einstellungen() { return impl_->einstellungen; }

void FakeGraph::delta_verfallen() {
  std::lock_guard l(impl_->m);
  impl_->gueltig_ab = ++impl_->version;
}

void FakeGraph::verweis_ursprung(std::string ursprung) {
  std::lock_guard l(impl_->m);
  impl_->verweis = std::move(ursprung);
}

void FakeGraph::stapel_eigenart(StapelEigenart eigenart) {
  std::lock_guard l(impl_->m);
  impl_->eigenart = std::move(eigenart);
}

void FakeGraph::einspeisen(std::string muster, GraphStoerung stoerung, int anzahl) {
  std::lock_guard l(impl_->m);
  impl_->einspeisungen.push_back({std::move(muster), std::move(stoerung), anzahl});
}

void FakeGraph::einspeisungen_leeren() {
  std::lock_guard l(impl_->m);
  impl_->einspeisungen.clear();
}

void FakeGraph::verzoegerung(std::chrono::milliseconds dauer) {
  std::lock_guard l(impl_->m);
  impl_->verzug = dauer;
}

std::vector<GraphAnfrage> FakeGraph::anfragen() const {
  std::lock_guard l(impl_->m);
  return impl_->protokoll;
}

std::vector<GraphAnfrage> FakeGraph::anfragen(std::string_view muster) const {
  std::vector<GraphAnfrage> r;
  for (auto& a : anfragen()) {
    const std::string was = a.methode + " " + a.ziel.substr(0, a.ziel.find('?'));
    if (was.find(muster) != std::string::npos) r.push_back(std::move(a));
  }
  return r;
}

void FakeGraph::protokoll_leeren() {
  std::lock_guard l(impl_->m);
  impl_->protokoll.clear();
}

}  // namespace korbel_testing
