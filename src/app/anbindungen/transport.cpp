#include "app/anbindungen/transport.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "app/anbindungen/url.hpp"
#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"

namespace korbel_app::anbindungen::transport {
namespace {

namespace http = korbel_plattform::http;
using nlohmann::json;

std::mutex& einstellungen_sperre() {
  static std::mutex m;
  return m;
}
http::Einstellungen& einstellungen_ablage() {
  static http::Einstellungen e;
  return e;
}

constexpr std::chrono::milliseconds kLeseschritt{1'000};

json ersetzen(const json& wert, const std::string& schluessel) {
  auto im_text = [&](const std::string& text, std::string_view ersatz) {
    std::string aus;
    std::size_t pos = 0;
    while (true) {
      const auto fund = text.find(schluessel, pos);
      if (fund == std::string::npos) break;
      aus.append(text, pos, fund - pos);
      aus += ersatz;
      pos = fund + schluessel.size();
    }
    aus.append(text, pos);
    return aus;
  };
  if (wert.is_string()) return im_text(wert.get_ref<const std::string&>(), "[Zugangsschlüssel entfernt]");
  if (wert.is_array()) {
    auto aus = json::array();
    for (const auto& e : wert) aus.push_back(ersetzen(e, schluessel));
    return aus;
  }
  if (wert.is_object()) {
    // Members are visited in ascending order of their old names; when two new names coincide the one whose old
    // name sorts last remains.
    auto aus = json::object();
    for (const auto& [k, e] : wert.items()) aus[im_text(k, "[entfernt]")] = ersetzen(e, schluessel);
    return aus;
  }
  return wert;
}

}  // namespace

Ergebnis<std::shared_ptr<http::HttpClient>> client() {
  http::Einstellungen e;
  {
    std::lock_guard g(einstellungen_sperre());
    e = einstellungen_ablage();
  }
  try {
    auto c = http::curl_client(std::move(e));
    if (c) return c;
  } catch (...) {}
  return std::unexpected("Die Verbindung konnte nicht vorbereitet werden.");
}

void client_einstellungen_setzen(http::Einstellungen einstellungen) {
  std::lock_guard g(einstellungen_sperre());
  einstellungen_ablage() = std::move(einstellungen);
}

http::Anfrage anfrage(std::string methode, std::string url) {
  http::Anfrage a;
  a.methode = std::move(methode);
  a.url = std::move(url);
  a.verbindungsfrist = kVerbindungsfrist;
  a.gesamtfrist = kGesamtfrist;
  a.hoechstgroesse.reset();  // counted by the readers, which know the limit's wording
  a.umleitungen_folgen = false;
  a.komprimierung = false;
  return a;
}

Ergebnis<void> anmelden(const Verbindung& verbindung, http::Anfrage& anfrage,
                        const std::optional<std::string>& schluessel) {
  if (verbindung.schluesselHeader.empty()) return {};
  if (!schluessel || schluessel->empty()) {
    return std::unexpected("Für diese Verbindung fehlt der Zugangsschlüssel in den Einstellungen.");
  }
  std::string wert = verbindung.bearer ? "Bearer " + *schluessel : *schluessel;
  if (std::any_of(wert.begin(), wert.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != 9) || b == 127;
      })) {
    return std::unexpected("Der Verbindungsschlüssel ist kein gültiger Headerwert.");
  }
  anfrage.kopfzeilen.emplace_back(verbindung.schluesselHeader, std::move(wert));
  return {};
}

Ergebnis<std::string> rest_url(const Verbindung& verbindung, const Werkzeug& werkzeug, const json& argumente) {
  auto basis = verbindung.url();
  if (!basis) return std::unexpected(basis.error());
  std::string pfad = basis->pfad;
  if (pfad.ends_with('/')) pfad.pop_back();
  std::string_view rest = werkzeug.pfad;
  while (!rest.empty()) {
    const auto ende = rest.find('/');
    auto segment = rest.substr(0, ende);
    rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende + 1);
    if (segment.empty()) continue;
    std::string wert(segment);
    if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
      const std::string name(segment.substr(1, segment.size() - 2));
      const auto it = argumente.is_object() ? argumente.find(name) : argumente.end();
      if (it == argumente.end() || !it->is_string()) {
        return std::unexpected("Ein benötigtes Pfadargument fehlt oder ist kein Text.");
      }
      wert = it->get<std::string>();
    }
    if (wert == "." || wert == "..") return std::unexpected("Pfadargumente dürfen keine Verzeichniswechsel enthalten.");
    segment_anhaengen(pfad, wert);
  }
  if (pfad.empty()) pfad = "/";
  std::string abfrage;
  for (const auto& [api, name] : werkzeug.parameter) {
    const auto it = argumente.is_object() ? argumente.find(name) : argumente.end();
    if (it == argumente.end() || it->is_null()) continue;
    std::string wert;
    if (it->is_string()) {
      wert = it->get<std::string>();
    } else if (it->is_boolean() || it->is_number()) {
      wert = it->dump();
    } else {
      return std::unexpected("Abfrageparameter müssen Text, Zahlen oder Wahrheitswerte sein.");
    }
    abfrage += abfrage.empty() ? "" : "&";
    formular_anhaengen(abfrage, api);
    abfrage += '=';
    formular_anhaengen(abfrage, wert);
  }
  const auto wurzel = basis->text.substr(0, basis->text.size() - basis->pfad.size());
  return wurzel + pfad + (abfrage.empty() ? "" : "?" + abfrage);
}

Ergebnis<std::unique_ptr<http::Antwortstrom>> senden(http::HttpClient& client, const http::Anfrage& anfrage) {
  auto antwort = client.oeffnen(anfrage);
  if (!antwort) {
    return std::unexpected(
        "Das System ist nicht erreichbar oder die Antwort kam nicht rechtzeitig. Schreibausgang vor einer "
        "Wiederholung prüfen.");
  }
  const auto status = (*antwort)->status();
  if (status < 200 || status > 299) {
    return std::unexpected(fmt::format(
        "Das System antwortet mit HTTP {}. Bei Schreibaktionen den Ausgang prüfen; es wird nicht automatisch "
        "wiederholt.",
        status));
  }
  return std::move(*antwort);
}

std::string_view ohne_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

Ergebnis<json> json_lesen(http::Antwortstrom& antwort, const std::optional<std::string>& schluessel) {
  std::string rumpf;
  while (true) {
    auto stueck = antwort.lesen(kLeseschritt);
    if (!stueck) return std::unexpected("Die Antwort wurde unterbrochen; einen Schreibausgang bitte prüfen.");
    if (stueck->art == http::Stueck::Art::Ende) break;
    if (stueck->art == http::Stueck::Art::Stille) continue;
    if (rumpf.size() + stueck->daten.size() > kHoechstAntwort) {
      return std::unexpected("Die Systemantwort überschreitet 2 MiB; bitte die Abfrage eingrenzen.");
    }
    rumpf += stueck->daten;
  }
  if (rumpf.empty()) return json{{"erfolgreich", true}};
  auto wert = korbel_basis::json::lesen(ohne_bom(rumpf));
  if (!wert) {
    return std::unexpected(
        "Das System hat keine gültige JSON-Antwort geliefert. Schreibausgang gegebenenfalls prüfen.");
  }
  return saeubern(*wert, schluessel);
}

std::optional<std::pair<std::size_t, std::size_t>> ereignis_ende(std::string_view puffer) {
  const auto lf = puffer.find("\n\n");
  // Only a CR LF CR LF that begins before the first LF LF counts: never search past it.
  const auto crlf = puffer.substr(0, lf == std::string_view::npos ? puffer.size() : lf + 3).find("\r\n\r\n");
  if (lf == std::string_view::npos && crlf == std::string_view::npos) return std::nullopt;
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf))
    return std::pair{crlf, std::size_t{4}};
  return std::pair{lf, std::size_t{2}};
}

Ergebnis<std::optional<json>> ereignis(std::string_view text, std::uint64_t id) {
  std::string daten;
  bool erste = true;
  while (true) {
    const auto ende = text.find('\n');
    auto zeile = text.substr(0, ende);
    if (zeile.ends_with('\r')) zeile.remove_suffix(1);
    if (zeile.starts_with("data:")) {
      zeile.remove_prefix(5);
      if (zeile.starts_with(' ')) zeile.remove_prefix(1);
      if (!erste) daten += '\n';
      daten.append(zeile);
      erste = false;
    }
    if (ende == std::string_view::npos) break;
    text.remove_prefix(ende + 1);
  }
  if (daten.empty()) return std::optional<json>{};
  auto gelesen = korbel_basis::json::lesen(ohne_bom(daten));
  if (!gelesen) return std::unexpected("Ein MCP-Ereignis ist kein gültiges JSON.");
  json& wert = *gelesen;
  if (!wert.is_object()) return std::optional<json>{};
  const auto it = wert.find("id");
  if (it != wert.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == id) {
    return std::optional<json>{std::move(wert)};
  }
  if (it != wert.end() && wert.contains("method")) {
    return std::unexpected(
        "Dieser MCP-Server benötigt eine nicht unterstützte Rückfrage. Bitte einen direkten Werkzeugzugang "
        "verwenden.");
  }
  return std::optional<json>{};
}

std::string remote_stand(const json& werkzeug) {
  auto feld = [&](const char* name) -> json {
    if (!werkzeug.is_object()) return nullptr;
    auto it = werkzeug.find(name);
    return it == werkzeug.end() ? json(nullptr) : *it;
  };
  json objekt = {{"description", feld("description")}, {"inputSchema", feld("inputSchema")}, {"name", feld("name")}};
  // Title and annotations join only when the tool has them: the digest of a tool without them stays the one earlier
  // versions stored, so that switching it on again is not asked of anyone after an update.
  for (const char* name : {"annotations", "title"}) {
    if (auto wert = feld(name); !wert.is_null()) objekt[name] = std::move(wert);
  }
  return korbel_basis::sha256::hex(objekt.dump(-1, ' ', false, json::error_handler_t::replace));
}

json saeubern(const json& wert, const std::optional<std::string>& schluessel) {
  if (!schluessel || schluessel->empty()) return wert;
  return ersetzen(wert, *schluessel);
}

}  // namespace korbel_app::anbindungen::transport
